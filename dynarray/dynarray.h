// SPDX-License-Identifier: MIT
// DynArray: a contiguous, growable array of fixed-size elements in one heap
// block. It copies element bytes in and out and never looks at their type;
// an element that holds a pointer is plain bytes to it, so whoever puts owned
// strings in an array frees them before releasing it.
//
// Resize rule: with the fill target f (`min_fill_percent`, 60 by default), a
// full array grows to C(t) = trunc(t / (0.005 f + 0.5)) slots for a target
// count t, which fills the block to (100 + f) / 2 percent (80 % by default);
// after a removal that leaves it filled to f percent or less, it shrinks to
// umax(min_capacity, C(count)). Every resize takes a new block, copies the
// elements in use and frees the old one, so pointers into the block, and
// other copies of the record, go stale whenever it moves.
//
// Limits the caller keeps (the operations do not test them):
// -100 < f <= 100; elem_size >= 1; count and capacity below 2^31 and
// capacity * elem_size below 2^32; below 2^24 elements for a fill of 100
// with array_extend() or removals; an element passed to array_append() or
// array_insert_at() does not lie inside the array's own block.
#ifndef SRCSEARCH_DYNARRAY_DYNARRAY_H_
#define SRCSEARCH_DYNARRAY_DYNARRAY_H_

#include <stdint.h>

// The minimum capacity and fill target that array_init() gives (constexpr
// in C++, static const in C).
#ifdef __cplusplus
constexpr uint32_t kArrayDefaultMinCapacity = 1;
constexpr float kArrayDefaultMinFillPercent = 60.0f;
#else
static const uint32_t kArrayDefaultMinCapacity = 1;
static const float kArrayDefaultMinFillPercent = 60.0f;
#endif

#ifdef __cplusplus
extern "C" {
#endif

// A growable array. Element i lies at data + i * elem_size; users may read
// and change elements in place, and change the rest only through the
// functions below.
typedef struct DynArray {
  void *data;              // the block: room for `capacity` elements
  void **data_alias;       // outside variable kept equal to `data`, or null
  uint32_t count;          // elements in use, indices 0 to count - 1
  uint32_t capacity;       // element slots in the block
  uint32_t min_capacity;   // floor of the shrink rule; array_clear() size
  uint32_t elem_size;      // bytes per element, fixed at set-up
  float min_fill_percent;  // fill target f in percent
} DynArray;

// Returns the larger of `a` and `b`. Inline, so that the library exports no
// name this plain.
static inline uint32_t umax(uint32_t a, uint32_t b) {
  return a > b ? a : b;
}

// Returns C(t), the capacity that holds `target` elements at the fill
// `fill_percent`: target / (0.005 * fill + 0.5), formed in extended precision
// where the compiler has a 64-bit significand, rounded to double and
// truncated; for a whole-number fill this is exactly
// floor(200 * target / (100 + fill)). Callers that the rule says round the
// target to single precision do so before the call. The result saturates at
// 2^31 - 1 (the largest signed 32-bit count), and a divisor that is not
// positive (a fill of -100 or below, or NaN) gives 0. Never undefined.
uint32_t array_capacity_for(uint64_t target, float fill_percent);

// ---- Constructors: a new record by value ----------------------------------

// Returns an empty array for elements of `elem_size` bytes: capacity and
// min_capacity 1, fill 60, no alias. Release it with array_release().
DynArray array_init(uint32_t elem_size);

// Returns an array with capacity and min_capacity `n`, count `n` when
// `set_count` is non-zero (the elements' bytes unspecified) and 0 otherwise,
// fill 60, no alias. With n = 0 the block has no slots.
DynArray array_init_reserved(uint32_t elem_size, uint32_t n, int set_count);

// Returns a copy of `source` with a new block of source.capacity slots that
// holds copies of its elements; every field but `data` is the source's, and
// the copy has no alias. O(count).
DynArray array_clone(DynArray source);

// ---- Operations on a live array -------------------------------------------

// Makes `alias` (the address of an outside pointer variable, or null) the
// array's alias and, when it is not null, stores `data` in it at once.
// Returns the previous alias address, whose variable is left as it was.
void **array_attach_alias(DynArray *array, void **alias);

// Copies `elem_size` bytes from `element` into a new last slot, growing the
// array to C(count + 1) first when it is full. Returns the new element's
// index (the count before the call). Amortised O(1).
uint32_t array_append(DynArray *array, const void *element);

// Adds `n` elements of unspecified content at the end, growing to C(count +
// n), the target first rounded to single precision, when they do not fit.
// Returns the address of the first new slot (valid until the block moves).
// With n = 0 nothing changes.
void *array_extend(DynArray *array, uint32_t n);

// Inserts a copy of `element` at `index`, moving the elements from `index`
// on one slot up; grows as array_append() does. An index above `count` is
// taken as `count`. O(count - index).
void array_insert_at(DynArray *array, const void *element, uint32_t index);

// Moves the elements into a block of exactly `count` slots (one byte when
// count is 0); capacity becomes count, even below min_capacity.
void array_trim(DynArray *array);

// Returns the highest index whose element equals `element` byte for byte,
// or -1 when there is none. O(count).
int32_t array_find(const DynArray *array, const void *element);

// Sorts the elements in place with qsort() and `compare`. The order of equal
// elements is not fixed.
void array_sort(DynArray *array, int (*compare)(const void *, const void *));

// Removes the element at `index` by moving the last element into its slot,
// then applies the shrink rule. O(1); the order of the remaining elements
// changes. Does nothing when `index >= count`.
void array_remove_swap(DynArray *array, uint32_t index);

// Removes the element at `index` by moving every later element one slot
// down, keeping their order, then applies the shrink rule. O(count - index).
// Does nothing when `index >= count`.
void array_remove_shift(DynArray *array, uint32_t index);

// Removes the last element equal to `element` with array_remove_swap().
// Does nothing when no element is equal.
void array_remove_value(DynArray *array, const void *element);

// Empties the array: a new block of min_capacity slots, count 0. Keeps the
// element size, minimum capacity, fill and alias.
void array_clear(DynArray *array);

// Frees the block and the record itself, which lies in a heap block of its
// own from malloc(); the alias variable, if any, is set to null.
void array_delete(DynArray *array);

// Frees the block of the array whose record is given; the alias variable, if
// any, is set to null. The caller's record is stale afterwards.
void array_release(DynArray array);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif  // SRCSEARCH_DYNARRAY_DYNARRAY_H_
