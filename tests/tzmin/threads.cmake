# Tests of tzmin threads and containers.
tessarin_add_test(tzmin_thread_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/BoolArrayTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/HashTableTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/InitClassTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/LinkedListTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/LockedListTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SyncTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ThreadsTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TimeTest.cpp
  LIBS tzmin)
