// Disk files on the POSIX file calls (open, read, write, lseek, fsync) with one
// optional memory mapping through mmap.
#include "tzmin/file/tz_disk_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Bit 4 is not tested anywhere, so flags 6 act as 2.
const int kRead = 1;
const int kWrite = 2;
const int kCreateEmpty = 8;

}  // namespace

tz_disk_file* tz_open_file(const tz_string& name, int flags) {
  if (name.empty()) return nullptr;
  int access;
  if ((flags & kRead) && (flags & kWrite)) {
    access = O_RDWR;
  } else if (flags & kWrite) {
    access = O_WRONLY;
  } else {
    access = O_RDONLY;
  }
  int disposition;
  // Only a flags value of exactly 1 omits O_CREAT, so only a plain read fails on a missing file.
  // For example, 10 gives O_WRONLY|O_CREAT|O_TRUNC, 6 gives O_WRONLY|O_CREAT, and 3 gives
  // O_RDWR|O_CREAT.
  if (flags == kRead) {
    disposition = 0;  // open an existing file only
  } else if (flags & kCreateEmpty) {
    disposition = O_CREAT | O_TRUNC;
  } else {
    disposition = O_CREAT;  // open, or create when missing; never truncate
  }
  int fd;
  // open is retried when a signal interrupts it. Any other failure returns null.
  do {
    fd = ::open(name.text(), access | disposition | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return nullptr;
  struct stat st;
  // A directory opened read-only passes open, so fstat is used to reject it here.
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  return new tz_disk_file(fd);
}

tz_disk_file::tz_disk_file(int fd) : fd_(fd) {
  struct stat st;
  // When fstat fails or the file is empty, size_ stays 0.
  if (fstat(fd_, &st) == 0 && st.st_size > 0) {
    // Positions are 32-bit: larger files are seen up to 4 GiB - 1.
    size_ = st.st_size > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(st.st_size);
  }
}

tz_disk_file::~tz_disk_file() {
  if (mapBase_ != nullptr) munmap(mapBase_, mapLength_);
  if (fd_ >= 0) ::close(fd_);
}

void tz_disk_file::flush() { fsync(fd_); }

// Short reads are retried until count bytes arrive, the end is reached or an error occurs.
// position_ advances only by the bytes actually read.
int tz_disk_file::read(void* buffer, int count) {
  if (count <= 0) return 0;
  int got = 0;
  while (got < count) {
    ssize_t n = ::read(fd_, static_cast<char*>(buffer) + got, static_cast<size_t>(count - got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<int>(n);
  }
  position_ += static_cast<uint32_t>(got);
  return got;
}

// Partial writes are retried the same way. Writing past the cached size raises size_ to the new
// position.
int tz_disk_file::write(const void* buffer, int count) {
  if (count <= 0) return 0;
  int done = 0;
  while (done < count) {
    ssize_t n = ::write(fd_, static_cast<const char*>(buffer) + done,
                        static_cast<size_t>(count - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<int>(n);
  }
  position_ += static_cast<uint32_t>(done);
  if (size_ < position_) size_ = position_;
  return done;
}

// position_ mirrors the descriptor's offset, so lseek is skipped when the position is unchanged.
uint32_t tz_disk_file::seek(uint32_t position) {
  if (position != position_) {
    position_ = position;
    lseek(fd_, static_cast<off_t>(position), SEEK_SET);
  }
  return position_;
}

uint32_t tz_disk_file::size() { return size_; }

uint32_t tz_disk_file::tell() { return position_; }

// Past the end this gives 0, never a negative count.
int64_t tz_disk_file::remaining() {
  return position_ < size_ ? static_cast<int64_t>(size_ - position_) : 0;
}

// Only one mapping exists per file. A second map returns null until unmap releases the first.
void* tz_disk_file::map(uint32_t offset, uint32_t count, int mode) {
  if (mapBase_ != nullptr || count == 0) return nullptr;
  int protection;
  if (mode == 1) {
    protection = PROT_READ;
  } else if (mode & 2) {
    protection = PROT_READ | PROT_WRITE;
  } else {
    return nullptr;
  }
  // The end is computed in 64 bits so that offset + count cannot wrap.
  uint64_t end = static_cast<uint64_t>(offset) + count;
  struct stat st;
  if (fstat(fd_, &st) != 0) return nullptr;
  if (static_cast<uint64_t>(st.st_size) < end) {
    // A read-write mapping extends a shorter file; a read-only one cannot.
    if (!(protection & PROT_WRITE)) return nullptr;
    if (ftruncate(fd_, static_cast<off_t>(end)) != 0) return nullptr;
    if (end > size_) size_ = end > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(end);
  }
  long page = sysconf(_SC_PAGESIZE);
  // mmap needs a page-aligned file offset, so the mapping starts at the page holding offset. For
  // example, with 4096-byte pages, offset 5000 and count 100 give start 4096, length 1004, and a
  // view at base + 904.
  uint64_t start = offset - offset % static_cast<uint64_t>(page);
  size_t length = static_cast<size_t>(end - start);
  // A view opened for reading only is mapped read-only even in a read-write mapping.
  int viewProtection = (mode & 3) == 1 ? PROT_READ : protection;
  void* base = mmap(nullptr, length, viewProtection, MAP_SHARED, fd_, static_cast<off_t>(start));
  if (base == MAP_FAILED) return nullptr;
  mapBase_ = base;
  mapLength_ = length;
  mapView_ = static_cast<char*>(base) + (offset - start);
  return mapView_;
}

// The count is ignored. Only the exact pointer that map returned unmaps.
bool tz_disk_file::unmap(void* p, uint32_t) {
  if (mapBase_ == nullptr || p != mapView_) return false;
  if (munmap(mapBase_, mapLength_) != 0) return false;
  mapBase_ = nullptr;
  mapLength_ = 0;
  mapView_ = nullptr;
  return true;
}
