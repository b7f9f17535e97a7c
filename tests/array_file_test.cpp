// SPDX-License-Identifier: MIT
#include "dynarray/array_file.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "tests/test_util.h"

namespace {

// The bytes that `write` puts into a fresh stream for `array`.
std::string Written(void (*write)(const DynArray *, FILE *),
                    const DynArray &array) {
  FILE *stream = tmpfile();
  EXPECT_NE(stream, nullptr);
  // EXPECT_NE records the failure but does not return, so the null stream needs its own way out.
  // ASSERT_NE cannot be used here because it only works in functions returning void.
  if (stream == nullptr) {
    return "";
  }
  write(&array, stream);
  // A stream open for update needs a repositioning call between writing and reading; this one also
  // takes the reader back to the first byte.
  rewind(stream);
  std::string bytes;
  // An int, not a char, keeps the byte 0xFF apart from EOF, so binary content cannot end the loop
  // early.
  int c;
  while ((c = fgetc(stream)) != EOF) {
    bytes.push_back(static_cast<char>(c));
  }
  fclose(stream);
  return bytes;
}

// A stream that holds `bytes`, positioned at the start. The caller closes it.
FILE *StreamOf(const std::string &bytes) {
  FILE *stream = tmpfile();
  EXPECT_NE(stream, nullptr);
  if (stream != nullptr) {
    // tmpfile() opens in binary update mode, so the bytes go in untranslated, and the file
    // vanishes when the stream is closed.
    fwrite(bytes.data(), 1, bytes.size(), stream);
    rewind(stream);
  }
  return stream;
}

// Runs one of the readers over a stream made of `bytes`. The stream is closed before the array is
// returned, so the array must own its elements, and the caller has to release it.
DynArray ReadFrom(DynArray (*read)(FILE *), const std::string &bytes) {
  FILE *stream = StreamOf(bytes);
  DynArray array = read(stream);
  fclose(stream);
  return array;
}

// Lays `v` out low byte first by shifting, whatever the host's byte order: 0x01020304 becomes 04
// 03 02 01.
std::string U32(uint32_t v) {
  const char bytes[4] = {static_cast<char>(v), static_cast<char>(v >> 8),
                         static_cast<char>(v >> 16),
                         static_cast<char>(v >> 24)};
  // The explicit length matters, since small numbers contain zero bytes that would otherwise end
  // the string.
  return std::string(bytes, 4);
}

// Copies the bit pattern rather than converting the value, so NaN and infinity can be put into a
// header too. 60.0f is 0x42700000 and comes out as 00 00 70 42.
std::string F32(float f) {
  uint32_t bits;
  memcpy(&bits, &f, 4);
  return U32(bits);
}

// Builds the 16-byte header of the full form: four fields of 4 bytes, in parameter order. Capacity
// is not among them, so a reader has to work it out.
std::string FullHeader(uint32_t count, uint32_t elem_size,
                       uint32_t min_capacity, float fill) {
  return U32(count) + U32(elem_size) + U32(min_capacity) + F32(fill);
}

// Builds the 5-byte header of the compact form. It has no room for a minimum capacity or a fill,
// so the tests expect 1 and 60 after reading it.
std::string CompactHeader(uint32_t count, uint8_t elem_size) {
  return U32(count) + std::string(1, static_cast<char>(elem_size));
}

// An array_init() array of 4-byte elements holding 1, 2, ..., n.
DynArray Numbers(uint32_t n) {
  DynArray array = array_init(4);
  for (uint32_t i = 1; i <= n; i++) {
    // The array takes 4 bytes from the address it is given, which is why the counter has to be a
    // uint32_t.
    array_append(&array, &i);
  }
  return array;
}

// Writes two digits per byte, high half first, so that element bytes which are zero or unprintable
// still show up in a failed comparison.
std::string Hex(const void *data, size_t size) {
  static const char kDigits[] = "0123456789abcdef";
  const unsigned char *bytes = static_cast<const unsigned char *>(data);
  std::string out;
  for (size_t i = 0; i < size; i++) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 15];
  }
  return out;
}

