// SPDX-License-Identifier: MIT
#include "app/page/rows.h"

#include <cstring>

#include "platform/alloc.h"

namespace {

// The markup of the rows. A detail row is kDetailStart, the link,
// kCellBreak, the number, kCellBreak, the line and kDetailEnd; a summary
// row is kSummaryStart, the link, kSummaryLinkEnd, then a count cell per
// word and kSummaryEnd.
constexpr char kDetailStart[] = "<tr><td>";
constexpr char kCellBreak[] = "</td><td>";
constexpr char kDetailEnd[] = "</td></tr>\n";
constexpr char kSummaryStart[] = "<tr><th>";
constexpr char kSummaryLinkEnd[] = "</th>";
constexpr char kCountStart[] = "<td>";
constexpr char kCountEnd[] = "</td>";
constexpr char kEmptyCount[] = "<td></td>";
constexpr char kSummaryEnd[] = "</tr>\n";

// The length of a markup constant, without its terminator.
template <size_t N>
constexpr size_t markup_length(const char (&)[N]) {
  return N - 1;
}

template <size_t N>
void append_markup(ByteBuf *buffer, const char (&markup)[N]) {
  bytebuf_append(buffer, markup, N - 1);
}

template <size_t N>
char *put_markup(char *out, const char (&markup)[N]) {
  memcpy(out, markup, N - 1);
  return out + (N - 1);
}

}  // namespace

RowLink row_link_init(void) {
  RowLink link;
  link.row_start = bytebuf_init();
  return link;
}

void row_link_free(RowLink *link) {
  bytebuf_release(&link->row_start);
}

void row_link_build(RowLink *link, const char *path, const char *absolute) {
  if (link->row_start.length != 0) {
    return;
  }
  append_markup(&link->row_start, kDetailStart);
  escape_append_link_to(&link->row_start, path, absolute);
  append_markup(&link->row_start, kCellBreak);
}

void row_link_reset(RowLink *link) {
  bytebuf_reset(&link->row_start);
}

size_t rows_line_room(const RowLink &link, size_t length) {
  return platform_size_add(
      platform_size_add(link.row_start.length, escaped_room(length)),
      kNumberRoom + markup_length(kCellBreak) + markup_length(kDetailEnd));
}

void rows_append_line(ByteBuf *rows, const RowLink &link, int64_t number,
                      const char *line, size_t length) {
  // The row is written in one piece into room reserved once.
  const ByteBuf &start = link.row_start;
  char *out = bytebuf_reserve(rows, rows_line_room(link, length));
  char *const begin = out;
  memcpy(out, start.data, start.length);
  out = put_number(out + start.length, number);
  out = put_markup(out, kCellBreak);
  out = put_escaped(out, line, length);
  out = put_markup(out, kDetailEnd);
  rows->length += static_cast<size_t>(out - begin);
}

void rows_append_line_start(ByteBuf *rows, const RowLink &link,
                            int64_t number) {
  bytebuf_append(rows, link.row_start.data, link.row_start.length);
  escape_append_number(rows, number);
  append_markup(rows, kCellBreak);
}

void rows_append_line_piece(ByteBuf *rows, const char *bytes, size_t length) {
  escape_append(rows, bytes, length);
}

void rows_append_line_end(ByteBuf *rows) {
  append_markup(rows, kDetailEnd);
}

void rows_append_summary(ByteBuf *row, const RowLink &link,
                         const int64_t *counts, uint32_t word_count) {
  // The link sits between the detail row's first cell markup and its cell
  // break.
  const size_t link_length = link.row_start.length -
                             markup_length(kDetailStart) -
                             markup_length(kCellBreak);
  append_markup(row, kSummaryStart);
  bytebuf_append(row, link.row_start.data + markup_length(kDetailStart),
                 link_length);
  append_markup(row, kSummaryLinkEnd);
  for (uint32_t w = 0; w < word_count; ++w) {
    if (counts[w] != 0) {
      append_markup(row, kCountStart);
      escape_append_number(row, counts[w]);
      append_markup(row, kCountEnd);
    } else {
      append_markup(row, kEmptyCount);
    }
  }
  append_markup(row, kSummaryEnd);
}
