// SPDX-License-Identifier: MIT
// put_escaped() against HtmlEscape(), the page model's byte-by-byte
// escaping: every byte value at every offset of the first blocks, pairs of
// special bytes in every two lanes, and random text of bytes that differ
// from the special ones in one bit. The vector paths test 16 bytes at a
// time and gather a mask of the special ones; a lane that is missed, found
// where it is not, or put in the wrong place shows up here.
#include "app/output/escape.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <random>
#include <string>
#include <vector>

#include "tests/page_model.h"

namespace {

// put_escaped() of `text` into room of escaped_room() bytes.
std::string Escaped(const std::string &text) {
  std::vector<char> room(escaped_room(text.size()));
  char *end = put_escaped(room.data(), text.data(), text.size());
  return std::string(room.data(), end);
}

// A byte printed so that a failure names it.
std::string ByteName(unsigned char c) {
  return "byte " + std::to_string(static_cast<unsigned>(c));
}

TEST(PutEscaped, EveryByteAtEveryOffset) {
  for (size_t length : {1, 15, 16, 17, 31, 32, 33, 48}) {
    for (size_t at = 0; at < length; ++at) {
      for (unsigned value = 0; value < 256; ++value) {
        std::string text(length, 'x');
        text[at] = static_cast<char>(value);
        SCOPED_TRACE(ByteName(static_cast<unsigned char>(value)) + " at " +
                     std::to_string(at) + " of " + std::to_string(length));
        ASSERT_EQ(Escaped(text), HtmlEscape(text));
      }
    }
  }
}

TEST(PutEscaped, TwoSpecialBytesInEveryTwoLanes) {
  const std::string special = "&<>\"'";
  for (size_t first = 0; first < 34; ++first) {
    for (size_t second = first + 1; second < 34; ++second) {
      std::string text(34, 'a');
      text[first] = special[first % special.size()];
      text[second] = special[(second + 2) % special.size()];
      SCOPED_TRACE("lanes " + std::to_string(first) + " and " +
                   std::to_string(second));
      ASSERT_EQ(Escaped(text), HtmlEscape(text));
    }
  }
}

TEST(PutEscaped, RandomTextOfNearMisses) {
  // The special bytes, and bytes one bit away from them: with the top bit
  // set (as in UTF-8 text), bit 0 or bit 1 flipped.
  std::string alphabet = "&<>\"'";
  for (unsigned char c : std::string("&<>\"'")) {
    alphabet += static_cast<char>(c ^ 0x80);
    alphabet += static_cast<char>(c ^ 0x01);
    alphabet += static_cast<char>(c ^ 0x02);
  }
  alphabet += "ab \t";
  alphabet += '\0';
  std::mt19937 random(7);
  std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
  std::uniform_int_distribution<size_t> length(0, 200);
  for (int round = 0; round < 2000; ++round) {
    std::string text(length(random), ' ');
    for (char &c : text) {
      c = alphabet[pick(random)];
    }
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_EQ(Escaped(text), HtmlEscape(text));
  }
}

}  // namespace
