// The metrics file (see MetricsFile.h).
#include "server/MetricsFile.h"

#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>

#include "index/FileIndex.h"
#include "index/IndexCounters.h"
#include "records/FileReplacement.h"
#include "server/ServerCounters.h"
#include "server/ServerObjects.h"
#include "server/Statistics.h"
#include "servernet/ExClientDoor.h"
#include "servernet/ServerList.h"
#include "servernet/ServerNetCounters.h"
#include "servernet/UdpRequestCounts.h"
#include "sessions/ClientRegistry.h"
#include "sessions/LoginRefusals.h"
#include "sessions/TrafficCounters.h"
#include "tzmin/file/tz_file.h"

namespace {

// Numbers as Prometheus reads them: integers (every counter) in full without
// exponent, fractions (the uptime) to the millisecond.
std::string formatValue(double value) {
  // NaN and the infinities take the spellings of the Prometheus text format, which printf's own
  // nan and inf do not match.
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  char text[64];
  // Whole values below 1e15 print without decimals, so 42.0 prints as 42. Other values keep three
  // decimals, so 12.34567 prints as 12.346. A whole value of 1e15 or more also gets three
  // decimals, as 1000000000000000.000.
  if (value == std::floor(value) && std::fabs(value) < 1e15) {
    snprintf(text, sizeof text, "%.0f", value);
  } else {
    snprintf(text, sizeof text, "%.3f", value);
  }
  return text;
}

// This is set once, when the program's static objects are initialised. steady_clock is monotonic,
// so changes to the wall clock leave the uptime alone.
const std::chrono::steady_clock::time_point kStarted = std::chrono::steady_clock::now();

double uptimeSeconds() {
  // The result is seconds as a double with their fraction; formatValue prints it to the
  // millisecond, so 90.5 seconds becomes 90.500.
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - kStarted).count();
}

// A missing registry counts as 0 logged-in clients. Otherwise countLoggedIn fills both counts in
// one call, and high picks which one is returned.
double loggedIn(ClientRegistry* clients, bool high) {
  if (clients == nullptr) return 0;
  int32_t highCount, lowCount;
  clients->countLoggedIn(&highCount, &lowCount);
  return high ? highCount : lowCount;
}

// Relaxed loads read each counter on its own, so two counters in one file may come from slightly
// different moments. The file is a set of separate readings, not a snapshot.
double loaded(const std::atomic<uint64_t>& counter) {
  return static_cast<double>(counter.load(std::memory_order_relaxed));
}

// A refusal counter of the file index.
double indexRefused(const FileIndex* files, std::atomic<uint64_t> IndexCounters::*field) {
  // field names one atomic of the index's counters, such as &IndexCounters::shortOffers; with no
  // index the value is 0.
  return files ? loaded(files->counters().*field) : 0;
}
// The same, for the search refusal counters, which sit in the searches member of the index's
// counters.
double searchRefused(const FileIndex* files, std::atomic<uint64_t> SearchRefusals::*field) {
  return files ? loaded(files->counters().searches.*field) : 0;
}
// A total of the client activity counted since start-up.
double total(const Statistics* statistics, std::atomic<uint64_t> ClientActivity::Totals::*field) {
  // field names one of the totals Statistics keeps since start-up; with no statistics the value is
  // 0.
  return statistics ? loaded((statistics->totals).*field) : 0;
}

// This is the count of one kind of datagram, chosen by its type byte; serverMetrics passes the
// ExClientDoor constants.
double udp(const UdpRequestCounts& counts, uint8_t type) { return static_cast<double>(counts.of(type)); }

}  // namespace

// Writes the Prometheus text format grouped by name. The first entry of a name gives the HELP and
// TYPE lines, then every entry of that name, in table order, adds one sample line. Names appear in
// the order of their first entry.
std::string MetricsFile::render() const {
  std::string text;
  // Holds the names already written; an entry whose name is here was printed together with the
  // first entry of its name.
  std::set<std::string> described;
  for (size_t i = 0; i < metrics_.size(); ++i) {
    const Metric& metric = metrics_[i];
    if (described.count(metric.name)) continue;
    described.insert(metric.name);
    text += std::string("# HELP ") + metric.name + " " + metric.help + "\n";
    // A name's kind and help come from its first entry only. The help of later entries is never
    // printed, and the table leaves it empty.
    text += std::string("# TYPE ") + metric.name + (metric.kind == Metric::kCounter ? " counter\n" : " gauge\n");
    // Every sample of this name, also those listed later.
    for (size_t j = i; j < metrics_.size(); ++j) {
      const Metric& sample = metrics_[j];
      if (strcmp(sample.name, metric.name) != 0) continue;
      text += sample.name;
      // Labels are written as given, quotes included: id="high" with 12 clients gives the line
      // tessarin_clients_logged_in{id="high"} 12.
      if (sample.labels) text += std::string("{") + sample.labels + "}";
      // value() is called here, at each render, so every write reads the counters as they are at
      // that moment.
      text += " " + formatValue(sample.value()) + "\n";
    }
  }
  return text;
}

