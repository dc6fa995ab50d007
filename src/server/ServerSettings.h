// The settings of the server, read once from "tessarin.ini" at start-up
// (loadConfiguration), and the server's own record (address, port, name and
// description) that it hands to clients and other servers. Written only by the
// main thread before any other server thread starts; read by every thread
// afterwards. welcomeLines is the one field changed later, under its own lock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "records/ServerRecord.h"
#include "records/SpecialTagTable.h"
#include "sessions/ClientFeatures.h"
#include "tzmin/LockedList.h"
#include "tzmin/string/tz_string.h"

class ConsolePrinter;
class IniFile;
class tz_disk_file;

const int32_t versionMajor = 16;

class ServerSettings;

// One key of section "server" that holds a single value: where the value goes
// and what it may be. Both the reader (loadConfiguration) and the settings
// check (--check) walk the table of these, so a new setting is a field of
// ServerSettings plus one line of the table. Its default is the field's
// initial value.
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
extern const char* const kListSettingKeys[];

// The own record is a ServerRecord: address, port, and the Name and Description tags.
class ServerSettings : public ServerRecord {
 public:
  // All defaults; the own record's port starts at 4661.
  ServerSettings();
  // Deletes the "tessarin.log" stream that replaced outputStream (if any) and
  // frees the welcome lines under the list's lock.
  ~ServerSettings() override;

  // Reads "tessarin.ini" from the working folder into this record and does the
  // rest of the configuration step of start-up; every message goes to out,
  // whose verbose flag follows the "verbose" key. A missing file is no error:
  // all defaults stay. Call once, on the main thread.
  void loadConfiguration(ConsolePrinter& out);

  // Sets the Name tag of the own record.
  void setName(const char* text);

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

  // The descriptor of "tessarin.log" (logFile), or -1 when it is not open.
  int logStreamDescriptor() const { return logStream_ ? logStreamFd_ : -1; }

  // The own record's port (hidden by the port setting below).
  uint32_t recordPort() const { return ServerRecord::port; }
  // The texts of the own record's Name and Description tags.
  tz_string nameTag() const { return tz_string(static_cast<const char*>(valueById(kTagIdName))); }
  tz_string descriptionTag() const {
    return tz_string(static_cast<const char*>(valueById(kTagIdDescription)));
  }

  tz_string serverListFile;
  tz_string desc;
  tz_string seedIP;
  int32_t seedPort = 4661;
  bool isPublic = false;  // key "public"
  bool logFile = false;
  bool console = true;
  // Heap texts (tz_strdup), owned; the first is the version line. Readers and
  // the console command that edits it hold the list's lock.
  LockedList welcomeLines;
  int32_t maxClients = 600;
  int32_t maxSearchResults = 200;
  int32_t port = 4661;
  int32_t threads = 5;
  int32_t minVersion = 50;
  int32_t maxVersion = 2000;
  // The optional client features granted to clients that announce them (the bits of
  // ClientFeatures.h: 1 compressed frames, 8 compact tags, 16 UTF-8, 256 large files); 0: none.
  int32_t clientFeatures = static_cast<int32_t>(kSupportedClientFeatures);
  int32_t tableSize = 2333;
  // Limits that the file index applies (at least 1 each; see packaging/tessarin.ini).
  int32_t maxFilesPerClient = 10000;
  // Files (one per file and client) the whole index holds at most: by default what half of the
  // memory this process may use holds (defaultMaxFiles), so that a flood of offers meets a
  // counted refusal rather than the kernel's out-of-memory killer.
  int32_t maxFiles = defaultMaxFiles();
  int32_t maxTagsPerRecord = 64;
  int32_t maxTagLength = 4096;
  int32_t maxSearchNodes = 256;
  int32_t maxSearchBytes = 16 * 1024;
  int32_t versionMinor = 38;
  // The UDP door's defences (each documented in the example "tessarin.ini").
  int32_t udpSearchResults = 20;         // results of one search over UDP at most
  int32_t udpAddressBurst = 16 * 1024;   // bytes sent to one address at once
  int32_t udpAddressRate = 4 * 1024;     // and then per second
  int32_t udpGlobalRate = 1024 * 1024;   // bytes of all UDP output per second
  int32_t udpBudgetAddresses = 65536;    // destinations whose budget is tracked
  int32_t serverChallengeRate = 4;       // address challenges sent per second
  int32_t serverChallengesPending = 256; // challenges waiting for an answer
  int32_t serverChallengeTimeout = 30;   // seconds an answer may take
  // Copied to the logger's verbose flag and to the statistics when read.
  bool verbose = false;
  bool stats = false;
  // The texts of keys that configure other parts (the own record's Name tag,
  // the file index); thisIP and whiteFile count only when present.
  tz_string serverName;  // key "name"
  tz_string indexType;  // key "type"
  tz_string whiteFile;
  tz_string thisIP;
  // The metrics file for a monitoring system (empty: none), written every
  // metricsInterval seconds by the maintenance task.
  tz_string metricsFile;
  int32_t metricsInterval = 15;
  // Milliseconds between two steps of the maintenance task (MaintenanceTask:
  // every chore's interval is a count of steps). Shorter only for tests that
  // watch the chores of the running server.
  int32_t maintenanceStep = 10000;
  // Before login (LoginLimits): the seconds a connection has to log in, the
  // largest first message in bytes, and the connections of one source
  // address that may wait to log in at once.
  int32_t loginDeadline = 30;
  int32_t maxFirstMessage = 64 * 1024;
  int32_t maxWaitingLogins = 8;

 private:
  // Reads every key of an opened file into the settings, makes the file
  // index (with its filters) and finds the own address.
  void readSettings(const IniFile& ini, ConsolePrinter& out);
  // Every key of keys() that the file has, into its field.
  void readKeys(const IniFile& ini, ConsolePrinter& out);
  // thisIP, or the local host's address when the key is absent.
  void findOwnAddress(const IniFile& ini, ConsolePrinter& out);
  // fileIndex becomes a new index of the kind that type names (null: the default
  // KeywordIndex), with whiteFile (null: none) read into a white list, and this object's limits.
  void makeIndex(const char* type, const char* whiteFile);

  // Owned: the "tessarin.log" stream that became outputStream (logFile only).
  tz_disk_file* logStream_ = nullptr;
  int logStreamFd_ = -1;  // logStream_'s descriptor
};

// The server's settings: live for the whole process.
extern ServerSettings settings;
