// SPDX-License-Identifier: MIT
// Building the report page in large blocks. A ByteBuffer is a growable run
// of bytes with the appenders the page needs: HTML-escaped text, decimal
// numbers and file links. A Spool holds a stream of finished rows in memory
// up to a limit and beyond it in a scratch file beside the report, so that
// memory does not grow with the number of rows; it is copied into the page
// at the end. Neither type is safe to share between threads.
#ifndef SRCSEARCH_APP_PAGE_WRITER_H_
#define SRCSEARCH_APP_PAGE_WRITER_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>

// A growable byte block from platform_xmalloc(). `data` is not NUL-terminated.
struct ByteBuffer {
  char *data;       // the bytes; null until the first append
  size_t length;    // bytes in use
  size_t capacity;  // bytes allocated
};

// Returns an empty buffer that holds no block yet.
ByteBuffer buffer_init(void);

// Frees the block and leaves the buffer empty.
void buffer_free(ByteBuffer *buffer);

// Makes room for `more` bytes after the ones in use and returns where they
// go; the caller writes them and adds what it wrote to `length`. Grows the
// block at least twofold when it must grow.
char *buffer_reserve(ByteBuffer *buffer, size_t more);

// Appends `length` bytes.
void buffer_append(ByteBuffer *buffer, const char *bytes, size_t length);

// Appends the NUL-terminated `text` without its terminator.
void buffer_append_text(ByteBuffer *buffer, const char *text);

// Appends `length` bytes of `text` HTML-escaped: & < > " ' become entities,
// every other byte stays as it is.
void buffer_append_escaped(ByteBuffer *buffer, const char *text, size_t length);

// Appends `number` in plain decimal ("%lld").
void buffer_append_number(ByteBuffer *buffer, int64_t number);

// The bytes put_escaped() may touch for `length` bytes of text: its worst
// case, every byte an entity, and one vector store past the end.
size_t escaped_room(size_t length);

// Writes `length` bytes of `text` HTML-escaped at `out`, which has
// escaped_room(length) bytes of room, and returns the end of the escaped
// text. For rows built in one piece after a single buffer_reserve().
char *put_escaped(char *out, const char *text, size_t length);

// The most bytes put_number() writes.
constexpr size_t kNumberRoom = 20;

// Writes `number` in plain decimal at `out` and returns the end.
char *put_number(char *out, int64_t number);

// Appends "<a href='URL'>PATH</a>" for the file at `path`: URL is the
// file:// URL of its absolute path, with '/' separators and the bytes that
// mean something in a URL percent-encoded; PATH is `path` HTML-escaped.
void buffer_append_link(ByteBuffer *buffer, const char *path);

// Rows on their way to the page: in `memory` until it would pass
// `memory_limit`, then in `file`. When no scratch file can be made, memory
// takes everything.
struct Spool {
  ByteBuffer memory;    // the rows held in memory, or the file's staging block
  FILE *file;           // the scratch file, or null while in memory
  const char *beside;   // the report's path, where the scratch file goes
  size_t memory_limit;  // bytes held in memory before the file is made
  int use_file;         // 0 once a scratch file is refused or not wanted
  int error;            // errno of the first failed write or read, else 0
};

// Returns an empty spool. `beside` is borrowed and must outlive the spool;
// with `use_file` 0 no scratch file is ever made.
Spool spool_init(const char *beside, size_t memory_limit, int use_file);

// Adds `length` bytes. A failed write of the scratch file is kept in
// `error`, and later bytes are dropped.
void spool_write(Spool *spool, const char *bytes, size_t length);

// Writes everything the spool holds to `out` in order, giving back the
// scratch file's storage as it goes: what the spool held is gone
// afterwards, and only spool_free() is left to call. A scratch file is read
// on a second thread while this one writes. Returns 0, with `error` set to
// the reason, when the scratch file cannot be read back or `out` fails
// while it is copied; failures of `out` with the bytes held in memory show
// in ferror(out).
int spool_drain_to(Spool *spool, FILE *out);

// Appends everything `from` holds to `to`, in order, and leaves `from`
// empty and without a scratch file, ready for more. A failure of `from`
// (lost or unreadable bytes) becomes `to`'s error, since `to` then lacks
// them too.
void spool_move_to(Spool *from, Spool *to);

// Closes the scratch file, which removes it, and frees the memory.
void spool_free(Spool *spool);

#endif  // SRCSEARCH_APP_PAGE_WRITER_H_