// Everything a reader decides, in one comparable line. Reading all
// count * elem_size bytes also proves, under the sanitizers, that they are
// there; the rest of the block is written to prove its size.
std::string Describe(const DynArray &array) {
  char head[160];
  snprintf(head, sizeof head, "count %u cap %u min %u size %u fill %g alias %d",
           array.count, array.capacity, array.min_capacity, array.elem_size,
           static_cast<double>(array.min_fill_percent),
           array.data_alias != nullptr);
  // Widening to size_t before multiplying keeps the product from wrapping at 32 bits when a count
  // or element size is large.
  const size_t used = size_t{array.count} * array.elem_size;
  const size_t total = size_t{array.capacity} * array.elem_size;
  std::string out = std::string(head) + " [" + Hex(array.data, used) + "]";
  // This overwrites the spare part of the block even though the array is passed by const
  // reference. It starts after the bytes in use, so the elements stay intact.
  memset(static_cast<char *>(array.data) + used, 0x5A, total - used);
  return out;
}

// The description of a sound array with the given fields.
std::string Expect(uint32_t count, uint32_t capacity, uint32_t min_capacity,
                   uint32_t elem_size, float fill, const std::string &bytes) {
  char head[160];
  // The wording has to match the format in Describe() character for character, because the tests
  // compare the two strings. The alias is fixed at 0, so an array that comes back with a
  // data_alias set fails.
  snprintf(head, sizeof head, "count %u cap %u min %u size %u fill %g alias 0",
           count, capacity, min_capacity, elem_size, static_cast<double>(fill));
  return std::string(head) + " [" + Hex(bytes.data(), bytes.size()) + "]";
}

const std::string kOneTwoThree = U32(1) + U32(2) + U32(3);

}  // namespace

TEST(ArrayWrite, FullFormBytes) {
  DynArray numbers = Numbers(3);
  const std::string bytes = Written(array_write, numbers);
  EXPECT_EQ(Hex(bytes.data(), bytes.size()),
            "03000000"
            "04000000"
            "01000000"
            "00007042"
            "01000000"
            "02000000"
            "03000000");
  array_release(numbers);

  // Checks that the minimum and the fill are taken from the array and not written as constants: 5
  // and -12.5 differ from the 1 and 60 that array_init() gives.
  DynArray reserved = array_init_reserved(2, 5, 0);
  reserved.min_fill_percent = -12.5f;
  EXPECT_EQ(Written(array_write, reserved), FullHeader(0, 2, 5, -12.5f));
  array_release(reserved);
}

TEST(ArrayWrite, CompactFormBytes) {
  DynArray numbers = Numbers(3);
  const std::string bytes = Written(array_write_compact, numbers);
  EXPECT_EQ(Hex(bytes.data(), bytes.size()),
            "03000000"
            "04"
            "01000000"
            "02000000"
            "03000000");
  array_release(numbers);

  // Only the low byte of a larger element size fits.
  DynArray wide = array_init(260);
  // 260 is 256 + 4, so the size byte in the file is 4.
  EXPECT_EQ(Written(array_write_compact, wide), CompactHeader(0, 4));
  array_release(wide);
}

TEST(ArrayRead, ExactFormsOfOneTwoThree) {
  const std::string full = FullHeader(3, 4, 1, 60.0f) + kOneTwoThree;
  const std::string compact = CompactHeader(3, 4) + kOneTwoThree;
  // One expectation serves both forms because the full header carries the same minimum and fill
  // that the compact reader assumes. The capacity is 3 because 3 * 1.25 = 3.75 is rounded down.
  const std::string expected = Expect(3, 3, 1, 4, 60.0f, kOneTwoThree);
  DynArray from_full = ReadFrom(array_read, full);
  EXPECT_EQ(Describe(from_full), expected);
  array_release(from_full);
  DynArray from_compact = ReadFrom(array_read_compact, compact);
  EXPECT_EQ(Describe(from_compact), expected);
  array_release(from_compact);
}

