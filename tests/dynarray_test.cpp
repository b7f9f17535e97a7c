// SPDX-License-Identifier: MIT
#include "dynarray/dynarray.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace {

using CountCapacity = std::pair<uint32_t, uint32_t>;

// An array of single characters, so that contents compare as one string.
DynArray CharArray(const char *text) {
  // Elements are one byte and the terminator is not stored, so "" gives an empty array. The caller
  // has to release the result.
  DynArray array = array_init(1);
  for (const char *p = text; *p != '\0'; p++) {
    array_append(&array, p);
  }
  return array;
}

// Fits only arrays of one-byte elements, since the count serves as the length in bytes and the
// block holds no terminator to stop at.
std::string Chars(const DynArray &array) {
  return std::string(static_cast<const char *>(array.data), array.count);
}

// Reads the block as uint32_t, so the array must have been made with that element size. The result
// is a copy and stays usable after the array is resized or released.
std::vector<uint32_t> Values(const DynArray &array) {
  const uint32_t *values = static_cast<const uint32_t *>(array.data);
  return std::vector<uint32_t>(values, values + array.count);
}

// Appends 0, 1, 2, ... up to `n` values; returns the capacity seen after
// each append.
std::vector<uint32_t> AppendCounting(DynArray *array, uint32_t n) {
  std::vector<uint32_t> capacities;
  for (uint32_t i = 0; i < n; i++) {
    // The returned index equals the value only when the array was empty at the start, so callers
    // pass an array whose count is 0.
    EXPECT_EQ(array_append(array, &i), i);
    capacities.push_back(array->capacity);
  }
  return capacities;
}

// Removes the last element until the array is empty; returns (count,
// capacity) after each removal.
std::vector<CountCapacity> RemoveAll(DynArray *array) {
  std::vector<CountCapacity> seen;
  while (array->count > 0) {
    // Taking the last index leaves no gap to fill, so the record shows the shrinking alone.
    array_remove_swap(array, array->count - 1);
    seen.emplace_back(array->count, array->capacity);
  }
  return seen;
}

// Drops only repeats that stand next to each other: 1, 1, 2, 1 gives 1, 2, 1. A capacity that fell
// back to an earlier value would therefore still show in the result.
std::vector<uint32_t> Distinct(const std::vector<uint32_t> &values) {
  std::vector<uint32_t> out;
  for (uint32_t v : values) {
    if (out.empty() || out.back() != v) {
      out.push_back(v);
    }
  }
  return out;
}

int CompareU32(const void *a, const void *b) {
  const uint32_t x = *static_cast<const uint32_t *>(a);
  const uint32_t y = *static_cast<const uint32_t *>(b);
  // Comparing instead of subtracting keeps the sign right for values far apart: 0 - 3000000000
  // wraps to 1294967296, which would put 0 after the larger value.
  return (x > y) - (x < y);
}

}  // namespace

TEST(ArrayInit, DefaultsAndReserved) {
  DynArray plain = array_init(8);
  EXPECT_EQ(plain.count, 0u);
  EXPECT_EQ(plain.capacity, 1u);
  EXPECT_EQ(plain.min_capacity, 1u);
  EXPECT_EQ(plain.elem_size, 8u);
  EXPECT_EQ(plain.min_fill_percent, 60.0f);
  EXPECT_EQ(plain.data_alias, nullptr);
  array_release(plain);

  // The last argument decides whether the seven slots count as elements at once (1) or are only
  // room to grow into (0). The capacity is 7 in both cases.
  DynArray counted = array_init_reserved(4, 7, 1);
  EXPECT_EQ(CountCapacity(counted.count, counted.capacity),
            CountCapacity(7, 7));
  EXPECT_EQ(counted.min_capacity, 7u);
  // The reserved slots are writable.
  memset(counted.data, 0xAB, 7 * 4);
  array_release(counted);

  DynArray uncounted = array_init_reserved(4, 7, 0);
  EXPECT_EQ(CountCapacity(uncounted.count, uncounted.capacity),
            CountCapacity(0, 7));
  array_release(uncounted);
}

