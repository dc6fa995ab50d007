// The settings of the server: plain values read from "tessarin.ini" at start-up
// (loadConfiguration), which makes nothing else. serverMain makes the file index,
// the log files and the own record from them. Written only by the main thread
// before any other server thread starts; read by every thread afterwards.
// welcomeLines is the one field changed later, under its own lock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sessions/ClientFeatures.h"
#include "tzmin/LockedList.h"
#include "tzmin/string/tz_string.h"

class ConsolePrinter;
class IniFile;

const int32_t versionMajor = 16;

class ServerSettings;

// One key of section "server" that holds a single value: where the value goes,
// what it may be, its default and what it means. The table of these
// (ServerSettings::keys()) is the one place that names each key: the reader
// (loadConfiguration), the settings check (--check) and the constructor (the
// defaults) walk it, and a test holds the manual page, the README and the
// example "tessarin.ini" to it. A new setting is a field of ServerSettings
// plus one line of the table.
struct SettingKey {
  enum Kind { kInt, kBool, kText };
  const char* key;
  Kind kind;
  // kInt: the values the server handles as meant; the check refuses others.
  int64_t min = 0;
  int64_t max = 0;
  // kInt: at start-up a value outside [min, max] is replaced by the default,
  // with a line saying so (limits must never be switched off by a typo).
  // Without it the value is kept as read, whatever it is.
  bool defaultOutOfRange = false;
  // Exactly one of these, after kind.
  int32_t ServerSettings::*intField = nullptr;
  bool ServerSettings::*boolField = nullptr;
  tz_string ServerSettings::*textField = nullptr;
  // The default, after kind (kText: never null). kInt: intDefaultOf, when set, works the
  // default out when the record is made (from the machine), instead of intDefault.
  int32_t intDefault = 0;
  int32_t (*intDefaultOf)() = nullptr;
  bool boolDefault = false;
  const char* textDefault = "";
  // What the key does, in one line (documents and --check's listing).
  const char* meaning = "";
  // How documents state the default when the value alone would mislead (thisIP:
  // an absent key is not an empty one; maxFiles: worked out); null: the value itself.
  // The example file then leaves the key's value empty.
  const char* defaultNote = nullptr;

  // The default as documents write it: the number, true or false, the text,
  // "empty" for an empty text, or defaultNote.
  std::string defaultText() const;
  // kInt: "min to max"; other kinds: empty.
  std::string rangeText() const;
};

// A value as the reader takes it: ints with atoi's rules, bools true only for
// "true" in any case. ok is false when the text would be misread (not a whole
// number, a switch other than true or false, out of range); why then says how.
struct SettingValue {
  int32_t number = 0;
  bool flag = false;
  bool ok = true;
  std::string why;
};
SettingValue readSettingValue(const SettingKey& key, const std::string& text);

// Keys whose values are numbered lists: welcome[0], welcome[1], ...
inline constexpr const char* kListSettingKeys[] = {"welcome", "filter", nullptr};

class ServerSettings {
 public:
  // All defaults.
  ServerSettings();
  // Frees the welcome lines under the list's lock.
  ~ServerSettings();
  ServerSettings(const ServerSettings&) = delete;
  ServerSettings& operator=(const ServerSettings&) = delete;

  // Reads "tessarin.ini" from the working folder into these values; every
  // message (the file's problems, values out of range, an own address that
  // cannot be found) goes to out. A missing file is no error: all defaults
  // stay. Call on the main thread, before other threads read the settings.
  void loadConfiguration(ConsolePrinter& out);

  // The index's bytes per file, as measured with the load generator (bench/run.sh): the unit
  // in which the default of maxFiles is worked out.
  static const int64_t kIndexBytesPerFile;
  // Half of the usable memory (tz_usable_memory) divided by kIndexBytesPerFile, at most the
  // largest value of maxFiles; 10 million when the memory cannot be found.
  static int32_t defaultMaxFiles();

  // Every single-value key, in the order in which they are read.
  static const std::vector<SettingKey>& keys();
  // The value of key in this record, as text (for the check and the console).
  std::string valueText(const SettingKey& key) const;

