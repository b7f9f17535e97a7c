// SPDX-License-Identifier: MIT
// Feeds arbitrary bytes to both array readers, twice in a row on one stream,
// and checks that every result is a sound array: count <= capacity, the whole
// block of capacity * elem_size bytes usable, a fill in (-100, 100], no block
// much larger than the bytes read, and the first array's fields and elements
// exactly what the input says.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dynarray/array_file.h"
#include "fuzz/fuzz_util.h"

namespace {

uint32_t get_u32(const uint8_t *in) {
  return uint32_t{in[0]} | uint32_t{in[1]} << 8 | uint32_t{in[2]} << 16 |
         uint32_t{in[3]} << 24;
}

// A read-only stream over the input. fmemopen() is quicker where it exists,
// but refuses an empty buffer on some C libraries.
FILE *open_input(const uint8_t *data, size_t size) {
#if defined(__unix__) || defined(__APPLE__)
  if (size > 0) {
    return fmemopen(const_cast<uint8_t *>(data), size, "rb");
  }
#endif
  FILE *stream = tmpfile();
  if (stream != nullptr) {
    fwrite(data, 1, size, stream);
    rewind(stream);
  }
  return stream;
}

// The largest block a reader may take for `used` element bytes.
uint64_t read_bound(uint64_t used) {
  return used + kArrayReadSpareBytes > 2 * used ? used + kArrayReadSpareBytes
                                                : 2 * used;
}

// Checks what holds for any array a reader returns, and writes the whole
// block so that a short one shows up under AddressSanitizer.
void check_sound(const DynArray &array) {
  Check(array.data != nullptr, "no block");
  Check(array.data_alias == nullptr, "an alias on a fresh array");
  Check(array.elem_size >= 1, "element size 0");
  Check(array.count <= array.capacity, "count above capacity");
  Check(array.min_fill_percent > -100.0f && array.min_fill_percent <= 100.0f,
        "fill outside (-100, 100]");
  const uint64_t used = uint64_t{array.count} * array.elem_size;
  const uint64_t block = uint64_t{array.capacity} * array.elem_size;
  Check(block <= read_bound(used), "block larger than the read bound");
  volatile unsigned char sum = 0;
  const unsigned char *bytes = static_cast<const unsigned char *>(array.data);
  for (uint64_t i = 0; i < used; i++) {
    sum = sum + bytes[i];
  }
  memset(array.data, 0xA5, static_cast<size_t>(block));
}

// Checks the first array of a stream against the input it came from.
void check_first(const DynArray &array, const uint8_t *data, size_t size,
                 bool full) {
  const size_t header = full ? 16 : 5;
  if (size < header) {
    const uint32_t stored_size = full && size >= 8 ? get_u32(data + 4) : 0;
    Check(array.count == 0, "elements from a short header");
    Check(array.elem_size == (stored_size != 0 ? stored_size : 1),
          "element size of a short header");
    Check(array.min_capacity == 1 && array.min_fill_percent == 60.0f,
          "defaults of a short header");
    return;
  }
  const uint32_t claimed = get_u32(data);
  const uint32_t stored_size = full ? get_u32(data + 4) : data[4];
  uint32_t min_capacity = 1;
  float fill = 60.0f;
  if (full) {
    min_capacity = get_u32(data + 8);
    float stored_fill;
    memcpy(&stored_fill, data + 12, 4);
    if (stored_fill > -100.0f && stored_fill <= 100.0f) {
      fill = stored_fill;
    }
  }
  Check(array.min_capacity == min_capacity, "minimum capacity not as stored");
  Check(memcmp(&array.min_fill_percent, &fill, 4) == 0, "fill not as stored");
  if (stored_size == 0) {
    Check(array.count == 0 && array.elem_size == 1, "element size 0");
    return;
  }
  Check(array.elem_size == stored_size, "element size not as stored");
  const uint64_t present = (size - header) / stored_size;
  const uint64_t count = present < claimed ? present : claimed;
  Check(array.count == count, "not every whole element that follows");
  Check(memcmp(array.data, data + header,
               static_cast<size_t>(count * stored_size)) == 0,
        "elements differ from the input");
  // Unless the allocation bound cut it, the capacity is the rule's.
  const uint32_t rule =
      umax(umax(min_capacity, array_capacity_for(count, fill)), array.count);
  if (uint64_t{rule} * stored_size <= read_bound(count * stored_size)) {
    Check(array.capacity == rule, "capacity differs from the rule");
  } else {
    Check(array.capacity < rule && array.capacity >= array.count,
          "bounded capacity out of range");
  }
}

void run_form(const uint8_t *data, size_t size, bool full) {
  FILE *stream = open_input(data, size);
  Check(stream != nullptr, "no stream for the input");
  DynArray (*read)(FILE *) = full ? array_read : array_read_compact;
  DynArray first = read(stream);
  DynArray second = read(stream);  // from wherever the first one stopped
  fclose(stream);
  check_first(first, data, size, full);
  check_sound(first);
  check_sound(second);
  array_release(first);
  array_release(second);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  run_form(data, size, true);
  run_form(data, size, false);
  return 0;
}