// At the default fill of 60 a full array grows to the needed count divided by 0.8, rounded down.
// The second append needs 2 slots and gets 2 (from 2.5), the fourth gets 5, the sixth gets 7 (from
// 7.5), and append 184 gets 230.
TEST(ArrayAppend, GrowsByTheDefaultFill) {
  DynArray array = array_init(sizeof(uint32_t));
  const std::vector<uint32_t> capacities = AppendCounting(&array, 184);
  std::vector<uint32_t> growth_appends;  // 1-based append numbers
  // Entry i holds the capacity after append i + 1. The loop starts at 1 because each entry is
  // compared with the one before it; the first append fits the initial single slot.
  for (size_t i = 1; i < capacities.size(); i++) {
    if (capacities[i] != capacities[i - 1]) {
      growth_appends.push_back(static_cast<uint32_t>(i + 1));
    }
  }
  EXPECT_EQ(Distinct(capacities),
            (std::vector<uint32_t>{1, 2, 3, 5, 7, 10, 13, 17, 22, 28, 36, 46,
                                   58, 73, 92, 116, 146, 183, 230}));
  EXPECT_EQ(growth_appends,
            (std::vector<uint32_t>{2, 3, 4, 6, 8, 11, 14, 18, 23, 29, 37, 47,
                                   59, 74, 93, 117, 147, 184}));
  std::vector<uint32_t> expected(184);
  for (uint32_t i = 0; i < 184; i++) {
    expected[i] = i;
  }
  EXPECT_EQ(Values(array), expected);
  array_release(array);
}

// The array shrinks once the count is down to 60 percent of the capacity, to the count divided by
// 0.8, rounded down. From 10 slots, 7 elements change nothing but 6 shrink it to 7; then 4 give 5,
// 3 give 3 and 1 gives 1. The last removal leaves one slot, the minimum capacity.
TEST(ArrayRemove, ShrinksAtTheDefaultFill) {
  DynArray array = array_init(sizeof(uint32_t));
  AppendCounting(&array, 10);
  ASSERT_EQ(CountCapacity(array.count, array.capacity), CountCapacity(10, 10));
  std::vector<CountCapacity> seen;
  std::vector<uint32_t> moved_at;  // counts after the removals that resized
  while (array.count > 0) {
    const void *before = array.data;
    array_remove_swap(&array, array.count - 1);
    seen.emplace_back(array.count, array.capacity);
    if (array.data != before) {
      moved_at.push_back(array.count);
    }
  }
  EXPECT_EQ(moved_at, (std::vector<uint32_t>{6, 4, 3, 1}));
  EXPECT_EQ(seen, (std::vector<CountCapacity>{{9, 10},
                                              {8, 10},
                                              {7, 10},
                                              {6, 7},
                                              {5, 7},
                                              {4, 5},
                                              {3, 3},
                                              {2, 3},
                                              {1, 1},
                                              {0, 1}}));
  array_release(array);
}

TEST(ArrayRemove, ShrinkKeepsTheRemainingElements) {
  DynArray array = array_init(sizeof(uint32_t));
  AppendCounting(&array, 10);
  // Removing at the front makes the survivors move down as well as survive the smaller block, so a
  // wrong order of shifting and shrinking would show in the values.
  for (int i = 0; i < 5; i++) {
    array_remove_shift(&array, 0);
  }
  EXPECT_EQ(array.capacity, 7u);  // shrank on the fourth removal
  EXPECT_EQ(Values(array), (std::vector<uint32_t>{5, 6, 7, 8, 9}));
  array_release(array);
}

// A fill of 100 makes the divisor 1, so the capacity is exactly the count needed: the third append
// gets 3 slots, the fourth 4. The two reserved slots are also the minimum, which is why the
// capacity stays 2 for the last two removals.
TEST(ArrayFill, HundredGrowsAndShrinksOneSlotAtATime) {
  DynArray array = array_init_reserved(sizeof(uint32_t), 2, 0);
  array.min_fill_percent = 100.0f;
  EXPECT_EQ(AppendCounting(&array, 8),
            (std::vector<uint32_t>{2, 2, 3, 4, 5, 6, 7, 8}));
  // Every removal shrinks to umax(min_capacity, count).
  EXPECT_EQ(
      RemoveAll(&array),
      (std::vector<CountCapacity>{
          {7, 7}, {6, 6}, {5, 5}, {4, 4}, {3, 3}, {2, 2}, {1, 2}, {0, 2}}));
  array_release(array);
}

