// Atomic replacement of a file through a temporary file and rename(2).
#include "records/FileReplacement.h"

#include <dirent.h>
#include <fcntl.h>
#include <libgen.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "tzmin/file/tz_disk_file.h"

namespace {

// Makes the rename itself durable; a failure here costs durability only, not the file's content.
void syncDirectoryOf(const std::string& fileName) {
  std::vector<char> path(fileName.begin(), fileName.end());
  path.push_back('\0');
  int fd = open(dirname(path.data()), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

// The length of the random part that mkostemp puts after the name and the dot.
const size_t kRandomPart = 6;

// Whether name is base, a dot, and a random part as mkostemp makes it.
bool isTemporaryOf(const std::string& name, const std::string& base) {
  if (name.size() != base.size() + 1 + kRandomPart || name.compare(0, base.size(), base) != 0) return false;
  if (name[base.size()] != '.') return false;
  for (size_t i = base.size() + 1; i < name.size(); i++) {
    char c = name[i];
    bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!alnum) return false;
  }
  return true;
}

}  // namespace

int FileReplacement::removeLeftovers(const char* fileName) {
  std::string path(fileName);
  size_t slash = path.rfind('/');
  std::string folder = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return 0;
  std::vector<std::string> leftovers;
  while (dirent* entry = readdir(dir)) {
    if (isTemporaryOf(entry->d_name, base)) leftovers.push_back(folder + "/" + entry->d_name);
  }
  closedir(dir);
  int removed = 0;
  for (const std::string& leftover : leftovers) {
    struct stat info;
    if (lstat(leftover.c_str(), &info) == 0 && S_ISREG(info.st_mode) && unlink(leftover.c_str()) == 0) removed++;
  }
  return removed;
}

FileReplacement::FileReplacement(const char* fileName) : fileName_(fileName) {
  std::string pattern = fileName_ + ".XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  fd_ = mkostemp(name.data(), O_CLOEXEC);
  if (fd_ < 0) return;
  tempName_ = name.data();
  struct stat old;
  fchmod(fd_, stat(fileName, &old) == 0 ? (old.st_mode & 07777) : 0644);
  file_ = new tz_disk_file(fd_);
}

FileReplacement::~FileReplacement() {
  delete file_;
  if (!tempName_.empty()) unlink(tempName_.c_str());
}

tz_file* FileReplacement::stream() { return file_; }

bool FileReplacement::commit() {
  if (file_ == nullptr) return false;
  bool synced = fsync(fd_) == 0;
  delete file_;  // closes fd_
  file_ = nullptr;
  if (!synced || rename(tempName_.c_str(), fileName_.c_str()) != 0) return false;
  tempName_.clear();
  syncDirectoryOf(fileName_);
  return true;
}
