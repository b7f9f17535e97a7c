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

// The bytes of the vector `block` that escaping changes, as a bit mask.
template <class L>
uint32_t special_mask(typename L::Vec block) {
  typename L::Vec found = L::or_(
      L::or_(L::eq(block, L::splat('&')), L::eq(block, L::splat('<'))),
      L::or_(
          L::eq(block, L::splat('>')),
          L::or_(L::eq(block, L::splat('"')), L::eq(block, L::splat('\'')))));
  return L::bits(found);
}

// Whether byte `c` of a path must be percent-encoded in a file:// URL: bytes
// that end or change the URL's meaning, bytes that would end the quoted
// attribute, control bytes and every byte from 0x80 up.
bool url_needs_escape(unsigned char c) {
  return c <= 0x20 || c >= 0x7F || strchr("%#?\"'<>&\\", c) != nullptr;
}

// Appends the file:// URL of the absolute path `absolute`.
void append_file_url(ByteBuf *buffer, const char *absolute) {
  static const char kHex[] = "0123456789ABCDEF";
  // "file://", "file:///" before a drive letter, or "file:" before a network
  // path, as the system's paths want it.
  bytebuf_append_text(buffer, platform_file_url_start(absolute));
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
  // With vector lanes (BaseLanes, platform/simd.h), plain runs are copied
  // a vector at a time; one byte a step, the loop below does as well.
  typedef BaseLanes L;
  static_assert(L::kWidth <= 16, "escaped_room() leaves 16 bytes for a store");
  constexpr ptrdiff_t kBlock = static_cast<ptrdiff_t>(L::kWidth);
  if constexpr (kBlock > 1) {
    while (end - in >= kBlock) {
      L::Vec block = L::load(in);
      L::store(reinterpret_cast<unsigned char *>(out), block);
      uint32_t mask = special_mask<L>(block);
      if (mask == 0) {
        in += kBlock;
        out += kBlock;
        continue;
      }
      // The plain bytes before the first special one are stored already.
      unsigned plain = lowest_bit(mask);
      out = put_entity(out + plain, html_entity(in[plain]));
      in += plain + 1;
    }
  }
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
