// SPDX-License-Identifier: MIT
#include "text/byte_buf.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/test_util.h"

namespace {

// Bytes written out whole up to this length; longer ones as a length and a
// hash, so that a failure stays readable.
constexpr size_t kShownBytes = 100;

// `bytes` in brackets, or their length and FNV-1a hash when they are long.
std::string Summary(const char *bytes, size_t length) {
  if (length <= kShownBytes) {
    return "[" + std::string(bytes, length) + "]";
  }
  uint64_t hash = 14695981039346656037ULL;
  for (size_t i = 0; i < length; ++i) {
    hash = (hash ^ static_cast<unsigned char>(bytes[i])) * 1099511628211ULL;
  }
  return "[" + std::to_string(length) + " bytes, hash " + std::to_string(hash) +
         "]";
}

std::string Summary(const std::string &bytes) {
  return Summary(bytes.data(), bytes.size());
}

// The state of `buf`: "no block", its bytes in use, or what breaks the
// header's rules (length <= capacity; both 0 while data is null).
std::string Describe(const ByteBuf &buf) {
  if (buf.data == nullptr) {
    return buf.length == 0 && buf.capacity == 0
               ? "no block"
               : "broken: length or capacity without a block";
  }
  if (buf.length > buf.capacity) {
    return "broken: length past capacity";
  }
  return Summary(buf.data, buf.length);
}

// One step done to a buffer.
enum OpKind {
  kAppend,          // bytebuf_append() of `bytes`
  kAppendText,      // bytebuf_append_text() of `bytes` (up to a NUL)
  kReserve,         // bytebuf_reserve() of `n`, then `bytes` written there
  kTruncate,        // bytebuf_truncate() to `n`
  kReset,           // bytebuf_reset()
  kText,            // bytebuf_text(), noted
  kDetach,          // bytebuf_detach() with a length, noted and freed
  kDetachNoLength,  // bytebuf_detach() with a null length, noted and freed
  kRelease,         // bytebuf_release()
  kAppendEach,      // bytebuf_append() of each byte of `bytes` alone,
                    // noting when the number of growths is not geometric
};

struct Op {
  OpKind kind;
  std::string bytes;
  size_t n;
};

Op Append(const std::string &bytes) {
  return {kAppend, bytes, 0};
}
Op AppendText(const std::string &bytes) {
  return {kAppendText, bytes, 0};
}
Op Reserve(size_t n, const std::string &written) {
  return {kReserve, written, n};
}
Op Truncate(size_t n) {
  return {kTruncate, "", n};
}
Op Simple(OpKind kind) {
  return {kind, "", 0};
}
Op AppendEach(const std::string &bytes) {
  return {kAppendEach, bytes, 0};
}

// The number of times a buffer may grow while `length` bytes are appended
// one at a time when each growth at least doubles it: one per bit of the
// length, and one for the first block.
int GeometricGrowths(size_t length) {
  int bits = 0;
  for (; length > 0; length >>= 1) {
    ++bits;
  }
  return bits + 1;
}

// Runs `ops` on a new buffer and returns what the noting steps noted, each
// followed by "; ", then the buffer's final state. Frees the buffer.
std::string Run(const std::vector<Op> &ops) {
  ByteBuf buf = bytebuf_init();
  std::string notes;
  for (const Op &op : ops) {
    switch (op.kind) {
      case kAppend:
        bytebuf_append(&buf, op.bytes.data(), op.bytes.size());
        break;
      case kAppendText:
        bytebuf_append_text(&buf, op.bytes.c_str());
        break;
      case kReserve: {
        char *room = bytebuf_reserve(&buf, op.n);
        if (buf.capacity - buf.length < op.n || room != buf.data + buf.length) {
          notes += "reserve gave no room for " + std::to_string(op.n) + "; ";
          break;
        }
        memcpy(room, op.bytes.data(), op.bytes.size());
        buf.length += op.bytes.size();
        break;
      }
      case kTruncate:
        bytebuf_truncate(&buf, op.n);
        break;
      case kReset:
        bytebuf_reset(&buf);
        break;
      case kText: {
        const size_t length = buf.length;
        const char *text = bytebuf_text(&buf);
        notes += "text " + Summary(text, strlen(text));
        if (text != buf.data || buf.length != length) {
          notes += " (not the buffer's own bytes)";
        }
        notes += "; ";
        break;
      }
      case kDetach:
      case kDetachNoLength: {
        size_t length = SIZE_MAX;
        char *block =
            bytebuf_detach(&buf, op.kind == kDetach ? &length : nullptr);
        if (op.kind == kDetachNoLength) {
          length = strlen(block);
        }
        notes += "detached " + Summary(block, length);
        if (block[length] != '\0') {
          notes += " without a terminator";
        }
        notes += "; ";
        free(block);
        break;
      }
      case kRelease:
        bytebuf_release(&buf);
        break;
      case kAppendEach: {
        int growths = 0;
        for (char byte : op.bytes) {
          const size_t capacity = buf.capacity;
          bytebuf_append(&buf, &byte, 1);
          growths += buf.capacity != capacity;
        }
        if (growths > GeometricGrowths(op.bytes.size())) {
          notes += "grew " + std::to_string(growths) + " times; ";
        }
        break;
      }
    }
  }
  std::string result = notes + Describe(buf);
  bytebuf_release(&buf);
  return result;
}

struct Case {
  const char *name;
  std::vector<Op> ops;
  std::string expected;
};

void RunCases(const std::vector<Case> &cases) {
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Run(c.ops), c.expected);
  }
}

