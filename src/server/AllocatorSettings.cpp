// The settings of the server's allocator, jemalloc, which reads them from this variable when the
// process starts: a background thread hands memory that has stayed unused for a while (ten
// seconds, its default decay) back to the system, so that the server's resident size falls after
// clients leave even while nothing else allocates. The index asks for the same at once when it
// empties (tz_release_free_memory). Ignored by any other allocator.
extern "C" {
extern const char* malloc_conf;
const char* malloc_conf = "background_thread:true";
}
