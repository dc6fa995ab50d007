// loadgen: simulated clients against a running server, and one table of what
// they measured: logins, publishing, file searches of four kinds, source
// requests, an idle spell, and the clients leaving, with the server's CPU time
// and resident memory from /proc. Run `loadgen --help` for the options;
// bench/run.sh starts a server and runs the scenarios.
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
#include <string>
#include <vector>

#include "loadgen/ClientSwarm.h"
#include "loadgen/FileCatalog.h"
#include "loadgen/ServerProbe.h"
#include "loadgen/Vocabulary.h"
#include "network/tz_open_file_limit.h"

namespace {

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
  double duration = 5;  // seconds per request kind; 0: no requests
  double idle = 0;      // seconds; 0: no idle spell
  int timeout = 300;    // seconds per phase (login, publishing, leaving)
  uint64_t seed = 1;
  std::string label;
};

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
          "  --duration S            seconds of each kind of request; 0: none (5)\n"
          "  --idle S                seconds of doing nothing after publishing (0)\n"
          "  --timeout S             limit of the login, publishing and leaving phases (300)\n"
          "  --seed N                seed of the vocabulary, names and requests (1)\n"
          "  --label TEXT            scenario name for the table's title\n");
}

bool parseOptions(int argc, char** argv, Options* options) {
  enum { kServer = 1000, kPort, kPid, kClients, kFiles, kVocabulary, kZipf, kShared, kFirst, kLoginC, kOfferC,
         kOfferBatch, kSearchC, kDuration, kIdle, kTimeout, kSeed, kLabel, kHelp };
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
      {"duration", required_argument, nullptr, kDuration},
      {"idle", required_argument, nullptr, kIdle},
      {"timeout", required_argument, nullptr, kTimeout},
      {"seed", required_argument, nullptr, kSeed},
      {"label", required_argument, nullptr, kLabel},
      {"help", no_argument, nullptr, kHelp},
      {nullptr, 0, nullptr, 0},
  };
  int option;
  while ((option = getopt_long(argc, argv, "", longOptions, nullptr)) != -1) {
    const char* value = optarg;
    switch (option) {
      case kServer: options->server = value; break;
      case kPort: options->port = atoi(value); break;
      case kPid: options->serverPid = static_cast<pid_t>(atoi(value)); break;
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
      case kDuration: options->duration = atof(value); break;
      case kIdle: options->idle = atof(value); break;
      case kTimeout: options->timeout = atoi(value); break;
      case kSeed: options->seed = strtoull(value, nullptr, 10); break;
      case kLabel: options->label = value; break;
      case kHelp: usage(stdout); exit(0);
      default: return false;
    }
  }
  if (optind != argc) return false;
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

std::string millis(int64_t micros) { return micros < 0 ? "-" : fixed(micros / 1000.0, micros < 10000 ? 2 : 1); }

// One row of the report.
struct Row {
  std::string phase, done, rate, p50, p99, max, cpu, rss, notes;
};

class Report {
 public:
  explicit Report(ServerProbe& probe) : probe_(probe), before_(probe.usage()) {}

  // The server's usage since the last mark, as the row's CPU and RSS cells.
  void markUsage(Row* row, double seconds) {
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
    row.rate = seconds > 0 ? fixed(figures.completed / seconds, 1) : "-";
    row.p50 = millis(figures.latency.percentile(0.50));
    row.p99 = millis(figures.latency.percentile(0.99));
    row.max = millis(figures.latency.max());
    if (figures.completed > 0 && !unit.empty()) {
      row.notes = fixed(double(figures.results) / figures.completed, 1) + " " + unit + " per reply";
    }
    appendFailures(&row, figures);
    return row;
  }
  static void appendFailures(Row* row, const PhaseFigures& figures) {
    std::string more;
    if (figures.failed > 0) more += std::to_string(figures.failed) + " failed";
    if (figures.timedOut) more += (more.empty() ? "" : ", ") + std::string("TIMED OUT");
    if (!figures.note.empty()) more += (more.empty() ? "" : ": ") + figures.note;
    if (more.empty()) return;
    row->notes += (row->notes.empty() ? "" : "; ") + more;
  }

