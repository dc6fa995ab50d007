// Writes a file by way of a temporary file beside it that is renamed over the old one only when
// every byte has been written and synced. A failed or interrupted write never leaves a truncated
// file where a good one stood: the old file stays as it was and the temporary file is removed.
// One thread at a time.
#pragma once

#include <string>

class tz_disk_file;
class tz_file;

class FileReplacement {
 public:
  // Makes the temporary file "<fileName>.XXXXXX" in the same directory. The new file keeps the
  // permissions of the old one (0644 when there is none).
  explicit FileReplacement(const char* fileName);
  // Removes the temporary file unless commit succeeded.
  ~FileReplacement();
  FileReplacement(const FileReplacement&) = delete;
  FileReplacement& operator=(const FileReplacement&) = delete;

  // Removes the temporary files of fileName that a write interrupted by a crash or a kill left
  // behind ("<fileName>.XXXXXX", regular files only); returns how many. Call at start-up, before
  // anything writes fileName.
  static int removeLeftovers(const char* fileName);

  // The stream to write to (borrowed, valid until commit or destruction), or null when the
  // temporary file could not be made.
  tz_file* stream();
  // Syncs and closes the temporary file and renames it over fileName. False, with the old file
  // untouched, on any failure.
  bool commit();

 private:
  std::string fileName_;
  std::string tempName_;          // empty when no temporary file exists
  int fd_ = -1;                   // the temporary file's descriptor, owned by file_
  tz_disk_file* file_ = nullptr;  // owned
};
