// SPDX-License-Identifier: MIT
// What the page's text goes through on its way in: HTML escaping of every
// text (a file's line, its path, a search word), decimal numbers, and the
// file:// link of a file. Appenders write to a ByteBuf; the put_ forms
// write into room the caller has reserved for their worst case, so that a
// row is built in one piece. Nothing here fails but for memory, which ends
// the process.
#ifndef SRCSEARCH_APP_OUTPUT_ESCAPE_H_
#define SRCSEARCH_APP_OUTPUT_ESCAPE_H_

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "text/byte_buf.h"

// The bytes of the markup `markup`, a string literal, without its
// terminator.
template <size_t N>
constexpr size_t markup_length(const char (&)[N]) {
  return N - 1;
}

// Appends the markup `markup`, a string literal, as it is.
template <size_t N>
void append_markup(ByteBuf *buffer, const char (&markup)[N]) {
  bytebuf_append(buffer, markup, N - 1);
}

// Writes the markup `markup`, a string literal, at `out`, which has room
// for it, and returns the end.
template <size_t N>
char *put_markup(char *out, const char (&markup)[N]) {
  memcpy(out, markup, N - 1);
  return out + (N - 1);
}

// The bytes put_escaped() may touch for `length` bytes of text: its worst
// case, every byte an entity, and one vector store past the end.
size_t escaped_room(size_t length);

// Writes `length` bytes of `text` HTML-escaped at `out`, which has
// escaped_room(length) bytes of room, and returns the end of the escaped
// text: & < > " ' become entities, every other byte stays as it is.
char *put_escaped(char *out, const char *text, size_t length);

// Appends `length` bytes of `text` HTML-escaped.
void escape_append(ByteBuf *buf, const char *text, size_t length);

// The most bytes put_number() writes.
constexpr size_t kNumberRoom = 20;

// Writes `number` in plain decimal ("%lld") at `out` and returns the end.
char *put_number(char *out, int64_t number);

// Appends `number` in plain decimal.
void escape_append_number(ByteBuf *buf, int64_t number);

// Appends the file:// URL of the file at `path`: of `absolute`, an absolute
// path of the same file (its root resolved by the system), or, when that
// is null, of platform_absolute_path(path); with '/' separators and the
// bytes that mean something in a URL, or would end a quoted attribute,
// percent-encoded.
void escape_append_file_url(ByteBuf *buf, const char *path,
                            const char *absolute);

// Appends "<a href='URL'>PATH</a>" for the file at `path`: URL is the
// file:// URL of its absolute path (platform_absolute_path()), with '/'
// separators and the bytes that mean something in a URL percent-encoded;
// PATH is `path` HTML-escaped.
void escape_append_link(ByteBuf *buf, const char *path);

// escape_append_link() whose URL is that of `absolute`, an absolute path
// of the same file (its root resolved by the system), when it is not null.
void escape_append_link_to(ByteBuf *buf, const char *path,
                           const char *absolute);

#endif  // SRCSEARCH_APP_OUTPUT_ESCAPE_H_
