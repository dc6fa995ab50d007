// Atomic replacement of a file through a temporary file and rename(2).
#include "records/FileReplacement.h"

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

}  // namespace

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
