// SPDX-License-Identifier: MIT
#include "text/byte_buf.h"

#include <cstdlib>
#include <cstring>

#include "platform/alloc.h"

// The first block is small: a deep walk holds one buffer per level, and a
// buffer that needs more doubles quickly.
static constexpr size_t kFirstBlock = 64;

ByteBuf bytebuf_init(void) {
  ByteBuf buf;
  buf.data = nullptr;
  buf.length = 0;
  buf.capacity = 0;
  return buf;
}

char *bytebuf_reserve(ByteBuf *buf, size_t more) {
  size_t needed = platform_size_add(buf->length, more);
  if (needed > buf->capacity) {
    // With 64 bytes allocated and 60 in use, 10 more need 70 and the block doubles to 128; 200
    // more need 260, which doubling misses, so exactly 260 are taken.
    size_t grown = buf->capacity < kFirstBlock / 2
                       ? kFirstBlock
                       : platform_size_mul(buf->capacity, 2);
    if (grown < needed) {
      grown = needed;
    }
    buf->data = static_cast<char *>(platform_xrealloc(buf->data, grown));
    buf->capacity = grown;
  }
  return buf->data + buf->length;
}

void bytebuf_append(ByteBuf *buf, const void *bytes, size_t length) {
  // Returning here leaves an empty buffer without a block and lets `bytes` be null.
  if (length == 0) {
    return;
  }
  memcpy(bytebuf_reserve(buf, length), bytes, length);
  buf->length += length;
}

void bytebuf_append_text(ByteBuf *buf, const char *text) {
  bytebuf_append(buf, text, strlen(text));
}

void bytebuf_truncate(ByteBuf *buf, size_t length) {
  // A larger `length` is ignored, as it would count bytes that were not written.
  if (length < buf->length) {
    buf->length = length;
  }
}

void bytebuf_reset(ByteBuf *buf) {
  buf->length = 0;
}

char *bytebuf_text(ByteBuf *buf) {
  *bytebuf_reserve(buf, 1) = '\0';
  // Read after the reservation, which may have moved the block.
  return buf->data;
}

char *bytebuf_detach(ByteBuf *buf, size_t *length) {
  // An empty buffer gets a block here too, so the caller receives "" rather than null.
  char *text = bytebuf_text(buf);
  if (length != nullptr) {
    *length = buf->length;
  }
  *buf = bytebuf_init();
  return text;
}

void bytebuf_release(ByteBuf *buf) {
  free(buf->data);
  *buf = bytebuf_init();
}