TEST(ArrayRead, FullFormKeepsMinimumAndFill) {
  struct Case {
    const char *what;
    uint32_t count, min_capacity;
    float fill;
    uint32_t capacity;
  };
  // The capacities fit count * 200 / (100 + fill), rounded down, and raised to the minimum if that
  // is larger. With 4 elements, fill 0 gives 800 / 100 = 8, fill -50 gives 800 / 50 = 16 and fill
  // 33.3 gives 800 / 133.3, cut to 6. The row with minimum 9 gets 9 because the formula yields
  // only 5.
  const Case cases[] = {
      {"empty, minimum 1", 0, 1, 60.0f, 1},
      {"empty, minimum 5", 0, 5, 60.0f, 5},
      {"minimum above C(count)", 4, 9, 60.0f, 9},
      {"fill 100", 4, 1, 100.0f, 4},
      {"fill 0", 4, 1, 0.0f, 8},
      {"fill -50", 4, 1, -50.0f, 16},
      {"fill with a fraction", 4, 0, 33.3f, 6},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::string elements;
    for (uint32_t i = 0; i < c.count; i++) {
      elements += U32(i * 7);
    }
    DynArray array = ReadFrom(
        array_read, FullHeader(c.count, 4, c.min_capacity, c.fill) + elements);
    EXPECT_EQ(Describe(array),
              Expect(c.count, c.capacity, c.min_capacity, 4, c.fill, elements));
    array_release(array);
  }
}

// The same cases against both forms.
struct FileForm {
  // Becomes the suffix of the generated test names, so it may hold only characters that GoogleTest
  // accepts there.
  const char *name;
  void (*write)(const DynArray *, FILE *);
  DynArray (*read)(FILE *);
  // Tells the tests where the elements begin; the truncation test also recognizes the full form by
  // the value 16.
  size_t header_bytes;
};

class ArrayFileFormTest : public ::testing::TestWithParam<FileForm> {};

TEST_P(ArrayFileFormTest, EmptyArrayRoundTrip) {
  const FileForm &form = GetParam();
  DynArray empty = array_init(4);
  const std::string bytes = Written(form.write, empty);
  EXPECT_EQ(bytes.size(), form.header_bytes);
  DynArray back = ReadFrom(form.read, bytes);
  // No elements would mean capacity 0, so the 1 here comes from the minimum capacity.
  EXPECT_EQ(Describe(back), Expect(0, 1, 1, 4, 60.0f, ""));
  array_release(back);
  array_release(empty);
}

// Neither header stores a capacity, so the one read back follows from the count and the fill of 60
// alone: 4 * 1.25 = 5, 1000 * 1.25 = 1250.
TEST_P(ArrayFileFormTest, CapacityIsRecomputedFromTheCount) {
  const FileForm &form = GetParam();
  struct Case {
    uint32_t count, capacity;
  };
  // 100000 elements take several read steps.
  const Case cases[] = {{4, 5}, {1000, 1250}, {100000, 125000}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.count);
    DynArray numbers = Numbers(c.count);
    array_trim(&numbers);
    const std::string bytes = Written(form.write, numbers);
    // An ASSERT, because substr() below would throw if the file were shorter than its header.
    ASSERT_EQ(bytes.size(), form.header_bytes + 4 * size_t{c.count});
    DynArray back = ReadFrom(form.read, bytes);
    EXPECT_EQ(Describe(back), Expect(c.count, c.capacity, 1, 4, 60.0f,
                                     bytes.substr(form.header_bytes)));
    array_release(back);
    array_release(numbers);
  }
}

// Two arrays with different element sizes lie back to back. The second can only be read correctly
// if the first read stops exactly after its own last element and takes nothing extra from the
// stream.
TEST_P(ArrayFileFormTest, TwoArraysInOneStream) {
  const FileForm &form = GetParam();
  DynArray first = Numbers(3);
  DynArray second = array_init(2);
  // With an element size of 2, the two letters are stored and the literal's NUL is left out, hence
  // "xyzw" below.
  array_append(&second, "xy");
  array_append(&second, "zw");
  FILE *stream = tmpfile();
  ASSERT_NE(stream, nullptr);
  form.write(&first, stream);
  form.write(&second, stream);
  rewind(stream);
  DynArray first_back = form.read(stream);
  DynArray second_back = form.read(stream);
  DynArray third_back = form.read(stream);  // the stream has ended
  fclose(stream);
  EXPECT_EQ(Describe(first_back), Expect(3, 3, 1, 4, 60.0f, kOneTwoThree));
  EXPECT_EQ(Describe(second_back), Expect(2, 2, 1, 2, 60.0f, "xyzw"));
  // Reading at the end of the stream yields a usable empty array with element size 1, which still
  // has to be released.
  EXPECT_EQ(Describe(third_back), Expect(0, 1, 1, 1, 60.0f, ""));
  array_release(first_back);
  array_release(second_back);
  array_release(third_back);
  array_release(first);
  array_release(second);
}