  // The fields that keys() names get their defaults from the table when the
  // record is made; the others are fixed values.
  tz_string serverListFile;
  tz_string desc;
  tz_string seedIP;
  int32_t seedPort;
  bool isPublic;  // key "public"
  bool logFile;
  bool console;
  // Heap texts (tz_strdup), owned; the first is the version line. Readers and
  // the console command that edits it hold the list's lock.
  LockedList welcomeLines;
  int32_t maxClients;
  int32_t maxSearchResults = 200;
  int32_t port;
  int32_t threads;
  int32_t minVersion;
  int32_t maxVersion;
  // The optional client features granted to clients that announce them (the bits of
  // ClientFeatures.h: 1 compressed frames, 8 compact tags, 16 UTF-8, 256 large files); 0: none.
  int32_t clientFeatures;
  int32_t tableSize;
  // Limits that the file index applies (at least 1 each; see packaging/tessarin.ini).
  int32_t maxFilesPerClient;
  // Files (one per file and client) the whole index holds at most: by default what half of the
  // memory this process may use holds (defaultMaxFiles), so that a flood of offers meets a
  // counted refusal rather than the kernel's out-of-memory killer.
  int32_t maxFiles;
  int32_t maxTagsPerRecord;
  int32_t maxTagLength;
  int32_t maxSearchNodes;
  int32_t maxSearchBytes;
  int32_t versionMinor = 38;
  // The UDP door's defences (each documented in the example "tessarin.ini").
  int32_t udpSearchResults;         // results of one search over UDP at most
  int32_t udpAddressBurst;          // bytes sent to one address at once
  int32_t udpAddressRate;           // and then per second
  int32_t udpGlobalRate;            // bytes of all UDP output per second
  int32_t udpBudgetAddresses;       // destinations whose budget is tracked
  int32_t serverChallengeRate;      // address challenges sent per second
  int32_t serverChallengesPending;  // challenges waiting for an answer
  int32_t serverChallengeTimeout;   // seconds an answer may take
  // serverMain copies them to the logger's verbose flag and to the statistics.
  bool verbose;
  bool stats;
  // The texts of keys that configure other parts (the own record's Name tag,
  // the file index); thisIP and whiteFile count only when present.
  tz_string serverName;  // key "name"
  tz_string indexType;  // key "type"
  tz_string whiteFile;
  tz_string thisIP;
  // The metrics file for a monitoring system (empty: none), written every
  // metricsInterval seconds by the maintenance task.
  tz_string metricsFile;
  int32_t metricsInterval;
  // Milliseconds between two steps of the maintenance task (MaintenanceTask:
  // every chore's interval is a count of steps). Shorter only for tests that
  // watch the chores of the running server.
  int32_t maintenanceStep;
  // Before login (LoginLimits): the seconds a connection has to log in, the
  // largest first message in bytes, and the connections of one source
  // address that may wait to log in at once.
  int32_t loginDeadline;
  int32_t maxFirstMessage;
  int32_t maxWaitingLogins;
  // The control socket (ControlSocket.h): its path (empty: none), the control
  // clients served at once, the longest command line in bytes, and the
  // seconds a control client may stay silent or leave an answer unread.
  tz_string controlSocket;
  int32_t controlClients;
  int32_t controlLineBytes;
  int32_t controlTimeout;

  // Read from the file or the machine rather than from one key of the table.
  // The own IPv4 address (first dotted number in the least significant byte):
  // thisIP when the key is present, else the local host's first address, else 0.
  uint32_t address = 0;
  // "tessarin.ini" was opened: the own record then carries the Name and
  // Description tags (empty ones too); without the file it has neither.
  bool fromFile = false;
  // The texts of filter[0], filter[1], ... up to the first missing number, as
  // written; the index parses them when it is made.
  std::vector<std::string> filters;
  // Whether whiteFile is present (an absent key reads no white list at all).
  bool hasWhiteFile = false;

 private:
  // Reads every value of an opened file.
  void readSettings(const IniFile& ini, ConsolePrinter& out);
  // Every key of keys() that the file has, into its field.
  void readKeys(const IniFile& ini, ConsolePrinter& out);
  // thisIP, or the local host's address when the key is absent.
  void findOwnAddress(const IniFile& ini, ConsolePrinter& out);
};
