// SPDX-License-Identifier: MIT
// Building the report's rows: the detail row of a matching line, in one
// piece or, for a line too long to hold, in pieces as its bytes come, and
// the summary row of a file from its counts. A file's link is built once
// into a RowLink and used on every row of the file. Rows are appended to
// ByteBufs the caller owns.
#ifndef SRCSEARCH_APP_PAGE_ROWS_H_
#define SRCSEARCH_APP_PAGE_ROWS_H_

#include <cstddef>
#include <cstdint>

#include "app/page/escape.h"

// The start of a detail row of one file, "<tr><td>LINK</td><td>", which
// holds the file's link as well: "<a href='URL'>PATH</a>".
struct RowLink {
  ByteBuf row_start;  // empty until row_link_build()
};

// Returns an empty link. Free it with row_link_free().
RowLink row_link_init(void);

void row_link_free(RowLink *link);

// Makes `link` the one of the file at `path`, unless it is built already;
// row_link_reset() forgets it for the next file. The link leads to the
// absolute path `absolute`, or, when it is null, to the absolute form of
// `path` (escape_append_link_to()).
void row_link_build(RowLink *link, const char *path, const char *absolute);

void row_link_reset(RowLink *link);

// Appends the detail row of a matching line: its file, `number` and the
// `length` bytes of `line` HTML-escaped. `link` is built.
void rows_append_line(ByteBuf *rows, const RowLink &link, int64_t number,
                      const char *line, size_t length);

// The most bytes rows_append_line() adds for a line of `length` bytes; a
// row in three steps adds no more than this for its start and end and
// escaped_room() for each piece.
size_t rows_line_room(const RowLink &link, size_t length);

// The same row in three steps, for a line that comes in pieces: the start
// with its file and number, each piece of the line's text, then the end.
void rows_append_line_start(ByteBuf *rows, const RowLink &link, int64_t number);
void rows_append_line_piece(ByteBuf *rows, const char *bytes, size_t length);
void rows_append_line_end(ByteBuf *rows);

// Appends the summary row of a file: its link, then a cell per word with
// its count, empty where the count is 0. `counts` has `word_count` entries.
void rows_append_summary(ByteBuf *row, const RowLink &link,
                         const int64_t *counts, uint32_t word_count);

#endif  // SRCSEARCH_APP_PAGE_ROWS_H_
