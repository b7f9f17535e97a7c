// SPDX-License-Identifier: MIT
#include "dynarray/array_file.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/alloc.h"

namespace {

constexpr size_t kFullHeaderBytes = 16;
constexpr size_t kCompactHeaderBytes = 5;

// Element bytes are read at most this many at a time, into a block that
// grows with what actually arrives, so a header that claims billions of
// elements costs no more memory than the bytes that follow it.
constexpr size_t kReadChunkBytes = 64 * 1024;

// What a header says, before the elements are read.
struct ArrayHeader {
  uint32_t count;         // elements the header claims
  uint32_t elem_size;     // bytes per element
  uint32_t min_capacity;  // floor of the shrink rule
  float fill_percent;     // fill target, already checked
};

}  // namespace

static void put_u32(unsigned char *out, uint32_t value) {
  out[0] = static_cast<unsigned char>(value);
  out[1] = static_cast<unsigned char>(value >> 8);
  out[2] = static_cast<unsigned char>(value >> 16);
  out[3] = static_cast<unsigned char>(value >> 24);
}

static uint32_t get_u32(const unsigned char *in) {
  return uint32_t{in[0]} | uint32_t{in[1]} << 8 | uint32_t{in[2]} << 16 |
         uint32_t{in[3]} << 24;
}

static size_t to_size(uint64_t bytes) {
  if (bytes > SIZE_MAX) {
    platform_alloc_fail(SIZE_MAX);
  }
  return static_cast<size_t>(bytes);
}

// A fill outside (-100, 100], NaN included, would make the capacity formula
// give fewer slots than the count, or none at all.
static float checked_fill(float stored) {
  return stored > -100.0f && stored <= 100.0f ? stored
                                              : kArrayDefaultMinFillPercent;
}

// The capacity of an array read back with `count` elements: what the rule
// gives, but never fewer slots than `count`, and never a block beyond the
// larger of twice the element bytes and those bytes plus
// kArrayReadSpareBytes.
static uint32_t read_capacity(uint32_t count, const ArrayHeader &header) {
  uint32_t capacity =
      umax(header.min_capacity, array_capacity_for(count, header.fill_percent));
  capacity = umax(capacity, count);
  const uint64_t element_bytes = uint64_t{count} * header.elem_size;
  uint64_t limit = element_bytes + kArrayReadSpareBytes;
  if (limit < 2 * element_bytes) {
    limit = 2 * element_bytes;
  }
  if (uint64_t{capacity} * header.elem_size > limit) {
    // Below `capacity`, so it fits in 32 bits.
    capacity = umax(count, static_cast<uint32_t>(limit / header.elem_size));
  }
  return capacity;
}

// Reads the elements that `header` announces from `stream` (which may be
// null when the header claims none) and returns the array of those that
// arrived whole. `header.elem_size` is not 0.
static DynArray read_elements(FILE *stream, const ArrayHeader &header) {
  const uint64_t wanted = uint64_t{header.count} * header.elem_size;
  unsigned char *block = nullptr;
  uint64_t block_size = 0;
  uint64_t got = 0;
  while (got < wanted) {
    const uint64_t left = wanted - got;
    const size_t step =
        left < kReadChunkBytes ? static_cast<size_t>(left) : kReadChunkBytes;
    if (got + step > block_size) {
      // Doubling keeps the copies linear; the cap keeps the block within the
      // bytes announced.
      block_size = block_size * 2 > got + step ? block_size * 2 : got + step;
      if (block_size > wanted) {
        block_size = wanted;
      }
      block = static_cast<unsigned char *>(
          platform_xrealloc(block, to_size(block_size)));
    }
    const size_t arrived = fread(block + got, 1, step, stream);
    got += arrived;
    if (arrived < step) {
      break;
    }
  }

  DynArray array;
  array.count = static_cast<uint32_t>(got / header.elem_size);
  array.capacity = read_capacity(array.count, header);
  array.min_capacity = header.min_capacity;
  array.elem_size = header.elem_size;
  array.min_fill_percent = header.fill_percent;
  array.data_alias = nullptr;
  // A partial element at the end is dropped with the rest of the block.
  array.data = platform_xrealloc(
      block, to_size(uint64_t{array.capacity} * header.elem_size));
  return array;
}

