// SPDX-License-Identifier: MIT
// The table page: a head with the style and the words' header row, the
// summary table, a row per matching file, and the detail table, a row per
// matching line, in the short form of app/output/rows.h until the page is
// written. Channel 0 holds the summary rows, channel 1 the detail rows.
#include <cstdlib>
#include <cstring>

#include "app/output/escape.h"
#include "app/output/rows.h"
#include "app/output/writer.h"
#include "platform/alloc.h"

namespace {

constexpr uint32_t kSummary = 0;
constexpr uint32_t kDetails = 1;

// A reader's file in hand.
struct TableFile {
  const OutputRun *run;     // borrowed
  RowLink link;             // the file's link, built at its first row
  const char *path;         // the file, as OutputFile has it
  const char *link_target;  // as OutputFile has it
};

void *table_file_new(const OutputRun &run) {
  TableFile *file = static_cast<TableFile *>(platform_xmalloc(sizeof *file));
  file->run = &run;
  file->link = row_link_init();
  file->path = nullptr;
  file->link_target = nullptr;
  return file;
}

void table_file_free(void *state) {
  TableFile *file = static_cast<TableFile *>(state);
  row_link_free(&file->link);
  free(file);
}

void table_file_begin(void *state, const OutputFile &in_hand) {
  TableFile *file = static_cast<TableFile *>(state);
  row_link_reset(&file->link);
  file->path = in_hand.path;
  file->link_target = in_hand.link_target;
}

// Before the first detail row of the file: builds its link and puts the
// link's record in front of the rows.
void start_rows(TableFile *file, ByteBuf *channels) {
  if (file->link.row_start.length != 0) {
    return;
  }
  row_link_build(&file->link, file->path, file->link_target);
  rows_append_link(&channels[kDetails], file->link);
}

void table_line(void *state, int64_t number, const LinePiece &line,
                ByteBuf *channels) {
  start_rows(static_cast<TableFile *>(state), channels);
  rows_append_line(&channels[kDetails], number, line.bytes, line.length);
}

void table_long_begin(void *state, int64_t number, ByteBuf *channels) {
  start_rows(static_cast<TableFile *>(state), channels);
  rows_append_line_start(&channels[kDetails], number);
}

void table_long_piece(void *, const LinePiece &piece, ByteBuf *channels) {
  rows_append_line_piece(&channels[kDetails], piece.bytes, piece.length);
}

void table_long_end(void *, ByteBuf *channels) {
  rows_append_line_end(&channels[kDetails]);
}

void table_file_end(void *state, const int64_t *counts, ByteBuf *channels) {
  TableFile *file = static_cast<TableFile *>(state);
  row_link_build(&file->link, file->path, file->link_target);
  rows_append_summary(&channels[kSummary], file->link, counts,
                      file->run->terms.count);
}

// Writes the page's style block.
void write_style(FILE *out) {
  fputs(
      "<style>\n"
      "table {font-family:verdana,sans serif;font-size:8pt;"
      "border-collapse:collapse;margin:1em 0}\n"
      "td,th {border:1px solid #C0C0C0}\n"
      "</style>",
      out);
}

// Writes the page head: the style and the header row of the words.
void write_head(FILE *out, DynArray terms) {
  fputs("<html><head>\n", out);
  write_style(out);
  fputs("</head><body>\n<table>\n", out);
  ByteBuf header = bytebuf_init();
  bytebuf_append_text(&header, "<tr><td></td>");
  for (uint32_t w = 0; w < terms.count; ++w) {
    const char *word = static_cast<char **>(terms.data)[w];
    bytebuf_append_text(&header, "<th>");
    escape_append(&header, word, strlen(word));
    bytebuf_append_text(&header, "</th>");
  }
  bytebuf_append_text(&header, "</tr>\n");
  fwrite(header.data, 1, header.length, out);
  bytebuf_release(&header);
}

// Drains the details spool into `out` through `writer`, its short rows
// turned back into the page's rows.
int drain_rows(Spool *details, FILE *out, const StreamWriter &writer) {
  RowExpander rows = row_expander_init();
  const SpoolFilter expand = {row_expander_wrap, row_expander_finish, &rows};
  const int drained = spool_drain_out(details, out, writer, &expand);
  row_expander_free(&rows);
  return drained;
}

int table_end(const OutputRun &run, const OutputTotals &, Spool *spools,
              FILE *out, const StreamWriter &writer) {
  write_head(out, run.terms);
  int copied = spool_drain_out(&spools[kSummary], out, writer, nullptr);
  fputs("</table>\n\n<table>", out);
  copied = copied && drain_rows(&spools[kDetails], out, writer);
  fputs("</table>\n</body></html>", out);
  return copied;
}

}  // namespace

extern const Writer kTablePageWriter;
const Writer kTablePageWriter = {
    "report",          // name
    2,                 // channels: the summary rows, the detail rows
    0,                 // wants_spans: nothing is marked
    0,                 // group_files
    table_file_new,    // file_new
    table_file_free,   // file_free
    table_file_begin,  // file_begin
    table_line,        // line
    table_long_begin,  // long_begin
    table_long_piece,  // long_piece
    table_long_end,    // long_end
    table_file_end,    // file_end
    nullptr,           // group_break
    table_end,         // end
};
