// How the index's lists of slots grow and shrink (ListRoom.h): the steps of room, and lists
// grown and trimmed that way holding exactly what a plain vector holds, in the same order.
#include "index/ListRoom.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

TEST(ListRoomTest, ShortListsDoubleAndLongOnesGrowToTheNextOfFourToSevenTimesAPowerOfTwo) {
  const struct {
    size_t length;
    size_t room;
  } cases[] = {
      {0, 4},          {3, 4},           {4, 8},           {7, 8},           {8, 16},
      {40, 64},        {63, 64},         {64, 80},         {80, 96},         {96, 112},
      {112, 128},      {1000, 1024},     {1024, 1280},     {4096, 5120},     {8192, 10240},
      {1 << 20, 5 << 18}, {(7 << 20) + 1, 8 << 20},
  };
  for (const auto& c : cases) EXPECT_EQ(listRoomAfter(c.length), c.room) << "length " << c.length;
}

TEST(ListRoomTest, EveryStepIsAnEighthToAQuarterOfTheLengthFromTheFirstStepOn) {
  for (size_t length = kListStepsFrom; length < (size_t(1) << 22); length = listRoomAfter(length)) {
    const size_t room = listRoomAfter(length);
    EXPECT_GE((room - length) * 8, length) << length;
    EXPECT_LE((room - length) * 4, length) << length;
  }
}

// A list appended to one place at a time, with places taken out by sweeps in between (as the
// keyword index takes held slots out), against a plain vector doing the same.
TEST(ListRoomTest, GrownAndSweptListsHoldWhatAPlainVectorHoldsInOrder) {
  std::vector<uint32_t> list;
  std::vector<uint32_t> plain;
  uint32_t next = 0;
  auto sweep = [](std::vector<uint32_t>* slots, uint32_t every) {
    slots->erase(std::remove_if(slots->begin(), slots->end(), [every](uint32_t slot) { return slot % every == 0; }),
                 slots->end());
  };
  for (uint32_t round = 0; round < 6; round++) {
    for (uint32_t i = 0; i < 5000 * (round + 1); i++, next++) {
      appendToList(&list, next);
      plain.push_back(next);
      ASSERT_LE(list.capacity(), listRoomAfter(list.size()));
    }
    const uint32_t every = 2 + round % 3;  // takes out a half, a third or a quarter
    sweep(&list, every);
    sweep(&plain, every);
    trimList(&list);
    ASSERT_EQ(list, plain) << "round " << round;
    EXPECT_LE(list.capacity(), listRoomAfter(list.size())) << "round " << round;
  }
  sweep(&list, 1);
  trimList(&list);
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(list.capacity(), 0u);
}

TEST(ListRoomTest, ListThatLostFewPlacesKeepsItsBlock) {
  std::vector<uint32_t> list;
  for (uint32_t i = 0; i < 8192; i++) appendToList(&list, i);
  const uint32_t* block = list.data();
  list.pop_back();
  trimList(&list);
  EXPECT_EQ(list.data(), block);
  EXPECT_EQ(list.capacity(), 8192u);
}

}  // namespace
