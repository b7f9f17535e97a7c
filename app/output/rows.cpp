// SPDX-License-Identifier: MIT
#include "app/output/rows.h"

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

// A link record: this mark, the link's length in kRecordLengthBytes bytes,
// lowest first, then the link. No short row starts with the mark: a row
// starts with its line number.
constexpr char kLinkRecord = '\0';
constexpr size_t kRecordLengthBytes = 8;

// The length of a markup constant, without its terminator.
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

size_t rows_link_room(const RowLink &link) {
  return platform_size_add(link.row_start.length, 1 + kRecordLengthBytes);
}

void rows_append_link(ByteBuf *rows, const RowLink &link) {
  const ByteBuf &start = link.row_start;
  char *out = bytebuf_reserve(rows, rows_link_room(link));
  out[0] = kLinkRecord;
  uint64_t length = start.length;
  for (size_t i = 0; i < kRecordLengthBytes; ++i) {
    out[1 + i] = static_cast<char>(length >> (8 * i));
  }
  memcpy(out + 1 + kRecordLengthBytes, start.data, start.length);
  rows->length += rows_link_room(link);
}

size_t rows_line_room(size_t length) {
  return platform_size_add(
      escaped_room(length),
      kNumberRoom + markup_length(kCellBreak) + markup_length(kDetailEnd));
}

void rows_append_line(ByteBuf *rows, int64_t number, const char *line,
                      size_t length) {
  // The row is written in one piece into room reserved once.
  char *out = bytebuf_reserve(rows, rows_line_room(length));
  char *const begin = out;
  out = put_number(out, number);
  out = put_markup(out, kCellBreak);
  out = put_escaped(out, line, length);
  out = put_markup(out, kDetailEnd);
  rows->length += static_cast<size_t>(out - begin);
}

void rows_append_line_start(ByteBuf *rows, int64_t number) {
  escape_append_number(rows, number);
  append_markup(rows, kCellBreak);
}

void rows_append_line_piece(ByteBuf *rows, const char *bytes, size_t length) {
  escape_append(rows, bytes, length);
}

void rows_append_line_end(ByteBuf *rows) {
  append_markup(rows, kDetailEnd);
}

// ---- Expanding short rows ---------------------------------------------------

namespace {

// Where the next byte a RowExpander takes belongs.
enum ExpandState {
  kAtRowStart,      // a record's mark, or a row's first byte
  kInRecordLength,  // the length of a record's link
  kInRecordLink,    // the link itself
  kInRow,           // a row, up to and with its line end
};

// Hands the block on to the sink once it holds kScratchBlock bytes, or
// whenever it holds any with `always`.
void hand_on(RowExpander *expander, bool always) {
  ByteBuf *block = &expander->block;
  if (expander->error != 0 || block->length == 0 ||
      (!always && block->length < kScratchBlock)) {
    return;
  }
  const SpoolSink &out = expander->out;
  if (out.take != nullptr) {
    expander->error = out.take(out.target, block);
  } else {
    expander->error = out.put(out.target, block->data, block->length);
  }
  bytebuf_reset(block);
}

int expand(void *target, const char *bytes, size_t length) {
  RowExpander *expander = static_cast<RowExpander *>(target);
  const char *at = bytes;
  const char *const end = bytes + length;
  while (at < end && expander->error == 0) {
    switch (expander->state) {
      case kAtRowStart:
        if (*at == kLinkRecord) {
          ++at;
          bytebuf_reset(&expander->link);
          expander->link_left = 0;
          expander->length_bytes = 0;
          expander->state = kInRecordLength;
        } else {
          bytebuf_append(&expander->block, expander->link.data,
                         expander->link.length);
          expander->state = kInRow;
        }
        break;
      case kInRecordLength:
        expander->link_left |= uint64_t{static_cast<unsigned char>(*at++)}
                               << (8 * expander->length_bytes);
        if (++expander->length_bytes == static_cast<int>(kRecordLengthBytes)) {
          expander->state =
              expander->link_left > 0 ? kInRecordLink : kAtRowStart;
        }
        break;
      case kInRecordLink: {
        size_t take = static_cast<size_t>(end - at);
        if (take > expander->link_left) {
          take = static_cast<size_t>(expander->link_left);
        }
        bytebuf_append(&expander->link, at, take);
        at += take;
        expander->link_left -= take;
        if (expander->link_left == 0) {
          expander->state = kAtRowStart;
        }
        break;
      }
      case kInRow: {
        // The row's only line end is the last byte of its end markup: the
        // escaped line holds none.
        const char *line_end = static_cast<const char *>(
            memchr(at, '\n', static_cast<size_t>(end - at)));
        const char *stop = line_end != nullptr ? line_end + 1 : end;
        bytebuf_append(&expander->block, at, static_cast<size_t>(stop - at));
        at = stop;
        if (line_end != nullptr) {
          expander->state = kAtRowStart;
        }
        hand_on(expander, false);
        break;
      }
    }
  }
  return expander->error;
}

}  // namespace

RowExpander row_expander_init(void) {
  RowExpander expander;
  expander.out = SpoolSink{nullptr, nullptr, nullptr};
  expander.link = bytebuf_init();
  expander.block = bytebuf_init();
  expander.link_left = 0;
  expander.length_bytes = 0;
  expander.state = kAtRowStart;
  expander.error = 0;
  return expander;
}

SpoolSink row_expander_wrap(void *expander, SpoolSink next) {
  static_cast<RowExpander *>(expander)->out = next;
  return SpoolSink{expand, expander, nullptr};
}

int row_expander_finish(void *target) {
  RowExpander *expander = static_cast<RowExpander *>(target);
  hand_on(expander, true);
  return expander->error;
}

void row_expander_free(RowExpander *expander) {
  bytebuf_release(&expander->link);
  bytebuf_release(&expander->block);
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
