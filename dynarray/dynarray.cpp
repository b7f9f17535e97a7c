// SPDX-License-Identifier: MIT
#include "dynarray/dynarray.h"

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "platform/alloc.h"

// The capacity formula and the shrink test are defined by extended-precision
// arithmetic (a 64-bit significand). Where long double is exactly that, they
// are computed as defined. Elsewhere (long double of 53 or 113 bits) whole
// fills, the only ones in common use, take an integer form that gives the
// same results, and other fills fall back to double precision.
// SRCSEARCH_PORTABLE_CAPACITY forces the fallback, so that it can be tested
// on a host that has the extended type.
#if LDBL_MANT_DIG == 64 && !defined(SRCSEARCH_PORTABLE_CAPACITY)
#define SRCSEARCH_EXTENDED_CAPACITY 1
#else
#define SRCSEARCH_EXTENDED_CAPACITY 0
#endif

// Truncates a non-negative quotient toward zero into the signed 32-bit range.
// Converting a float that does not fit is undefined, so the range is tested
// first; NaN fails every comparison and ends up as 0.
static uint32_t saturate_capacity(double quotient) {
  if (!(quotient > 0.0)) {
    return 0;
  }
  if (quotient >= 2147483648.0) {
    return INT32_MAX;
  }
  return static_cast<uint32_t>(quotient);
}

#if !SRCSEARCH_EXTENDED_CAPACITY
// A fill in (-100, 100] with no fractional part, for which the formulas have
// an exact integer form.
static bool is_whole_fill(float fill_percent) {
  return fill_percent > -100.0f && fill_percent <= 100.0f &&
         std::floor(fill_percent) == fill_percent;
}
#endif

uint32_t array_capacity_for(uint64_t target, float fill_percent) {
#if SRCSEARCH_EXTENDED_CAPACITY
  // The volatile product keeps a compiler from fusing the multiply and the
  // add into one rounding (x87 has no fused multiply-add, but the rule must
  // not depend on that).
  volatile long double product =
      static_cast<long double>(0.005) * static_cast<long double>(fill_percent);
  const long double divisor = product + static_cast<long double>(0.5);
  if (!(divisor > 0.0L)) {
    return 0;
  }
  return saturate_capacity(
      static_cast<double>(static_cast<long double>(target) / divisor));
#else
  if (is_whole_fill(fill_percent)) {
    const uint64_t denominator = static_cast<uint64_t>(100 + fill_percent);
    if (target > UINT64_MAX / 200) {
      return INT32_MAX;
    }
    const uint64_t quotient = 200 * target / denominator;
    return quotient > INT32_MAX ? INT32_MAX : static_cast<uint32_t>(quotient);
  }
  volatile double product = 0.005 * static_cast<double>(fill_percent);
  const double divisor = product + 0.5;
  if (!(divisor > 0.0)) {
    return 0;
  }
  return saturate_capacity(static_cast<double>(target) / divisor);
#endif
}

// The first half of the shrink rule: count / capacity < 0.01 * fill, with
// both counts rounded to single precision. `capacity` is not 0.
static bool below_fill(uint32_t count, uint32_t capacity, float fill_percent) {
  const float count_f = static_cast<float>(count);
  const float capacity_f = static_cast<float>(capacity);
#if !SRCSEARCH_EXTENDED_CAPACITY
  // For a whole fill the extended-precision test is exactly
  // 100 * n <= f * c on the rounded counts (0.01 as a double lies a little
  // above one hundredth, so a fill met exactly counts as below it).
  if (is_whole_fill(fill_percent)) {
    if (fill_percent <= 0.0f) {
      return false;
    }
    const uint64_t n = static_cast<uint64_t>(count_f);
    const uint64_t c = static_cast<uint64_t>(capacity_f);
    return 100 * n <= static_cast<uint64_t>(fill_percent) * c;
  }
#endif
  const long double ratio =
      static_cast<long double>(count_f) / static_cast<long double>(capacity_f);
  return ratio < static_cast<long double>(0.01) *
                     static_cast<long double>(fill_percent);
}

static char *slot(const DynArray *array, uint32_t index) {
  return static_cast<char *>(array->data) +
         platform_size_mul(index, array->elem_size);
}

// Moves the elements in use into a new block of `capacity` slots. The old
// block is freed only after the copy, and never grown in place, so the
// behaviour is the same whatever the allocator does.
static void move_block(DynArray *array, uint32_t capacity) {
  void *block = platform_xmalloc(platform_size_mul(capacity, array->elem_size));
  memcpy(block, array->data, platform_size_mul(array->count, array->elem_size));
  free(array->data);
  array->data = block;
  array->capacity = capacity;
  if (array->data_alias != nullptr) {
    *array->data_alias = block;
  }
}

