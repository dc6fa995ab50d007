// The settings of the server, read once from "tessarin.ini" at start-up
// (loadConfiguration), and the server's own record (address, port, name and
// description) that it hands to clients and other servers. Written only by the
// main thread before any other server thread starts; read by every thread
// afterwards. welcomeLines is the one field changed later, under its own lock.
#pragma once

#include <cstdint>

#include "records/ServerRecord.h"
#include "records/SpecialTagTable.h"
#include "tzmin/LockedList.h"
#include "tzmin/string/tz_string.h"

class ConsolePrinter;
class IniFile;
class tz_disk_file;

const int32_t versionMajor = 16;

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
  int32_t tableSize = 2333;
  int32_t versionMinor = 38;

 private:
  // Reads every key of an opened file into the settings, makes the file
  // index (with its filters) and finds the own address.
  void readSettings(const IniFile& ini, ConsolePrinter& out);
  // thisIP, or the local host's address when the key is absent.
  void findOwnAddress(const IniFile& ini, ConsolePrinter& out);

  // Owned: the "tessarin.log" stream that became outputStream (logFile only).
  tz_disk_file* logStream_ = nullptr;
};

// The server's settings: live for the whole process.
extern ServerSettings settings;