  void print(FILE* out) const {
    Row header{"phase", "done", "per s", "p50 ms", "p99 ms", "max ms", "server CPU s", "server RSS MB", "notes"};
    std::vector<size_t> widths(9, 0);
    auto cells = [](const Row& r) {
      return std::vector<std::string>{r.phase, r.done, r.rate, r.p50, r.p99, r.max, r.cpu, r.rss, r.notes};
    };
    std::vector<Row> all(1, header);
    all.insert(all.end(), rows_.begin(), rows_.end());
    for (const Row& row : all) {
      std::vector<std::string> c = cells(row);
      for (size_t i = 0; i < c.size(); ++i) widths[i] = std::max(widths[i], c[i].size());
    }
    for (size_t r = 0; r < all.size(); ++r) {
      std::vector<std::string> c = cells(all[r]);
      fputs("|", out);
      for (size_t i = 0; i < c.size(); ++i) {
        // Numbers right-aligned, words left-aligned.
        bool left = i == 0 || i == c.size() - 1;
        fprintf(out, left ? " %-*s |" : " %*s |", static_cast<int>(widths[i]), c[i].c_str());
      }
      fputs("\n", out);
      if (r == 0) {
        fputs("|", out);
        for (size_t i = 0; i < widths.size(); ++i) {
          bool left = i == 0 || i == widths.size() - 1;
          fprintf(out, left ? ":%s|" : "%s:|", std::string(widths[i] + 1, '-').c_str());
        }
        fputs("\n", out);
      }
    }
  }

 private:
  ServerProbe& probe_;
  ProcessUsage before_;
  ProcessUsage last_;
  std::vector<Row> rows_;
};

}  // namespace

