// The operator's console of the real server, byte for byte through its
// standard input and output: every command's output, the commands that act on
// logged-in clients, and the orderly shutdown by q or by a stop signal.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "servernet/UdpPeer.h"
#include "support/FreePort.h"
#include "support/TestClient.h"
#include "support/TestServer.h"
#include "support/WireBytes.h"

namespace {

typedef std::vector<std::string> Lines;

const char kUnrecognized[] = "Unrecognized command. type ? for help";
const char kConfirm[] = "Are you sure you want to exit?(y or n): ";
// A server the server knows from the start (never called: it is not public).
const char kSeed[] = "seedIP=127.0.0.5\nseedPort=4000\n";
const char kServersHeader[] = "Num\tName\t\tIP\t\tPort\t\tPingCount";

std::string withoutPrompts(const std::string& line) {
  size_t start = 0;
  while (line.compare(start, 2, "> ") == 0) start += 2;
  return line.substr(start);
}

class ConsoleTest : public ::testing::Test {
 protected:
  // Starts the server with more lines of its [server] section.
  void startServer(const std::string& settings = std::string()) {
    server_.reset(new TestServer(settings));
    ASSERT_TRUE(server_->start()) << server_->process().output();
  }
  ServerProcess& process() { return server_->process(); }

  // The output of one command line, without prompts: everything it printed
  // before the output of vo, which follows it as an end mark.
  Lines run(const std::string& line) {
    size_t start = process().lines().size();
    process().sendLine(line);
    process().sendLine("vo");
    EXPECT_TRUE(process().waitForLineContaining("Versions Allowed: ")) << process().output();
    Lines output;
    const Lines& lines = process().lines();
    for (size_t i = start; i < lines.size(); ++i) {
      std::string text = withoutPrompts(lines[i]);
      if (text.compare(0, 6, "Port: ") == 0) break;
      output.push_back(text);
    }
    return output;
  }

  // A client logged in from address.
  TestClient& loggedIn(const std::string& address) {
    clients_.emplace_back(new TestClient(address));
    EXPECT_TRUE(clients_.back()->logIn(server_->port())) << process().output();
    return *clients_.back();
  }

  // Runs line until it prints expected, for what the server does on its own
  // time; the last output.
  Lines runUntil(const std::string& line, const Lines& expected) {
    Lines output;
    for (int i = 0; i < 200 && (output = run(line)) != expected; ++i) process().pump(50);
    return output;
  }

  // The client offers the files (hash fileHash(N), name) and returns once the
  // server has handled the offer.
  void offer(TestClient& client, const std::vector<std::pair<uint32_t, std::string>>& files) {
    std::vector<TestRecord> records;
    for (const auto& file : files) records.push_back(fileRecord(fileHash(file.first), file.second));
    ASSERT_TRUE(client.offer(records));
    ASSERT_TRUE(client.serverList());
    ASSERT_TRUE(client.waitFor(msg::kServerIdentity));
  }

  // The server list that the first maintenance step saves (checked to hold the
  // seed of kSeed), taken away so that a later save shows.
  std::string takeFirstSave() {
    EXPECT_TRUE(waitForFile("serverList.met")) << "the first maintenance step saves the list";
    // Read once whole: the file is replaced, never written in place.
    std::string saved = server_->folder().read("serverList.met");
    EXPECT_NE(std::string::npos, saved.find(std::string("\x7F\x00\x00\x05", 4))) << "the seed is not saved";
    EXPECT_EQ(0, unlink(server_->folder().file("serverList.met").c_str()));
    return saved;
  }

  // Waits (bounded) until the server's folder holds the file.
  bool waitForFile(const std::string& name) {
    for (int i = 0; i < 300; ++i) {
      if (server_->folder().exists(name)) return true;
      process().pump(100);
    }
    return false;
  }

  int exitStatus() {
    int status = -1;
    EXPECT_TRUE(process().waitForExit(&status)) << process().output();
    return status;
  }

  // Ends a server that still runs (SIGTERM: it may have no console) and
  // checks that its output holds no sanitizer report.
  void TearDown() override {
    if (!server_) return;
    clients_.clear();
    if (process().running()) {
      process().signal(SIGTERM);
      EXPECT_EQ(1, exitStatus());
    }
    for (const char* report : {"Sanitizer", "runtime error:"}) {
      EXPECT_EQ(std::string::npos, process().output().find(report)) << process().output();
    }
  }

