# Sources of the containers (linked, locked and hash lists, bit array).
target_sources(tzmin PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/BoolArray.cpp
  ${CMAKE_CURRENT_LIST_DIR}/HashTable.cpp
  ${CMAKE_CURRENT_LIST_DIR}/LinkedList.cpp
  ${CMAKE_CURRENT_LIST_DIR}/LockedList.cpp
)
