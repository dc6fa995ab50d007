// The per-user settings file; see tz_registry_file.h.
#include "network/tz_registry_file.h"

#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <stdlib.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tzmin/memory/tz_wipe.h"

namespace {

const off_t kMaxFileSize = 64 * 1024;

// Strips only spaces and tabs from both ends; a line made only of them, or an empty one, gives "".
std::string trimmed(const std::string& text) {
  size_t start = text.find_first_not_of(" \t");
  if (start == std::string::npos) return "";
  size_t end = text.find_last_not_of(" \t");
  return text.substr(start, end - start + 1);
}

// A line counts as a key when its trimmed form is at least two characters, starts with "[" and
// ends with "]", so "[]" is a key with an empty path.
bool isKeyLine(const std::string& line) {
  std::string t = trimmed(line);
  return t.size() >= 2 && t.front() == '[' && t.back() == ']';
}

// Creates each missing folder of path's parent, owner-only.
bool makeParentFolders(const std::string& path) {
  // The search starts at index 1 so a leading "/" yields no empty folder. For
  // "/h/u/.config/tessarin/registry" it creates "/h", "/h/u", "/h/u/.config" and
  // "/h/u/.config/tessarin"; the last name gets no folder because no slash follows it.
  for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1)) {
    std::string folder = path.substr(0, at);
    // EEXIST leaves an existing folder as it is; mode 0700 applies only to folders created here.
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  return true;
}

bool writeAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    // A write interrupted by a signal is tried again; one that writes 0 bytes counts as a failure,
    // so the loop cannot spin.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += n;
  }
  return true;
}

// Belongs to this user and grants nothing to group or others.
bool isPrivate(const struct stat& info) { return info.st_uid == geteuid() && (info.st_mode & 077) == 0; }

// Splits path into its folder ("." when none) and its last name.
void splitPath(const std::string& path, std::string* folder, std::string* name) {
  // "/registry" gives folder "/" and name "registry"; "registry" gives folder ".".
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    *folder = ".";
    *name = path;
  } else {
    *folder = slash == 0 ? "/" : path.substr(0, slash);
    *name = path.substr(slash + 1);
  }
}

}  // namespace

tz_registry_file::tz_registry_file(const std::string& path) : filePath(path) {}

tz_registry_file::~tz_registry_file() {
  for (std::string& line : lines) tz_wipe(&line);
}

tz_registry_file::LoadResult tz_registry_file::load() {
  // The lines are wiped before anything is opened, so every result other than kLoaded leaves the
  // object empty.
  for (std::string& line : lines) tz_wipe(&line);
  lines.clear();
  std::string folderPath, name;
  splitPath(filePath, &folderPath, &name);
  // The folder first, and the file through it: neither can be swapped for a
  // link between the check and the read.
  int folder = ::open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
  // With O_NOFOLLOW a link as the folder gives ELOOP, and O_DIRECTORY on a non-folder gives
  // ENOTDIR; both count as untrusted.
  if (folder < 0) return errno == ENOENT ? kMissing : errno == ELOOP || errno == ENOTDIR ? kUntrusted : kUnreadable;
  struct stat info;
  if (fstat(folder, &info) != 0) {
    ::close(folder);
    return kUnreadable;
  }
  if (!isPrivate(info)) {
    ::close(folder);
    return kUntrusted;
  }
  // O_NONBLOCK keeps the open of a FIFO from hanging; the S_ISREG check below then rejects it.
  int fd = openat(folder, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  // errno is saved before close, which may change it.
  int openError = errno;
  ::close(folder);
  if (fd < 0) return openError == ENOENT ? kMissing : openError == ELOOP ? kUntrusted : kUnreadable;
  // A file that is not regular, or larger than 64 KiB, is reported as unreadable before its owner
  // and mode are checked.
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > kMaxFileSize) {
    ::close(fd);
    return kUnreadable;
  }
  if (!isPrivate(info)) {
    ::close(fd);
    return kUntrusted;
  }
  std::string text;
  text.reserve(static_cast<size_t>(kMaxFileSize));  // no reallocation leaves a copy behind
  char buffer[4096];
  bool failed = false;
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) failed = true;
    // The loop stops at end of file (0), on an error, or when the next chunk would take the text
    // past 64 KiB, which covers a file that grew after the fstat.
    if (n <= 0 || text.size() + n > static_cast<size_t>(kMaxFileSize)) break;
    text.append(buffer, n);
  }
  ::close(fd);
  tz_wipe(buffer, sizeof(buffer));
  if (failed) {
    tz_wipe(&text);
    return kUnreadable;
  }
  // Splits on "\n" and drops one trailing "\r" per line. For example, "a\r\nb\n" gives ["a","b"],
  // because the final newline adds no empty line.
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    // push_back stored a copy, so the local string is wiped.
    tz_wipe(&line);
    start = end + 1;
  }
  tz_wipe(&text);
  return kLoaded;
}