// A fill of 0 makes the divisor 0.5, so each growth doubles the count needed: append 2 gets 4
// slots, append 5 gets 10, append 11 gets 22, append 23 gets 46 and append 47 gets 94. Removing
// every element then leaves all 94 in place.
TEST(ArrayFill, ZeroGrowsFastAndNeverShrinks) {
  DynArray array = array_init(sizeof(uint32_t));
  array.min_fill_percent = 0.0f;
  EXPECT_EQ(Distinct(AppendCounting(&array, 94)),
            (std::vector<uint32_t>{1, 4, 10, 22, 46, 94}));
  std::vector<uint32_t> capacities;
  for (const CountCapacity &seen : RemoveAll(&array)) {
    capacities.push_back(seen.second);
  }
  EXPECT_EQ(Distinct(capacities), (std::vector<uint32_t>{94}));
  array_release(array);
}

TEST(ArrayExtend, GrowsToTheRoundedTarget) {
  DynArray array = array_init(sizeof(uint32_t));
  AppendCounting(&array, 3);
  ASSERT_EQ(CountCapacity(array.count, array.capacity), CountCapacity(3, 3));
  // Three elements plus two need 5 slots, and 5 / 0.8 = 6.25 gives 6, so one slot is left over for
  // the next call. The result points at the first added element, whose value the caller has to
  // write.
  uint32_t *added = static_cast<uint32_t *>(array_extend(&array, 2));
  EXPECT_EQ(CountCapacity(array.count, array.capacity), CountCapacity(5, 6));
  EXPECT_EQ(added, static_cast<uint32_t *>(array.data) + 3);
  added[0] = 30;
  added[1] = 40;
  EXPECT_EQ(Values(array), (std::vector<uint32_t>{0, 1, 2, 30, 40}));

  // Room enough: no move. Nothing to add: nothing changes.
  void *block = array.data;
  EXPECT_EQ(array_extend(&array, 1), static_cast<uint32_t *>(block) + 5);
  // With nothing to add, the returned pointer is one past the last element and must not be read or
  // written.
  EXPECT_EQ(array_extend(&array, 0), static_cast<uint32_t *>(block) + 6);
  EXPECT_EQ(CountCapacity(array.count, array.capacity), CountCapacity(6, 6));
  EXPECT_EQ(array.data, block);
  array_release(array);
}

// Swap puts the last element into the gap, so "ABCD" without index 1 becomes "ADC"; shift keeps
// the order by moving the later elements down. An index at or past the count changes nothing.
TEST(ArrayRemove, SwapAndShiftByIndex) {
  struct Case {
    const char *what;
    void (*remove)(DynArray *, uint32_t);
    uint32_t index;
    const char *left;
  };
  const Case cases[] = {
      {"swap first", array_remove_swap, 0, "DBC"},
      {"swap middle", array_remove_swap, 1, "ADC"},
      {"swap last", array_remove_swap, 3, "ABC"},
      {"swap past the end", array_remove_swap, 4, "ABCD"},
      {"shift first", array_remove_shift, 0, "BCD"},
      {"shift middle", array_remove_shift, 2, "ABD"},
      {"shift last", array_remove_shift, 3, "ABC"},
      {"shift past the end", array_remove_shift, 9, "ABCD"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    DynArray array = CharArray("ABCD");
    c.remove(&array, c.index);
    EXPECT_EQ(Chars(array), c.left);
    array_release(array);
  }

  // With a count of 0 even index 0 is past the end, so both calls must leave the count at 0 and
  // not wrap it around.
  DynArray empty = array_init(1);
  array_remove_swap(&empty, 0);
  array_remove_shift(&empty, 0);
  EXPECT_EQ(CountCapacity(empty.count, empty.capacity), CountCapacity(0, 1));
  array_release(empty);
}

// With equal elements the highest index wins: "A" stands at 0 and 2 in "ABA", and 2 is returned. A
// missing value gives -1, as does an empty array.
TEST(ArrayFind, ReturnsTheHighestEqualIndex) {
  DynArray array = CharArray("ABA");
  EXPECT_EQ(array_find(&array, "A"), 2);
  EXPECT_EQ(array_find(&array, "B"), 1);
  EXPECT_EQ(array_find(&array, "Z"), -1);
  array_release(array);

  DynArray empty = array_init(1);
  EXPECT_EQ(array_find(&empty, "A"), -1);
  array_release(empty);
}

// The element removed is the last equal one, and the gap is filled as in a swap removal. In "ABAC"
// the A at index 2 goes and C takes its place; the A at index 0 stays.
TEST(ArrayRemoveValue, RemovesTheLastEqualElement) {
  struct Case {
    const char *start;
    char value;
    const char *left;
  };
  const Case cases[] = {
      {"ABA", 'A', "AB"},
      {"ABAC", 'A', "ABC"},  // the last element fills the
                             // gap
      {"ABA", 'B', "AA"},
      {"ABA", 'Z', "ABA"},
      {"", 'A', ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.start) + " - " + c.value);
    DynArray array = CharArray(c.start);
    array_remove_value(&array, &c.value);
    EXPECT_EQ(Chars(array), c.left);
    array_release(array);
  }
}

