# The fuzz targets and their support library, over the server's libraries (which the including
# project has made with the coverage of libFuzzer, -fsanitize=fuzzer-no-link, and
# AddressSanitizer + UndefinedBehaviorSanitizer). Included by fuzz/CMakeLists.txt, the fuzz
# targets' own project, and by the server's build for its AddressSanitizer tree under clang, so
# that CI builds the libraries once for both. Writes the list of targets to fuzz-targets.txt in
# the build folder, for fuzz/run.sh.
set(TESSARIN_FUZZ_SOURCE ${CMAKE_CURRENT_LIST_DIR})

add_library(fuzz_support STATIC
  ${TESSARIN_FUZZ_SOURCE}/support/Bystander.cpp
  ${TESSARIN_FUZZ_SOURCE}/support/FakeNetwork.cpp
  ${TESSARIN_FUZZ_SOURCE}/support/FuzzIndex.cpp
  ${TESSARIN_FUZZ_SOURCE}/support/FuzzProcess.cpp
  ${TESSARIN_FUZZ_SOURCE}/support/MemorySocket.cpp
  ${TESSARIN_FUZZ_SOURCE}/support/PairSocket.cpp
  ${TESSARIN_FUZZ_SOURCE}/support/RoundTrip.cpp
  ${TESSARIN_FUZZ_SOURCE}/support/SampleRecords.cpp
)
target_compile_options(fuzz_support PRIVATE -fsanitize=fuzzer-no-link)
target_include_directories(fuzz_support PUBLIC ${TESSARIN_FUZZ_SOURCE})
target_link_libraries(fuzz_support PUBLIC tessarin_core)

# One executable per target: fuzz_<name> from targets/<name>.cpp.
set(TESSARIN_FUZZ_TARGETS
  client_stream
  frame
  client_pair
  client_pool
  tag
  record
  record_list
  search
  udp_door
  ini_file
  hash_list
  filter
  server_list_file
  proxy_handshake
  proxy_settings_file
)
file(WRITE ${CMAKE_BINARY_DIR}/fuzz-targets.txt "")
foreach(name IN LISTS TESSARIN_FUZZ_TARGETS)
  add_executable(fuzz_${name} ${TESSARIN_FUZZ_SOURCE}/targets/${name}.cpp)
  target_compile_options(fuzz_${name} PRIVATE -fsanitize=fuzzer-no-link)
  target_link_libraries(fuzz_${name} PRIVATE fuzz_support)
  target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
  file(APPEND ${CMAKE_BINARY_DIR}/fuzz-targets.txt "${name}\n")
endforeach()