int tz_registry_file::findKey(const char* key) const {
  for (size_t i = 0; i < lines.size(); i++) {
    if (!isKeyLine(lines[i])) continue;
    std::string t = trimmed(lines[i]);
    // Only the brackets are removed; the text between them is not trimmed, so "[ A ]" does not
    // match "A". Only the first matching key is ever found.
    if (strcasecmp(t.substr(1, t.size() - 2).c_str(), key) == 0) return static_cast<int>(i);
  }
  return -1;
}

int tz_registry_file::findValue(int keyLine, const char* name) const {
  // The scan stops at the next key line. Blank lines, comment lines and lines without "=" are
  // skipped.
  for (size_t i = keyLine + 1; i < lines.size() && !isKeyLine(lines[i]); i++) {
    const std::string& line = lines[i];
    std::string t = trimmed(line);
    if (t.empty() || t[0] == '#' || t[0] == ';') continue;
    size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    if (strcasecmp(trimmed(line.substr(0, equals)).c_str(), name) == 0) return static_cast<int>(i);
  }
  return -1;
}

bool tz_registry_file::get(const char* key, const char* name, std::string* value) const {
  int keyLine = findKey(key);
  if (keyLine < 0) return false;
  int valueLine = findValue(keyLine, name);
  if (valueLine < 0) return false;
  const std::string& line = lines[valueLine];
  *value = line.substr(line.find('=') + 1);
  return true;
}

void tz_registry_file::set(const char* key, const char* name, const std::string& value) {
  std::string line = std::string(name) + "=" + value;
  int keyLine = findKey(key);
  if (keyLine < 0) {
    // A new key is added at the end, after one blank line unless the file is empty or already ends
    // with a blank line.
    if (!lines.empty() && !trimmed(lines.back()).empty()) lines.push_back("");
    lines.push_back(std::string("[") + key + "]");
    lines.push_back(line);
    return;
  }
  int valueLine = findValue(keyLine, name);
  if (valueLine >= 0) {
    lines[valueLine] = line;
    return;
  }
  // After the key's last value, before the blank lines that end it.
  size_t at = keyLine + 1;
  for (size_t i = at; i < lines.size() && !isKeyLine(lines[i]); i++) {
    // at follows the last non-blank line of the section. For example, in ["[A]","x=1","","[B]"],
    // adding y under A inserts at index 2, before the blank line.
    if (!trimmed(lines[i]).empty()) at = i + 1;
  }
  lines.insert(lines.begin() + at, line);
}

bool tz_registry_file::save() const {
  if (!makeParentFolders(filePath)) return false;
  // Sized at once, so that no reallocation leaves a copy of the password behind.
  size_t size = 0;
  // Two bytes are added per line, for the newline and a possible extra carriage return.
  for (const std::string& line : lines) size += line.size() + 2;
  std::string text;
  text.reserve(size);
  for (const std::string& line : lines) {
    text += line;
    // load takes one carriage return off each line end; a line (a value) that itself ends in one
    // gets another, so that it reads back whole.
    if (!line.empty() && line.back() == '\r') text += '\r';
    text += '\n';
  }
  // The temporary file is named with the process id and sits in the same folder, so the rename
  // stays within one file system.
  std::string temporary = filePath + ".tmp." + std::to_string(getpid());
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    tz_wipe(&text);
    return false;
  }
  // fchmod sets 0600 even when the temporary file already existed, because the mode given to open
  // applies only on creation. fsync puts the data on disk before the rename makes it the file.
  bool ok = fchmod(fd, 0600) == 0 && writeAll(fd, text) && fsync(fd) == 0;
  tz_wipe(&text);
  // close is always called, and its failure also fails the save.
  ok = ::close(fd) == 0 && ok;
  if (ok) ok = rename(temporary.c_str(), filePath.c_str()) == 0;
  if (!ok) unlink(temporary.c_str());
  return ok;
}

std::string tz_registry_file_path() {
  const char* home = getenv("HOME");
  // A HOME that is set but empty counts as unset.
  std::string folder = home && *home ? home : "";
  if (folder.empty()) {
    passwd entry;
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir)
      folder = found->pw_dir;
  }
  // With no home folder at all, the path is relative to the current folder.
  if (folder.empty()) folder = ".";
  return folder + "/.config/tessarin/registry";
}
