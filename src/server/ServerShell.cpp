// The operator commands of the server's console (see ServerShell.h).
//
// Listings take what they show out of the shared lists under the lists'
// locks and print after leaving them, so that a slow console never holds up
// the workers that need the same locks.
#include "server/ServerShell.h"

#include <malloc.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "index/FileIndex.h"
#include "records/MD4Hash.h"
#include "records/SpecialTagTable.h"
#include "server/ConsolePrinter.h"
#include "server/SelfTests.h"
#include "server/ServerSettings.h"
#include "servernet/ServerList.h"
#include "sessions/ClientConnection.h"
#include "sessions/ClientRegistry.h"
#include "tzmin/memory/tz_malloc.h"
#include "tzmin/string/tz_dotted_address.h"
#include "tzmin/threads/tz_critical_section.h"

namespace {

// IDs up to this value are low IDs, looked up in the registry by "ip".
const uint32_t kMaxLowId = 0xFFFFFF;

// Files that vf copies out of the index under one hold of its lock: a
// fraction of a millisecond of copying (bench/vf_offer measures an offer's wait).
const int64_t kFilesPerPage = 256;

// The self-tests keep no state between runs, but the helpers they exercise
// are meant for one thread at a time: the console and control clients take turns.
std::mutex selfTestLock;

const char* const kHelp[] = {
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
};

// The objects and settings of the shell that runs a command.
const ShellSetup& of(CommandShell& shell) { return static_cast<ServerShell&>(shell).setup(); }

std::string dotted(uint32_t address) {
  char text[tz_dotted_size];
  return tz_format_dotted(address, text);
}

void printLines(ConsolePrinter& out, const std::vector<std::string>& lines) {
  for (const std::string& line : lines) out.printLine("%s", line.c_str());
}

std::string format(const char* pattern, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* pattern, ...) {
  va_list args;
  va_start(args, pattern);
  va_list again;
  va_copy(again, args);
  int length = vsnprintf(nullptr, 0, pattern, args);
  va_end(args);
  std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
  if (length > 0) vsnprintf(&text[0], text.size() + 1, pattern, again);
  va_end(again);
  return text;
}

void help(CommandShell&, CommandSession& session, const char*) {
  for (const char* line : kHelp) session.out().printLine("%s", line);
}

void quit(CommandShell& shell, CommandSession& session, const char*) {
  if (session.confirmQuit()) shell.running = false;
}

void viewClients(CommandShell& shell, CommandSession& session, const char*) {
  std::vector<std::string> lines;
  if (ClientRegistry* clients = of(shell).objects.clients) {
    ClientRegistry::Hold hold(clients);
    int number = 0;
    clients->forEachClient([&lines, &number](const ClientConnection* client) {
      const char* name = client->loginRecord.textById(kTagIdName);
      lines.push_back(format("(%d)\t%s\t%s", ++number, dotted(client->id).c_str(), name ? name : "(null)"));
    });
  }
  session.out().printLine("Num\tID\tName");
  printLines(session.out(), lines);
}

// The published files, one line each: digest, name and number of sources,
// then their count. The index is read a page at a time under its lock, and
// each page is formatted and printed after the lock is left: a listing of
// millions of files never keeps offers waiting for longer than a page takes
// to copy, and a slow reader of the output holds no lock at all.
void viewFiles(CommandShell& shell, CommandSession& session, const char*) {
  FileIndex* files = of(shell).objects.files;
  std::vector<FileIndex::ListedFile> page;
  page.reserve(kFilesPerPage);
  int64_t listed = 0;
  int64_t position = 0;
  while (files && position >= 0 && !session.gone()) {
    position = files->listPage(position, kFilesPerPage, &page);
    for (const FileIndex::ListedFile& file : page) {
      char hex[kMD4HexLength + 1];
      writeHex(file.digest, hex);
      session.out().printLine("%s\t%s\t%d", hex, file.name.c_str(), static_cast<int>(file.sources));
    }
    listed += static_cast<int64_t>(page.size());
  }
  session.out().printLine("Published files: %lld", static_cast<long long>(listed));
}

void viewOptions(CommandShell& shell, CommandSession& session, const char*) {
  const ServerSettings& settings = *of(shell).settings;
  ConsolePrinter& out = session.out();
  out.printLine("Port: %d", settings.port);
  out.printLine("Workers: %d", settings.threads);
  out.printLine("MaxClients: %d", settings.maxClients);
  out.printLine("Versions Allowed: %d - %d", settings.minVersion, settings.maxVersion);
}

// One line of the server listing. REQUIRES: the server list's lock held.
std::string serverLine(int number, const ServerRecord* record) {
  char name[256];
  record->displayName(name, sizeof name);
  return format("(%d)\t%s\t%s\t%d\t%d", number, name, dotted(record->address).c_str(), static_cast<int>(record->port),
                static_cast<int>(record->failedCalls));
}

void viewServers(CommandShell& shell, CommandSession& session, const char*) {
  static const char kHeader[] = "Num\tName\t\tIP\t\tPort\t\tPingCount";
  std::vector<std::string> known;
  std::vector<std::string> working;
  if (ServerList* servers = of(shell).objects.servers) servers->forEachServer(
      [&known](ServerRecord* record) { known.push_back(serverLine(static_cast<int>(known.size()) + 1, record)); },
      [&working](ServerRecord* record) {
        working.push_back(serverLine(static_cast<int>(working.size()) + 1, record));
      });
  ConsolePrinter& out = session.out();
  out.printLine(kHeader);
  printLines(out, known);
  out.printLine("Working:");
  out.printLine(kHeader);
  printLines(out, working);
}

void message(CommandShell& shell, CommandSession&, const char* line) {
  // Nothing after the command word: nothing to say, so nothing is sent.
  const char* text = CommandShell::textAfterWord(line, 0);
  ClientRegistry* clients = of(shell).objects.clients;
  if (text && clients) clients->broadcastText(text);
}

void getStats(CommandShell& shell, CommandSession& session, const char*) {
  const ServerObjects& objects = of(shell).objects;
  session.out().printLine("Users: %d\t\tFiles: %d", objects.clients ? static_cast<int>(objects.clients->count()) : 0,
                         objects.files ? static_cast<int>(objects.files->fileCount()) : 0);
}

void welcome(CommandShell& shell, CommandSession& session, const char* line) {
  ServerSettings& settings = *of(shell).settings;
  int number;
  if (!CommandShell::numberArgument(line, &number)) {
    // Copied under the lock (a control client may change the list meanwhile),
    // printed after it.
    std::vector<std::string> lines;
    settings.welcomeLines.enter();
    tz_link* cursor = nullptr;
    while (const char* text = static_cast<const char*>(settings.welcomeLines.next(cursor))) {
      lines.push_back(format("(%d) %s", static_cast<int>(lines.size()) + 1, text));
    }
    settings.welcomeLines.leave();
    printLines(session.out(), lines);
    return;
  }
  if (number == 0) return;  // not a number
  // A number without a text would store an empty welcome line, which no
  // operator means: refused, nothing changes.
  const char* text = CommandShell::textAfterWord(line, 1);
  if (!text) return;
  // Past the end, or negative: appended.
  tz_free(settings.welcomeLines.replaceOrAppend(number - 1, tz_strdup(text)));
}

void selfTest(CommandShell&, CommandSession& session, const char*) {
  bool passed;
  {
    std::lock_guard<std::mutex> hold(selfTestLock);
    passed = runSelfTests();
  }
  session.out().printLine(passed ? "go." : "ERRORS ::::--- FIX NOW");
}

void freeHeap(CommandShell&, CommandSession& session, const char*) {
  session.out().printLine("Minimizing the heap.");
  malloc_trim(0);
}

// The client ID argument of ip and d: false (after "Need Client ID" when
// there is none) unless the command should go on.
bool clientId(CommandSession& session, const char* line, uint32_t* id) {
  int number;
  if (!CommandShell::numberArgument(line, &number)) {
    session.out().printLine("Need Client ID");
    return false;
  }
  *id = static_cast<uint32_t>(number);
  return number != 0;  // not a number: nothing to do
}

void clientAddress(CommandShell& shell, CommandSession& session, const char* line) {
  uint32_t id;
  if (!clientId(session, line, &id)) return;
  if (id > kMaxLowId) {
    // A high ID is the client's address itself.
    session.out().printLine("IP: %s", dotted(id).c_str());
    return;
  }
  std::string address;
  ClientRegistry* clients = of(shell).objects.clients;
  if (clients && clients->withClient(id, [&address](ClientConnection* client) { address = client->addressText(); })) {
    session.out().printLine("IP: %s", address.c_str());
  } else {
    session.out().printLine("No such client");
  }
}

void disconnect(CommandShell& shell, CommandSession& session, const char* line) {
  uint32_t id;
  if (!clientId(session, line, &id)) return;
  // The pool removes the connection at its next cycle.
  ClientRegistry* clients = of(shell).objects.clients;
  session.out().printLine(clients && clients->closeById(id) ? "Client Disconnected." : "No such client");
}

}  // namespace

ServerShell::ServerShell(const ShellSetup& setup) : setup_(setup) {
  addCommand("?", help);
  addCommand("q", quit);
  addCommand("vc", viewClients);
  addCommand("vf", viewFiles);
  addCommand("vo", viewOptions);
  addCommand("vs", viewServers);
  addCommand("m", message);
  addCommand("g", getStats);
  addCommand("wel", welcome);
  addCommand("test", selfTest);
  addCommand("free", freeHeap);
  addCommand("ip", clientAddress);
  addCommand("d", disconnect);
}
