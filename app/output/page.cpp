// SPDX-License-Identifier: MIT
#include "app/output/page.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "app/console.h"
#include "app/output/escape.h"
#include "app/output/rows.h"
#include "app/output/sections.h"
#include "platform/platform.h"
#include "platform/tool_io.h"

namespace {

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

// Drains the details spool of the table style into `out` through
// `writer`, its short rows turned back into the page's rows.
int drain_rows(Spool *details, FILE *out, const StreamWriter &writer) {
  RowExpander rows = row_expander_init();
  const SpoolFilter expand = {row_expander_wrap, row_expander_finish, &rows};
  const int drained = spool_drain_out(details, out, writer, &expand);
  row_expander_free(&rows);
  return drained;
}

// Writes the page of the sections style: the head, built now that the
// totals are known, the summary rows, the sections and the tail. Returns 0
// when a spool could not be copied.
int write_sections(FILE *out, PageParts *parts, const StreamWriter &writer) {
  ByteBuf head = bytebuf_init();
  sections_append_head(&head, *parts);
  fwrite(head.data, 1, head.length, out);
  bytebuf_release(&head);
  int copied = spool_drain_out(&parts->summary, out, writer, nullptr);
  fputs(kSectionsMiddle, out);
  copied = copied && spool_drain_out(&parts->details, out, writer, nullptr);
  fputs(kSectionsTail, out);
  return copied;
}

// Writes the page of the table style, its detail rows expanded from their
// short form. Returns 0 when a spool could not be copied.
int write_table(FILE *out, PageParts *parts, const StreamWriter &writer) {
  write_head(out, parts->terms);
  int copied = spool_drain_out(&parts->summary, out, writer, nullptr);
  fputs("</table>\n\n<table>", out);
  copied = copied && drain_rows(&parts->details, out, writer);
  fputs("</table>\n</body></html>", out);
  return copied;
}

// Returns the errno of the first failed spool, or 0.
int spool_error(const PageParts &parts) {
  return parts.summary.error != 0 ? parts.summary.error : parts.details.error;
}

}  // namespace

int write_page(PageParts *parts, const char *report_path,
               const StreamWriter &writer) {
  // A scratch file that failed has lost rows: no page is better than a page
  // that silently lacks them.
  int error = spool_error(*parts);
  if (error == 0) {
    PlatformPage *page = platform_page_begin(report_path);
    if (page == nullptr) {
      error = errno;
    } else {
      FILE *out = platform_page_file(page);
      int copied = parts->style == kPageSections
                       ? write_sections(out, parts, writer)
                       : write_table(out, parts, writer);
      if (!copied) {
        error = spool_error(*parts);
        platform_page_abort(page);
      } else if (!platform_page_commit(page)) {
        error = errno != 0 ? errno : EIO;
      }
    }
  }
  if (error != 0) {
    console_flush(stdout);
    ByteBuf shown = bytebuf_init();
    fprintf(stderr, "srcsearch: cannot write the report %s: %s\n",
            console_shown(stderr, report_path, &shown), strerror(error));
    bytebuf_release(&shown);
    return 0;
  }
  return 1;
}
