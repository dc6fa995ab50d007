// "tessarin.log": the file that takes the support library's output (tz_log, and the library's
// warnings and alerts written through it) when logFile is true. Opened by serverMain on the main
// thread before other threads start; the descriptor is what a SIGHUP reopens.
#pragma once

class tz_disk_file;

class LibraryLogFile {
 public:
  LibraryLogFile() = default;
  LibraryLogFile(const LibraryLogFile&) = delete;
  LibraryLogFile& operator=(const LibraryLogFile&) = delete;
  // Leaves the support library without an output stream when it is still this file, then
  // closes the file.
  ~LibraryLogFile();

  // Opens path (created when missing) for appending and makes it the support library's output
  // stream. When it cannot be opened the library has no output stream (its output goes
  // nowhere) and false is returned. Call once.
  bool open(const char* path);
  // The file's descriptor, or -1 when it is not open.
  int descriptor() const { return stream_ != nullptr ? fd_ : -1; }

 private:
  tz_disk_file* stream_ = nullptr;  // owned; null until opened
  int fd_ = -1;                     // stream_'s descriptor
};
