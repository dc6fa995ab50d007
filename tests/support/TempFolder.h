// A fresh folder under the system's temporary directory for one test, removed
// with everything in it when the object goes. Optionally the working folder of
// the test process while it lives (the server code reads and writes relative
// paths such as "tessarin.ini" and "log"). Not thread-safe.
#pragma once

#include <string>

class TempFolder {
 public:
  // enter: also make it the working folder (the old one comes back at the end).
  explicit TempFolder(bool enter = false);
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& path() const { return path_; }
  // The path of a file inside the folder.
  std::string file(const std::string& name) const { return path_ + "/" + name; }

  // Writes (replaces) a file in the folder.
  void write(const std::string& name, const std::string& content) const;
  // The content of a file in the folder; "" when it does not exist.
  std::string read(const std::string& name) const;
  bool exists(const std::string& name) const;

 private:
  std::string path_;
  std::string previous_;  // working folder to return to; empty when not entered
};