  std::unique_ptr<TestServer> server_;
  std::vector<std::unique_ptr<TestClient>> clients_;
};

TEST_F(ConsoleTest, HelpListsTheCommands) {
  startServer();
  EXPECT_EQ((Lines{
                "Commands: (optional arguments)",
                "m message\t: broadcast a message to all clients",
                "\tExample: m hello out there",
                "wel (# newMessage)\t: Change or view the welcome strings.",
                "q\t\t: quit",
                "vc\t\t: view all clients connected.",
                "vf\t\t: view all files published.",
                "vo\t\t: view the optional settings.",
                "vs\t\t: view known servers.",
                "g\t\t: get server stats",
                "ip #\t\t: get IP of the client ID",
                "d #\t\t: disconnect from client ID",
            }),
            run("?"));
}

TEST_F(ConsoleTest, OptionsShowTheSettings) {
  startServer("threads=3\nmaxClients=10\nminVersion=60\nmaxVersion=70\n");
  process().sendLine("vo");
  ASSERT_TRUE(process().waitForLine("Port: " + std::to_string(server_->port()))) << process().output();
  const Lines& lines = process().lines();
  size_t at = lines.size();
  while (at > 0 && withoutPrompts(lines[at - 1]).compare(0, 6, "Port: ") != 0) --at;
  ASSERT_TRUE(process().waitForLine("Versions Allowed: 60 - 70")) << process().output();
  EXPECT_EQ((Lines{"Workers: 3", "MaxClients: 10", "Versions Allowed: 60 - 70"}),
            Lines(lines.begin() + at, lines.begin() + at + 3));
}

TEST_F(ConsoleTest, CountsAndListsOfAnEmptyServer) {
  startServer("seedIP=127.0.0.5\nseedPort=4000\n");
  EXPECT_EQ(Lines{"Users: 0\t\tFiles: 0"}, run("g"));
  EXPECT_EQ(Lines{"Num\tID\tName"}, run("vc"));
  EXPECT_EQ(Lines{"Published files: 0"}, run("vf"));
  EXPECT_EQ((Lines{
                "Num\tName\t\tIP\t\tPort\t\tPingCount",
                "(1)\t127.0.0.5\t127.0.0.5\t4000\t0",
                "Working:",
                "Num\tName\t\tIP\t\tPort\t\tPingCount",
            }),
            run("vs"));
}

// Users count every connection, logged in or not; the files are sources (one
// per file and client); vf lists each file once with its number of sources.
TEST_F(ConsoleTest, CountsAndListsWithClientsAndFiles) {
  startServer();
  TestClient& first = loggedIn("127.0.0.2");
  TestClient& second = loggedIn("127.0.0.3");
  offer(first, {{1, "alpha one"}, {2, "beta two"}});
  offer(second, {{2, "beta two"}});
  TestClient silent("127.0.0.4");
  ASSERT_TRUE(silent.connect(server_->port()));

  EXPECT_EQ(Lines{"Users: 3\t\tFiles: 3"}, runUntil("g", Lines{"Users: 3\t\tFiles: 3"}));
  EXPECT_EQ((Lines{"Num\tID\tName", "(1)\t127.0.0.2\ttest client", "(2)\t127.0.0.3\ttest client",
                   "(3)\t0.0.0.0\t(null)"}),
            run("vc"));
  Lines files = run("vf");
  ASSERT_EQ(3u, files.size());
  EXPECT_EQ("Published files: 2", files.back());
  files.pop_back();
  std::sort(files.begin(), files.end());
  Lines expected{hashText(fileHash(1)) + "\talpha one\t1", hashText(fileHash(2)) + "\tbeta two\t2"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(expected, files);

  // A client that leaves takes its sources along.
  first.disconnect();
  EXPECT_EQ(Lines{"Users: 2\t\tFiles: 1"}, runUntil("g", Lines{"Users: 2\t\tFiles: 1"}));
  EXPECT_EQ((Lines{hashText(fileHash(2)) + "\tbeta two\t1", "Published files: 1"}), run("vf"));
}

// A server that announces itself while the server runs is listed and working;
// q saves it with its count of unanswered calls, and the next run lists it.
TEST_F(ConsoleTest, ServerLearnedWhileRunningIsSavedAtQuitAndListedAfterARestart) {
  uint16_t learnedPort = freeServerPort();
  ASSERT_NE(0, learnedPort);
  UdpPeer learned("127.0.0.6", uint16_t(learnedPort + 4));
  ASSERT_TRUE(learned.isOpen());
  // The seed never answers: the call at start-up counts against it.
  startServer("public=true\nseedIP=127.0.0.5\nseedPort=4000\n");
  // The maintenance task's first step says it on its own thread: before or after the line that
  // start() waited for.
  if (process().output().find("Finding other servers...") == std::string::npos) {
    ASSERT_TRUE(process().waitForLine("Finding other servers...")) << process().output();
  }
  const std::string seedLine = "(1)\t127.0.0.5\t127.0.0.5\t4000\t1";
  const std::string learnedLine = "(2)\t127.0.0.6\t127.0.0.6\t" + std::to_string(learnedPort) + "\t0";
  EXPECT_EQ((Lines{kServersHeader, seedLine, "Working:", kServersHeader}),
            runUntil("vs", Lines{kServersHeader, seedLine, "Working:", kServersHeader}));

  learned.sendTo(uint16_t(server_->port() + 4),
                 datagram(0xA0, WireWriter().u32(learned.address()).u16(learnedPort).bytes()));
  // The server answers with its list and checks the newcomer's address with a challenge (0x96),
  // which the newcomer answers (0x97: the value back, then its client and file counts).
  bool listed = false, challenged = false;
  std::string answer;
  for (int n = 0; n < 10 && !(listed && challenged) && learned.receive(&answer); n++) {
    if (answer.substr(0, 2) == "\xE3\xA1") listed = true;
    if (answer.size() == 6 && answer.substr(0, 2) == "\xE3\x96") {
      challenged = true;
      learned.sendTo(uint16_t(server_->port() + 4),
                     datagram(0x97, answer.substr(2, 4) + WireWriter().u32(0).u32(0).bytes()));
    }
  }
  EXPECT_TRUE(listed) << "the announcement is answered with the list";
  ASSERT_TRUE(challenged) << "the newcomer's address is checked";
  const std::string workingLine = "(1)\t127.0.0.6\t127.0.0.6\t" + std::to_string(learnedPort) + "\t0";
  const Lines learnedList{kServersHeader, seedLine, learnedLine, "Working:", kServersHeader, workingLine};
  EXPECT_EQ(learnedList, runUntil("vs", learnedList));

  ASSERT_TRUE(waitForFile("serverList.met"));
  ASSERT_EQ(0, unlink(server_->folder().file("serverList.met").c_str()));
  process().sendLine("q");
  process().sendLine("y");
  EXPECT_EQ(1, exitStatus());
  ASSERT_TRUE(server_->folder().exists("serverList.met"));

  // The next run, not public (it calls nobody), in the same folder.
  server_->folder().write("tessarin.ini", "[server]\nport=" + std::to_string(server_->port()) +
                                              "\nthisIP=127.0.0.1\n");
  process().start();
  ASSERT_TRUE(process().waitForLine("Enter commands at any time (type '?' for help)")) << process().output();
  EXPECT_EQ((Lines{kServersHeader, seedLine, learnedLine, "Working:", kServersHeader}), run("vs"));
}

TEST_F(ConsoleTest, WelcomeLinesAreListedReplacedAndAppended) {
  startServer("welcome[0]=first\nwelcome[1]=second\n");
  EXPECT_EQ((Lines{"(1) server version 16.38.2", "(2) first", "(3) second"}), run("wel"));
  EXPECT_EQ(Lines{}, run("wel 2 Hello"));
  EXPECT_EQ(Lines{}, run("wel 99 Hello"));
  // Refused quietly: no text after the number, and a word that is no number.
  EXPECT_EQ(Lines{}, run("wel 3"));
  EXPECT_EQ(Lines{}, run("wel x Hello"));
  // A negative number appends, like one past the end.
  EXPECT_EQ(Lines{}, run("wel -1 last"));
  EXPECT_EQ((Lines{"(1) server version 16.38.2", "(2) Hello", "(3) second", "(4) Hello", "(5) last"}),
            run("wel"));
}

TEST_F(ConsoleTest, SelfTestsPassAndTheHeapIsTrimmed) {
  startServer();
  EXPECT_EQ(Lines{"go."}, run("test"));
  EXPECT_EQ(Lines{"Minimizing the heap."}, run("free"));
}

TEST_F(ConsoleTest, ClientIdCommandsWithoutClients) {
  startServer();
  struct Case {
    const char* line;
    Lines output;
  };
  const Case cases[] = {
      {"ip", {"Need Client ID"}},
      {"ip 16777216", {"IP: 0.0.0.1"}},  // a high ID is the address itself
      {"ip -1", {"IP: 255.255.255.255"}},
      {"ip 5", {"No such client"}},
      {"ip abc", {}},
      {"d", {"Need Client ID"}},
      {"d 16777216", {"No such client"}},  // looked up like any other ID
      {"d 5", {"No such client"}},
      {"d abc", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.output, run(c.line)) << c.line;
}

TEST_F(ConsoleTest, UnknownWordsAreUnrecognizedAndOverlongLinesRunOnce) {
  startServer();
  const Lines unrecognized{kUnrecognized, ""};
  EXPECT_EQ(unrecognized, run("Q")) << "command words are case-sensitive";
  EXPECT_EQ(unrecognized, run("vcx"));
  EXPECT_EQ(unrecognized, run(""));
  // What lies past 254 characters would run "test" if it were taken as a line.
  EXPECT_EQ(unrecognized, run(std::string(254, 'x') + "test"));
  EXPECT_EQ(Lines{}, run("m")) << "a message without text is refused quietly";
}

TEST_F(ConsoleTest, CommandsOnLoggedInClients) {
  startServer();
  TestClient& high = loggedIn("127.0.0.2");
  TestClient& low = loggedIn("127.0.1.0");  // ID 65663: a low ID
  EXPECT_EQ((Lines{"Num\tID\tName", "(1)\t127.0.0.2\ttest client", "(2)\t127.0.1.0\ttest client"}), run("vc"));
  EXPECT_EQ(Lines{"Users: 2\t\tFiles: 0"}, run("g"));
  EXPECT_EQ(Lines{"IP: 127.0.1.0"}, run("ip 65663"));
  EXPECT_EQ(Lines{"IP: 127.0.0.2"}, run("ip " + std::to_string(high.expectedId())));

  // The comma ends the command word; m alone sends nothing, so the next
  // server message each client receives is hello.
  run("m");
  EXPECT_EQ(Lines{}, run("m,hello"));
  for (TestClient* client : {&high, &low}) {
    Message message;
    ASSERT_TRUE(client->waitFor(msg::kServerMessage, &message));
    WireReader in(message.fields);
    EXPECT_EQ("hello", in.str());
    EXPECT_TRUE(in.ok() && in.atEnd());
  }

  EXPECT_EQ(Lines{"Client Disconnected."}, run("d 65663"));
  EXPECT_TRUE(low.waitForClose());
  EXPECT_TRUE(high.serverList()) << "the other client stays";
  EXPECT_TRUE(high.waitFor(msg::kServerList));
}

// A Name tag is text only when it is a string tag: a client may send a digest
// (16 bytes, no terminator) under that name, which vc and vf show as no name
// rather than reading past its end.
TEST_F(ConsoleTest, NameTagsOfAnotherTypeAreShownAsNoName) {
  startServer();
  clients_.emplace_back(new TestClient("127.0.0.2"));
  TestClient& client = *clients_.back();
  TestRecord login = client.loginRecord();
  login.tags.clear();
  login.tags.push_back(TestTag{tagtype::kHash, tagname::kName, std::string(16, 'A')});
  login.addInt(tagname::kVersion, TestClient::kGoodVersion);
  ASSERT_TRUE(client.connect(server_->port()));
  ASSERT_TRUE(client.login(login));
  ASSERT_TRUE(client.waitFor(msg::kServerMessage)) << process().output();
  TestRecord file;
  file.hash = std::string(16, '\x11');
  file.tags.push_back(TestTag{tagtype::kHash, tagname::kName, std::string(16, 'B')});
  file.addInt(tagname::kSize, 1000);
  ASSERT_TRUE(client.offer({file}));
  ASSERT_TRUE(client.serverList());  // answered once the offer has been handled
  ASSERT_TRUE(client.waitFor(msg::kServerIdentity));

  EXPECT_EQ((Lines{"Num\tID\tName", "(1)\t127.0.0.2\t(null)"}), run("vc"));
  EXPECT_EQ((Lines{std::string(32, '1') + "\t\t1", "Published files: 1"}), run("vf"));
}

TEST_F(ConsoleTest, ChangedWelcomeLinesGoToClientsThatLogInAfterwards) {
  startServer("welcome[0]=first\n");
  run("wel 2 Hello");
  run("wel 9 more");
  TestClient& client = loggedIn("127.0.0.2");  // has taken the version line
  for (const char* expected : {"Hello", "more"}) {
    Message message;
    ASSERT_TRUE(client.waitFor(msg::kServerMessage, &message));
    EXPECT_EQ(expected, WireReader(message.fields).str());
  }
}

TEST_F(ConsoleTest, QuitAnsweredNoServesOnAndYesSavesTheServerListAndExitsWithOne) {
  startServer(kSeed);
  std::string saved = takeFirstSave();
  EXPECT_EQ((Lines{kConfirm}), run("q\nn"));
  EXPECT_TRUE(process().running());
  process().sendLine("q");
  ASSERT_TRUE(process().waitForLine(kConfirm)) << process().output();
  process().sendLine("y");
  EXPECT_EQ(1, exitStatus());
  EXPECT_EQ(saved, server_->folder().read("serverList.met")) << "saved at shutdown";
}

// The list is saved at the first maintenance step; removing it first shows
// that the shutdown saves it again, the same.
TEST_F(ConsoleTest, SigtermShutsDownInOrderAndSavesTheServerList) {
  startServer(kSeed);
  std::string saved = takeFirstSave();
  process().signal(SIGTERM);
  ASSERT_TRUE(process().waitForLine("Stop signal received; shutting down.")) << process().output();
  EXPECT_EQ(1, exitStatus());
  EXPECT_EQ(saved, server_->folder().read("serverList.met"));
}

// The example settings that the service starts with turn the console off:
// the main thread then only waits. It reads no input, prints no prompt, uses
// next to no CPU time (it sleeps), and stops in order on SIGTERM.
TEST_F(ConsoleTest, ServiceSettingsServeWithoutConsoleUntilStopped) {
  std::ifstream example(TESSARIN_EXAMPLE_INI);
  std::stringstream settings;
  settings << example.rdbuf();
  std::string service = settings.str();
  ASSERT_NE(std::string::npos, service.find("\nconsole=false\n"));
  // The service's control socket, in the test's own folder instead.
  const std::string serviceSocket = "\ncontrolSocket=/run/tessarin/control\n";
  size_t socketLine = service.find(serviceSocket);
  ASSERT_NE(std::string::npos, socketLine);
  service.replace(socketLine, serviceSocket.size(), "\ncontrolSocket=control\n");
  // Keys of the [server] section at its end: the test's own port and address,
  // a seed, and the console's output copied to "log" (where a port that
  // another process took meanwhile shows, for another try).
  server_.reset(new TestServer(std::string("logFile=true\n") + kSeed));
  ASSERT_TRUE(server_->startWithoutConsole(service)) << process().output();
  EXPECT_TRUE(server_->folder().exists("control")) << server_->folder().read("log");
  std::string saved = takeFirstSave();
  TestClient client("127.0.0.2");
  EXPECT_TRUE(client.logIn(server_->port())) << "it serves";

  // Forty looks, reading its output meanwhile (a blocked writer would not
  // spin). Its wait may end once meanwhile (it wakes every 10 s to look at the
  // stop flag), so one look may find it running and it may switch once or twice.
  ServerProcess::ThreadWatch watch = process().watchMainThread(40, 50);
  ASSERT_GE(watch.asleep, 0) << "the main thread cannot be watched";
  EXPECT_GE(watch.asleep, 39) << "the main thread was found awake at " << 40 - watch.asleep << " of 40 looks";
  EXPECT_LE(watch.switches, 2) << "the main thread woke " << watch.switches << " times";
  EXPECT_TRUE(process().running());
  // Only what came before the console key was read reaches the console.
  EXPECT_EQ(std::string::npos, process().output().find("Welcome to Tessarin")) << process().output();
  EXPECT_EQ(std::string::npos, process().output().find("> ")) << "no prompt";

  process().signal(SIGTERM);
  EXPECT_EQ(1, exitStatus());
  EXPECT_EQ(saved, server_->folder().read("serverList.met"));
}

}  // namespace