// Returns the array for a header that was read whole. An element size of 0
// announces no bytes and cannot be sized, so it gives an empty array of
// 1-byte elements.
static DynArray read_body(FILE *stream, ArrayHeader header) {
  if (header.elem_size == 0) {
    header.elem_size = 1;
    header.count = 0;
  }
  return read_elements(stream, header);
}

// The result for a header that ended early: an empty array with the
// defaults, for elements of `elem_size` bytes (1 when that is 0).
static DynArray empty_array(uint32_t elem_size) {
  ArrayHeader header;
  header.count = 0;
  header.elem_size = elem_size;
  header.min_capacity = kArrayDefaultMinCapacity;
  header.fill_percent = kArrayDefaultMinFillPercent;
  return read_body(nullptr, header);
}

static void write_elements(const DynArray *array, FILE *stream) {
  if (array->count > 0 && array->elem_size > 0) {
    fwrite(array->data, array->elem_size, array->count, stream);
  }
}

void array_write(const DynArray *array, FILE *stream) {
  unsigned char header[kFullHeaderBytes];
  uint32_t fill_bits;
  static_assert(sizeof fill_bits == sizeof array->min_fill_percent,
                "the fill is stored as its 32 bits");
  memcpy(&fill_bits, &array->min_fill_percent, sizeof fill_bits);
  put_u32(header, array->count);
  put_u32(header + 4, array->elem_size);
  put_u32(header + 8, array->min_capacity);
  put_u32(header + 12, fill_bits);
  fwrite(header, 1, sizeof header, stream);
  write_elements(array, stream);
}

void array_write_compact(const DynArray *array, FILE *stream) {
  unsigned char header[kCompactHeaderBytes];
  put_u32(header, array->count);
  header[4] = static_cast<unsigned char>(array->elem_size & 0xFF);
  fwrite(header, 1, sizeof header, stream);
  write_elements(array, stream);
}

void array_save_compact(const DynArray *array, const char *path) {
  FILE *file = fopen(path, "wb");
  if (file == nullptr) {
    return;
  }
  array_write_compact(array, file);
  fclose(file);
}

DynArray array_read(FILE *stream) {
  unsigned char bytes[kFullHeaderBytes];
  const size_t got = fread(bytes, 1, sizeof bytes, stream);
  if (got < sizeof bytes) {
    return empty_array(got >= 8 ? get_u32(bytes + 4) : 1);
  }
  ArrayHeader header;
  header.count = get_u32(bytes);
  header.elem_size = get_u32(bytes + 4);
  header.min_capacity = get_u32(bytes + 8);
  const uint32_t fill_bits = get_u32(bytes + 12);
  float stored_fill;
  memcpy(&stored_fill, &fill_bits, sizeof stored_fill);
  header.fill_percent = checked_fill(stored_fill);
  return read_body(stream, header);
}

DynArray array_read_compact(FILE *stream) {
  unsigned char bytes[kCompactHeaderBytes];
  if (fread(bytes, 1, sizeof bytes, stream) < sizeof bytes) {
    return empty_array(1);
  }
  ArrayHeader header;
  header.count = get_u32(bytes);
  header.elem_size = bytes[4];
  header.min_capacity = kArrayDefaultMinCapacity;
  header.fill_percent = kArrayDefaultMinFillPercent;
  return read_body(stream, header);
}

DynArray array_load_compact(const char *path) {
  FILE *file = fopen(path, "rb");
  if (file == nullptr) {
    return empty_array(1);
  }
  DynArray array = array_read_compact(file);
  fclose(file);
  return array;
}
