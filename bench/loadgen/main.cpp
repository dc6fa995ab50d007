// loadgen: simulated clients against a running server, and one table of what
// they measured: logins, publishing, file searches of four kinds, source
// requests, user searches, a walk through every page of the most common
// word's search, an idle spell, and the clients leaving, with the server's CPU
// time and resident memory from /proc, and the count of wrong replies. Run
// `loadgen --help` for the options; bench/run.sh starts a server and runs the
// scenarios. `loadgen --compare OLD NEW` sets two saved tables side by side.
#include <arpa/inet.h>
#include <getopt.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "loadgen/ClientSwarm.h"
#include "loadgen/FileCatalog.h"
#include "loadgen/ServerProbe.h"
#include "loadgen/Vocabulary.h"
#include "network/tz_open_file_limit.h"

namespace {

// The run's settings: the defaults here, overwritten by parseOptions from the command line.
struct Options {
  std::string server = "127.0.0.1";
  int port = 4661;
  pid_t serverPid = 0;
  uint32_t clients = 100;
  uint32_t files = 1000;
  uint32_t vocabulary = 20000;
  double zipf = 1.0;
  uint32_t sharedEvery = 50;
  std::string firstAddress = "127.1.0.1";
  // The server's listen backlog is 5: more connects at once overflow it, and
  // the kernel's SYN retries (1 s, 3 s, ...) then decide the login times.
  uint32_t loginConcurrency = 4;
  uint32_t offerConcurrency = 8;
  uint32_t offerBatch = 1000;
  uint32_t searchConcurrency = 8;
  uint32_t besideSearchers = 100;  // the keyword searchers beside the full-scan loop (phase "beside")
  double duration = 5;  // seconds per request kind; 0: no requests
  double idle = 0;      // seconds; 0: no idle spell
  int timeout = 300;    // seconds per phase (login, publishing, leaving)
  uint64_t seed = 1;
  std::string label;
  bool listenerEach = false;
  uint32_t maxResults = 200;
  // "beside" and "depart" are left out unless asked for.
  std::set<std::string> phases = {"one", "two", "or", "page", "sources", "walk", "users"};
  uint32_t walkRank = 0;
  std::string save;
};

// One comma-separated list serves both the usage text and the check of the names given to
// --phases.
const char* const kPhaseNames = "one,two,or,page,sources,walk,users,beside,depart";

void usage(FILE* out) {
  fprintf(out,
          "usage: loadgen [options]\n"
          "  --server ADDRESS        server's IPv4 address (127.0.0.1)\n"
          "  --port N                server's TCP port; its UDP door is N + 4 (4661)\n"
          "  --server-pid PID        server process, for CPU time and memory from /proc\n"
          "  --clients N             simulated clients (100)\n"
          "  --files N               files each client offers (1000)\n"
          "  --vocabulary N          distinct words of file names and searches (20000)\n"
          "  --zipf S                skew of the word spread: rank r drawn with weight 1/r^S (1.0)\n"
          "  --shared-every N        every N-th file is shared by all clients; 0: none (50)\n"
          "  --first-address A       first client's address in 127.0.0.0/8 (127.1.0.1)\n"
          "  --login-concurrency N   logins under way at once (4)\n"
          "  --offer-concurrency N   clients writing their offers at once (8)\n"
          "  --offer-batch N         files per offer message (1000)\n"
          "  --search-concurrency N  clients with a request under way (8)\n"
          "  --beside-searchers N    phase beside: clients searching one word, first alone, then\n"
          "                          beside one client looping on full scans (100)\n"
          "  --duration S            seconds of each kind of request; 0: none (5)\n"
          "  --idle S                seconds of doing nothing after publishing (0)\n"
          "  --timeout S             limit of the login, publishing, walk and leaving phases (300)\n"
          "  --seed N                seed of the vocabulary, names and requests (1)\n"
          "  --label TEXT            scenario name for the table's title\n"
          "  --listener one|each     one listener on the loopback device takes every client's\n"
          "                          reachability test, or one per client address (one)\n"
          "  --max-results N         the server's maxSearchResults, for checking user lists (200)\n"
          "  --phases LIST           request phases to run, of %s (all but beside and depart;\n"
          "                          depart: half the clients leave at once while the others search\n"
          "                          by one word and one asks for sources)\n"
          "  --walk-rank N           the walk pages through the search of the word of this rank (0)\n"
          "  --save FILE             also write the table to FILE (tab-separated), for --compare\n"
          "usage: loadgen --compare OLD NEW   the tables saved by two runs side by side, with ratios\n",
          kPhaseNames);
}

bool parseOptions(int argc, char** argv, Options* options) {
  // The codes start at 1000 so they can never equal a character that getopt_long returns for a
  // short option. getopt_long returns the fourth field of the matching longOptions entry.
  enum { kServer = 1000, kPort, kPid, kClients, kFiles, kVocabulary, kZipf, kShared, kFirst, kLoginC, kOfferC,
         kOfferBatch, kSearchC, kDuration, kIdle, kTimeout, kSeed, kLabel, kListener, kMaxResults, kPhases,
         kWalkRank, kSave, kBeside, kHelp };
  static const option longOptions[] = {
      {"server", required_argument, nullptr, kServer},
      {"port", required_argument, nullptr, kPort},
      {"server-pid", required_argument, nullptr, kPid},
      {"clients", required_argument, nullptr, kClients},
      {"files", required_argument, nullptr, kFiles},
      {"vocabulary", required_argument, nullptr, kVocabulary},
      {"zipf", required_argument, nullptr, kZipf},
      {"shared-every", required_argument, nullptr, kShared},
      {"first-address", required_argument, nullptr, kFirst},
      {"login-concurrency", required_argument, nullptr, kLoginC},
      {"offer-concurrency", required_argument, nullptr, kOfferC},
      {"offer-batch", required_argument, nullptr, kOfferBatch},
      {"search-concurrency", required_argument, nullptr, kSearchC},
      {"beside-searchers", required_argument, nullptr, kBeside},
      {"duration", required_argument, nullptr, kDuration},
      {"idle", required_argument, nullptr, kIdle},
      {"timeout", required_argument, nullptr, kTimeout},
      {"seed", required_argument, nullptr, kSeed},
      {"label", required_argument, nullptr, kLabel},
      {"listener", required_argument, nullptr, kListener},
      {"max-results", required_argument, nullptr, kMaxResults},
      {"phases", required_argument, nullptr, kPhases},
      {"walk-rank", required_argument, nullptr, kWalkRank},
      {"save", required_argument, nullptr, kSave},
      {"help", no_argument, nullptr, kHelp},
      {nullptr, 0, nullptr, 0},
  };
  int option;
  // The short-option string is empty, so only the long options are accepted. Anything else comes
  // back as '?' and reaches the default case.
  while ((option = getopt_long(argc, argv, "", longOptions, nullptr)) != -1) {
    const char* value = optarg;
    switch (option) {
      case kServer: options->server = value; break;
      case kPort: options->port = atoi(value); break;
      case kPid: options->serverPid = static_cast<pid_t>(atoi(value)); break;
      // strtoul and atoi read a value that is not a number as 0. A zero --clients is rejected
      // below.
      case kClients: options->clients = static_cast<uint32_t>(strtoul(value, nullptr, 10)); break;
      case kFiles: options->files = static_cast<uint32_t>(strtoul(value, nullptr, 10)); break;
      case kVocabulary: options->vocabulary = static_cast<uint32_t>(strtoul(value, nullptr, 10)); break;
      case kZipf: options->zipf = atof(value); break;
      case kShared: options->sharedEvery = static_cast<uint32_t>(strtoul(value, nullptr, 10)); break;
      case kFirst: options->firstAddress = value; break;
      case kLoginC: options->loginConcurrency = static_cast<uint32_t>(strtoul(value, nullptr, 10)); break;
      case kOfferC: options->offerConcurrency = static_cast<uint32_t>(strtoul(value, nullptr, 10)); break;
      case kOfferBatch: options->offerBatch = static_cast<uint32_t>(strtoul(value, nullptr, 10)); break;
      case kSearchC: options->searchConcurrency = static_cast<uint32_t>(strtoul(value, nullptr, 10)); break;
      case kBeside: options->besideSearchers = static_cast<uint32_t>(strtoul(value, nullptr, 10)); break;
      case kDuration: options->duration = atof(value); break;
      case kIdle: options->idle = atof(value); break;
      case kTimeout: options->timeout = atoi(value); break;
      case kSeed: options->seed = strtoull(value, nullptr, 10); break;
      case kLabel: options->label = value; break;
      case kListener:
        if (strcmp(value, "one") != 0 && strcmp(value, "each") != 0) return false;
        options->listenerEach = strcmp(value, "each") == 0;
        break;
      case kMaxResults: options->maxResults = static_cast<uint32_t>(strtoul(value, nullptr, 10)); break;
      case kPhases: {
        // --phases replaces the default set instead of adding to it: --phases beside runs only
        // that phase and none of the defaults.
        options->phases.clear();
        std::stringstream list(value);
        std::string phase;
        while (std::getline(list, phase, ',')) {
          // Both sides are wrapped in commas so that only whole names match. "on" becomes ",on,",
          // which is not found in ",one,two,...", while ",one," is.
          if ((std::string(",") + kPhaseNames + ",").find("," + phase + ",") == std::string::npos) {
            fprintf(stderr, "loadgen: unknown phase \"%s\" (phases: %s)\n", phase.c_str(), kPhaseNames);
            return false;
          }
          options->phases.insert(phase);
        }
        break;
      }
      case kWalkRank: options->walkRank = static_cast<uint32_t>(strtoul(value, nullptr, 10)); break;
      case kSave: options->save = value; break;
      case kHelp: usage(stdout); exit(0);
      default: return false;
    }
  }
  // Arguments that are not options are rejected.
  if (optind != argc) return false;
  // The port is capped at 65531 so that the UDP door at port + 4 still fits in 16 bits.
  if (options->port < 1 || options->port > 0xFFFF - 4 || options->clients == 0 || options->timeout < 1) {
    fprintf(stderr, "loadgen: --port must be 1 to 65531, --clients and --timeout at least 1\n");
    return false;
  }
  return true;
}

// The soft limit of the server's open files, from /proc; -1 when unknown.
long serverFileLimit(pid_t pid) {
  if (pid <= 0) return -1;
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/limits", static_cast<int>(pid));
  FILE* file = fopen(path, "r");
  if (file == nullptr) return -1;
  char line[256];
  long limit = -1;
  while (fgets(line, sizeof line, file) != nullptr) {
    // The line looks like "Max open files  <soft>  <hard>  files". The first word after the
    // 14-character label is the soft limit.
    if (strncmp(line, "Max open files", 14) != 0) continue;
    char soft[32] = "";
    if (sscanf(line + 14, "%31s", soft) == 1) limit = strcmp(soft, "unlimited") == 0 ? LONG_MAX : atol(soft);
  }
  fclose(file);
  return limit;
}

std::string fixed(double value, int decimals) {
  char text[64];
  snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// A negative value (no figure) prints as "-". Below 10 ms two decimals, else one: 2345 µs gives
// "2.35", 123456 µs gives "123.5".
std::string millis(int64_t micros) { return micros < 0 ? "-" : fixed(micros / 1000.0, micros < 10000 ? 2 : 1); }

// One row of the report.
struct Row {
  std::string phase, done, rate, p50, p99, max, wrong, cpu, rss, notes;
};

// The column order here is shared by cellsOf, save, readSaved and the column indices in
// compareTables.
const Row kHeader{"phase", "done", "per s", "p50 ms", "p99 ms", "max ms", "wrong", "server CPU s", "server RSS MB",
                  "notes"};

std::vector<std::string> cellsOf(const Row& r) {
  return {r.phase, r.done, r.rate, r.p50, r.p99, r.max, r.wrong, r.cpu, r.rss, r.notes};
}

// Prints rows as a table with header (numbers right-aligned; the first
// column, and the last when notesLast, left-aligned).
void printTable(FILE* out, const std::vector<std::vector<std::string>>& rows, bool notesLast = true) {
  if (rows.empty()) return;
  // The column count comes from the first row. Cells beyond it in longer rows are skipped, and
  // shorter rows are padded with empty cells.
  std::vector<size_t> widths(rows[0].size(), 0);
  for (const auto& row : rows) {
    for (size_t i = 0; i < row.size() && i < widths.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
  }
  for (size_t r = 0; r < rows.size(); ++r) {
    fputs("|", out);
    for (size_t i = 0; i < widths.size(); ++i) {
      bool left = i == 0 || (notesLast && i == widths.size() - 1);
      const char* cell = i < rows[r].size() ? rows[r][i].c_str() : "";
      fprintf(out, left ? " %-*s |" : " %*s |", static_cast<int>(widths[i]), cell);
    }
    fputs("\n", out);
    if (r == 0) {
      fputs("|", out);
      for (size_t i = 0; i < widths.size(); ++i) {
        bool left = i == 0 || (notesLast && i == widths.size() - 1);
        // A Markdown-style alignment row: the colon goes on the left of left-aligned columns and
        // on the right of the others. width + 1 dashes plus the colon match the width + 2
        // characters of " cell ".
        fprintf(out, left ? ":%s|" : "%s:|", std::string(widths[i] + 1, '-').c_str());
      }
      fputs("\n", out);
    }
  }
}

class Report {
 public:
  // The usage taken at construction is the base for the first markUsage.
  explicit Report(ServerProbe& probe) : probe_(probe), before_(probe.usage()) {}

  // The server's usage since the last mark, as the row's CPU and RSS cells.
  void markUsage(Row* row, double seconds) {
    // CPU is the difference since the previous mark, and RSS is the current value. Example: 1500
    // ms more CPU over a 3 s window gives "1.50 (50%)". The base moves on even when a reading
    // fails, so the next row measures only its own window.
    ProcessUsage now = probe_.usage();
    if (now.ok && before_.ok) {
      double cpu = (now.cpuMs - before_.cpuMs) / 1000.0;
      row->cpu = fixed(cpu, 2);
      if (seconds > 0) row->cpu += " (" + fixed(100.0 * cpu / seconds, 0) + "%)";
      row->rss = fixed(now.rssKb / 1024.0, 1);
    }
    before_ = now;
    last_ = now;
  }
  const ProcessUsage& lastUsage() const { return last_; }

  void add(const Row& row) { rows_.push_back(row); }
  // A row of requests: count, rate in the window, round trips.
  Row requestRow(const std::string& phase, PhaseFigures& figures, const std::string& unit) {
    Row row;
    row.phase = phase;
    row.done = std::to_string(figures.completed);
    double seconds = figures.seconds();
    // Completed requests divided by the window's seconds.
    row.rate = seconds > 0 ? fixed(figures.completed / seconds, 1) : "-";
    row.p50 = millis(figures.latency.percentile(0.50));
    row.p99 = millis(figures.latency.percentile(0.99));
    row.max = millis(figures.latency.max());
    row.wrong = std::to_string(figures.wrong);
    if (figures.completed > 0 && !unit.empty()) {
      // The average number of results per reply. Example: 5000 results over 2000 replies gives
      // "2.5 results per reply".
      row.notes = fixed(double(figures.results) / figures.completed, 1) + " " + unit + " per reply";
    }
    appendFailures(&row, figures);
    return row;
  }
  static void appendFailures(Row* row, const PhaseFigures& figures) {
    std::string more;
    if (figures.failed > 0) more += std::to_string(figures.failed) + " failed";
    if (figures.timedOut) more += (more.empty() ? "" : ", ") + std::string("TIMED OUT");
    if (figures.unchecked > 0) {
      more += (more.empty() ? "" : ", ") + std::to_string(figures.unchecked) + " replies unchecked (memory)";
    }
    // The figures' own note is joined with a colon, so it reads as the explanation of what comes
    // before it.
    if (!figures.note.empty()) more += (more.empty() ? "" : ": ") + figures.note;
    if (more.empty()) return;
    row->notes += (row->notes.empty() ? "" : "; ") + more;
  }

  void print(FILE* out) const {
    std::vector<std::vector<std::string>> all(1, cellsOf(kHeader));
    for (const Row& row : rows_) all.push_back(cellsOf(row));
    printTable(out, all);
  }
  // The rows, tab-separated, one a line (no header): what --compare reads.
  bool save(const std::string& path) const {
    FILE* file = fopen(path.c_str(), "w");
    if (file == nullptr) return false;
    for (const Row& row : rows_) {
      std::vector<std::string> cells = cellsOf(row);
      for (size_t i = 0; i < cells.size(); ++i) fprintf(file, "%s%s", i ? "\t" : "", cells[i].c_str());
      fputs("\n", file);
    }
    // The result of fclose is returned, so a write that fails only when the buffer is flushed is
    // still reported.
    return fclose(file) == 0;
  }

 private:
  ServerProbe& probe_;
  ProcessUsage before_;
  ProcessUsage last_;
  std::vector<Row> rows_;
};

// The rows that save wrote to path, as cells; false when it cannot be read.
bool readSaved(const std::string& path, std::vector<std::vector<std::string>>* rows) {
  std::ifstream file(path);
  if (!file) return false;
  std::string line;
  while (std::getline(file, line)) {
    std::vector<std::string> cells;
    std::stringstream fields(line);
    std::string cell;
    while (std::getline(fields, cell, '\t')) cells.push_back(cell);
    // Each row is resized to the header's width, so short lines gain empty cells and the fixed
    // indices in compareTables stay in range.
    cells.resize(cellsOf(kHeader).size());
    rows->push_back(cells);
  }
  return true;
}

// new / old of two cells that start with a number; "-" unless both do and old is not 0.
std::string ratio(const std::string& older, const std::string& newer) {
  char* end = nullptr;
  // strtod reads only the leading number, so "1.50 (50%)" counts as 1.5. Example: old "200.0" and
  // new "150.0" give "0.75". Ratios of 10 or more get one decimal.
  double before = strtod(older.c_str(), &end);
  if (end == older.c_str() || before <= 0) return "-";
  double after = strtod(newer.c_str(), &end);
  if (end == newer.c_str()) return "-";
  return fixed(after / before, after / before < 10 ? 2 : 1);
}

// Prints the two saved tables side by side: rate, p50, p99 (with new / old)
// and RSS, by phase, in the order of the new table.
int compareTables(const std::string& olderPath, const std::string& newerPath) {
  std::vector<std::vector<std::string>> older, newer;
  if (!readSaved(olderPath, &older) || !readSaved(newerPath, &newer)) {
    fprintf(stderr, "loadgen: cannot read %s or %s\n", olderPath.c_str(), newerPath.c_str());
    return 2;
  }
  // Indices into the Row column order that save wrote.
  enum { kPhase = 0, kRate = 2, kP50 = 3, kP99 = 4, kWrong = 6, kRss = 8 };
  std::map<std::string, std::vector<std::string>> olderByPhase;
  // If a phase appears twice in the old table, its last row wins.
  for (const auto& row : older) olderByPhase[row[kPhase]] = row;
  std::vector<std::vector<std::string>> table = {{"phase", "per s old", "per s new", "new/old", "p50 ms old",
                                                  "p50 ms new", "new/old", "p99 ms old", "p99 ms new", "new/old",
                                                  "RSS MB old", "RSS MB new", "wrong old", "wrong new"}};
  std::set<std::string> shown;
  auto add = [&](const std::vector<std::string>& o, const std::vector<std::string>& n, const std::string& phase) {
    table.push_back({phase, o[kRate], n[kRate], ratio(o[kRate], n[kRate]), o[kP50], n[kP50], ratio(o[kP50], n[kP50]),
                     o[kP99], n[kP99], ratio(o[kP99], n[kP99]), o[kRss], n[kRss], o[kWrong], n[kWrong]});
  };
  // A row of empty cells stands in for a phase missing from one table. Its ratios come out as "-".
  std::vector<std::string> none(cellsOf(kHeader).size());
  for (const auto& row : newer) {
    auto found = olderByPhase.find(row[kPhase]);
    add(found != olderByPhase.end() ? found->second : none, row, row[kPhase]);
    shown.insert(row[kPhase]);
  }
  // Phases found only in the old table follow the new table's rows.
  for (const auto& row : older) {
    if (!shown.count(row[kPhase])) add(row, none, row[kPhase]);
  }
  // notesLast is false because the last column here holds numbers.
  printTable(stdout, table, false);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // --compare is handled before getopt_long and needs exactly two paths after it.
  if (argc == 4 && strcmp(argv[1], "--compare") == 0) return compareTables(argv[2], argv[3]);
  Options options;
  if (!parseOptions(argc, argv, &options)) {
    usage(stderr);
    return 2;
  }
  sockaddr_in server = {};
  server.sin_family = AF_INET;
  server.sin_port = htons(static_cast<uint16_t>(options.port));
  in_addr first = {};
  if (inet_pton(AF_INET, options.server.c_str(), &server.sin_addr) != 1 ||
      inet_pton(AF_INET, options.firstAddress.c_str(), &first) != 1) {
    fprintf(stderr, "loadgen: --server and --first-address take dotted IPv4 addresses\n");
    return 2;
  }

  // Each client holds a listener (until its login) and a connection.
  long limit = tz_raise_open_file_limit();
  uint64_t needed = ClientSwarm::descriptorsNeeded(options.clients, options.listenerEach);
  // A negative limit means unknown, and the check is skipped.
  if (limit >= 0 && static_cast<uint64_t>(limit) < needed) {
    fprintf(stderr,
            "loadgen: the open-file limit is %ld (raised as far as the hard limit allows), below the %" PRIu64
            " descriptors that %u clients need; raise the hard limit (ulimit -Hn), use --listener one or run fewer"
            " clients\n",
            limit, needed, options.clients);
    return 2;
  }
  long serverLimit = serverFileLimit(options.serverPid);
  std::string serverLimitNote;
  // The server needs one descriptor per client plus a margin of 64. This is only a warning, and it
  // is repeated as the table's last row.
  if (serverLimit >= 0 && static_cast<uint64_t>(serverLimit) < options.clients + 64ull) {
    serverLimitNote = "the server's open-file limit (" + std::to_string(serverLimit) + ") is too low for " +
                      std::to_string(options.clients) + " clients";
    fprintf(stderr, "loadgen: warning: %s\n", serverLimitNote.c_str());
  }

  Vocabulary vocabulary(options.vocabulary, options.zipf, options.seed);
  FileCatalog catalog(vocabulary, options.files, options.sharedEvery, options.seed);
  ServerProbe probe(server, options.serverPid);
  ServerCounts counts;
  // Waits up to 10 s. A server that does not answer ends the run before any client is made.
  if (!probe.ping(&counts, 10000)) {
    fprintf(stderr, "loadgen: the server's UDP door (%s port %d) does not answer pings\n", options.server.c_str(),
            options.port + 4);
    return 2;
  }
  if (counts.users != 0 || counts.files != 0) {
    fprintf(stderr, "loadgen: warning: the server has %u users and %u files already\n", counts.users, counts.files);
  }
  // Counts the server already had. The publishing phase aims at filesBefore plus the new files.
  uint32_t usersBefore = counts.users;
  uint32_t filesBefore = counts.files;

  SwarmSetup setup;
  setup.server = server;
  setup.clients = options.clients;
  // Stored in host byte order.
  setup.firstAddress = ntohl(first.s_addr);
  setup.vocabulary = &vocabulary;
  setup.catalog = &catalog;
  setup.seed = options.seed;
  setup.listenerEach = options.listenerEach;
  setup.maxResults = options.maxResults;
  ClientSwarm swarm(setup);
  std::string error;
  if (!swarm.listen(&error)) {
    fprintf(stderr, "loadgen: %s\n", error.c_str());
    return 2;
  }

  Report report(probe);
  bool allWell = true;
  // The base of the memory row's start RSS and of its total CPU.
  ProcessUsage start = probe.usage();
  int timeoutMs = options.timeout * 1000;

  PhaseFigures login;
  swarm.logIn(options.loginConcurrency, timeoutMs, &login);
  Row loginRow = report.requestRow("login (connect->0x40)", login, "");
  loginRow.notes = std::to_string(swarm.testConnections()) + " reachability tests" +
                   (loginRow.notes.empty() ? "" : "; " + loginRow.notes);
  report.markUsage(&loginRow, login.seconds());
  report.add(loginRow);
  ProcessUsage afterLogin = report.lastUsage();
  // Any failed or timed-out phase makes the exit status 1.
  allWell = allWell && login.failed == 0 && !login.timedOut;

  const uint32_t clientsLoggedIn = swarm.loggedIn();
  // Only clients that logged in offer files, so the target counts them and not options.clients.
  uint32_t totalFiles = clientsLoggedIn * options.files;
  ProcessUsage afterPublishing = afterLogin;
  if (options.files > 0 && swarm.loggedIn() > 0) {
    PhaseFigures publishing;
    swarm.publish(options.offerConcurrency, options.offerBatch, probe, filesBefore + totalFiles, timeoutMs,
                  &publishing);
    Row row;
    row.phase = "publish (until ping counts all)";
    // filesBefore is subtracted, clamped at 0, so files the server already had are not reported as
    // indexed in this run.
    uint64_t counted = publishing.completed >= filesBefore ? publishing.completed - filesBefore : 0;
    row.done = std::to_string(counted);
    row.rate = publishing.seconds() > 0 ? fixed(counted / publishing.seconds(), 0) : "-";
    row.notes = "files indexed/s; " + fixed(publishing.seconds(), 2) + " s for " + std::to_string(totalFiles) +
                " files";
    Report::appendFailures(&row, publishing);
    report.markUsage(&row, publishing.seconds());
    report.add(row);
    afterPublishing = report.lastUsage();
    allWell = allWell && !publishing.timedOut && publishing.failed == 0;
  }

  if (options.duration > 0 && swarm.loggedIn() > 0) {
    struct Kind {
      Request request;
      const char* phase;
      const char* unit;
    } kinds[] = {
        {Request::kOneWord, "search one word (0x16->0x33)", "results"},
        {Request::kTwoWord, "search two words, and", "results"},
        {Request::kOrRoot, "search or-root (full scan)", "results"},
        {Request::kPage, "next page (0x21->0x33)", "results"},
        {Request::kSources, "sources (0x19->0x42)", "sources"},
        {Request::kUserSearch, "user search (0x1A->0x43)", "users"},
    };
    // Maps each request kind to its --phases name. at() finds every kind, since all six kinds
    // listed above are present.
    const std::map<Request, std::string> phaseOf = {
        {Request::kOneWord, "one"}, {Request::kTwoWord, "two"},     {Request::kOrRoot, "or"},
        {Request::kPage, "page"},   {Request::kSources, "sources"}, {Request::kUserSearch, "users"},
    };
    for (const Kind& kind : kinds) {
      if (!options.phases.count(phaseOf.at(kind.request))) continue;
      // Without files a source request names an unknown file, which the
      // server never answers.
      if (kind.request == Request::kSources && options.files == 0) continue;
      PhaseFigures figures;
      // The duration in seconds is turned into milliseconds. The window is the same for every
      // request kind.
      swarm.request(kind.request, options.searchConcurrency, static_cast<int>(options.duration * 1000), &figures);
      Row row = report.requestRow(kind.phase, figures, kind.unit);
      report.markUsage(&row, figures.seconds());
      report.add(row);
      allWell = allWell && figures.failed == 0 && !figures.timedOut;
    }
  }

  if (options.phases.count("beside") && options.duration > 0 && options.files > 0 && swarm.loggedIn() > 0) {
    // The same one-word searches by many clients, first alone, then beside
    // one client that asks for full scans (or-roots) as fast as they come:
    // how much of the server one client can take from the others.
    const int ms = static_cast<int>(options.duration * 1000);
    const std::string many = std::to_string(options.besideSearchers) + " clients";
    PhaseFigures alone;
    swarm.request(Request::kOneWord, options.besideSearchers, ms, &alone);
    Row aloneRow = report.requestRow("search one word, " + many + " alone", alone, "results");
    report.markUsage(&aloneRow, alone.seconds());
    report.add(aloneRow);
    PhaseFigures beside, loop;
    // The second kind and its figures are the full-scan loop that runs beside the one-word
    // searchers.
    swarm.request(Request::kOneWord, options.besideSearchers, ms, &beside, Request::kOrRoot, &loop);
    Row besideRow = report.requestRow("search one word, " + many + " beside a full-scan loop", beside, "results");
    // A p99 that is not positive, or negative because no request finished, gives no ratio.
    // Example: p99 alone 4000 µs and beside 12000 µs gives "3.00x alone".
    const int64_t quiet = alone.latency.percentile(0.99);
    const int64_t busy = beside.latency.percentile(0.99);
    if (quiet > 0 && busy >= 0) besideRow.notes += "; p99 " + fixed(double(busy) / quiet, 2) + "x alone";
    report.markUsage(&besideRow, beside.seconds());
    report.add(besideRow);
    // This row takes no usage mark: the server's CPU during the loop is already in the row above.
    Row loopRow = report.requestRow("  the full-scan loop beside them (one client)", loop, "results");
    report.add(loopRow);
    allWell = allWell && alone.failed == 0 && beside.failed == 0 && loop.failed == 0 && !alone.timedOut &&
              !beside.timedOut;
  }

  if (options.phases.count("walk") && options.files > 0 && swarm.loggedIn() > 0) {
    // Every page of the search of one word, by one client, with nothing
    // else asked meanwhile. The catalogue says how many files it must list.
    const std::string& word = vocabulary.word(std::min(options.walkRank, vocabulary.size() - 1));
    uint64_t expected = catalog.filesWithWord(word, options.clients);
    PhaseFigures walk;
    uint64_t distinct = 0;
    swarm.walk(word, timeoutMs, &walk, &distinct);
    Row row = report.requestRow("page through \"" + word + "\" (0x16, 0x21...)", walk, "");
    row.rate = walk.seconds() > 0 ? fixed(walk.completed / walk.seconds(), 1) : "-";
    bool whole = !walk.timedOut && walk.failed == 0;
    // Files are told apart only on the pages that were checked: when some
    // were not (beyond the memory kept for checking), the results are counted.
    uint64_t listed = walk.unchecked == 0 ? distinct : walk.results;
    // The absolute difference between the files listed and the files expected, counted only when
    // the walk ended without failure or timeout. Example: 980 listed and 1000 expected gives 20,
    // which is added to the wrong count.
    uint64_t off = whole ? (listed > expected ? listed - expected : expected - listed) : 0;
    row.wrong = std::to_string(walk.wrong + off);
    row.notes = fixed(walk.seconds(), 2) + " s for " + std::to_string(walk.completed) + " pages, " +
                std::to_string(walk.results) + " results (" + std::to_string(distinct) + " different" +
                (walk.unchecked ? " on the pages checked" : "") + "), " +
                std::to_string(expected) + " expected" + (off ? "; TOTAL OFF BY " + std::to_string(off) : "") +
                (row.notes.empty() ? "" : "; " + row.notes);
    report.markUsage(&row, walk.seconds());
    report.add(row);
    allWell = allWell && walk.failed == 0 && !walk.timedOut;
  }

  if (options.idle > 0) {
    PhaseFigures idle;
    swarm.idle(static_cast<int>(options.idle * 1000), &idle);
    Row row;
    row.phase = "idle";
    row.done = std::to_string(idle.completed);
    row.notes = fixed(idle.seconds(), 1) + " s with " + std::to_string(idle.completed) + " clients logged in; " +
                std::to_string(idle.results) + " broadcast messages taken";
    report.markUsage(&row, idle.seconds());
    report.add(row);
  }

  if (options.phases.count("depart") && options.duration > 0 && options.files > 0 &&
      swarm.loggedIn() > 2 * (options.searchConcurrency + 1)) {
    // Half the clients leave at once; the server takes their files out while
    // the others search and ask for sources: how long the others wait meanwhile.
    const uint32_t leaving = swarm.loggedIn() / 2;
    ServerCounts before, after;
    // The file counts are reported only if both pings, before the leaving and after the window,
    // were answered.
    bool counted = probe.ping(&before, 2000);
    swarm.leaveSome(leaving);
    PhaseFigures searching, sources;
    swarm.request(Request::kOneWord, options.searchConcurrency, static_cast<int>(options.duration * 1000), &searching,
                  Request::kSources, &sources);
    counted = probe.ping(&after, 2000) && counted;
    Row row = report.requestRow("search one word while " + std::to_string(leaving) + " clients leave", searching,
                                "results");
    if (counted) {
      row.notes += "; files " + std::to_string(before.files) + " before, " + std::to_string(after.files) +
                   " at the end of the window";
    }
    report.markUsage(&row, searching.seconds());
    report.add(row);
    // No usage mark: the server's CPU for this window is in the search row above.
    report.add(report.requestRow("  sources meanwhile (one client)", sources, "sources"));
    allWell = allWell && searching.failed == 0 && sources.failed == 0 && !searching.timedOut;
  }

  PhaseFigures leaving;
  swarm.leave(probe, timeoutMs, &leaving);
  {
    Row row;
    row.phase = "leave (until ping counts none)";
    row.done = std::to_string(leaving.completed);
    row.rate = leaving.seconds() > 0 ? fixed(leaving.completed / leaving.seconds(), 0) : "-";
    row.notes = "clients gone/s; " + fixed(leaving.seconds(), 2) + " s";
    // On a timeout, results holds the files the server still counted.
    if (leaving.timedOut) row.notes += "; TIMED OUT with " + std::to_string(leaving.results) + " files left";
    report.markUsage(&row, leaving.seconds());
    report.add(row);
    allWell = allWell && !leaving.timedOut;
  }

  if (start.ok) {
    Row memory;
    memory.phase = "memory";
    std::string notes = "start " + fixed(start.rssKb / 1024.0, 1) + " MB";
    if (clientsLoggedIn > 0 && afterLogin.ok) {
      // The RSS growth in KB per client. The factor 1024 and the division by 1024 cancel. Example:
      // 10240 KB over 100 clients gives 102.4 KB.
      notes += "; " + fixed((afterLogin.rssKb - start.rssKb) * 1024.0 / clientsLoggedIn / 1024.0, 1) +
               " KB per connected client";
    }
    if (totalFiles > 0 && afterPublishing.ok) {
      // The RSS growth during publishing, in bytes per file. Example: 51200 KB over 100000 files
      // gives 524 bytes.
      notes += "; " + fixed((afterPublishing.rssKb - afterLogin.rssKb) * 1024.0 / totalFiles, 0) +
               " bytes per indexed file";
    }
    memory.notes = notes;
    ProcessUsage end = probe.usage();
    if (end.ok) {
      // CPU over the whole run, from the first reading to now.
      memory.cpu = fixed((end.cpuMs - start.cpuMs) / 1000.0, 2) + " total";
      memory.rss = fixed(end.rssKb / 1024.0, 1);
    }
    report.add(memory);
  }
  {
    // The load generator shares the machine: its own CPU time is load too.
    rusage own = {};
    getrusage(RUSAGE_SELF, &own);
    // ru_maxrss is in kilobytes on Linux, so dividing by 1024 gives MB.
    double cpu = own.ru_utime.tv_sec + own.ru_stime.tv_sec + (own.ru_utime.tv_usec + own.ru_stime.tv_usec) / 1e6;
    report.add(Row{"loadgen itself", "", "", "", "", "", "", fixed(cpu, 2) + " total", fixed(own.ru_maxrss / 1024.0, 1),
                   "its own CPU time and peak RSS, for comparison"});
  }
  if (!serverLimitNote.empty()) report.add(Row{"warning", "", "", "", "", "", "", "", "", serverLimitNote});

  printf("loadgen%s%s: %u clients x %u files (%u shared each), vocabulary %u words (zipf %.2f), %u searching, "
         "%.0f s per request kind%s; server %s:%d%s\n\n",
         options.label.empty() ? "" : " ", options.label.c_str(), options.clients, options.files,
         options.sharedEvery ? (options.files + options.sharedEvery - 1) / options.sharedEvery : 0,
         options.vocabulary, options.zipf, options.searchConcurrency, options.duration,
         options.idle > 0 ? (", idle " + fixed(options.idle, 0) + " s").c_str() : "", options.server.c_str(),
         options.port, usersBefore ? " (had users before)" : "");
  report.print(stdout);
  fflush(stdout);
  // A table that cannot be saved also makes the exit status 1.
  if (!options.save.empty() && !report.save(options.save)) {
    fprintf(stderr, "loadgen: cannot write %s\n", options.save.c_str());
    allWell = false;
  }
  // 0 when every phase went well, 1 when one failed or timed out, and 2 (above) for bad options or
  // setup errors.
  return allWell ? 0 : 1;
}