// Cuts the file at each length short of the whole. A cut inside the header must give an empty
// array, and a cut inside an element must drop that element: 25 bytes of the full form leave (25 -
// 16) / 4 = 2 elements and one ignored byte.
TEST_P(ArrayFileFormTest, EveryTruncationGivesTheWholeElementsThere) {
  const FileForm &form = GetParam();
  DynArray numbers = Numbers(3);
  const std::string bytes = Written(form.write, numbers);
  array_release(numbers);
  const bool full = form.header_bytes == 16;
  for (size_t length = 0; length < bytes.size(); length++) {
    SCOPED_TRACE(length);
    DynArray back = ReadFrom(form.read, bytes.substr(0, length));
    std::string expected;
    if (length < form.header_bytes) {
      // The element size survives when its field arrived whole.
      expected = Expect(0, 1, 1, full && length >= 8 ? 4 : 1, 60.0f, "");
    } else {
      const uint32_t whole =
          static_cast<uint32_t>((length - form.header_bytes) / 4);
      // Indexed by the number of whole elements. None gives the minimum of 1; one and two give
      // 1.25 and 2.5, rounded down.
      const uint32_t capacity[] = {1, 1, 2, 3};
      expected = Expect(whole, capacity[whole], 1, 4, 60.0f,
                        kOneTwoThree.substr(0, 4 * whole));
    }
    EXPECT_EQ(Describe(back), expected);
    array_release(back);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Forms, ArrayFileFormTest,
    ::testing::Values(FileForm{"Full", array_write, array_read, 16},
                      FileForm{"Compact", array_write_compact,
                               array_read_compact, 5}),
    [](const ::testing::TestParamInfo<FileForm> &info) {
      // Yields test names ending in /Full and /Compact instead of a bare index.
      return std::string(info.param.name);
    });

// A header may claim anything, but the array must hold only elements that were really in the
// stream, and its block must stay in proportion to them. The fields that can be kept are kept; the
// others fall back to defaults.
TEST(ArrayRead, DamagedHeadersGiveSoundArrays) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const std::string ten = "0123456789";
  // The spare room counted in 4-byte elements, so it fits only the rows whose element size is 4.
  const uint32_t spare_ints = kArrayReadSpareBytes / 4;
  struct Case {
    const char *what;
    DynArray (*read)(FILE *);
    std::string bytes;
    std::string expected;
  };
  // Ten bytes hold two 4-byte or three 3-byte elements, whatever the count says. Element size 0
  // turns into 1 with no elements. A fill of -100 or less, above 100, or not finite is replaced by
  // 60, giving 4 * 1.25 = 5. A huge minimum stays in its field while the capacity stops at the
  // elements read plus the spare bytes. For the largest element size not even one spare element
  // fits, so the capacity is 0, below the minimum of 1.
  const Case cases[] = {
      {"count 0xFFFFFFFF, ten bytes follow", array_read,
       FullHeader(0xFFFFFFFF, 4, 1, 60.0f) + ten,
       Expect(2, 2, 1, 4, 60.0f, "01234567")},
      {"compact count 0xFFFFFFFF, ten bytes follow", array_read_compact,
       CompactHeader(0xFFFFFFFF, 3) + ten,
       Expect(3, 3, 1, 3, 60.0f, "012345678")},
      {"element size and count at their largest", array_read,
       FullHeader(0xFFFFFFFF, 0xFFFFFFFF, 1, 60.0f) + ten,
       Expect(0, 0, 1, 0xFFFFFFFF, 60.0f, "")},
      {"element size 0", array_read, FullHeader(5, 0, 3, 60.0f) + ten,
       Expect(0, 3, 3, 1, 60.0f, "")},
      {"compact element size 0", array_read_compact, CompactHeader(5, 0) + ten,
       Expect(0, 1, 1, 1, 60.0f, "")},
      {"fill -200", array_read, FullHeader(4, 1, 1, -200.0f) + ten,
       Expect(4, 5, 1, 1, 60.0f, "0123")},
      {"fill 250", array_read, FullHeader(4, 1, 1, 250.0f) + ten,
       Expect(4, 5, 1, 1, 60.0f, "0123")},
      {"fill -100", array_read, FullHeader(4, 1, 1, -100.0f) + ten,
       Expect(4, 5, 1, 1, 60.0f, "0123")},
      {"fill NaN", array_read, FullHeader(4, 1, 1, nan) + ten,
       Expect(4, 5, 1, 1, 60.0f, "0123")},
      {"fill infinite", array_read, FullHeader(4, 1, 1, inf) + ten,
       Expect(4, 5, 1, 1, 60.0f, "0123")},
      {"huge minimum capacity", array_read,
       FullHeader(2, 4, 0xFFFFFFFF, 60.0f) + ten,
       Expect(2, 2 + spare_ints, 0xFFFFFFFF, 4, 60.0f, "01234567")},
      {"huge minimum capacity, truncated elements", array_read,
       FullHeader(1000, 4, 0x7FFFFFFF, 60.0f) + ten,
       Expect(2, 2 + spare_ints, 0x7FFFFFFF, 4, 60.0f, "01234567")},
      {"minimum capacity within the spare bytes", array_read,
       FullHeader(2, 4, spare_ints, 60.0f) + ten,
       Expect(2, spare_ints, spare_ints, 4, 60.0f, "01234567")},
      {"fill close to -100", array_read, FullHeader(2, 4, 1, -99.999f) + ten,
       Expect(2, 2 + spare_ints, 1, 4, -99.999f, "01234567")},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    DynArray array = ReadFrom(c.read, c.bytes);
    EXPECT_EQ(Describe(array), c.expected);
    array_release(array);
  }
}