TEST(ArrayInsertAt, PlacesTheElementAtTheIndex) {
  struct Case {
    uint32_t index;
    const char *result;
  };
  const Case cases[] = {
      {0, "XABC"},          {1, "AXBC"},
      {3, "ABCX"},          {4, "ABCX"},  // past the end: taken as the count
      {UINT32_MAX, "ABCX"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.index);
    DynArray array = CharArray("ABC");
    ASSERT_EQ(array.capacity, 3u);  // full, so the insert grows it first
    array_insert_at(&array, "X", c.index);
    EXPECT_EQ(Chars(array), c.result);
    // Four elements are needed, and 4 / 0.8 = 5.
    EXPECT_EQ(array.capacity, 5u);
    array_release(array);
  }
}

// Trimming ignores min_capacity: the empty array has a minimum of 1 but ends with no slots at all.
// Appending must still work from there, and 1 / 0.8 = 1.25 gives one slot.
TEST(ArrayTrim, FitsTheCountEvenBelowTheMinimum) {
  DynArray array = array_init(sizeof(uint32_t));
  AppendCounting(&array, 11);
  ASSERT_EQ(array.capacity, 13u);
  array_trim(&array);
  EXPECT_EQ(CountCapacity(array.count, array.capacity), CountCapacity(11, 11));
  EXPECT_EQ(Values(array),
            (std::vector<uint32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  array_release(array);

  DynArray empty = array_init(sizeof(uint32_t));
  array_trim(&empty);
  EXPECT_EQ(CountCapacity(empty.count, empty.capacity), CountCapacity(0, 0));
  const uint32_t value = 7;
  array_append(&empty, &value);
  EXPECT_EQ(CountCapacity(empty.count, empty.capacity), CountCapacity(1, 1));
  EXPECT_EQ(Values(empty), (std::vector<uint32_t>{7}));
  array_release(empty);
}

// Reserving no slots also sets the minimum to 0, so removing the only element takes the capacity
// back to 0, where an array from array_init() would keep one slot.
TEST(ArrayInitReserved, ZeroSlotsGrowAndShrinkBackToZero) {
  DynArray array = array_init_reserved(sizeof(uint32_t), 0, 1);
  EXPECT_EQ(CountCapacity(array.count, array.capacity), CountCapacity(0, 0));
  EXPECT_EQ(array.min_capacity, 0u);
  const uint32_t value = 5;
  array_append(&array, &value);
  EXPECT_EQ(CountCapacity(array.count, array.capacity), CountCapacity(1, 1));
  array_remove_swap(&array, 0);
  EXPECT_EQ(CountCapacity(array.count, array.capacity), CountCapacity(0, 0));
  array_release(array);
}

// Clearing resets the count and capacity but keeps the settings: element size, fill, minimum and
// attached alias. The alias must already hold the address of the new block when the call returns.
TEST(ArrayClear, ReturnsToTheMinimumCapacity) {
  DynArray array = array_init_reserved(sizeof(uint32_t), 4, 0);
  array.min_fill_percent = 30.0f;
  AppendCounting(&array, 20);
  void *alias = nullptr;
  array_attach_alias(&array, &alias);
  array_clear(&array);
  EXPECT_EQ(CountCapacity(array.count, array.capacity), CountCapacity(0, 4));
  EXPECT_EQ(array.min_capacity, 4u);
  EXPECT_EQ(array.elem_size, sizeof(uint32_t));
  EXPECT_EQ(array.min_fill_percent, 30.0f);
  EXPECT_EQ(array.data_alias, &alias);
  EXPECT_EQ(alias, array.data);
  AppendCounting(&array, 4);  // the four slots are usable
  EXPECT_EQ(array.capacity, 4u);
  array_release(array);
  // Release sets the attached variable to null, so no pointer to the freed block is left in it.
  EXPECT_EQ(alias, nullptr);
}

// An attached variable has to equal array.data after each operation that may move the block.
// Attaching fills it at once and returns the address of the variable attached before, or null if
// there was none.
TEST(ArrayAlias, FollowsEveryMoveOfTheBlock) {
  DynArray array = array_init(sizeof(uint32_t));
  void *alias = nullptr;
  EXPECT_EQ(array_attach_alias(&array, &alias), nullptr);
  EXPECT_EQ(alias, array.data);

  struct Step {
    const char *what;
    void (*run)(DynArray *);
  };
  const Step steps[] = {
      {"growth", [](DynArray *a) { AppendCounting(a, 10); }},
      {"extend", [](DynArray *a) { array_extend(a, 10); }},
      {"shrink",
       [](DynArray *a) {
         while (a->count > 2) {
           array_remove_shift(a, 0);
         }
       }},
      {"insert",
       [](DynArray *a) {
         // The shrink step ends with 2 elements in 3 slots, so the first insert only fills the
         // last slot. The second needs 4 and grows the array to 5. Each literal supplies the four
         // bytes of one element.
         array_insert_at(a, "wxyz", 0);
         array_insert_at(a, "wxyz", 1);
       }},
      {"trim", [](DynArray *a) { array_trim(a); }},
      {"clear", [](DynArray *a) { array_clear(a); }},
  };
  for (const Step &step : steps) {
    SCOPED_TRACE(step.what);
    const uint32_t capacity_before = array.capacity;
    step.run(&array);
    // Each step resizes the block at least once. Its address need not
    // change: a block freed by an earlier resize may come back.
    EXPECT_NE(array.capacity, capacity_before);
    EXPECT_EQ(alias, array.data);
  }

  // A variable that is no longer the alias is left alone, even by release.
  int marker = 0;
  void *other = nullptr;
  EXPECT_EQ(array_attach_alias(&array, &other), &alias);
  EXPECT_EQ(other, array.data);
  // The detached variable gets a value of its own, so that any later write through the old
  // attachment would show in the final checks.
  alias = &marker;
  // Passing null detaches without a replacement and still returns the previous variable's address.
  EXPECT_EQ(array_attach_alias(&array, nullptr), &other);
  other = &marker;
  AppendCounting(&array, 3);
  array_release(array);
  EXPECT_EQ(alias, &marker);
  EXPECT_EQ(other, &marker);

  // Here the DynArray itself is on the heap, as array_delete() is handed a pointer to it; the
  // arrays elsewhere are local variables and go to array_release(). Both set the alias to null.
  DynArray *owned = static_cast<DynArray *>(malloc(sizeof(DynArray)));
  ASSERT_NE(owned, nullptr);
  *owned = array_init(1);
  void *owned_alias = nullptr;
  array_attach_alias(owned, &owned_alias);
  EXPECT_EQ(owned_alias, owned->data);
  array_delete(owned);
  EXPECT_EQ(owned_alias, nullptr);
}

// The clone takes over the count, capacity and settings but not the alias, since one variable
// cannot follow two blocks. Writing to the copy must leave the source's values unchanged.
TEST(ArrayClone, CopiesElementsIntoItsOwnBlock) {
  DynArray source = array_init(sizeof(uint32_t));
  source.min_fill_percent = 50.0f;
  // At a fill of 50 the divisor is 0.75, so the capacity goes 1, 2, 4, 6 and the source ends full,
  // with 6 elements in 6 slots.
  AppendCounting(&source, 6);
  void *alias = nullptr;
  array_attach_alias(&source, &alias);

  DynArray copy = array_clone(source);
  EXPECT_NE(copy.data, source.data);
  EXPECT_EQ(copy.data_alias, nullptr);
  EXPECT_EQ(CountCapacity(copy.count, copy.capacity),
            CountCapacity(source.count, source.capacity));
  EXPECT_EQ(copy.min_capacity, source.min_capacity);
  EXPECT_EQ(copy.elem_size, source.elem_size);
  EXPECT_EQ(copy.min_fill_percent, 50.0f);
  EXPECT_EQ(Values(copy), Values(source));

  // The copy's full capacity is its own to use.
  static_cast<uint32_t *>(copy.data)[copy.capacity - 1] = 99;
  static_cast<uint32_t *>(copy.data)[0] = 42;
  EXPECT_EQ(Values(source), (std::vector<uint32_t>{0, 1, 2, 3, 4, 5}));
  array_release(copy);
  EXPECT_EQ(alias, source.data);  // the copy never touches the alias
  array_release(source);
}

// The input holds 3 twice, so the test also shows that equal elements are both kept.
TEST(ArraySort, OrdersWithTheComparator) {
  DynArray array = array_init(sizeof(uint32_t));
  for (uint32_t v : {5u, 3u, 9u, 3u, 0u, 7u}) {
    array_append(&array, &v);
  }
  array_sort(&array, CompareU32);
  EXPECT_EQ(Values(array), (std::vector<uint32_t>{0, 3, 3, 5, 7, 9}));
  array_release(array);

  // Empty and single-element arrays are left alone.
  DynArray empty = array_init_reserved(sizeof(uint32_t), 0, 0);
  array_sort(&empty, CompareU32);
  EXPECT_EQ(empty.count, 0u);
  array_release(empty);
  DynArray one = array_init(sizeof(uint32_t));
  const uint32_t value = 4;
  array_append(&one, &value);
  array_sort(&one, CompareU32);
  EXPECT_EQ(Values(one), (std::vector<uint32_t>{4}));
  array_release(one);
}

TEST(ArrayCapacityFor, MatchesTheIntegerFormForWholeFills) {
  // t / (0.005 f + 0.5) formed in extended precision equals
  // floor(200 t / (100 + f)) for every whole fill; check every fill over a
  // spread of targets, including ones near the top of the 32-bit range.
  std::vector<uint64_t> targets;
  for (uint64_t t = 0; t <= 2000; t++) {
    targets.push_back(t);
  }
  // The targets are 64-bit, so tripling cannot wrap before the bound ends the loop. Adding t + 1
  // as well gives neighbouring targets, where rounding down may differ.
  for (uint64_t t = 2001; t < (uint64_t{1} << 32); t = t * 3 + 7) {
    targets.push_back(t);
    targets.push_back(t + 1);
  }
  // These are the values around 2^24, above which a float no longer holds every whole number, and
  // the largest signed and unsigned 32-bit values.
  for (uint64_t t : {uint64_t{16777215}, uint64_t{16777216},
                     uint64_t{2147483647}, uint64_t{4294967295}}) {
    targets.push_back(t);
  }
  int mismatches = 0;
  // Starting at -99 keeps 100 + f at 1 or more, so the division below is defined. The mismatch
  // limit is tested between fills, so a fill already begun still runs through its targets.
  for (int f = -99; f <= 100 && mismatches < 5; f++) {
    for (uint64_t t : targets) {
      uint64_t expected = 200 * t / static_cast<uint64_t>(100 + f);
      // The result is capped at INT32_MAX: target 4294967295 at fill 60 would otherwise give
      // 5368709118.
      if (expected > INT32_MAX) {
        expected = INT32_MAX;
      }
      const uint32_t got = array_capacity_for(t, static_cast<float>(f));
      if (got != expected) {
        ADD_FAILURE() << "fill " << f << " target " << t << ": got " << got
                      << ", expected " << expected;
        mismatches++;
      }
    }
  }
}

// Too large a result is capped at INT32_MAX, while a fill that gives no usable divisor yields 0.
// At -100 the divisor is 0, below that it is negative, and NaN or an infinity is not finite. Fills
// with a fraction are covered here because the whole-number formula above cannot check them.
TEST(ArrayCapacityFor, SaturatesInsteadOfOverflowing) {
  struct Case {
    uint64_t target;
    float fill;
    uint32_t expected;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const Case cases[] = {
      {1000, 60.5f, 1246},      // 1000 / 0.8025, a fill with a fraction
      {1000, -99.25f, 266666},  // 1000 / 0.00375
      {uint64_t{1} << 40, 60.0f, INT32_MAX},
      {UINT64_MAX, 60.0f, INT32_MAX},
      {1000, -100.0f, 0},
      {1000, -1000.0f, 0},
      {1000, nan, 0},
      {1000, -inf, 0},
      {1000, inf, 0},
      {0, -100.0f, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.target) + " at " + std::to_string(c.fill));
    EXPECT_EQ(array_capacity_for(c.target, c.fill), c.expected);
  }
}