TEST(ByteBufAppend, AddsBytesInOrder) {
  RunCases({
      {"a new buffer", {}, "no block"},
      {"two appends", {Append("abc"), Append("def")}, "[abcdef]"},
      {"nothing appended", {Append("")}, "no block"},
      {"empty text", {AppendText("")}, "no block"},
      {"bytes with a NUL inside",
       {AppendText("hello"), Append(std::string("a\0b", 3))},
       "[hello" + std::string("a\0b", 3) + "]"},
      {"text stops at its NUL", {AppendText(std::string("ab\0cd", 5))}, "[ab]"},
  });
}

TEST(ByteBufReserve, GivesRoomAfterTheBytesInUse) {
  RunCases({
      {"on a new buffer", {Reserve(10, "wxyz")}, "[wxyz]"},
      {"after bytes, far more than the block",
       {Append("ab"), Reserve(1000, "c")},
       "[abc]"},
      {"across the first block's end",
       {Append(AlphabetBytes(63)), Reserve(2, "!!")},
       "[" + AlphabetBytes(63) + "!!]"},
      {"nothing", {Append("ab"), Reserve(0, "")}, "[ab]"},
      {"room used in part, then an append",
       {Reserve(50, "x"), Append("yz")},
       "[xyz]"},
  });
}

TEST(ByteBufTruncate, CutsTheBytesInUse) {
  RunCases({
      {"to fewer bytes", {Append("abcdef"), Truncate(3)}, "[abc]"},
      {"past the end", {Append("abc"), Truncate(10)}, "[abc]"},
      {"to the same length", {Append("abc"), Truncate(3)}, "[abc]"},
      {"then an append",
       {Append("abcdef"), Truncate(2), Append("xy")},
       "[abxy]"},
      {"a new buffer", {Truncate(0)}, "no block"},
      {"reset keeps the block", {Append("abc"), Simple(kReset)}, "[]"},
      {"reset, then an append",
       {Append("abc"), Simple(kReset), Append("z")},
       "[z]"},
  });
}

TEST(ByteBufText, TerminatesWithoutCountingTheTerminator) {
  RunCases({
      {"after appends", {Append("abc"), Simple(kText)}, "text [abc]; [abc]"},
      {"a new buffer", {Simple(kText)}, "text []; []"},
      {"after a cut",
       {Append("abcdef"), Truncate(2), Simple(kText)},
       "text [ab]; [ab]"},
      {"then more bytes",
       {Append("ab"), Simple(kText), Append("cd")},
       "text [ab]; [abcd]"},
      {"a block filled to the last byte",
       {Reserve(64, AlphabetBytes(64)), Simple(kText)},
       "text " + Summary(AlphabetBytes(64)) + "; " +
           Summary(AlphabetBytes(64))},
  });
}

TEST(ByteBufDetach, HandsTheBlockOverAndEmptiesTheBuffer) {
  RunCases({
      {"bytes", {Append("abc"), Simple(kDetach)}, "detached [abc]; no block"},
      {"a new buffer", {Simple(kDetach)}, "detached []; no block"},
      {"a buffer reset",
       {Append("abc"), Simple(kReset), Simple(kDetach)},
       "detached []; no block"},
      {"bytes with a NUL inside",
       {Append(std::string("a\0b", 3)), Simple(kDetach)},
       "detached [" + std::string("a\0b", 3) + "]; no block"},
      {"without a length",
       {Append("xy"), Simple(kDetachNoLength)},
       "detached [xy]; no block"},
      {"then used again",
       {Append("abc"), Simple(kDetach), Append("d")},
       "detached [abc]; [d]"},
  });
}

TEST(ByteBufRelease, FreesTheBlockAndLeavesTheBufferUsable) {
  RunCases({
      {"bytes", {Append("abc"), Simple(kRelease)}, "no block"},
      {"a new buffer", {Simple(kRelease)}, "no block"},
      {"twice",
       {Append("abc"), Simple(kRelease), Simple(kRelease)},
       "no block"},
      {"then used again",
       {Append("abc"), Simple(kRelease), Append("x")},
       "[x]"},
  });
}

TEST(ByteBufGrowth, ManyAppendsKeepEveryByte) {
  const std::string many = AlphabetBytes(100000);
  std::vector<Op> chunks;
  std::string chunked;
  for (size_t i = 0; i < 1000; ++i) {
    // Lengths from 0 to 96, so that appends end at every offset of a block.
    const std::string chunk = AlphabetBytes(i % 97);
    chunks.push_back(Append(chunk));
    chunked += chunk;
  }
  RunCases({
      {"100000 appends of one byte", {AppendEach(many)}, Summary(many)},
      {"1000 appends of 0 to 96 bytes", chunks, Summary(chunked)},
      {"one byte at a time, then text",
       {AppendEach(AlphabetBytes(5000)), Simple(kText)},
       "text " + Summary(AlphabetBytes(5000)) + "; " +
           Summary(AlphabetBytes(5000))},
      {"one byte at a time, then detach",
       {AppendEach(AlphabetBytes(5000)), Simple(kDetach)},
       "detached " + Summary(AlphabetBytes(5000)) + "; no block"},
  });
}

}  // namespace
