// The per-user settings file that stands in for a registry: named keys
// (paths such as "Software\Corvale\Proxy") holding named string values.
//
// Format, one item a line:
//   [Software\Corvale\Proxy]      a key; the values below belong to it
//   protocol=SOCKSV5              a value: name, "=", the rest of the line
//   # or ; at the start           a comment (kept when the file is rewritten)
// Key paths and value names match without regard to case; a value is the
// text after the first "=" as it stands. The file holds a password and names
// the proxy that all traffic goes through: it is trusted only when it and its
// folder belong to the user and grant nothing to group or others, and neither
// is a symbolic link. It is written so (0600, in a 0700 folder) and replaced
// atomically (a temporary file, then rename). The lines, which may hold the
// password, are wiped from memory when the object goes.
// Not synchronised: one thread uses an object.
#pragma once

#include <string>
#include <vector>

class tz_registry_file {
 public:
  explicit tz_registry_file(const std::string& path);
  tz_registry_file(const tz_registry_file&) = delete;
  tz_registry_file& operator=(const tz_registry_file&) = delete;
  // Wipes the lines.
  ~tz_registry_file();

  enum LoadResult { kLoaded, kMissing, kUnreadable, kUntrusted };
  // Reads the file, opened without following a link. kUntrusted when the file
  // or its folder is a link, belongs to another user or grants anything to
  // group or others; kUnreadable when it cannot be read (also when it is above
  // 64 KiB or no regular file). Unless kLoaded the object is empty; only a
  // missing file may be written afresh, the others are left alone.
  LoadResult load();

  // Points *value at the text of the value; false when key or name is missing.
  bool get(const char* key, const char* name, std::string* value) const;
  // Sets the value, adding the key and the value when they are missing.
  void set(const char* key, const char* name, const std::string& value);
  // Writes the file (owner-only), creating its folder. False on failure.
  bool save() const;

  const std::string& path() const { return filePath; }

 private:
  // Index of the line "[key]", or -1.
  int findKey(const char* key) const;
  // Index of the line "name=..." under the key at keyLine, or -1.
  int findValue(int keyLine, const char* name) const;

  std::string filePath;
  std::vector<std::string> lines;
};

// The user's settings file: $HOME/.config/tessarin/registry (the home folder
// from the password database when HOME is not set).
std::string tz_registry_file_path();
