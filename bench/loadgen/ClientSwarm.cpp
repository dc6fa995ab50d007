// The simulated clients and their event loop (see ClientSwarm.h).
#include "loadgen/ClientSwarm.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "support/SearchBytes.h"
#include "support/TestClient.h"
#include "support/TestRecord.h"

namespace {

// Each message on the wire is this marker byte and a 32-bit little-endian length (the five header
// bytes), then the type byte and its fields, which the length covers together.
const uint8_t kMarker = 0xE3;
const size_t kHeaderSize = 5;
// No reply of the server comes near this; a larger length means the stream
// is not framed as it should be.
const uint32_t kMaxLength = 16u * 1024 * 1024;
// Tags of the epoll data: the low bits say which descriptor of a client.
const uint64_t kConnectionTag = 0;
// The epoll data of a client's descriptor is its index shifted left by two, OR'ed with one of
// these tags; the shared listener's data is the bare tag, with no index.
const uint64_t kListenerTag = 1;
const uint64_t kSharedListenerTag = 2;
const int kMaxEvents = 1024;
// A client reads at most this much per turn, so that one big reply cannot
// starve the others.
const size_t kReadPerTurn = 1u << 20;
// The replies of one phase kept for checking at its end; those beyond go
// unchecked (counted).
const size_t kKeptBytes = 512u << 20;

// Bytes are read least significant first: 01 02 00 00 gives 0x0201 = 513. The last byte is widened
// to unsigned before the shift by 24 so that a high bit cannot overflow a signed int.
uint32_t littleEndian32(const char* bytes) {
  const uint8_t* b = reinterpret_cast<const uint8_t*>(bytes);
  return b[0] | b[1] << 8 | b[2] << 16 | uint32_t(b[3]) << 24;
}

// Gives an empty string if inet_ntop fails, since the buffer starts empty.
std::string dotted(const sockaddr_in& address) {
  char text[INET_ADDRSTRLEN] = "";
  inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
  return text;
}

// Only the ASCII letters A to Z change; every other byte, multi-byte UTF-8 included, is left as it
// is.
std::string lowerCase(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// The texts of record's string tags, lower-case (as the server compares them).
std::vector<std::string> textsOf(const TestRecord& record) {
  std::vector<std::string> texts;
  for (const TestTag& tag : record.tags) {
    if (tag.type == tagtype::kString) texts.push_back(lowerCase(WireReader(tag.value).str()));
  }
  return texts;
}

// Whether some text holds term (both lower-case): what a text term asks.
bool holds(const std::vector<std::string>& texts, const std::string& term) {
  for (const std::string& text : texts) {
    if (text.find(term) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

int64_t monotonicMicros() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000000LL + t.tv_nsec / 1000;
}

// A client moves from kIdle to kConnecting (startConnect), to kWaitingId once connected and its
// login is queued, and to kLoggedIn when the ID reply matches; die, leaveSome and leave set kDead.
struct ClientSwarm::Client {
  enum State { kIdle, kConnecting, kWaitingId, kLoggedIn, kDead };

  uint32_t index = 0;
  sockaddr_in address = {};  // own address, port 0
  uint32_t expectedId = 0;   // the ID the server gives this address
  int listener = -1;
  uint16_t port = 0;         // announced: the listener's port
  int connection = -1;
  State state = kIdle;
  bool watchingWrites = false;
  bool offering = false;     // offers queued and not all written
  bool stuck = false;        // a request went unanswered: it sends no more
  std::string out;           // bytes queued, from outAt on not written yet
  size_t outAt = 0;
  std::string in;            // bytes received, from inAt on not yet a whole message
  size_t inAt = 0;
  Request pending = Request::kNone;
  int64_t sentUs = 0;        // when the pending request (or the connect) started
  bool more = false;         // the last page said more results can be asked for
  std::string name;          // the user name of its login record
  // The text terms of its last file search (lower-case): a result must hold
  // all of them (anyTerm: one of them).
  std::vector<std::string> terms;
  bool anyTerm = false;
  std::string userWord;      // the word of its last user search (lower-case)
  std::unordered_set<std::string> seen;  // digests of the pages of its paged search
  bool newSearch = false;    // its next 0x33 is the first page of a file search
  // What it asks for in the phase under way instead of the phase's kind
  // (its round trips go to loopFigures_); none: the phase's kind.
  Request loop = Request::kNone;
};

// The generator's seed is a multiply-and-add of setup.seed, so even seed 0 gives a nonzero start
// (7). The read buffer is shared by all clients; onReadable copies each read out of it at once.
ClientSwarm::ClientSwarm(const SwarmSetup& setup)
    : setup_(setup), random_(setup.seed * 0x2545F4914F6CDD1Dull + 7), readBuffer_(256 * 1024) {
  epoll_ = epoll_create1(EPOLL_CLOEXEC);
  uint32_t next = setup.firstAddress;
  for (uint32_t i = 0; i < setup.clients; ++i) {
    // Skip x.x.x.0 (it would give a low ID), x.x.x.255 and 127.0.0.1 (where
    // servers and other programs commonly live).
    while ((next & 0xFF) == 0 || (next & 0xFF) == 0xFF || next == INADDR_LOOPBACK) ++next;
    std::unique_ptr<Client> client(new Client);
    client->index = i;
    client->address.sin_family = AF_INET;
    client->address.sin_addr.s_addr = htonl(next);
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&client->address.sin_addr.s_addr);
    client->expectedId = bytes[0] | bytes[1] << 8 | bytes[2] << 16 | uint32_t(bytes[3]) << 24;
    client->name = setup.vocabulary->userName(i, setup.seed);
    clients_.push_back(std::move(client));
    ++next;
  }
}

ClientSwarm::~ClientSwarm() {
  for (auto& client : clients_) {
    if (client->connection >= 0) close(client->connection);
    if (client->listener >= 0) close(client->listener);
  }
  if (sharedListener_ >= 0) close(sharedListener_);
  if (epoll_ >= 0) close(epoll_);
}

bool ClientSwarm::listen(std::string* error) {
  if (epoll_ < 0) {
    *error = std::string("epoll_create1: ") + strerror(errno);
    return false;
  }
  for (auto& owned : clients_) {
    if ((ntohl(owned->address.sin_addr.s_addr) >> 24) != 127) {
      *error = "client address " + dotted(owned->address) + " is outside 127.0.0.0/8";
      return false;
    }
  }
  if (!setup_.listenerEach) {
    // One listener on every address takes the tests of all clients, bound to
    // the loopback device so that nothing outside the machine reaches it.
    sockaddr_in any = {};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    socklen_t size = sizeof any;
    sharedListener_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    // The option length 3 covers "lo" and its terminating NUL. If this fails, the error text
    // points to the per-address mode.
    if (sharedListener_ < 0 || setsockopt(sharedListener_, SOL_SOCKET, SO_BINDTODEVICE, "lo", 3) != 0 ||
        bind(sharedListener_, reinterpret_cast<sockaddr*>(&any), size) != 0 ||
        ::listen(sharedListener_, SOMAXCONN) != 0 ||
        getsockname(sharedListener_, reinterpret_cast<sockaddr*>(&any), &size) != 0) {
      *error = std::string("cannot listen on the loopback device: ") + strerror(errno) +
               " (--listener each: one listener per client address)";
      return false;
    }
    // The listener was bound to port 0, so the kernel picked the port and getsockname reads it
    // back; every client then announces that one port.
    sharedPort_ = ntohs(any.sin_port);
    epoll_event event = {};
    event.events = EPOLLIN;
    event.data.u64 = kSharedListenerTag;
    if (epoll_ctl(epoll_, EPOLL_CTL_ADD, sharedListener_, &event) != 0) {
      *error = std::string("epoll_ctl: ") + strerror(errno);
      return false;
    }
    for (auto& client : clients_) client->port = sharedPort_;
    return true;
  }
  for (auto& owned : clients_) {
    Client& client = *owned;
    // Each client listens on its own address with port 0 (a kernel-chosen port) and a small
    // backlog, since only the server's tests connect to it.
    client.listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in own = client.address;
    socklen_t size = sizeof own;
    if (client.listener < 0 || bind(client.listener, reinterpret_cast<sockaddr*>(&own), size) != 0 ||
        ::listen(client.listener, 8) != 0 || getsockname(client.listener, reinterpret_cast<sockaddr*>(&own), &size) != 0) {
      *error = "cannot listen on " + dotted(client.address) + ": " + strerror(errno);
      return false;
    }
    client.port = ntohs(own.sin_port);
    epoll_event event = {};
    event.events = EPOLLIN;
    event.data.u64 = uint64_t(client.index) << 2 | kListenerTag;
    if (epoll_ctl(epoll_, EPOLL_CTL_ADD, client.listener, &event) != 0) {
      *error = std::string("epoll_ctl: ") + strerror(errno);
      return false;
    }
  }
  return true;
}

// Writes are handled before reads for each event, and the connection is checked again in between
// because onWritable may have called die.
void ClientSwarm::turn(int timeoutMs) {
  epoll_event events[kMaxEvents];
  int count = epoll_wait(epoll_, events, kMaxEvents, timeoutMs);
  for (int i = 0; i < count; ++i) {
    if ((events[i].data.u64 & 3) == kSharedListenerTag) {
      acceptTests(sharedListener_);
      continue;
    }
    // The client's index comes from the tag's upper bits; the two low bits told the shared
    // listener apart above.
    Client& client = *clients_[events[i].data.u64 >> 2];
    if ((events[i].data.u64 & 3) == kListenerTag) {
      acceptTests(client.listener);
      continue;
    }
    if (client.connection < 0) continue;  // closed by an earlier event of this turn
    if (events[i].events & EPOLLOUT) onWritable(client);
    if (client.connection >= 0 && (events[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR))) onReadable(client);
  }
}

// The listener is non-blocking, so accept4 fails once no test is waiting and the loop stops; at
// most 64 tests are taken per call, and each is closed right away and only counted.
void ClientSwarm::acceptTests(int listener) {
  // Bounded: a listener sees the server's reachability tests, nothing else.
  for (int i = 0; i < 64 && listener >= 0; ++i) {
    int test = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (test < 0) break;
    close(test);
    ++testConnections_;
  }
}

// Tests still waiting are taken and counted before the close. In shared-listener mode
// client.listener stays -1, so this returns at once.
void ClientSwarm::closeListener(Client& client) {
  if (client.listener < 0) return;
  acceptTests(client.listener);
  close(client.listener);  // also leaves the epoll set
  client.listener = -1;
}

// sentUs and the pending login are set before the socket exists, so the login latency includes the
// TCP connect and a failure here counts as a failed request in die.
void ClientSwarm::startConnect(Client& client) {
  client.sentUs = monotonicMicros();
  client.pending = Request::kLogin;
  client.connection = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (client.connection < 0) {
    die(client, std::string("socket: ") + strerror(errno));
    return;
  }
  // The source port is chosen at connect, for the pair of addresses: many
  // clients never run out of ports.
  int one = 1;
  setsockopt(client.connection, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof one);
  if (bind(client.connection, reinterpret_cast<const sockaddr*>(&client.address), sizeof client.address) != 0) {
    die(client, "bind " + dotted(client.address) + ": " + strerror(errno));
    return;
  }
  int result = connect(client.connection, reinterpret_cast<const sockaddr*>(&setup_.server), sizeof setup_.server);
  // A non-blocking connect normally reports EINPROGRESS; its outcome arrives later as EPOLLOUT,
  // which onWritable reads through SO_ERROR.
  if (result != 0 && errno != EINPROGRESS) {
    die(client, std::string("connect: ") + strerror(errno));
    return;
  }
  client.state = Client::kConnecting;
  epoll_event event = {};
  event.events = EPOLLIN | EPOLLOUT;
  event.data.u64 = uint64_t(client.index) << 2 | kConnectionTag;
  client.watchingWrites = true;
  if (epoll_ctl(epoll_, EPOLL_CTL_ADD, client.connection, &event) != 0) {
    die(client, std::string("epoll_ctl: ") + strerror(errno));
  }
}

// epoll_ctl is called only when the wanted write interest differs from the current one, so
// repeated flushes cost no system call.
void ClientSwarm::watch(Client& client, bool writable) {
  if (client.watchingWrites == writable || client.connection < 0) return;
  epoll_event event = {};
  event.events = writable ? (EPOLLIN | EPOLLOUT) : EPOLLIN;
  event.data.u64 = uint64_t(client.index) << 2 | kConnectionTag;
  epoll_ctl(epoll_, EPOLL_CTL_MOD, client.connection, &event);
  client.watchingWrites = writable;
}

// When connecting, a write event means the connect ended; SO_ERROR tells whether it failed. On
// success the login record announces the listener's port so the server can test reachability.
void ClientSwarm::onWritable(Client& client) {
  if (client.state == Client::kConnecting) {
    int error = 0;
    socklen_t size = sizeof error;
    getsockopt(client.connection, SOL_SOCKET, SO_ERROR, &error, &size);
    if (error != 0) {
      die(client, std::string("connect: ") + strerror(error));
      return;
    }
    client.state = Client::kWaitingId;
    TestRecord login;
    login.hash = fileHash(client.expectedId, 0xC1);
    login.port = client.port;
    login.addString(tagname::kName, client.name)
        .addInt(tagname::kVersion, TestClient::kGoodVersion);
    queue(client, msg::kLogin, login.bytes());
    return;
  }
  flush(client);
}

// A fully written buffer is emptied before appending, so out does not keep growing; the new frame
// is sent at once as far as the socket takes it.
void ClientSwarm::queue(Client& client, uint8_t type, const std::string& fields) {
  if (client.connection < 0) return;
  if (client.outAt == client.out.size()) {
    client.out.clear();
    client.outAt = 0;
  }
  client.out += TestClient::frame(type, fields);
  flush(client);
}

// Sends until everything is written or the socket would block, then keeps EPOLLOUT on only while
// bytes remain. While connecting it leaves the interest alone, because EPOLLOUT is what reports
// that connect finished.
void ClientSwarm::flush(Client& client) {
  while (client.connection >= 0 && client.outAt < client.out.size()) {
    ssize_t written = send(client.connection, client.out.data() + client.outAt, client.out.size() - client.outAt,
                           MSG_NOSIGNAL);
    if (written < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      die(client, std::string("send: ") + strerror(errno));
      return;
    }
    client.outAt += static_cast<size_t>(written);
  }
  if (client.connection < 0) return;
  bool drained = client.outAt == client.out.size();
  if (drained) {
    // Swapping with an empty string frees the capacity, which clear would keep.
    std::string().swap(client.out);  // an offer's buffer can be large
    client.outAt = 0;
    if (client.offering) {
      client.offering = false;
      --offering_;
    }
  }
  if (client.state != Client::kConnecting) watch(client, !drained);
}

// The loop stops once at least kReadPerTurn bytes were taken, even if more is waiting; epoll is
// level-triggered here, so the rest is read on a later turn. With the 256 KiB buffer, a 3 MiB
// reply spreads over three turns or more.
void ClientSwarm::onReadable(Client& client) {
  size_t taken = 0;
  while (client.connection >= 0 && taken < kReadPerTurn) {
    ssize_t got = recv(client.connection, readBuffer_.data(), readBuffer_.size(), 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      die(client, std::string("recv: ") + strerror(errno));
      return;
    }
    if (got == 0) {
      die(client, "the server closed the connection");
      return;
    }
    taken += static_cast<size_t>(got);
    client.in.append(readBuffer_.data(), static_cast<size_t>(got));
    takeMessages(client);
  }
}

// A length of 0 is refused because the type byte must be there. Example: header E3 05 00 00 00
// needs ten buffered bytes, a type byte and four field bytes.
void ClientSwarm::takeMessages(Client& client) {
  while (client.connection >= 0 && client.in.size() - client.inAt >= kHeaderSize) {
    const char* header = client.in.data() + client.inAt;
    if (static_cast<uint8_t>(header[0]) != kMarker) {
      die(client, "the server sent bytes that are not a message");
      return;
    }
    uint32_t length = littleEndian32(header + 1);
    if (length == 0 || length > kMaxLength) {
      die(client, "the server sent a message of length " + std::to_string(length));
      return;
    }
    if (client.in.size() - client.inAt < kHeaderSize + length) break;
    const char* payload = header + kHeaderSize;
    client.inAt += kHeaderSize + length;
    // inAt moves past the message before onMessage runs; if onMessage calls die, the loop ends on
    // the connection check.
    onMessage(client, static_cast<uint8_t>(payload[0]), payload + 1, length - 1);
  }
  if (client.inAt == client.in.size()) {
    client.in.clear();
    client.inAt = 0;
  } else if (client.inAt > 64 * 1024) {
    client.in.erase(0, client.inAt);
    client.inAt = 0;
  }
}

void ClientSwarm::onMessage(Client& client, uint8_t type, const char* fields, size_t size) {
  int64_t arrived = monotonicMicros();
  switch (type) {
    case msg::kYourId: {
      // An ID message outside kWaitingId is ignored.
      if (client.state != Client::kWaitingId) return;
      if (size < 4 || littleEndian32(fields) != client.expectedId) {
        die(client, "0x40 with another ID than the address gives");
        return;
      }
      client.state = Client::kLoggedIn;
      client.pending = Request::kNone;
      ++loggedIn_;
      if (figures_ != nullptr) {
        figures_->latency.add(monotonicMicros() - client.sentUs);
        ++figures_->completed;
      }
      // Once the ID is given the server has tested the client, so its listener is no longer
      // needed.
      closeListener(client);  // the reachability test is over
      return;
    }
    case msg::kVersionRefused:
      die(client, "the server refused the version (0x05)");
      return;
    case msg::kSearchResults:
    case msg::kUserResults: {
      // A record list (a 32-bit count first); a page of files then has the
      // more-results byte. Read whole when checked, after the phase.
      bool page = type == msg::kSearchResults;
      // A record list needs its 4-byte count; a file page needs one more byte, the more-results
      // flag, which is its last byte.
      if (size < (page ? 5u : 4u)) {
        die(client, page ? "0x33 too short" : "0x43 too short");
        return;
      }
      Request was = client.pending;
      // Replies are kept only during a phase with figures and only for an outstanding request
      // other than the login.
      if (figures_ != nullptr && was != Request::kNone && was != Request::kLogin) {
        keepForChecking(client, !page, fields, size);
      }
      onReply(client, littleEndian32(fields), page && fields[size - 1] == 1, arrived);
      return;
    }
    case msg::kFoundSources:
      if (size < 17) {
        die(client, "0x42 too short");
        return;
      }
      // The byte after the first 16 bytes is taken as the reply's result count.
      onReply(client, static_cast<uint8_t>(fields[16]), false, arrived);
      return;
    default:
      // Welcome lines, status broadcasts and the like.
      ++otherMessages_;
      return;
  }
}

// A reply with no request outstanding, or one arriving while the login is pending, is dropped.
// Walk pages go their own way; every other reply is timed, counted as completed or late, and may
// start the client's next request.
void ClientSwarm::onReply(Client& client, uint64_t results, bool more, int64_t now) {
  Request was = client.pending;
  if (was == Request::kNone || was == Request::kLogin) return;  // not asked for: ignore
  client.pending = Request::kNone;
  client.more = more;
  if (was == Request::kWalk) {
    if (figures_ != nullptr) {
      figures_->latency.add(now - client.sentUs);
      ++figures_->completed;
      figures_->results += results;
    }
    // The walk asks for the next page only while the last page said more and the window is open;
    // if it closes with pages left, the phase is marked timed out.
    if (more && now < windowEndUs_) {
      client.pending = Request::kWalk;
      client.sentUs = monotonicMicros();
      if (figures_ != nullptr) ++figures_->sent;
      queue(client, msg::kMoreResults, std::string());
    } else {
      if (more && figures_ != nullptr) figures_->timedOut = true;
      walkDone_ = true;
    }
    return;
  }
  PhaseFigures* figures = client.loop != Request::kNone ? loopFigures_ : figures_;
  // The first page of a fresh paged search (kPageStart) is neither timed nor counted, matching
  // issue, which does not count it as sent.
  if (was != Request::kPageStart && figures != nullptr) {
    figures->latency.add(now - client.sentUs);
    // A reply after the window end still adds its latency but counts as late, not as completed.
    if (now <= windowEndUs_) {
      ++figures->completed;
      figures->results += results;
    } else {
      ++figures->late;
    }
  }
  if (reissue_ && now < windowEndUs_ && !client.stuck) issue(client, client.loop != Request::kNone ? client.loop : kind_);
}

// Builds and queues the request for kind and records its terms for the later check. Kinds without
// a case, such as kNone, kLogin or kWalk, send nothing.
void ClientSwarm::issue(Client& client, Request kind) {
  const Vocabulary& words = *setup_.vocabulary;
  uint8_t type = msg::kFileSearch;
  std::string fields;
  Request sent = kind;
  switch (kind) {
    case Request::kOneWord: {
      const std::string& word = words.draw(random_);
      fields = expr::term(word);
      client.terms = {lowerCase(word)};
      client.anyTerm = false;
      break;
    }
    case Request::kTwoWord:
    case Request::kOrRoot: {
      uint32_t first = words.drawRank(random_);
      uint32_t second = words.drawRank(random_);
      // The second word is drawn again up to 16 times to differ from the first; with bad luck both
      // words can still be the same.
      for (int i = 0; i < 16 && second == first && words.size() > 1; ++i) second = words.drawRank(random_);
      std::string left = expr::term(words.word(first));
      std::string right = expr::term(words.word(second));
      fields = kind == Request::kTwoWord ? expr::both(left, right) : expr::either(left, right);
      client.terms = {lowerCase(words.word(first)), lowerCase(words.word(second))};
      client.anyTerm = kind == Request::kOrRoot;
      break;
    }
    case Request::kPage:
    case Request::kPageStart:
      // kPage continues the client's current paged search while the last page said more; otherwise
      // it starts a new search, which is sent as kPageStart.
      if (client.more) {
        type = msg::kMoreResults;
        sent = Request::kPage;
      } else {
        // One of the ten most common words: its search has many pages.
        const std::string& word = words.word(static_cast<uint32_t>(random_() % std::min<uint32_t>(10, words.size())));
        fields = expr::term(word);
        client.terms = {lowerCase(word)};
        client.anyTerm = false;
        sent = Request::kPageStart;
      }
      break;
    case Request::kSources: {
      // A file of a client that is still there: the server answers nothing
      // for a file that nobody offers any more.
      uint32_t owner = static_cast<uint32_t>(random_() % clients_.size());
      // Up to 64 draws look for a logged-in owner; the last draw is used even if that owner is not
      // logged in.
      for (int i = 0; i < 64 && clients_[owner]->state != Client::kLoggedIn; ++i) {
        owner = static_cast<uint32_t>(random_() % clients_.size());
      }
      // Taking the maximum with 1 keeps the modulo off zero when the catalogue has no files per
      // client.
      uint32_t file = static_cast<uint32_t>(random_() % std::max<uint32_t>(1, setup_.catalog->filesPerClient()));
      type = msg::kSourceRequest;
      fields = setup_.catalog->digest(owner, file);
      break;
    }
    case Request::kUserSearch: {
      const std::string& word = words.draw(random_);
      type = msg::kUserSearch;
      fields = expr::term(word);
      client.userWord = lowerCase(word);
      break;
    }
    default:
      return;
  }
  // A new file search: its pages start a new count of the files seen.
  if (type == msg::kFileSearch) client.newSearch = true;
  client.pending = sent;
  client.sentUs = monotonicMicros();
  PhaseFigures* figures = client.loop != Request::kNone ? loopFigures_ : figures_;
  if (sent != Request::kPageStart && figures != nullptr) ++figures->sent;
  queue(client, type, fields);
}

// newSearch is consumed on every call. Kept bytes are capped at kKeptBytes; past the cap a reply
// is only counted as unchecked. A dropped first page still leaves a marker, so the search's later
// kept pages are not compared with the previous search's files.
void ClientSwarm::keepForChecking(Client& client, bool users, const char* fields, size_t size) {
  bool newSearch = client.newSearch;
  client.newSearch = false;
  if (keptBytes_ + size > kKeptBytes) {
    ++figures_->unchecked;
    if (newSearch && !users) {
      // The search's later pages, if kept, are checked against its own files only.
      KeptReply marker;
      marker.client = client.index;
      marker.clearOnly = true;
      kept_.push_back(std::move(marker));
    }
    return;
  }
  keptBytes_ += size;
  KeptReply reply;
  reply.client = client.index;
  reply.users = users;
  reply.newSearch = newSearch;
  if (users) {
    reply.userWord = client.userWord;
  } else {
    reply.terms = client.terms;
    reply.anyTerm = client.anyTerm;
  }
  reply.fields.assign(fields, size);
  kept_.push_back(std::move(reply));
}

// Replies are checked in arrival order, so each client's first-page resets and page checks come in
// the order its pages came.
void ClientSwarm::checkKept() {
  for (const KeptReply& reply : kept_) {
    Client& client = *clients_[reply.client];
    if (reply.clearOnly) {
      client.seen.clear();
      continue;
    }
    WireReader in(reply.fields);
    std::vector<TestRecord> records;
    // For a file page the comma reads the trailing more-results byte and then tests that the read
    // succeeded; the list must also end the fields exactly.
    if (!readRecordList(in, &records) || (!reply.users && (in.u8(), !in.ok())) || !in.atEnd()) {
      figures_->wrongOne(reply.users ? "0x43 not a record list" : "0x33 not a record list and a byte");
      continue;
    }
    if (reply.users) {
      checkUsers(reply.userWord, records);
      continue;
    }
    if (reply.newSearch) client.seen.clear();
    checkFiles(client, reply.terms, reply.anyTerm, records);
  }
  std::vector<KeptReply>().swap(kept_);
  keptBytes_ = 0;
}

// With anyTerm false, matches starts true and every term must be held; with anyTerm true, it
// starts false and one term suffices. Example: terms {"ab","cd"} and a text "xab" match the OR but
// not the AND.
void ClientSwarm::checkFiles(Client& client, const std::vector<std::string>& terms, bool anyTerm,
                             const std::vector<TestRecord>& files) {
  for (const TestRecord& file : files) {
    std::vector<std::string> texts = textsOf(file);
    bool matches = !anyTerm;
    for (const std::string& term : terms) {
      bool held = holds(texts, term);
      matches = anyTerm ? matches || held : matches && held;
    }
    if (!matches) figures_->wrongOne("a file without the words searched for");
    // seen spans all pages of one search, so a digest that comes again on any page counts once as
    // wrong.
    if (!client.seen.insert(file.hash).second) figures_->wrongOne("a file twice in one search's pages");
  }
}

// The list for each word is built once from all clients' names in index order and then served from
// the cache.
const std::vector<uint32_t>& ClientSwarm::clientsNamed(const std::string& word) {
  auto found = clientsNamed_.find(word);
  if (found != clientsNamed_.end()) return found->second;
  std::vector<uint32_t>& named = clientsNamed_[word];
  for (const auto& client : clients_) {
    if (client->name.find(word) != std::string::npos) named.push_back(client->index);
  }
  return named;
}

// Expected are the first maxResults logged-in clients whose name holds the word; clients not
// logged in are passed over and do not count toward the limit.
void ClientSwarm::checkUsers(const std::string& word, const std::vector<TestRecord>& users) {
  // The clients connected one after the other in the order of their index,
  // so the server's order of creation is that order.
  std::vector<uint32_t> expected;
  for (uint32_t index : clientsNamed(word)) {
    if (expected.size() >= setup_.maxResults) break;
    if (clients_[index]->state == Client::kLoggedIn) expected.push_back(clients_[index]->expectedId);
  }
  std::vector<uint32_t> listed;
  for (const TestRecord& user : users) listed.push_back(user.clientId);
  if (listed != expected) {
    figures_->wrongOne("a user list other than the first " + std::to_string(setup_.maxResults) +
                       " clients named so, in order (" + std::to_string(listed.size()) + " listed, " +
                       std::to_string(expected.size()) + " expected)");
  }
}

// A second call does nothing. The counters are adjusted, and a death with a request outstanding
// counts as a failure; otherwise only the first reason is kept as the phase's note.
void ClientSwarm::die(Client& client, const std::string& why) {
  if (client.state == Client::kDead) return;
  if (client.connection >= 0) close(client.connection);
  client.connection = -1;
  if (client.offering) {
    client.offering = false;
    --offering_;
  }
  if (client.state == Client::kLoggedIn) --loggedIn_;
  client.state = Client::kDead;
  ++dead_;
  closeListener(client);
  if (figures_ != nullptr) {
    if (client.pending != Request::kNone) {
      figures_->fail(why);
    } else if (figures_->note.empty()) {
      figures_->note = why;
    }
  }
  client.pending = Request::kNone;
}

// Returns the phase deadline; the 1000LL keeps the milliseconds-to-microseconds product in 64
// bits.
int64_t ClientSwarm::beginPhase(Request kind, int timeoutMs, PhaseFigures* figures) {
  figures_ = figures;
  kind_ = kind;
  figures->startUs = monotonicMicros();
  return figures->startUs + timeoutMs * 1000LL;
}

// Keeps at most concurrency connects underway, where underway is started minus logged in minus
// died in this phase: with 10 started, 5 logged in and 1 dead, 4 are underway and 6 more may start
// when concurrency is 10.
void ClientSwarm::logIn(uint32_t concurrency, int timeoutMs, PhaseFigures* figures) {
  int64_t deadline = beginPhase(Request::kLogin, timeoutMs, figures);
  if (concurrency == 0) concurrency = 1;
  size_t next = 0;
  uint32_t deadBefore = dead_;
  std::vector<Client*> waiting;
  while (loggedIn_ + (dead_ - deadBefore) < clients_.size()) {
    int64_t now = monotonicMicros();
    if (now >= deadline) {
      figures->timedOut = true;
      break;
    }
    uint32_t underway = static_cast<uint32_t>(next) - loggedIn_ - (dead_ - deadBefore);
    while (underway < concurrency && next < clients_.size()) {
      Client& client = *clients_[next++];
      ++figures->sent;
      startConnect(client);
      waiting.push_back(&client);
      ++underway;
    }
    turn(5);
    // Logins that take longer than a request may count as failed.
    if (waiting.size() > 4 * concurrency) {
      std::vector<Client*> still;
      for (Client* client : waiting) {
        if (client->state == Client::kConnecting || client->state == Client::kWaitingId) still.push_back(client);
      }
      waiting.swap(still);
    }
    now = monotonicMicros();
    for (Client* client : waiting) {
      if ((client->state == Client::kConnecting || client->state == Client::kWaitingId) &&
          now - client->sentUs > setup_.requestTimeoutMs * 1000LL) {
        die(*client, "no 0x40 within the request time-out");
      }
    }
  }
  figures->endUs = monotonicMicros();
  // Only the deaths during this phase count as failed.
  figures->failed = dead_ - deadBefore;
  kind_ = Request::kNone;
  figures_ = nullptr;
}

// Up to concurrency clients write their offers at a time; offering_ drops as each finishes
// writing. The server's file count, asked for every 20 ms, measures progress, and the phase ends
// when it reaches expectedFiles after every client was started and every offer written.
void ClientSwarm::publish(uint32_t concurrency, uint32_t batch, ServerProbe& probe, uint32_t expectedFiles,
                          int timeoutMs, PhaseFigures* figures) {
  int64_t deadline = beginPhase(Request::kNone, timeoutMs, figures);
  if (concurrency == 0) concurrency = 1;
  int64_t nextPing = 0;
  size_t next = 0;
  ServerCounts counts;
  while (true) {
    int64_t now = monotonicMicros();
    if (now >= deadline) {
      figures->timedOut = true;
      break;
    }
    while (offering_ < concurrency && next < clients_.size()) {
      Client& client = *clients_[next++];
      // A client that is not logged in is skipped without taking a slot.
      if (client.state != Client::kLoggedIn) continue;
      std::vector<std::string> offers = setup_.catalog->offers(client.index, batch);
      client.offering = true;
      ++offering_;
      figures->sent += setup_.catalog->filesPerClient();
      for (const std::string& offer : offers) queue(client, msg::kOffer, offer);
    }
    if (now >= nextPing) {
      probe.sendPing();
      nextPing = now + 20000;
    }
    turn(2);
    if (probe.takeReply(&counts)) {
      figures->completed = counts.files;
      if (counts.files >= expectedFiles && next >= clients_.size() && offering_ == 0) break;
    }
  }
  figures->endUs = monotonicMicros();
  figures_ = nullptr;
}

void ClientSwarm::expireRequests(const std::vector<Client*>& active) {
  int64_t now = monotonicMicros();
  for (Client* client : active) {
    if (client->pending != Request::kNone && !client->stuck &&
        now - client->sentUs > setup_.requestTimeoutMs * 1000LL) {
      // Replies come in order: a late one would be taken for the next
      // request's, so the client asks nothing more.
      client->stuck = true;
      // The seconds are integer milliseconds divided by 1000, so a 2,500 ms time-out shows as "2
      // s".
      figures_->fail("no reply within " + std::to_string(setup_.requestTimeoutMs / 1000) + " s");
    }
  }
}

// Takes the first logged-in clients that are not stuck, one more than the concurrency if a loop
// kind and its figures are given. Each asks again as soon as its reply arrives, until the window
// ends; then replies still owed are awaited.
void ClientSwarm::request(Request kind, uint32_t concurrency, int durationMs, PhaseFigures* figures, Request loop,
                          PhaseFigures* loopFigures) {
  const size_t wanted = concurrency + (loop != Request::kNone && loopFigures != nullptr ? 1 : 0);
  std::vector<Client*> active;
  for (auto& client : clients_) {
    if (active.size() >= wanted) break;
    if (client->state == Client::kLoggedIn && !client->stuck) active.push_back(client.get());
  }
  // Clearing more makes a paged phase start with a fresh search rather than continue the last
  // phase's pages.
  for (Client* client : active) client->more = false;
  windowEndUs_ = beginPhase(kind, durationMs, figures);
  Client* looping = nullptr;
  // The looping client exists only if enough clients were found; otherwise every found client asks
  // for the phase's kind.
  if (wanted > concurrency && active.size() == wanted) {
    looping = active.back();
    looping->loop = loop;
    loopFigures_ = loopFigures;
    loopFigures->startUs = figures->startUs;
  }
  reissue_ = true;
  for (Client* client : active) issue(*client, client->loop != Request::kNone ? client->loop : kind);
  int64_t lastCheck = figures->startUs;
  // The window, then up to the request time-out for the replies still owed.
  int64_t drainEnd = windowEndUs_ + setup_.requestTimeoutMs * 1000LL;
  while (true) {
    int64_t now = monotonicMicros();
    if (now >= windowEndUs_) {
      bool owed = false;
      // Stuck clients owe nothing, since their late replies are not waited for.
      for (Client* client : active) owed = owed || (client->pending != Request::kNone && !client->stuck);
      if (!owed) break;
      if (now >= drainEnd) {
        figures->timedOut = true;
        break;
      }
    }
    turn(5);
    // Expiry is checked at most every 200 ms rather than on every turn.
    if (now - lastCheck > 200000) {
      expireRequests(active);
      lastCheck = now;
    }
  }
  // The end is the window end, not the drain end, so rates divide by the window's length.
  figures->endUs = windowEndUs_;
  if (looping != nullptr) {
    loopFigures->endUs = windowEndUs_;
    looping->loop = Request::kNone;
    loopFigures_ = nullptr;
  }
  reissue_ = false;
  // Kept replies are checked after the timing, so the checks do not slow the measured phase.
  checkKept();
  kind_ = Request::kNone;
  figures_ = nullptr;
}

// The first idle logged-in client follows one search's pages through onReply until no more pages
// are left or the window ends; the kept pages, once checked, fill seen, whose size is the count of
// distinct files.
void ClientSwarm::walk(const std::string& word, int timeoutMs, PhaseFigures* figures, uint64_t* distinct) {
  *distinct = 0;
  Client* walker = nullptr;
  for (auto& client : clients_) {
    if (client->state == Client::kLoggedIn && !client->stuck && client->pending == Request::kNone) {
      walker = client.get();
      break;
    }
  }
  windowEndUs_ = beginPhase(Request::kWalk, timeoutMs, figures);
  if (walker == nullptr) {
    figures->fail("no client to walk the pages");
    figures->endUs = figures->startUs;
    figures_ = nullptr;
    return;
  }
  walkDone_ = false;
  walker->newSearch = true;
  walker->terms = {lowerCase(word)};
  walker->anyTerm = false;
  walker->pending = Request::kWalk;
  walker->sentUs = monotonicMicros();
  ++figures->sent;
  queue(*walker, msg::kFileSearch, expr::term(word));
  // The loop also ends if the walker dies, since die sets kDead.
  while (!walkDone_ && walker->state == Client::kLoggedIn) {
    turn(5);
    if (walker->pending != Request::kNone &&
        monotonicMicros() - walker->sentUs > setup_.requestTimeoutMs * 1000LL) {
      walker->stuck = true;  // a late page would be taken for another reply
      figures->fail("no page within " + std::to_string(setup_.requestTimeoutMs / 1000) + " s");
      break;
    }
  }
  figures->endUs = monotonicMicros();
  checkKept();
  *distinct = walker->seen.size();
  // Swapping with an empty set frees its memory, which clear would keep.
  std::unordered_set<std::string>().swap(walker->seen);
  kind_ = Request::kNone;
  figures_ = nullptr;
}

// Only runs the event loop; results counts the unsolicited messages that arrived, and completed is
// the logged-in count at the end.
void ClientSwarm::idle(int ms, PhaseFigures* figures) {
  int64_t end = beginPhase(Request::kNone, ms, figures);
  uint64_t messagesBefore = otherMessages_;
  while (monotonicMicros() < end) turn(100);
  figures->endUs = monotonicMicros();
  figures->completed = loggedIn_;
  figures->results = otherMessages_ - messagesBefore;
  figures_ = nullptr;
}

// Closes the highest-numbered logged-in clients first. die is not used, so no failure or death is
// counted, and any outstanding request is left as it is.
void ClientSwarm::leaveSome(uint32_t count) {
  for (auto at = clients_.rbegin(); at != clients_.rend() && count > 0; ++at) {
    Client& client = **at;
    if (client.state != Client::kLoggedIn || client.connection < 0) continue;
    close(client.connection);
    client.connection = -1;
    closeListener(client);
    --loggedIn_;
    client.state = Client::kDead;
    --count;
  }
}

// Closes every connection and listener at once, then pings the server until it reports no users
// and no files; each ping waits at most the time left, capped at 2 s, with a 5 ms pause between
// tries.
void ClientSwarm::leave(ServerProbe& probe, int timeoutMs, PhaseFigures* figures) {
  figures->startUs = monotonicMicros();
  for (auto& client : clients_) {
    if (client->connection >= 0) {
      close(client->connection);
      client->connection = -1;
      ++figures->sent;
    }
    closeListener(*client);
    if (client->state == Client::kLoggedIn) --loggedIn_;
    client->state = Client::kDead;
  }
  int64_t deadline = figures->startUs + timeoutMs * 1000LL;
  ServerCounts counts;
  while (true) {
    // Milliseconds left before the deadline.
    int64_t left = (deadline - monotonicMicros()) / 1000;
    if (left <= 0) {
      figures->timedOut = true;
      break;
    }
    if (probe.ping(&counts, static_cast<int>(std::min<int64_t>(left, 2000))) && counts.users == 0 &&
        counts.files == 0) {
      break;
    }
    struct timespec pause = {0, 5 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
  figures->endUs = monotonicMicros();
  figures->completed = figures->sent;
  // The server's file count from the last reply; it is zero unless the phase timed out.
  figures->results = counts.files;
}
