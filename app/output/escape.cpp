// SPDX-License-Identifier: MIT
#include "app/output/escape.h"

#include <cstdlib>
#include <cstring>

#include "platform/alloc.h"
#include "platform/bit_scan.h"
#include "platform/platform.h"
#include "platform/simd.h"
#include "platform/tool_io.h"

namespace {

// The longest entity, "&quot;", stands for one byte.
constexpr size_t kMaxEntityLength = 6;

// Returns the entity for `c` in text and in quoted attribute values, or
// null when `c` stands for itself.
const char *html_entity(unsigned char c) {
  switch (c) {
    case '&':
      return "&amp;";
    case '<':
      return "&lt;";
    case '>':
      return "&gt;";
    case '"':
      return "&quot;";
    case '\'':
      return "&#39;";
    default:
      return nullptr;
  }
}

char *put_entity(char *out, const char *entity) {
  while (*entity != '\0') {
    *out++ = *entity++;
  }
  return out;
}

#ifdef SRCSEARCH_SSE2
// 16 bytes of text, loaded and stored unaligned.
typedef __m128i Block;

Block load_block(const unsigned char *in) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i *>(in));
}

void store_block(char *out, Block block) {
  _mm_storeu_si128(reinterpret_cast<__m128i *>(out), block);
}

// The bytes of a block that escaping changes, as a bit mask.
unsigned special_mask(__m128i block) {
  __m128i found = _mm_or_si128(
      _mm_or_si128(_mm_cmpeq_epi8(block, _mm_set1_epi8('&')),
                   _mm_cmpeq_epi8(block, _mm_set1_epi8('<'))),
      _mm_or_si128(_mm_cmpeq_epi8(block, _mm_set1_epi8('>')),
                   _mm_or_si128(_mm_cmpeq_epi8(block, _mm_set1_epi8('"')),
                                _mm_cmpeq_epi8(block, _mm_set1_epi8('\'')))));
  return static_cast<unsigned>(_mm_movemask_epi8(found));
}
#elif defined(SRCSEARCH_NEON)
// 16 bytes of text, loaded and stored unaligned.
typedef uint8x16_t Block;

Block load_block(const unsigned char *in) {
  return vld1q_u8(in);
}

void store_block(char *out, Block block) {
  vst1q_u8(reinterpret_cast<unsigned char *>(out), block);
}

// The bytes of a block that escaping changes, as a bit mask. Each found
// byte (all ones) is masked to bit (lane mod 8) of it, and three pairwise
// adds sum lanes 0-7 into byte 0 and lanes 8-15 into byte 1.
unsigned special_mask(uint8x16_t block) {
  static const uint8_t kLaneBits[16] = {1, 2, 4, 8, 16, 32, 64, 128,
                                        1, 2, 4, 8, 16, 32, 64, 128};
  uint8x16_t found =
      vorrq_u8(vorrq_u8(vceqq_u8(block, vdupq_n_u8('&')),
                        vceqq_u8(block, vdupq_n_u8('<'))),
               vorrq_u8(vceqq_u8(block, vdupq_n_u8('>')),
                        vorrq_u8(vceqq_u8(block, vdupq_n_u8('"')),
                                 vceqq_u8(block, vdupq_n_u8('\'')))));
  uint8x16_t placed = vandq_u8(found, vld1q_u8(kLaneBits));
  uint8x8_t sums = vpadd_u8(vget_low_u8(placed), vget_high_u8(placed));
  sums = vpadd_u8(sums, sums);
  sums = vpadd_u8(sums, sums);
  unsigned low = vget_lane_u8(sums, 0);
  unsigned high = vget_lane_u8(sums, 1);
  return low | high << 8;
}
#endif

// Whether byte `c` of a path must be percent-encoded in a file:// URL: bytes
// that end or change the URL's meaning, bytes that would end the quoted
// attribute, control bytes and every byte from 0x80 up.
bool url_needs_escape(unsigned char c) {
  return c <= 0x20 || c >= 0x7F || strchr("%#?\"'<>&\\", c) != nullptr;
}

