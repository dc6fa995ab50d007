// LinkedList: the fifteen operations, the cursor walk and the insertion sort.
#include <gtest/gtest.h>

#include "ListText.h"
#include "tzmin/LinkedList.h"

namespace {

class LinkedListTest : public ::testing::Test {
 protected:
  // Names of the list's items in walk order, written by ListText.
  std::string text() const { return ListText::text(list); }
  // The tail is right when an append lands at the end.
  std::string textAfterAppendingZ() {
    list.append(names.item("z"));
    return text();
  }

  ListText names;
  LinkedList list;
};

TEST_F(LinkedListTest, EmptyListHasNothingToGive) {
  EXPECT_EQ(0, list.count());
  EXPECT_EQ(nullptr, list.get(0));
  // A null cursor starts a walk at the beginning of the list.
  tz_link* cursor = nullptr;
  EXPECT_EQ(nullptr, list.next(cursor));
  EXPECT_EQ(nullptr, list.removeAfter(nullptr));
  EXPECT_EQ(nullptr, list.first());
  EXPECT_EQ(nullptr, list.last());
}

TEST_F(LinkedListTest, NullItemsAreIgnored) {
  names.fill(list, "a b");
  list.append(nullptr);
  list.prepend(nullptr);
  list.insertAt(1, nullptr);
  // setAt with a null item reports -1 and leaves the list unchanged, like the other inserts that
  // ignore null.
  EXPECT_EQ(-1, list.setAt(0, nullptr));
  EXPECT_FALSE(list.addUnique(nullptr));
  EXPECT_EQ("a b", text());
  EXPECT_EQ(2, list.count());
}

TEST_F(LinkedListTest, GetGivesNullOutsideTheList) {
  names.fill(list, "a b c");
  EXPECT_EQ("a", ListText::name(list.get(0)));
  EXPECT_EQ("c", ListText::name(list.get(2)));
  // Negative indices, including -32768, and indices at or past the count all give null.
  for (int index : {-1, -32768, 3, 40000}) EXPECT_EQ(nullptr, list.get(index)) << index;
}

TEST_F(LinkedListTest, PrependOnEmptyListMovesTheTail) {
  // The first prepend on an empty list must also set the tail, or the later append of "z" would
  // not land after "a".
  list.prepend(names.item("a"));
  list.prepend(names.item("b"));
  EXPECT_EQ("b a z", textAfterAppendingZ());
}

TEST_F(LinkedListTest, InsertAtPutsTheItemAtTheGivenPosition) {
  struct Case {
    const char* before;
    int index;
    const char* after;
  } cases[] = {
      {"", 0, "x z"},
      {"", 3, "x z"},
      {"a b c", 0, "x a b c z"},
      {"a b c", 1, "a x b c z"},
      {"a b c", 2, "a b x c z"},
      {"a b c", 3, "a b c x z"},
      {"a b c", 9, "a b c x z"},
      {"a b c", -1, "a b c x z"},
  };
  // An index past the end or a negative index appends: "a b c" at 9 or at -1 becomes "a b c x"; on
  // an empty list any index gives "x".
  for (const Case& c : cases) {
    list.clear();
    names.fill(list, c.before);
    list.insertAt(c.index, names.item("x"));
    EXPECT_EQ(c.after, textAfterAppendingZ()) << c.before << " at " << c.index;
  }
}

TEST_F(LinkedListTest, SetAtReplacesOrAppends) {
  struct Case {
    int index;
    int result;
    const char* after;
  } cases[] = {{0, 0, "x b c"}, {2, 2, "a b x"}, {3, 3, "a b c x"}, {7, 3, "a b c x"}, {-1, 3, "a b c x"}};
  for (const Case& c : cases) {
    list.clear();
    names.fill(list, "a b c");
    EXPECT_EQ(c.result, list.setAt(c.index, names.item("x"))) << c.index;
    EXPECT_EQ(c.after, text()) << c.index;
  }
}

// The same item sits in two links, so each remove must take only the first link that holds it.
TEST_F(LinkedListTest, RemoveTakesTheFirstLinkOfThatItem) {
  std::string* a = names.item("a");
  std::string* b = names.item("b");
  list.append(a);
  list.append(b);
  list.append(a);
  EXPECT_TRUE(list.remove(a));
  EXPECT_EQ("b a", text());
  EXPECT_TRUE(list.remove(a));  // the last link: the tail moves back
  EXPECT_EQ("b z", textAfterAppendingZ());
  EXPECT_FALSE(list.remove(a));
  EXPECT_FALSE(list.contains(a));
  EXPECT_TRUE(list.contains(b));
}

// previous always holds the link before cursor, or null at the head, so removeAfter(previous)
// drops the link just returned by next.
TEST_F(LinkedListTest, RemoveAfterDropsItemsDuringAWalk) {
  names.fill(list, "a x b x x c x");
  tz_link* previous = nullptr;
  tz_link* cursor = nullptr;
  while (void* item = list.next(cursor)) {
    if (ListText::name(item) == "x") {
      // The returned link becomes the cursor, so the next call to next yields the item that
      // followed the removed one; previous stays put, which is why the adjacent "x x" are both
      // dropped.
      cursor = list.removeAfter(previous);
    } else {
      previous = cursor;
    }
  }
  EXPECT_EQ("a b c z", textAfterAppendingZ());
}

TEST_F(LinkedListTest, RemoveAfterReturnsTheCursorToGoOnFrom) {
  names.fill(list, "a b");
  tz_link* cursor = list.removeAfter(nullptr);  // removes a; continue from the sentinel
  ASSERT_NE(nullptr, cursor);
  EXPECT_EQ("b", ListText::name(list.next(cursor)));
  EXPECT_EQ(nullptr, list.removeAfter(cursor));  // nothing follows the last link
  EXPECT_EQ("b", text());
}

TEST_F(LinkedListTest, AddUniqueAppendsOnlyNewItems) {
  std::string* a = names.item("a");
  EXPECT_TRUE(list.addUnique(a));
  EXPECT_FALSE(list.addUnique(a));
  // Uniqueness is by pointer identity: a second item with equal text is still appended.
  EXPECT_TRUE(list.addUnique(names.item("a")));  // equal text, other item
  EXPECT_EQ("a a", text());
}

TEST_F(LinkedListTest, AppendAllAndRemoveAllWorkItemByItem) {
  LinkedList other;
  names.fill(list, "a");
  names.fill(other, "b c");
  list.appendAll(&other);
  EXPECT_EQ("a b c", text());
  list.appendAll(&list);  // each present item once
  EXPECT_EQ("a b c a b c", text());
  // Each of other's items removes only its first link: "a b c a b c" minus the first b and the
  // first c gives "a a b c".
  list.removeAll(&other);
  EXPECT_EQ("a a b c", text());
  // Removing the list from itself empties it; the appended "z" then shows that head and tail were
  // reset.
  list.removeAll(&list);
  EXPECT_EQ("z", textAfterAppendingZ());
  // The source list of appendAll and removeAll is left unchanged.
  EXPECT_EQ("b c", ListText::text(other));
}

TEST_F(LinkedListTest, ClearEmptiesTheListForReuse) {
  names.fill(list, "a b c");
  list.clear();
  EXPECT_EQ(0, list.count());
  EXPECT_EQ("z", textAfterAppendingZ());
}

TEST_F(LinkedListTest, WalkPastTheEndStartsOver) {
  names.fill(list, "a");
  tz_link* cursor = nullptr;
  // The free function next returns null once past the last item and the following call starts
  // again from the first.
  EXPECT_EQ("a", ListText::name(next(&list, &cursor)));
  EXPECT_EQ(nullptr, next(&list, &cursor));
  EXPECT_EQ("a", ListText::name(next(&list, &cursor)));
}

// Compares only the first letter and is true for equal letters, so "a1" and "a2" count as equal.
bool firstLetterNotAfter(void* a, void* b) {
  return (*static_cast<std::string*>(a))[0] <= (*static_cast<std::string*>(b))[0];
}

// With a non-strict before, equal items come out reversed: "a1 a2 a3" becomes "a3 a2 a1", while
// distinct letters are sorted ascending.
TEST_F(LinkedListTest, SortOrdersByBeforeAndReversesEqualItems) {
  struct Case {
    const char* before;
    const char* after;
  } cases[] = {
      {"", ""},
      {"a", "a"},
      {"a b c", "a b c"},
      {"c b a", "a b c"},
      {"b d a c", "a b c d"},
      {"a1 a2 a3", "a3 a2 a1"},
      {"b1 a1 b2 c1 a2", "a2 a1 b2 b1 c1"},
      {"c1 c2 a1", "a1 c2 c1"},
  };
  for (const Case& c : cases) {
    list.clear();
    names.fill(list, c.before);
    list.sort(firstLetterNotAfter);
    EXPECT_EQ(c.after, text()) << c.before;
    // The links and the tail are still consistent.
    list.remove(list.first());
    std::string rest = c.after;
    // Drops the first name and adds a trailing space: "a b c" gives "b c ", so the expectation is
    // "b c z"; a single name or an empty case gives just "z".
    rest = rest.find(' ') == std::string::npos ? "" : rest.substr(rest.find(' ') + 1) + " ";
    EXPECT_EQ(rest + "z", textAfterAppendingZ()) << c.before;
  }
}

// Strict comparison, false for equal first letters.
bool strictlyBefore(void* a, void* b) {
  return (*static_cast<std::string*>(a))[0] < (*static_cast<std::string*>(b))[0];
}

// With a strict before, equal items keep their original order: "b1 a1 b2 a2" becomes "a1 a2 b1
// b2".
TEST_F(LinkedListTest, SortWithStrictBeforeKeepsEqualItemsInPlace) {
  names.fill(list, "b1 a1 b2 a2");
  list.sort(strictlyBefore);
  EXPECT_EQ(4, list.count());
  EXPECT_EQ("a1 a2 b1 b2", text());
}

}  // namespace
