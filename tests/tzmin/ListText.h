// Test helper: lists of named items written as text, so that list tests read
// as "a b c". Each name is its own item object; equal names are still different
// items, and "a1"/"a2" sort alike (by the first letter) while telling them apart.
#pragma once

#include <deque>
#include <sstream>
#include <string>

#include "tzmin/LinkedList.h"

class ListText {
 public:
  // A new item with this name (owned by the helper).
  std::string* item(const std::string& name) {
    items.push_back(name);
    return &items.back();
  }
  // Appends one new item per space-separated name.
  void fill(LinkedList& list, const std::string& names) {
    std::istringstream words(names);
    std::string name;
    while (words >> name) list.append(item(name));
  }
  // The item names in walk order, separated by spaces.
  static std::string text(const LinkedList& list) {
    std::string result;
    tz_link* cursor = nullptr;
    while (std::string* x = static_cast<std::string*>(list.next(cursor))) {
      if (!result.empty()) result += ' ';
      result += *x;
    }
    return result;
  }
  static std::string name(void* item) { return item ? *static_cast<std::string*>(item) : "(null)"; }

 private:
  std::deque<std::string> items;  // stable addresses
};