// Appends the file:// URL of the absolute path `absolute`.
void append_file_url(ByteBuf *buffer, const char *absolute) {
  static const char kHex[] = "0123456789ABCDEF";
  // "file://" and, before a drive letter, one more '/'. A UNC path
  // (\\server\share\...) brings its own two slashes: its server is the
  // URL's host.
  const bool unc = kPathSeparator == '\\' &&
                   (absolute[0] == '\\' || absolute[0] == '/') &&
                   (absolute[1] == '\\' || absolute[1] == '/');
  bytebuf_append_text(buffer, unc                  ? "file:"
                              : absolute[0] == '/' ? "file://"
                                                   : "file:///");
  size_t length = strlen(absolute);
  char *out = bytebuf_reserve(buffer, platform_size_mul(length, 3));
  char *const begin = out;
  for (const char *p = absolute; *p != '\0'; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (*p == kPathSeparator) {
      *out++ = '/';
    } else if (url_needs_escape(c)) {
      *out++ = '%';
      *out++ = kHex[c >> 4];
      *out++ = kHex[c & 15];
    } else {
      *out++ = *p;
    }
  }
  buffer->length += static_cast<size_t>(out - begin);
}

}  // namespace

size_t escaped_room(size_t length) {
  return platform_size_add(platform_size_mul(length, kMaxEntityLength), 16);
}

char *put_escaped(char *out, const char *text, size_t length) {
  // The room holds the worst case, so the loops write without checks, and
  // plain blocks are stored 16 bytes at a time.
  const unsigned char *in = reinterpret_cast<const unsigned char *>(text);
  const unsigned char *const end = in + length;
#if defined(SRCSEARCH_SSE2) || defined(SRCSEARCH_NEON)
  while (end - in >= 16) {
    Block block = load_block(in);
    store_block(out, block);
    unsigned mask = special_mask(block);
    if (mask == 0) {
      in += 16;
      out += 16;
      continue;
    }
    // The plain bytes before the first special one are stored already.
    unsigned plain = lowest_bit(mask);
    out = put_entity(out + plain, html_entity(in[plain]));
    in += plain + 1;
  }
#endif
  for (; in < end; ++in) {
    const char *entity = html_entity(*in);
    if (entity != nullptr) {
      out = put_entity(out, entity);
    } else {
      *out++ = static_cast<char>(*in);
    }
  }
  return out;
}

void escape_append(ByteBuf *buffer, const char *text, size_t length) {
  char *out = bytebuf_reserve(buffer, escaped_room(length));
  buffer->length += static_cast<size_t>(put_escaped(out, text, length) - out);
}

char *put_number(char *out, int64_t number) {
  char digits[kNumberRoom];
  size_t at = sizeof digits;
  // Negative numbers are worked on as their unsigned magnitude, which also
  // holds the most negative value.
  uint64_t magnitude = number < 0 ? 0 - static_cast<uint64_t>(number)
                                  : static_cast<uint64_t>(number);
  do {
    digits[--at] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (number < 0) {
    digits[--at] = '-';
  }
  memcpy(out, digits + at, sizeof digits - at);
  return out + (sizeof digits - at);
}

void escape_append_number(ByteBuf *buffer, int64_t number) {
  char *out = bytebuf_reserve(buffer, kNumberRoom);
  buffer->length += static_cast<size_t>(put_number(out, number) - out);
}

void escape_append_file_url(ByteBuf *buffer, const char *path,
                            const char *absolute) {
  char *made = absolute == nullptr ? platform_absolute_path(path) : nullptr;
  append_file_url(buffer, absolute != nullptr ? absolute : made);
  free(made);
}

void escape_append_link(ByteBuf *buffer, const char *path) {
  escape_append_link_to(buffer, path, nullptr);
}

void escape_append_link_to(ByteBuf *buffer, const char *path,
                           const char *absolute) {
  char *made = absolute == nullptr ? platform_absolute_path(path) : nullptr;
  bytebuf_append_text(buffer, "<a href='");
  append_file_url(buffer, absolute != nullptr ? absolute : made);
  bytebuf_append_text(buffer, "'>");
  escape_append(buffer, path, strlen(path));
  bytebuf_append_text(buffer, "</a>");
  free(made);
}