// Makes room for one more element, growing to C(count + 1) when full.
static void grow_for_one(DynArray *array) {
  if (array->count >= array->capacity) {
    move_block(array, array_capacity_for(uint64_t{array->count} + 1,
                                         array->min_fill_percent));
  }
}

static void apply_shrink_rule(DynArray *array) {
  // Testing the floor first also keeps a capacity of 0 out of the division.
  if (array->capacity > array->min_capacity &&
      below_fill(array->count, array->capacity, array->min_fill_percent)) {
    const float target = static_cast<float>(array->count);
    move_block(array, umax(array->min_capacity,
                           array_capacity_for(static_cast<uint64_t>(target),
                                              array->min_fill_percent)));
  }
}

DynArray array_init(uint32_t elem_size) {
  DynArray array;
  array.data =
      platform_xmalloc(platform_size_mul(kArrayDefaultMinCapacity, elem_size));
  array.data_alias = nullptr;
  array.count = 0;
  array.capacity = kArrayDefaultMinCapacity;
  array.min_capacity = kArrayDefaultMinCapacity;
  array.elem_size = elem_size;
  array.min_fill_percent = kArrayDefaultMinFillPercent;
  return array;
}

DynArray array_init_reserved(uint32_t elem_size, uint32_t n, int set_count) {
  DynArray array;
  array.data = platform_xmalloc(platform_size_mul(n, elem_size));
  array.data_alias = nullptr;
  array.count = set_count != 0 ? n : 0;
  array.capacity = n;
  array.min_capacity = n;
  array.elem_size = elem_size;
  array.min_fill_percent = kArrayDefaultMinFillPercent;
  return array;
}

DynArray array_clone(DynArray source) {
  DynArray copy = source;
  copy.data =
      platform_xmalloc(platform_size_mul(source.capacity, source.elem_size));
  memcpy(copy.data, source.data,
         platform_size_mul(source.count, source.elem_size));
  copy.data_alias = nullptr;
  return copy;
}

void **array_attach_alias(DynArray *array, void **alias) {
  void **previous = array->data_alias;
  array->data_alias = alias;
  if (alias != nullptr) {
    *alias = array->data;
  }
  return previous;
}

uint32_t array_append(DynArray *array, const void *element) {
  grow_for_one(array);
  const uint32_t index = array->count;
  memcpy(slot(array, index), element, array->elem_size);
  array->count = index + 1;
  return index;
}

void *array_extend(DynArray *array, uint32_t n) {
  const uint64_t wanted = uint64_t{array->count} + n;
  if (wanted > array->capacity) {
    // The target is rounded to single precision before the formula sees it.
    const float target = static_cast<float>(wanted);
    move_block(array, array_capacity_for(static_cast<uint64_t>(target),
                                         array->min_fill_percent));
  }
  char *first = slot(array, array->count);
  array->count += n;
  return first;
}

void array_insert_at(DynArray *array, const void *element, uint32_t index) {
  if (index > array->count) {
    index = array->count;
  }
  grow_for_one(array);
  memmove(slot(array, index + 1), slot(array, index),
          platform_size_mul(array->count - index, array->elem_size));
  memcpy(slot(array, index), element, array->elem_size);
  array->count += 1;
}

void array_trim(DynArray *array) {
  move_block(array, array->count);
}

int32_t array_find(const DynArray *array, const void *element) {
  for (uint32_t i = array->count; i > 0; i--) {
    if (memcmp(slot(array, i - 1), element, array->elem_size) == 0) {
      return static_cast<int32_t>(i - 1);
    }
  }
  return -1;
}

void array_sort(DynArray *array, int (*compare)(const void *, const void *)) {
  if (array->count > 1) {
    qsort(array->data, array->count, array->elem_size, compare);
  }
}

void array_remove_swap(DynArray *array, uint32_t index) {
  if (index >= array->count) {
    return;
  }
  const uint32_t last = array->count - 1;
  if (index != last) {
    memcpy(slot(array, index), slot(array, last), array->elem_size);
  }
  array->count = last;
  apply_shrink_rule(array);
}

void array_remove_shift(DynArray *array, uint32_t index) {
  if (index >= array->count) {
    return;
  }
  array->count -= 1;
  memmove(slot(array, index), slot(array, index + 1),
          platform_size_mul(array->count - index, array->elem_size));
  apply_shrink_rule(array);
}

void array_remove_value(DynArray *array, const void *element) {
  const int32_t index = array_find(array, element);
  if (index >= 0) {
    array_remove_swap(array, static_cast<uint32_t>(index));
  }
}

void array_clear(DynArray *array) {
  array->count = 0;
  move_block(array, array->min_capacity);
}

void array_delete(DynArray *array) {
  if (array->data_alias != nullptr) {
    *array->data_alias = nullptr;
  }
  free(array->data);
  free(array);
}

void array_release(DynArray array) {
  if (array.data_alias != nullptr) {
    *array.data_alias = nullptr;
  }
  free(array.data);
}
