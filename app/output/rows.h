// SPDX-License-Identifier: MIT
// Building the report's rows: the detail row of a matching line, in one
// piece or, for a line too long to hold, in pieces as its bytes come, and
// the summary row of a file from its counts. A file's link is built once
// into a RowLink, for its detail rows and its summary row. Rows are
// appended to ByteBufs the caller owns.
//
// Detail rows are held and spooled short: the link that starts every row
// of a file is written once, in a link record before the file's first row,
// and a RowExpander puts it back in front of each row on the way into the
// page. A dense run repeats a path of a hundred bytes or more on every
// row, so the short form spares most of the bytes that go through the
// scratch file and back.
#ifndef SRCSEARCH_APP_OUTPUT_ROWS_H_
#define SRCSEARCH_APP_OUTPUT_ROWS_H_

#include <cstddef>
#include <cstdint>

#include "app/output/escape.h"
#include "app/output/spool.h"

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

// Appends the link record of `link`, which is built: the rows after it,
// up to the next record, are the file's. It adds rows_link_room() bytes.
void rows_append_link(ByteBuf *rows, const RowLink &link);
size_t rows_link_room(const RowLink &link);

// Appends the short detail row of a matching line: `number` and the
// `length` bytes of `line` HTML-escaped. `number` is at least 1, so a row
// never starts as a record does.
void rows_append_line(ByteBuf *rows, int64_t number, const char *line,
                      size_t length);

// The most bytes rows_append_line() adds for a line of `length` bytes; a
// row in three steps adds no more than this for its start and end and
// escaped_room() for each piece.
size_t rows_line_room(size_t length);

// The same row in three steps, for a line that comes in pieces: the start
// with its number, each piece of the line's text, then the end.
void rows_append_line_start(ByteBuf *rows, int64_t number);
void rows_append_line_piece(ByteBuf *rows, const char *bytes, size_t length);
void rows_append_line_end(ByteBuf *rows);

// Appends the summary row of a file: its link, then a cell per word with
// its count, empty where the count is 0. `counts` has `word_count` entries.
void rows_append_summary(ByteBuf *row, const RowLink &link,
                         const int64_t *counts, uint32_t word_count);

// Turns short rows and link records back into the page's detail rows, as
// their bytes come in pieces of any size, and hands them on to its sink
// `out` in blocks of about kScratchBlock bytes.
struct RowExpander {
  SpoolSink out;
  ByteBuf link;        // the row start of the rows coming now
  ByteBuf block;       // page rows not handed on yet
  uint64_t link_left;  // bytes of a record's link still to come
  int length_bytes;    // bytes of a record's length seen so far
  int state;           // where the bytes coming next belong
  int error;           // 0, or the errno value of the failed put to `out`;
                       // nothing more is put after one fails
};

// Returns an expander that puts into no sink yet. Free it with
// row_expander_free().
RowExpander row_expander_init(void);

// The SpoolFilter wrap of an expander (`expander`): makes `next` its sink
// and returns the sink that expands into it.
SpoolSink row_expander_wrap(void *expander, SpoolSink next);

// The SpoolFilter finish of an expander: hands on the rows it holds.
// Returns 0 or the errno value of the first failed put.
int row_expander_finish(void *expander);

void row_expander_free(RowExpander *expander);

#endif  // SRCSEARCH_APP_OUTPUT_ROWS_H_
