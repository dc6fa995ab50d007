// Records that search expressions and filters are matched against in the fuzz targets: a file
// with a tag of every type (special and free names, a tag without a name), a second file, and an
// empty record. Made once; read-only afterwards.
#pragma once

#include "records/Meta.h"

namespace fuzz {

struct SampleRecords {
  SampleRecords();
  Meta file;
  Meta other;
  Meta empty;
};

// The records (made at the first call).
const SampleRecords& sampleRecords();

// Matches each record with matches(record).
template <class Matcher>
void matchSamples(const Matcher& matcher) {
  const SampleRecords& records = sampleRecords();
  matcher.matches(&records.file);
  matcher.matches(&records.other);
  matcher.matches(&records.empty);
}

}  // namespace fuzz
