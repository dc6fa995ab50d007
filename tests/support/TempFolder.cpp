// Temporary test folders (see TempFolder.h).
#include "support/TempFolder.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

TempFolder::TempFolder(bool enter) {
  const char* base = getenv("TMPDIR");
  // An unset or empty TMPDIR falls back to /tmp; mkdtemp replaces the six X's in place with a
  // unique suffix and creates the folder.
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/tessarin-test-XXXXXX";
  if (!mkdtemp(&pattern[0])) throw std::runtime_error("mkdtemp failed for " + pattern);
  path_ = pattern;
  if (enter) {
    char here[4096];
    // The old working folder is saved before the change so the destructor can return to it.
    if (!getcwd(here, sizeof here) || chdir(path_.c_str()) != 0) {
      throw std::runtime_error("cannot enter " + path_);
    }
    previous_ = here;
  }
}

TempFolder::~TempFolder() {
  // Returns to the old folder before removing the tree; removal errors are ignored so the
  // destructor never throws.
  if (!previous_.empty() && chdir(previous_.c_str()) != 0) perror("chdir back");
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void TempFolder::write(const std::string& name, const std::string& content) const {
  // trunc replaces any earlier content, and binary keeps the bytes as they are.
  std::ofstream out(file(name), std::ios::binary | std::ios::trunc);
  out << content;
}

std::string TempFolder::read(const std::string& name) const {
  std::ifstream in(file(name), std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool TempFolder::exists(const std::string& name) const {
  struct stat info;
  return stat(file(name).c_str(), &info) == 0;
}