TEST(ArrayRead, NegativeFillAllowsTwiceTheBytesRead) {
  // Well above the spare bytes, the bound is twice the elements read.
  const uint32_t count = 2 * kArrayReadSpareBytes;  // of 1 byte each
  const std::string elements(count, 'e');
  DynArray array =
      ReadFrom(array_read, FullHeader(count, 1, 1, -90.0f) + elements);
  // Fields are compared one by one because Describe() would turn this large block into a very long
  // hex string.
  EXPECT_EQ(array.count, count);
  EXPECT_EQ(array.capacity, 2 * count);  // C(count) would be 20 * count
  EXPECT_EQ(memcmp(array.data, elements.data(), count), 0);
  array_release(array);
}

class ArrayFilePathTest : public TempDirTest {};

TEST_F(ArrayFilePathTest, SaveAndLoadCompact) {
  DynArray numbers = Numbers(3);
  const std::string path = Path("numbers.bin");
  // The old content is longer than the 5 + 12 = 17 bytes saved, so leftovers would show in the
  // comparison below.
  WriteFileBytes(path, std::string(100, 'x'));  // emptied by the save
  array_save_compact(&numbers, path.c_str());
  array_release(numbers);
  EXPECT_EQ(ReadFileBytes(path), CompactHeader(3, 4) + kOneTwoThree);
  DynArray back = array_load_compact(path.c_str());
  EXPECT_EQ(Describe(back), Expect(3, 3, 1, 4, 60.0f, kOneTwoThree));
  array_release(back);
}

// Neither function reports an error: loading an absent file gives the same empty array as an ended
// stream, and saving into an absent directory creates nothing.
TEST_F(ArrayFilePathTest, MissingFilesAreQuiet) {
  DynArray loaded = array_load_compact(Path("absent.bin").c_str());
  EXPECT_EQ(Describe(loaded), Expect(0, 1, 1, 1, 60.0f, ""));
  array_release(loaded);

  DynArray numbers = Numbers(3);
  const std::string path = Path("no-such-dir/out.bin");
  array_save_compact(&numbers, path.c_str());
  array_release(numbers);
  EXPECT_EQ(ReadFileBytes(path), "<missing>");
}
