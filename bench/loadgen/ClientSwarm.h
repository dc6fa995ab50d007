// The simulated clients of the load generator, all served by one epoll loop on
// the calling thread (no thread per client). Each client has its own loopback
// source address and a user name made of vocabulary words; the server's
// reachability tests go to one listener on every address that they all
// announce (or to a listener of each client's own). The phases (log in,
// publish, requests, a walk through every page of a search, idle, leave) run
// one after the other; each is bounded in time and fills a PhaseFigures with
// what it measured. Replies are checked where it is cheap: each result must
// hold the words searched for, no file comes twice in one search's pages, a
// user search lists exactly the first matching clients in the order they
// connected. One thread uses a swarm.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "loadgen/FileCatalog.h"
#include "loadgen/LatencyLog.h"
#include "loadgen/ServerProbe.h"
#include "loadgen/Vocabulary.h"

// What one request asks for, and what its round trip is timed from and to.
enum class Request {
  kNone,
  kLogin,      // connect -> 0x40
  kOneWord,    // 0x16 with one text term -> 0x33
  kTwoWord,    // 0x16 with an and-node over two text terms -> 0x33
  kOrRoot,     // 0x16 with an or-node over two text terms (full scan) -> 0x33
  kPageStart,  // 0x16 that opens a paged search (not timed)
  kPage,       // 0x21 -> 0x33
  kSources,    // 0x19 -> 0x42
  kUserSearch, // 0x1A with one text term -> 0x43
  kWalk,       // 0x16, then 0x21 after each page that says more (every page timed)
};

struct TestRecord;

struct PhaseFigures {
  LatencyLog latency;      // round trips, microseconds
  uint64_t sent = 0;       // requests sent (files offered when publishing)
  uint64_t completed = 0;  // replies that came within the window (files counted when publishing)
  uint64_t late = 0;       // replies that came after the window (timed, not counted in the rate)
  uint64_t failed = 0;     // requests without a reply: connection lost or timed out
  uint64_t results = 0;    // results in the replies (files, sources) or messages taken while idle
  uint64_t wrong = 0;      // results that do not match what was asked, or came twice; wrong lists
  uint64_t unchecked = 0;  // replies not checked (beyond the memory kept for checking)
  int64_t startUs = 0;     // the window, monotonic microseconds
  int64_t endUs = 0;
  bool timedOut = false;   // the phase did not reach its goal in its time
  std::string note;        // the first failure, for the report

  double seconds() const { return (endUs - startUs) / 1e6; }
  void fail(const std::string& why) {
    ++failed;
    if (note.empty()) note = why;
  }
  void wrongOne(const std::string& why) {
    ++wrong;
    if (note.empty()) note = why;
  }
};

struct SwarmSetup {
  sockaddr_in server = {};         // the server's TCP door
  uint32_t clients = 0;
  uint32_t firstAddress = 0;       // host order; the clients take addresses upward from it
  const Vocabulary* vocabulary = nullptr;  // borrowed, outlives the swarm
  const FileCatalog* catalog = nullptr;    // borrowed, outlives the swarm
  uint64_t seed = 1;
  bool listenerEach = false;       // a listener per client instead of one for all
  uint32_t maxResults = 200;       // the server's maxSearchResults: the length of a full user list
  int requestTimeoutMs = 30000;    // a request without a reply by then counts as failed
};

class ClientSwarm {
 public:
  explicit ClientSwarm(const SwarmSetup& setup);
  ~ClientSwarm();
  ClientSwarm(const ClientSwarm&) = delete;
  ClientSwarm& operator=(const ClientSwarm&) = delete;

  // Opens every client's listener. False, with the reason, when one cannot
  // be opened (an address outside 127.0.0.0/8, too few descriptors).
  bool listen(std::string* error);
  // Connects and logs in every client, at most concurrency at a time.
  void logIn(uint32_t concurrency, int timeoutMs, PhaseFigures* figures);
  // Offers every logged-in client's files (at most concurrency clients writing
  // at a time, batch files per message) and pings the server until it counts
  // expectedFiles (ServerProbe).
  void publish(uint32_t concurrency, uint32_t batch, ServerProbe& probe, uint32_t expectedFiles, int timeoutMs,
               PhaseFigures* figures);
  // Requests of one kind for durationMs: concurrency clients each send the
  // next request as soon as the reply to the last one came (closed loop).
  // With a loop kind, one more client asks for that kind in a closed loop
  // meanwhile, its round trips in loopFigures (its replies are checked into
  // figures): how the others fare beside a client that keeps the server busy.
  void request(Request kind, uint32_t concurrency, int durationMs, PhaseFigures* figures,
               Request loop = Request::kNone, PhaseFigures* loopFigures = nullptr);
  // One client searches word and asks for more results until a page says
  // there are none (or timeoutMs ends): figures counts pages, results and
  // their round trips; distinct gets the number of different files seen.
  void walk(const std::string& word, int timeoutMs, PhaseFigures* figures, uint64_t* distinct);
  // Serves the connections (the server's broadcasts) for ms, sending nothing.
  void idle(int ms, PhaseFigures* figures);
  // Closes the connections of the last count clients logged in, all at once,
  // and returns: the server takes their files out while later phases run.
  void leaveSome(uint32_t count);
  // Closes every connection and pings until the server counts no users and
  // no files.
  void leave(ServerProbe& probe, int timeoutMs, PhaseFigures* figures);