int main(int argc, char** argv) {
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
  uint64_t needed = ClientSwarm::descriptorsNeeded(options.clients);
  if (limit >= 0 && static_cast<uint64_t>(limit) < needed) {
    fprintf(stderr,
            "loadgen: the open-file limit is %ld (raised as far as the hard limit allows), below the %" PRIu64
            " descriptors that %u clients need; raise the hard limit (ulimit -Hn) or run fewer clients\n",
            limit, needed, options.clients);
    return 2;
  }
  long serverLimit = serverFileLimit(options.serverPid);
  std::string serverLimitNote;
  if (serverLimit >= 0 && static_cast<uint64_t>(serverLimit) < options.clients + 64ull) {
    serverLimitNote = "the server's open-file limit (" + std::to_string(serverLimit) + ") is too low for " +
                      std::to_string(options.clients) + " clients";
    fprintf(stderr, "loadgen: warning: %s\n", serverLimitNote.c_str());
  }

  Vocabulary vocabulary(options.vocabulary, options.zipf, options.seed);
  FileCatalog catalog(vocabulary, options.files, options.sharedEvery, options.seed);
  ServerProbe probe(server, options.serverPid);
  ServerCounts counts;
  if (!probe.ping(&counts, 10000)) {
    fprintf(stderr, "loadgen: the server's UDP door (%s port %d) does not answer pings\n", options.server.c_str(),
            options.port + 4);
    return 2;
  }
  if (counts.users != 0 || counts.files != 0) {
    fprintf(stderr, "loadgen: warning: the server has %u users and %u files already\n", counts.users, counts.files);
  }
  uint32_t usersBefore = counts.users;
  uint32_t filesBefore = counts.files;

  SwarmSetup setup;
  setup.server = server;
  setup.clients = options.clients;
  setup.firstAddress = ntohl(first.s_addr);
  setup.vocabulary = &vocabulary;
  setup.catalog = &catalog;
  setup.seed = options.seed;
  ClientSwarm swarm(setup);
  std::string error;
  if (!swarm.listen(&error)) {
    fprintf(stderr, "loadgen: %s\n", error.c_str());
    return 2;
  }

  Report report(probe);
  bool allWell = true;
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
  allWell = allWell && login.failed == 0 && !login.timedOut;

  uint32_t totalFiles = swarm.loggedIn() * options.files;
  ProcessUsage afterPublishing = afterLogin;
  if (options.files > 0 && swarm.loggedIn() > 0) {
    PhaseFigures publishing;
    swarm.publish(options.offerConcurrency, options.offerBatch, probe, filesBefore + totalFiles, timeoutMs,
                  &publishing);
    Row row;
    row.phase = "publish (until ping counts all)";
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
    };
    for (const Kind& kind : kinds) {
      // Without files a source request names an unknown file, which the
      // server never answers.
      if (kind.request == Request::kSources && options.files == 0) continue;
      PhaseFigures figures;
      swarm.request(kind.request, options.searchConcurrency, static_cast<int>(options.duration * 1000), &figures);
      Row row = report.requestRow(kind.phase, figures, kind.unit);
      report.markUsage(&row, figures.seconds());
      report.add(row);
      allWell = allWell && figures.failed == 0 && !figures.timedOut;
    }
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

  uint32_t clientsLoggedIn = swarm.loggedIn();
  PhaseFigures leaving;
  swarm.leave(probe, timeoutMs, &leaving);
  {
    Row row;
    row.phase = "leave (until ping counts none)";
    row.done = std::to_string(leaving.completed);
    row.rate = leaving.seconds() > 0 ? fixed(leaving.completed / leaving.seconds(), 0) : "-";
    row.notes = "clients gone/s; " + fixed(leaving.seconds(), 2) + " s";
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
      notes += "; " + fixed((afterLogin.rssKb - start.rssKb) * 1024.0 / clientsLoggedIn / 1024.0, 1) +
               " KB per connected client";
    }
    if (totalFiles > 0 && afterPublishing.ok) {
      notes += "; " + fixed((afterPublishing.rssKb - afterLogin.rssKb) * 1024.0 / totalFiles, 0) +
               " bytes per indexed file";
    }
    memory.notes = notes;
    ProcessUsage end = probe.usage();
    if (end.ok) {
      memory.cpu = fixed((end.cpuMs - start.cpuMs) / 1000.0, 2) + " total";
      memory.rss = fixed(end.rssKb / 1024.0, 1);
    }
    report.add(memory);
  }
  {
    // The load generator shares the machine: its own CPU time is load too.
    rusage own = {};
    getrusage(RUSAGE_SELF, &own);
    double cpu = own.ru_utime.tv_sec + own.ru_stime.tv_sec + (own.ru_utime.tv_usec + own.ru_stime.tv_usec) / 1e6;
    report.add(Row{"loadgen itself", "", "", "", "", "", fixed(cpu, 2) + " total", fixed(own.ru_maxrss / 1024.0, 1),
                   "its own CPU time and peak RSS, for comparison"});
  }
  if (!serverLimitNote.empty()) report.add(Row{"warning", "", "", "", "", "", "", "", serverLimitNote});

  printf("loadgen%s%s: %u clients x %u files (%u shared each), vocabulary %u words (zipf %.2f), %u searching, "
         "%.0f s per request kind%s; server %s:%d%s\n\n",
         options.label.empty() ? "" : " ", options.label.c_str(), options.clients, options.files,
         options.sharedEvery ? (options.files + options.sharedEvery - 1) / options.sharedEvery : 0,
         options.vocabulary, options.zipf, options.searchConcurrency, options.duration,
         options.idle > 0 ? (", idle " + fixed(options.idle, 0) + " s").c_str() : "", options.server.c_str(),
         options.port, usersBefore ? " (had users before)" : "");
  report.print(stdout);
  fflush(stdout);
  return allWell ? 0 : 1;
}
