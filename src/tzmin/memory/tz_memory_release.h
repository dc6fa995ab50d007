// Handing memory that the process has freed back to the system. The allocator keeps freed blocks
// for reuse, and memory in the middle of its heaps stays resident however much of it is free; a
// server whose data shrinks a great deal at once (every client gone) asks it to let go of the
// whole pages that are free, so that its resident size falls with its data. Thread-safe; takes
// the allocator's locks in turn, so call it outside the caller's own locks, and not often.
#pragma once

// Returns the free whole pages of every heap to the system: jemalloc's arenas purged when the
// process runs on jemalloc, glibc's heaps trimmed (malloc_trim) otherwise.
void tz_release_free_memory();
