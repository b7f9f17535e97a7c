// SPDX-License-Identifier: MIT
// A growable run of bytes. A ByteBuf owns one heap block from malloc();
// `data` is null until the first byte needs room. The bytes are not kept
// NUL-terminated: bytebuf_text() adds the terminator where a string is
// wanted. Appenders that know their worst case reserve once and write into
// the room themselves, then add what they wrote to `length`. The block
// grows at least twofold, so appending n bytes one at a time costs O(n).
// Out of memory ends the process (platform/alloc.h): no call here fails.
#ifndef SRCSEARCH_TEXT_BYTE_BUF_H_
#define SRCSEARCH_TEXT_BYTE_BUF_H_

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// A growable byte block. `length <= capacity`; both are 0 while `data` is
// null.
typedef struct ByteBuf {
  char *data;       // the block, or null until the first reservation
  size_t length;    // bytes in use
  size_t capacity;  // bytes allocated
} ByteBuf;

// Returns an empty buffer that holds no block. This function can't fail.
ByteBuf bytebuf_init(void);

// Makes room for `more` bytes after the ones in use and returns where they
// go; the caller writes at most `more` bytes there and adds their number to
// `length`. Earlier bytes are kept; pointers into the block are invalid
// after a call that grows it.
char *bytebuf_reserve(ByteBuf *buf, size_t more);

// Appends the `length` bytes at `bytes`, which must not lie in the buffer's
// own block. Does nothing when `length` is 0.
void bytebuf_append(ByteBuf *buf, const void *bytes, size_t length);

// Appends the NUL-terminated `text` without its terminator.
void bytebuf_append_text(ByteBuf *buf, const char *text);

// Cuts the bytes in use to `length` (no more than `buf->length`) and keeps
// the block for reuse. bytebuf_reset() is bytebuf_truncate(buf, 0).
void bytebuf_truncate(ByteBuf *buf, size_t length);
void bytebuf_reset(ByteBuf *buf);

// Writes a NUL after the bytes in use, without counting it in `length`, and
// returns `data`: the buffer read as a string. Valid until the next change.
char *bytebuf_text(ByteBuf *buf);

// Returns the block holding the bytes in use followed by a NUL, and leaves
// the buffer empty without a block. The caller frees the result with
// free(). Sets `*length` to the number of bytes unless it is null.
char *bytebuf_detach(ByteBuf *buf, size_t *length);

// Frees the block and leaves the buffer empty; the buffer may be used
// again. Does nothing to an empty buffer.
void bytebuf_release(ByteBuf *buf);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif  // SRCSEARCH_TEXT_BYTE_BUF_H_