  uint32_t clientCount() const { return static_cast<uint32_t>(clients_.size()); }
  uint32_t loggedIn() const { return loggedIn_; }
  uint64_t testConnections() const { return testConnections_; }
  // Descriptors the swarm needs at most: a connection per client, and a
  // listener per client or one for all.
  static uint64_t descriptorsNeeded(uint32_t clients, bool listenerEach) {
    return (listenerEach ? 2ull : 1ull) * clients + 32;
  }

 private:
  struct Client;

  // Starts a phase of kind with figures; returns when its timeoutMs ends.
  int64_t beginPhase(Request kind, int timeoutMs, PhaseFigures* figures);
  // One epoll wait (up to timeoutMs) and the handling of what it reported.
  void turn(int timeoutMs);
  void acceptTests(int listener);
  void startConnect(Client& client);
  void onWritable(Client& client);
  void onReadable(Client& client);
  void takeMessages(Client& client);
  void onMessage(Client& client, uint8_t type, const char* fields, size_t size);
  void onReply(Client& client, uint64_t results, bool more, int64_t arrivedUs);
  // Keeps a reply (0x33 or 0x43) to check once the phase's timing is over,
  // so that checking delays no other client's reply.
  void keepForChecking(Client& client, bool users, const char* fields, size_t size);
  // Checks the replies kept; counts what is wrong in figures_.
  void checkKept();
  // Checks the files of a 0x33 against the search; counts what is wrong.
  void checkFiles(Client& client, const std::vector<std::string>& terms, bool anyTerm,
                  const std::vector<TestRecord>& files);
  // Checks a 0x43 against the clients whose names hold word.
  void checkUsers(const std::string& word, const std::vector<TestRecord>& users);
  // The clients whose user names hold word (lower-case), in the order they connected.
  const std::vector<uint32_t>& clientsNamed(const std::string& word);
  // Queues a framed message and writes what the socket takes now.
  void queue(Client& client, uint8_t type, const std::string& fields);
  void flush(Client& client);
  void watch(Client& client, bool writable);
  void issue(Client& client, Request kind);
  void die(Client& client, const std::string& why);
  void closeListener(Client& client);
  // Requests whose reply is overdue count as failed; their clients stop.
  void expireRequests(const std::vector<Client*>& active);

  SwarmSetup setup_;
  std::vector<std::unique_ptr<Client>> clients_;
  int epoll_ = -1;
  std::mt19937_64 random_;
  std::vector<char> readBuffer_;
  int sharedListener_ = -1;        // the listener of every client (unless listenerEach)
  uint16_t sharedPort_ = 0;
  std::unordered_map<std::string, std::vector<uint32_t>> clientsNamed_;  // a cache of clientsNamed
  // Replies of the phase under way, to check at its end (checkKept).
  struct KeptReply {
    uint32_t client = 0;
    bool users = false;      // 0x43; else 0x33
    bool newSearch = false;  // the first page of a file search
    bool clearOnly = false;  // no reply: a search began whose first page went unchecked
    std::vector<std::string> terms;
    bool anyTerm = false;
    std::string userWord;
    std::string fields;
  };
  std::vector<KeptReply> kept_;
  size_t keptBytes_ = 0;

  // The phase under way.
  PhaseFigures* figures_ = nullptr;
  PhaseFigures* loopFigures_ = nullptr;  // of the client with a loop kind of its own
  Request kind_ = Request::kNone;
  int64_t windowEndUs_ = 0;
  bool reissue_ = false;  // a reply makes its client send the next request
  bool walkDone_ = false; // the walk's last page came (or its client failed)

  uint32_t loggedIn_ = 0;
  uint32_t dead_ = 0;
  uint32_t offering_ = 0;  // clients whose offers are not all written yet
  uint64_t testConnections_ = 0;
  uint64_t otherMessages_ = 0;  // messages that answer no request (welcome lines, broadcasts)
};

// Monotonic time in microseconds.
int64_t monotonicMicros();