bool MetricsFile::write(const char* path) const {
  // The whole text is built before the file is touched, so all values of one write are read first.
  std::string text = render();
  // Any failure below (no stream, a short write or a failed commit) returns false before the mode
  // is set.
  FileReplacement replacement(path);
  tz_file* stream = replacement.stream();
  if (!stream) return false;
  // The write counts as done only when it reports the full size of the text.
  if (stream->write(text.data(), static_cast<int>(text.size())) != static_cast<int>(text.size())) return false;
  if (!replacement.commit()) return false;
  // The collector runs as another user; the numbers are no secret.
  chmod(path, 0644);
  return true;
}

// Each entry gives a name, kind, help, labels and the function that reads the value at render
// time. Entries of one name follow each other, and only the first carries the help. o is copied
// into its lambdas, so they use the object pointers as they were when the table was made, and a
// null pointer yields 0. c is captured by reference, so the counters must outlive the table. The
// udp searches sample adds the file and user search counts, and server_list adds the kServerList
// and kServerListRequest counts.
std::vector<Metric> serverMetrics(const ServerCounters& c, const ServerObjects& o) {
  // A counter whose source object is absent reports 0 instead of vanishing, so every name and
  // label set appears in each file.
  return {
      {"tessarin_clients", Metric::kGauge, "Client connections, logged in or not.", nullptr,
       [o] { return o.clients ? o.clients->count() : 0; }},
      {"tessarin_clients_logged_in", Metric::kGauge, "Logged-in clients by kind of ID.", "id=\"high\"",
       [o] { return loggedIn(o.clients, true); }},
      {"tessarin_clients_logged_in", Metric::kGauge, "", "id=\"low\"", [o] { return loggedIn(o.clients, false); }},
      {"tessarin_files", Metric::kGauge, "Offered files in the index, counted once per source.", nullptr,
       [o] { return o.files ? o.files->fileCount() : 0; }},
      {"tessarin_files_max", Metric::kGauge, "The most files the index holds (maxFiles); offers beyond are ignored.",
       nullptr, [o] { return o.files ? o.files->offerLimits().maxFiles : 0; }},
      {"tessarin_known_servers", Metric::kGauge, "Servers in the server list.", nullptr,
       [o] { return o.servers ? o.servers->count() : 0; }},
      {"tessarin_uptime_seconds", Metric::kGauge, "Seconds since the server started.", nullptr, uptimeSeconds},
      {"tessarin_logins_total", Metric::kCounter, "Login messages, whatever their outcome.", nullptr,
       [o] { return total(o.statistics, &ClientActivity::Totals::logins); }},
      {"tessarin_offers_total", Metric::kCounter, "File lists handed to the index.", nullptr,
       [o] { return total(o.statistics, &ClientActivity::Totals::offers); }},
      {"tessarin_searches_total", Metric::kCounter, "File and user searches.", "door=\"tcp\"",
       [o] { return total(o.statistics, &ClientActivity::Totals::searches); }},
      {"tessarin_searches_total", Metric::kCounter, "", "door=\"udp\"",
       [&c] { return udp(c.udp, ExClientDoor::kFileSearch) + udp(c.udp, ExClientDoor::kUserSearch); }},
      {"tessarin_source_requests_total", Metric::kCounter, "Requests for the sources of a file.", "door=\"tcp\"",
       [o] { return total(o.statistics, &ClientActivity::Totals::sourceRequests); }},
      {"tessarin_source_requests_total", Metric::kCounter, "", "door=\"udp\"",
       [&c] { return udp(c.udp, ExClientDoor::kSourceRequest); }},
      {"tessarin_callback_requests_total", Metric::kCounter, "Requests to call a low-ID client back.",
       "door=\"tcp\"", [o] { return total(o.statistics, &ClientActivity::Totals::callbackRequests); }},
      {"tessarin_callback_requests_total", Metric::kCounter, "", "door=\"udp\"",
       [&c] { return udp(c.udp, ExClientDoor::kCallbackRequest); }},
      {"tessarin_received_bytes_total", Metric::kCounter, "Bytes received from client connections.", nullptr,
       [&c] { return loaded(c.traffic.bytesIn); }},
      {"tessarin_sent_bytes_total", Metric::kCounter, "Bytes sent to client connections.", nullptr,
       [&c] { return loaded(c.traffic.bytesOut); }},
      {"tessarin_received_messages_total", Metric::kCounter, "Messages received from client connections.",
       nullptr, [&c] { return loaded(c.traffic.messagesIn); }},
      {"tessarin_sent_messages_total", Metric::kCounter, "Messages sent to client connections.", nullptr,
       [&c] { return loaded(c.traffic.messagesOut); }},
      {"tessarin_compressed_messages_total", Metric::kCounter,
       "Messages that travelled as compressed frames, by direction.", "direction=\"received\"",
       [&c] { return loaded(c.traffic.compressedIn); }},
      {"tessarin_compressed_messages_total", Metric::kCounter, "", "direction=\"sent\"",
       [&c] { return loaded(c.traffic.compressedOut); }},
      {"tessarin_compressed_refusals_total", Metric::kCounter,
       "Compressed frames refused (the connection closed), by reason.", "reason=\"too_large\"",
       [&c] { return loaded(c.traffic.inflateTooLarge); }},
      {"tessarin_compressed_refusals_total", Metric::kCounter, "", "reason=\"corrupt\"",
       [&c] { return loaded(c.traffic.inflateCorrupt); }},
      {"tessarin_udp_datagrams_total", Metric::kCounter, "Datagrams handled by the UDP door, by kind.",
       "kind=\"ping\"", [&c] { return udp(c.udp, ExClientDoor::kPing); }},
      {"tessarin_udp_datagrams_total", Metric::kCounter, "", "kind=\"announcement\"",
       [&c] { return udp(c.udp, ExClientDoor::kAnnouncement); }},
      {"tessarin_udp_datagrams_total", Metric::kCounter, "", "kind=\"server_list\"",
       [&c] { return udp(c.udp, ExClientDoor::kServerList) + udp(c.udp, ExClientDoor::kServerListRequest); }},
      {"tessarin_udp_datagrams_total", Metric::kCounter, "", "kind=\"description\"",
       [&c] { return udp(c.udp, ExClientDoor::kDescriptionRequest); }},
      {"tessarin_udp_datagrams_dropped_total", Metric::kCounter, "Datagrams the UDP door dropped, by reason.",
       "reason=\"not_ours\"", [&c] { return loaded(c.udp.notOurs); }},
      {"tessarin_udp_datagrams_dropped_total", Metric::kCounter, "", "reason=\"address_budget\"",
       [&c] { return loaded(c.serverNet.udpDroppedByAddressBudget); }},
      {"tessarin_udp_datagrams_dropped_total", Metric::kCounter, "", "reason=\"global_budget\"",
       [&c] { return loaded(c.serverNet.udpDroppedByGlobalBudget); }},
      {"tessarin_udp_budget_evictions_total", Metric::kCounter,
       "Destinations whose byte budget was forgotten to make room for another.", nullptr,
       [&c] { return loaded(c.serverNet.udpBudgetEvictions); }},
      {"tessarin_logins_refused_total", Metric::kCounter, "Connections refused or closed before login, by reason.",
       "reason=\"deadline\"", [&c] { return loaded(c.login.deadlinePassed); }},
      {"tessarin_logins_refused_total", Metric::kCounter, "", "reason=\"first_message_size\"",
       [&c] { return loaded(c.login.firstMessageTooLarge); }},
      {"tessarin_logins_refused_total", Metric::kCounter, "", "reason=\"address_waiting_full\"",
       [&c] { return loaded(c.login.addressWaitingFull); }},
      {"tessarin_logins_refused_total", Metric::kCounter, "", "reason=\"version\"",
       [&c] { return loaded(c.login.versionRefused); }},
      {"tessarin_server_challenges_total", Metric::kCounter, "Address challenges to servers, by outcome.",
       "outcome=\"sent\"", [&c] { return loaded(c.serverNet.challengesSent); }},
      {"tessarin_server_challenges_total", Metric::kCounter, "", "outcome=\"refused_rate\"",
       [&c] { return loaded(c.serverNet.challengesRefusedByRate); }},
      {"tessarin_server_challenges_total", Metric::kCounter, "", "outcome=\"refused_table_full\"",
       [&c] { return loaded(c.serverNet.challengesRefusedByTableFull); }},
      {"tessarin_server_challenges_total", Metric::kCounter, "", "outcome=\"expired\"",
       [&c] { return loaded(c.serverNet.challengesExpired); }},
      {"tessarin_server_challenges_total", Metric::kCounter, "", "outcome=\"unmatched_answer\"",
       [&c] { return loaded(c.serverNet.pongsUnmatched); }},
      {"tessarin_servers_learned_total", Metric::kCounter, "Servers offered to the list, by outcome.",
       "outcome=\"added\"", [&c] { return loaded(c.serverNet.serversAdded); }},
      {"tessarin_servers_learned_total", Metric::kCounter, "", "outcome=\"refused_forged\"",
       [&c] { return loaded(c.serverNet.serversRefusedForged); }},
      {"tessarin_servers_learned_total", Metric::kCounter, "", "outcome=\"refused_list_full\"",
       [&c] { return loaded(c.serverNet.serversRefusedListFull); }},
      {"tessarin_server_list_records_dropped_total", Metric::kCounter,
       "Server list records dropped on load (damaged or beyond the cap).", nullptr,
       [&c] { return loaded(c.serverNet.serverListRecordsDropped); }},
      {"tessarin_offer_refusals_total", Metric::kCounter, "Offered files or records the index refused, by reason.",
       "reason=\"repeated_source\"", [o] { return indexRefused(o.files, &IndexCounters::repeatedSources); }},
      {"tessarin_offer_refusals_total", Metric::kCounter, "", "reason=\"files_per_client\"",
       [o] { return indexRefused(o.files, &IndexCounters::filesOverClientLimit); }},
      {"tessarin_offer_refusals_total", Metric::kCounter, "", "reason=\"index_full\"",
       [o] { return indexRefused(o.files, &IndexCounters::filesOverIndexLimit); }},
      {"tessarin_offer_refusals_total", Metric::kCounter, "", "reason=\"tags_per_record\"",
       [o] { return indexRefused(o.files, &IndexCounters::recordsWithTooManyTags); }},
      {"tessarin_offer_refusals_total", Metric::kCounter, "", "reason=\"tag_length\"",
       [o] { return indexRefused(o.files, &IndexCounters::recordsWithLongTag); }},
      {"tessarin_short_offers_total", Metric::kCounter,
       "Offers that counted more files than they held (the files held were filed).", nullptr,
       [o] { return indexRefused(o.files, &IndexCounters::shortOffers); }},
      {"tessarin_short_offer_files_total", Metric::kCounter,
       "Files that short offers counted but did not hold.", nullptr,
       [o] { return indexRefused(o.files, &IndexCounters::recordsShortOfCount); }},
      {"tessarin_search_refusals_total", Metric::kCounter, "Search expressions refused, by reason.",
       "reason=\"nodes\"", [o] { return searchRefused(o.files, &SearchRefusals::tooManyNodes); }},
      {"tessarin_search_refusals_total", Metric::kCounter, "", "reason=\"bytes\"",
       [o] { return searchRefused(o.files, &SearchRefusals::tooManyBytes); }},
      {"tessarin_control_commands_total", Metric::kCounter, "Command lines run for control socket clients.",
       nullptr, [&c] { return loaded(c.control.commands); }},
      {"tessarin_control_refusals_total", Metric::kCounter, "Control socket clients refused or closed, by reason.",
       "reason=\"access\"", [&c] { return loaded(c.control.refusedAccess); }},
      {"tessarin_control_refusals_total", Metric::kCounter, "", "reason=\"clients\"",
       [&c] { return loaded(c.control.refusedClients); }},
      {"tessarin_control_refusals_total", Metric::kCounter, "", "reason=\"line_length\"",
       [&c] { return loaded(c.control.refusedLongLine); }},
      {"tessarin_control_refusals_total", Metric::kCounter, "", "reason=\"silent\"",
       [&c] { return loaded(c.control.closedSilent); }},
      {"tessarin_control_refusals_total", Metric::kCounter, "", "reason=\"unread\"",
       [&c] { return loaded(c.control.closedUnread); }},
  };
}
