// The support library's output file (see LibraryLogFile.h).
#include "server/LibraryLogFile.h"

#include <fcntl.h>

#include "tzmin/file/tz_disk_file.h"
#include "tzmin/tz_err.h"

LibraryLogFile::~LibraryLogFile() {
  if (stream_ == nullptr) return;
  tz_release_output_stream(stream_);
  delete stream_;
}

bool LibraryLogFile::open(const char* path) {
  // Appended to, so that a shorter run leaves no tail of an older one and log rotation can
  // reopen it (O_APPEND writes at the end, whatever file the descriptor stands for).
  fd_ = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  stream_ = fd_ >= 0 ? new tz_disk_file(fd_) : nullptr;
  tz_set_output_stream(stream_);  // null when it could not be opened: tz_log then writes nothing
  return stream_ != nullptr;
}
