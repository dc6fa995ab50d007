// The control socket of the real server, run as a service runs it (console
// off): the console's commands through `tessarin-server --control` and through
// the socket itself, acting on logged-in clients; who may use the socket; the
// refusals (an over-long line, a silent client, one client too many) with the
// server serving on; and a listing of many files that a reader leaves unread
// while another client offers.
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/ControlLink.h"
#include "support/MetricsText.h"
#include "support/ServerProcess.h"
#include "support/TestClient.h"
#include "support/TestServer.h"
#include "support/WireBytes.h"

namespace {

typedef std::vector<std::string> Lines;

const char kHead[] = "[server]\nconsole=false\nlogFile=true\n";
const char kSocket[] = "control";

// What a run of the command-line client printed and how it ended.
struct ClientRun {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs `tessarin-server ARGS` in folder with input on its standard input; as
// the user and group `as` names (pw_uid, pw_gid) when not null, which needs root.
ClientRun runClient(const std::string& folder, const std::vector<std::string>& args, const std::string& input = "",
              const passwd* as = nullptr) {
  ClientRun run;
  int in[2], out[2], err[2];
  if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) return run;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
    if (chdir(folder.c_str()) != 0) _exit(126);
    if (as && (setgroups(0, nullptr) != 0 || setgid(as->pw_gid) != 0 || setuid(as->pw_uid) != 0)) _exit(126);
    std::string binary = ServerProcess::defaultBinary();
    std::vector<char*> argv{const_cast<char*>(binary.c_str())};
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(binary.c_str(), argv.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  if (!input.empty() && write(in[1], input.data(), input.size()) < 0) {
  }
  close(in[1]);
  // Both outputs until they end, within 30 s.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  std::string* into[2] = {&run.out, &run.err};
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  int open = 2;
  while (open > 0 && std::chrono::steady_clock::now() < deadline) {
    if (poll(fds, 2, 100) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !fds[i].revents) continue;
      char chunk[4096];
      ssize_t got = read(fds[i].fd, chunk, sizeof chunk);
      if (got > 0) {
        into[i]->append(chunk, static_cast<size_t>(got));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  for (const pollfd& fd : fds)
    if (fd.fd >= 0) close(fd.fd);
  if (open > 0) kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

Lines linesOf(const std::string& text) {
  Lines lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// Polls condition up to 30 s, 100 ms a round.
bool eventually(const std::function<bool()>& condition) {
  for (int i = 0; i < 300; ++i) {
    if (condition()) return true;
    poll(nullptr, 0, 100);
  }
  return condition();
}

class ControlSocketTest : public ::testing::Test {
 protected:
  // Starts the server without console, with the control socket "control" in
  // its folder and more settings lines.
  void startServer(const std::string& settings = std::string()) {
    server_.reset(new TestServer(std::string("controlSocket=") + kSocket + "\n" + settings));
    ASSERT_TRUE(server_->startWithoutConsole(kHead)) << server_->process().output();
    ASSERT_TRUE(eventually([this] { return server_->folder().exists(kSocket); })) << log();
  }
  void TearDown() override {
    if (!server_) return;
    ASSERT_TRUE(server_->process().running()) << log();
    server_->process().signal(SIGTERM);
    int status = -1;
    EXPECT_TRUE(server_->process().waitForExit(&status)) << log();
    EXPECT_EQ(1, status) << log();
    EXPECT_FALSE(server_->folder().exists(kSocket)) << "the socket goes with the server";
    EXPECT_EQ(std::string::npos, server_->process().output().find("Sanitizer")) << server_->process().output();
  }

  std::string socketPath() const { return server_->folder().file(kSocket); }
  std::string log() const { return server_ ? server_->folder().read("log") : ""; }
  // `tessarin-server --control COMMAND...` in the server's folder (the path
  // comes from its "tessarin.ini").
  ClientRun control(const std::vector<std::string>& words, const std::string& input = "") {
    std::vector<std::string> args{"--control"};
    args.insert(args.end(), words.begin(), words.end());
    return runClient(server_->folder().path(), args, input);
  }
  // The answer of one command over a fresh link; checked to be whole.
  Lines ask(const std::string& line) {
    ControlLink link;
    EXPECT_TRUE(link.connect(socketPath()));
    Lines answer;
    EXPECT_TRUE(link.ask(line, &answer)) << line;
    return answer;
  }
  TestClient& loggedIn(const std::string& address) {
    clients_.emplace_back(new TestClient(address));
    EXPECT_TRUE(clients_.back()->logIn(server_->port()));
    return *clients_.back();
  }
  double metric(const std::string& sample) {
    return parseMetricsText(server_->folder().read("tessarin.prom")).value(sample);
  }

  std::unique_ptr<TestServer> server_;
  std::vector<std::unique_ptr<TestClient>> clients_;
};

TEST_F(ControlSocketTest, CommandsOfTheConsoleActOnLoggedInClients) {
  startServer();
  TestClient& first = loggedIn("127.0.0.2");
  TestClient& second = loggedIn("127.0.0.3");

  ClientRun counts = control({"g"});
  EXPECT_EQ(0, counts.status) << counts.err;
  EXPECT_EQ("Users: 2\t\tFiles: 0\n", counts.out);
  ClientRun clients = control({"vc"});
  EXPECT_EQ(0, clients.status) << clients.err;
  EXPECT_EQ((Lines{"Num\tID\tName", "(1)\t127.0.0.2\ttest client", "(2)\t127.0.0.3\ttest client"}),
            linesOf(clients.out));

  // A message to all, in words that the command line splits.
  EXPECT_EQ(0, control({"m", "going", "down", "in", "five", "minutes"}).status);
  for (TestClient* client : {&first, &second}) {
    Message message;
    ASSERT_TRUE(client->waitFor(msg::kServerMessage, &message));
    EXPECT_EQ("going down in five minutes", WireReader(message.fields).str());
  }

  ClientRun dropped = control({"d", std::to_string(first.expectedId())});
  EXPECT_EQ("Client Disconnected.\n", dropped.out);
  EXPECT_TRUE(first.waitForClose());
  EXPECT_TRUE(second.serverList()) << "the other client stays";
  EXPECT_TRUE(second.waitFor(msg::kServerList));

  // A new welcome line is what the next login gets after the version line.
  EXPECT_EQ(0, control({"wel", "2", "Hello from the operator"}).status);
  EXPECT_EQ((Lines{"(1) server version 16.38.2", "(2) Hello from the operator"}), linesOf(control({"wel"}).out));
  TestClient& third = loggedIn("127.0.0.4");  // has taken the version line
  Message welcome;
  ASSERT_TRUE(third.waitFor(msg::kServerMessage, &welcome));
  EXPECT_EQ("Hello from the operator", WireReader(welcome.fields).str());
}

TEST_F(ControlSocketTest, StandardInputIsAConsoleAndQuitIsLeftToTheServiceManager) {
  startServer();
  ClientRun session = control({}, "g\nfoo\nq\nvo\n");
  EXPECT_EQ(0, session.status) << session.err;
  Lines lines = linesOf(session.out);
  ASSERT_EQ(8u, lines.size()) << session.out;
  EXPECT_EQ("Users: 0\t\tFiles: 0", lines[0]);
  EXPECT_EQ("Unrecognized command. type ? for help", lines[1]);
  EXPECT_EQ("", lines[2]);
  EXPECT_NE(std::string::npos, lines[3].find("systemctl stop")) << lines[3];
  EXPECT_EQ("Port: " + std::to_string(server_->port()), lines[4]);
  EXPECT_TRUE(server_->process().running());
}

TEST_F(ControlSocketTest, AMissingSocketOrAServerThatIsGoneEndsTheClientWithTwoAndOneLine) {
  TempFolder empty;
  struct Case {
    std::vector<std::string> args;
    std::string says;
  };
  const Case cases[] = {
      {{"--control", empty.file("control"), "g"}, "no control socket at " + empty.file("control")},
      {{"--dir", empty.path(), "--control", "g"}, "no control socket at /run/tessarin/control"},
  };
  for (const Case& c : cases) {
    ClientRun run = runClient(empty.path(), c.args);
    EXPECT_EQ(2, run.status);
    EXPECT_EQ("", run.out);
    EXPECT_EQ(1u, linesOf(run.err).size()) << run.err;
    EXPECT_NE(std::string::npos, run.err.find(c.says)) << run.err;
  }
  empty.write("tessarin.ini", "[server]\nport=4000\n");
  ClientRun unset = runClient(empty.path(), {"--control", "g"});
  EXPECT_EQ(2, unset.status);
  EXPECT_NE(std::string::npos, unset.err.find("sets no controlSocket")) << unset.err;
}

TEST_F(ControlSocketTest, RefusalsAreSaidCountedAndLeaveTheServerServing) {
  startServer("controlTimeout=1\nmetricsFile=tessarin.prom\nmetricsInterval=1\n");
  struct Case {
    const char* name;
    std::string send;  // empty: send nothing
    std::string notice;
  };
  const Case cases[] = {
      {"over-long line", std::string(4097, 'x') + "\n", "refused: a line longer than 4096 bytes (controlLineBytes)"},
      {"over-long line without its end", std::string(8000, 'x'),
       "refused: a line longer than 4096 bytes (controlLineBytes)"},
      {"silent client", "", "closed: nothing received for 1 s (controlTimeout)"},
  };
  for (const Case& c : cases) {
    ControlLink link;
    ASSERT_TRUE(link.connect(socketPath())) << c.name;
    if (!c.send.empty()) {
      ASSERT_TRUE(link.sendRaw(c.send)) << c.name;
    }
    std::string line;
    ASSERT_TRUE(link.readLine(&line)) << c.name;
    EXPECT_EQ(". " + c.notice, line) << c.name;
    EXPECT_TRUE(link.waitForClose()) << c.name;
    EXPECT_EQ((Lines{"Users: 0\t\tFiles: 0"}), ask("g")) << "still serving after " << c.name;
  }
  // A line of the longest length is taken.
  EXPECT_EQ((Lines{"Unrecognized command. type ? for help", ""}), ask(std::string(4096, 'x')));
  EXPECT_TRUE(eventually([this] {
    return metric("tessarin_control_refusals_total{reason=\"line_length\"}") == 2 &&
           metric("tessarin_control_refusals_total{reason=\"silent\"}") == 1;
  })) << server_->folder().read("tessarin.prom");
}

TEST_F(ControlSocketTest, ANinthClientIsRefusedUntilOneLeaves) {
  startServer("metricsFile=tessarin.prom\nmetricsInterval=1\n");
  std::vector<std::unique_ptr<ControlLink>> links;
  for (int i = 0; i < 8; ++i) {
    links.emplace_back(new ControlLink);
    ASSERT_TRUE(links.back()->connect(socketPath()));
    Lines answer;
    ASSERT_TRUE(links.back()->ask("g", &answer)) << "client " << i + 1;
  }
  ControlLink ninth;
  ASSERT_TRUE(ninth.connect(socketPath()));
  Lines answer;
  std::string notice;
  EXPECT_FALSE(ninth.ask("g", &answer, &notice));
  EXPECT_EQ("refused: 8 control clients are connected already (controlClients)", notice);
  EXPECT_TRUE(ninth.waitForClose());
  // The eight are served on.
  ASSERT_TRUE(links.front()->ask("vo", &answer));
  EXPECT_EQ(4u, answer.size());

  links.front()->close();
  EXPECT_TRUE(eventually([&] {
    ControlLink again;
    return again.connect(socketPath()) && again.ask("g", &answer);
  }));
  EXPECT_TRUE(eventually([this] { return metric("tessarin_control_refusals_total{reason=\"clients\"}") >= 1; }));
}

// A peer is served when it is root, the server's user, or in the socket's
// group; the socket's mode keeps everyone else from connecting at all. Needs
// root to run the client as another user (CI runs as root); skipped otherwise.
TEST_F(ControlSocketTest, AnotherUserIsRefusedAndTheSocketsGroupIsServed) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a client as another user";
  const passwd* nobody = getpwnam("nobody");
  ASSERT_NE(nullptr, nobody);
  startServer();
  // The other user may reach the folder, not the socket (mode 0660, root's).
  chmod(server_->folder().path().c_str(), 0755);
  struct stat status;
  ASSERT_EQ(0, stat(socketPath().c_str(), &status));
  EXPECT_EQ(0660u, status.st_mode & 0777);

  ClientRun refused = runClient(server_->folder().path(), {"--control", socketPath(), "g"}, "", nobody);
  EXPECT_EQ(2, refused.status);
  EXPECT_EQ("", refused.out);
  EXPECT_NE(std::string::npos, refused.err.find("refused")) << refused.err;

  // Past the file's mode, the server checks the peer itself.
  chmod(socketPath().c_str(), 0666);
  ClientRun checked = runClient(server_->folder().path(), {"--control", socketPath(), "g"}, "", nobody);
  EXPECT_EQ(2, checked.status);
  EXPECT_EQ("", checked.out);
  EXPECT_EQ("tessarin-server: refused: user " + std::to_string(nobody->pw_uid) +
                " is neither root, the server's user nor in the socket's group\n",
            checked.err);

  // Given the socket's group, the same user is served.
  chmod(socketPath().c_str(), 0660);
  ASSERT_EQ(0, chown(socketPath().c_str(), 0, nobody->pw_gid));
  ClientRun member = runClient(server_->folder().path(), {"--control", socketPath(), "g"}, "", nobody);
  EXPECT_EQ(0, member.status) << member.err;
  EXPECT_EQ("Users: 0\t\tFiles: 0\n", member.out);
}

// A listing whose reader does not read waits for it without holding the
// index: offers are filed meanwhile, and the listing then ends whole.
TEST_F(ControlSocketTest, AnUnreadListingOfManyFilesLetsOffersThrough) {
  startServer();
  const int kClients = 4;
  const int kFilesEach = 5000;  // about 1 MB of listing: more than the socket and the server buffer
  for (int c = 0; c < kClients; ++c) {
    TestClient& client = loggedIn("127.0.0." + std::to_string(2 + c));
    std::vector<TestRecord> files;
    for (int i = 0; i < kFilesEach; ++i) {
      uint32_t number = static_cast<uint32_t>(c * kFilesEach + i);
      files.push_back(fileRecord(fileHash(number), "file " + std::to_string(number)));
    }
    ASSERT_TRUE(client.offer(files));
    ASSERT_TRUE(client.serverList());  // answered once the offer has been filed
    ASSERT_TRUE(client.waitFor(msg::kServerIdentity));
  }
  const int kFiles = kClients * kFilesEach;
  EXPECT_EQ((Lines{"Users: 4\t\tFiles: " + std::to_string(kFiles)}), ask("g"));

  ControlLink reader;
  ASSERT_TRUE(reader.connect(socketPath()));
  ASSERT_TRUE(reader.sendRaw("vf\n"));
  std::string first;
  ASSERT_TRUE(reader.readLine(&first)) << "the listing has begun";

  // While the listing waits for its reader: an offer, filed and counted.
  TestClient& late = loggedIn("127.0.0.9");
  ASSERT_TRUE(late.offer({fileRecord(fileHash(999999), "late file")}));
  ASSERT_TRUE(late.serverList());
  ASSERT_TRUE(late.waitFor(msg::kServerIdentity));
  EXPECT_EQ((Lines{"Users: 5\t\tFiles: " + std::to_string(kFiles + 1)}), ask("g"));

  // The rest of the listing: every file once, then the count and the end.
  int listed = 1;
  std::string line;
  while (reader.readLine(&line) && line.compare(0, 17, "Published files: ") != 0) ++listed;
  EXPECT_GE(listed, kFiles);
  EXPECT_LE(listed, kFiles + 1);
  EXPECT_EQ("Published files: " + std::to_string(listed), line);
  ASSERT_TRUE(reader.readLine(&line));
  EXPECT_EQ(".", line);
}

}  // namespace
