// SPDX-License-Identifier: MIT
#include "app/output/sections.h"

#include <cstring>

#include "app/output/escape.h"
#include "platform/alloc.h"

namespace {

// The markup of a section: kSectionStart, the file's place and
// kSectionOpened, then its lines in blocks of up to kSectionLinesPerBlock.
// A block is kBlockStart, the marked text of each line followed by
// kLineEnd, kBlockNumbers, the number of each line followed by kLineEnd,
// and kBlockEnd.
constexpr char kSectionStart[] = "<section id=f";
constexpr char kSectionOpened[] = ">";
// A newline right after <pre> is dropped by the browser, so that a first
// line that is empty stays a line.
constexpr char kBlockStart[] = "<div class=b><pre>\n";
constexpr char kBlockNumbers[] = "</pre><pre class=n>";
constexpr char kBlockEnd[] = "</pre></div>";
constexpr char kLineEnd[] = "\n";
// The end of a section, after its last block: kHeadingStart, the file's
// link, a kCountStart, word, kCountWordEnd, count and kCountEnd for every
// word the file holds, then kSectionEnd.
constexpr char kHeadingStart[] = "<h2>";
constexpr char kCountStart[] = " <span><code>";
constexpr char kCountWordEnd[] = "</code> ";
constexpr char kCountEnd[] = "</span>";
constexpr char kSectionEnd[] = "</h2></section>\n";
// A summary row: kSummaryStart, the file's place, kSummaryPathStart, its
// path, kSummaryOpenStart, its URL, kSummaryOpenEnd, a cell per word and
// kSummaryEnd.
constexpr char kSummaryStart[] = "<tr><th><a href='#f";
constexpr char kSummaryPathStart[] = "'>";
constexpr char kSummaryOpenStart[] = "</a> <a class=o href='";
constexpr char kSummaryOpenEnd[] = "'>open</a></th>";
constexpr char kCellStart[] = "<td>";
constexpr char kCellEnd[] = "</td>";
constexpr char kSummaryEnd[] = "</tr>\n";

// Appends the end of the block in hand, with the numbers of its lines.
void append_block_end(ByteBuf *rows, SectionRows *section) {
  append_markup(rows, kBlockNumbers);
  bytebuf_append(rows, section->numbers.data, section->numbers.length);
  bytebuf_reset(&section->numbers);
  append_markup(rows, kBlockEnd);
}

// Appends what comes before a line's text: the section's opening before
// its first line, the end of a full block and the start of the next.
// Counts the line and keeps its number for the block's end.
void append_line_start(ByteBuf *rows, SectionRows *section, int64_t number) {
  if (section->lines == 0) {
    append_markup(rows, kSectionStart);
    escape_append_number(rows, section->file);
    append_markup(rows, kSectionOpened);
    append_markup(rows, kBlockStart);
  } else if (section->lines % kSectionLinesPerBlock == 0) {
    append_block_end(rows, section);
    append_markup(rows, kBlockStart);
  }
  ++section->lines;
  escape_append_number(&section->numbers, number);
  bytebuf_append(&section->numbers, kLineEnd, sizeof kLineEnd - 1);
}

constexpr char kMarkOpen[] = "<b>";
constexpr char kMarkClose[] = "</b>";

// Appends `length` bytes of text HTML-escaped in a <code> element.
void append_code(ByteBuf *out, const char *text, size_t length) {
  bytebuf_append_text(out, "<code>");
  escape_append(out, text, length);
  bytebuf_append_text(out, "</code>");
}

// Appends the strings of the term list `list` as <code> elements, a space
// apart, or "none" when it is empty.
void append_code_list(ByteBuf *out, const DynArray &list) {
  if (list.count == 0) {
    bytebuf_append_text(out, "none");
  }
  for (uint32_t i = 0; i < list.count; ++i) {
    const char *text = static_cast<char **>(list.data)[i];
    if (i > 0) {
      bytebuf_append_text(out, " ");
    }
    append_code(out, text, strlen(text));
  }
}

// Appends a row of the head's key table: `name`, then the value that
// `value` (already markup) holds.
void append_key_row(ByteBuf *out, const char *name, const char *value) {
  bytebuf_append_text(out, "<tr><th>");
  escape_append(out, name, strlen(name));
  bytebuf_append_text(out, "</th><td>");
  bytebuf_append_text(out, value);
  bytebuf_append_text(out, "</td></tr>\n");
}

// The same row for a number.
void append_count_row(ByteBuf *out, const char *name, int64_t count) {
  char number[kNumberRoom + 1];
  *put_number(number, count) = '\0';
  append_key_row(out, name, number);
}

// The same row for a list of strings.
void append_list_row(ByteBuf *out, const char *name, const DynArray &list) {
  ByteBuf value = bytebuf_init();
  append_code_list(&value, list);
  append_key_row(out, name, bytebuf_text(&value));
  bytebuf_release(&value);
}

// Everything before the head's text: the style and the script. The
// summary's parts have fixed column widths, so that they line up: a fixed
// table needs a width, and one of 0 grows to the sum of its columns.
constexpr char kPageStart[] =
    "<!DOCTYPE html>\n"
    "<html lang=en><head><meta charset=utf-8>\n"
    "<style>\n"
    "body{font:14px/1.4 sans-serif;margin:8px}\n"
    "h1{font-size:1.3em;margin:0 0 .4em}\n"
    "code{background:#eee;padding:0 2px}\n"
    ".k{margin-bottom:.8em;border-spacing:0}\n"
    ".k th,.k td{padding:1px 1em 1px 0}\n"
    ".k th{text-align:left;font-weight:normal;color:#555}\n"
    ".t{border-collapse:collapse;table-layout:fixed;width:0}\n"
    ".t th,.t td{width:5em;border:1px solid #ccc;padding:1px 4px;"
    "overflow-wrap:anywhere}\n"
    ".t th:first-child{width:36em;text-align:left;font-weight:normal}\n"
    ".t td{text-align:right}\n"
    ".o{font-size:.8em;margin-left:.4em}\n"
    ".s{content-visibility:auto;contain-intrinsic-size:auto 2200px}\n"
    ".s+.s{margin-top:-1px}\n"
    ".g{content-visibility:auto;contain-intrinsic-size:auto 60000px}\n"
    "section{display:flex;flex-direction:column;margin-top:1em}\n"
    "h2{order:-1;font-size:1em;margin:0;padding:2px 4px;background:#e4ecf7}\n"
    "section:target h2{background:#fd8}\n"
    "h2 span{font-weight:normal;margin-left:.6em}\n"
    ".b{display:flex;content-visibility:auto;"
    "contain-intrinsic-size:auto 640px}\n"
    ".b[style]{background:linear-gradient(transparent calc(var(--line)*16px),"
    "#fd8 0 calc(var(--line)*16px + 16px),transparent 0)}\n"
    "pre{margin:0;font:12px/16px monospace}\n"
    ".b pre:first-child{flex:1;min-width:0;overflow-x:auto}\n"
    ".n{order:-1;min-width:6ch;padding-right:1ch;text-align:right;"
    "color:#888;cursor:pointer;user-select:none}\n"
    "pre b{background:#fe6;font-weight:normal}\n"
    "</style>\n"
    "<script>\n"
    "// #fN-lL: line L of section fN, marked through its block's --line.\n"
    "var srcsearchMarked = null;\n"
    "function srcsearchShow() {\n"
    "  if (srcsearchMarked) srcsearchMarked.removeAttribute('style');\n"
    "  srcsearchMarked = null;\n"
    "  var m = /^#(f\\d+)-l(\\d+)$/.exec(location.hash);\n"
    "  var section = m && document.getElementById(m[1]);\n"
    "  if (!section) return;\n"
    "  var blocks = section.querySelectorAll('.b');\n"
    "  for (var i = 0; i < blocks.length; i++) {\n"
    "    var k = blocks[i].lastChild.textContent.split('\\n').indexOf(m[2]);\n"
    "    if (k >= 0) {\n"
    "      srcsearchMarked = blocks[i];\n"
    "      blocks[i].style.setProperty('--line', k);\n"
    "      blocks[i].scrollIntoView();\n"
    "      var top = blocks[i].getBoundingClientRect().top + k * 16;\n"
    "      scrollBy(0, top - innerHeight / 3);\n"
    "      return;\n"
    "    }\n"
    "  }\n"
    "}\n"
    "addEventListener('hashchange', srcsearchShow);\n"
    "addEventListener('DOMContentLoaded', srcsearchShow);\n"
    "// A click on a line's number links the line.\n"
    "addEventListener('click', function (e) {\n"
    "  var numbers = e.target;\n"
    "  if (numbers.className != 'n') return;\n"
    "  var k = Math.floor((e.clientY - numbers.getBoundingClientRect().top) /"
    " 16);\n"
    "  var number = numbers.textContent.split('\\n')[k];\n"
    "  if (number) location.hash = numbers.closest('section').id + '-l' +"
    " number;\n"
    "});\n"
    "</script>\n";

}  // namespace

const char kSectionsSummaryBreak[] =
    "</table></div>\n<div class=s><table class=t>\n";
const char kSectionsGroupBreak[] = "</div>\n<div class=g>\n";
const char kSectionsMiddle[] = "</table></div>\n<div class=g>\n";
const char kSectionsTail[] = "</div>\n</body></html>\n";

SectionRows section_rows_init(void) {
  SectionRows section;
  section.file = 0;
  section.lines = 0;
  section.numbers = bytebuf_init();
  section.marks = line_marks_init();
  return section;
}

void section_rows_free(SectionRows *section) {
  bytebuf_release(&section->numbers);
}

void section_rows_start(SectionRows *section, uint32_t file) {
  section->file = file;
  section->lines = 0;
  bytebuf_reset(&section->numbers);
  section->marks = line_marks_init();
}

LineMarks line_marks_init(void) {
  return LineMarks{false, 0};
}

void line_marks_append(ByteBuf *out, LineMarks *marks, const LinePiece &piece) {
  // The piece is written in one go into room reserved once: its bytes
  // escaped, a mark's open and close for each span, and a close of the
  // mark open before it.
  const size_t room = platform_size_add(
      escaped_room(piece.length),
      platform_size_mul(platform_size_add(piece.span_count, 1),
                        sizeof kMarkOpen - 1 + sizeof kMarkClose - 1));
  char *const begin = bytebuf_reserve(out, room);
  char *at = begin;
  // `written`: the line offset of the first byte of the piece not yet
  // written out.
  const uint64_t end = piece.offset + piece.length;
  uint64_t written = piece.offset;
  auto text_to = [&](uint64_t to) {
    at = put_escaped(at, piece.bytes + (written - piece.offset),
                     static_cast<size_t>(to - written));
    written = to;
  };
  for (size_t i = 0; i < piece.span_count; ++i) {
    const MatchSpan &span = piece.spans[i];
    if (marks->open && span.start >= marks->covered) {
      text_to(marks->covered);
      at = put_markup(at, kMarkClose);
      marks->open = false;
    }
    if (!marks->open) {
      text_to(span.start);
      at = put_markup(at, kMarkOpen);
      marks->open = true;
      marks->covered = span.end;
    } else if (span.end > marks->covered) {
      marks->covered = span.end;
    }
  }
  if (marks->open && marks->covered <= end) {
    text_to(marks->covered);
    at = put_markup(at, kMarkClose);
    marks->open = false;
  }
  text_to(end);
  out->length += static_cast<size_t>(at - begin);
}

void line_marks_end(ByteBuf *out, LineMarks *marks) {
  if (marks->open) {
    append_markup(out, kMarkClose);
    marks->open = false;
  }
}

void section_append_line(ByteBuf *rows, SectionRows *section, int64_t number,
                         const LinePiece &line) {
  append_line_start(rows, section, number);
  LineMarks marks = line_marks_init();
  line_marks_append(rows, &marks, line);
  line_marks_end(rows, &marks);
  append_markup(rows, kLineEnd);
}

void section_append_line_start(ByteBuf *rows, SectionRows *section,
                               int64_t number) {
  append_line_start(rows, section, number);
  section->marks = line_marks_init();
}

void section_append_line_piece(ByteBuf *rows, SectionRows *section,
                               const LinePiece &piece) {
  line_marks_append(rows, &section->marks, piece);
}

void section_append_line_end(ByteBuf *rows, SectionRows *section) {
  line_marks_end(rows, &section->marks);
  append_markup(rows, kLineEnd);
}

void section_append_end(ByteBuf *end, ByteBuf *summary,
                        const SectionRows &section, const char *path,
                        const char *absolute, const int64_t *counts,
                        DynArray terms) {
  // The URL is made once: it asks the system for the absolute path.
  ByteBuf url = bytebuf_init();
  escape_append_file_url(&url, path, absolute);
  const size_t path_length = strlen(path);

  append_markup(end, kBlockNumbers);
  bytebuf_append(end, section.numbers.data, section.numbers.length);
  append_markup(end, kBlockEnd);
  append_markup(end, kHeadingStart);
  bytebuf_append_text(end, "<a href='");
  bytebuf_append(end, url.data, url.length);
  bytebuf_append_text(end, "'>");
  escape_append(end, path, path_length);
  bytebuf_append_text(end, "</a>");
  for (uint32_t w = 0; w < terms.count; ++w) {
    if (counts[w] == 0) {
      continue;
    }
    const char *word = static_cast<char **>(terms.data)[w];
    append_markup(end, kCountStart);
    escape_append(end, word, strlen(word));
    append_markup(end, kCountWordEnd);
    escape_append_number(end, counts[w]);
    append_markup(end, kCountEnd);
  }
  append_markup(end, kSectionEnd);

  append_markup(summary, kSummaryStart);
  escape_append_number(summary, section.file);
  append_markup(summary, kSummaryPathStart);
  escape_append(summary, path, path_length);
  append_markup(summary, kSummaryOpenStart);
  bytebuf_append(summary, url.data, url.length);
  append_markup(summary, kSummaryOpenEnd);
  for (uint32_t w = 0; w < terms.count; ++w) {
    append_markup(summary, kCellStart);
    if (counts[w] != 0) {
      escape_append_number(summary, counts[w]);
    }
    append_markup(summary, kCellEnd);
  }
  append_markup(summary, kSummaryEnd);
  bytebuf_release(&url);
}

void sections_append_head(ByteBuf *out, const OutputRun &run,
                          const OutputTotals &totals) {
  const DynArray &terms = run.terms;
  append_markup(out, kPageStart);
  bytebuf_append_text(out, "<title>srcsearch:");
  for (uint32_t w = 0; w < terms.count; ++w) {
    const char *word = static_cast<char **>(terms.data)[w];
    bytebuf_append_text(out, " ");
    escape_append(out, word, strlen(word));
  }
  bytebuf_append_text(out, "</title>\n</head><body>\n<h1>srcsearch");
  for (uint32_t w = 0; w < terms.count; ++w) {
    const char *word = static_cast<char **>(terms.data)[w];
    bytebuf_append_text(out, " ");
    append_code(out, word, strlen(word));
  }
  bytebuf_append_text(out, "</h1>\n<table class=k>\n");
  if (run.roots != nullptr) {
    append_list_row(out, "Search roots", *run.roots);
  }
  const RunOptions *options = run.options;
  if (options != nullptr) {
    append_list_row(out, kFileTypesKey, options->file_types);
    append_list_row(out, kSkipDirsKey, options->skip_dirs);
    append_key_row(out, kWholeWordsKey, options->whole_words ? "Y" : "N");
    append_key_row(out, kMatchCaseKey, options->match_case ? "Y" : "N");
    append_key_row(out, kPageStyleKey,
                   options->page_style == kPageSections ? "sections" : "table");
  }
  append_count_row(out, "Files searched", totals.files_searched);
  append_count_row(out, "Files matched", totals.files_matched);
  // Matching lines in all, then, for each word, the lines that hold it.
  ByteBuf lines = bytebuf_init();
  escape_append_number(&lines, totals.lines_matched);
  for (uint32_t w = 0; w < terms.count; ++w) {
    const char *word = static_cast<char **>(terms.data)[w];
    bytebuf_append_text(&lines, w == 0 ? " (" : ", ");
    append_code(&lines, word, strlen(word));
    bytebuf_append_text(&lines, " ");
    escape_append_number(&lines, totals.word_lines[w]);
  }
  if (terms.count > 0) {
    bytebuf_append_text(&lines, ")");
  }
  append_key_row(out, "Matching lines", bytebuf_text(&lines));
  bytebuf_release(&lines);
  bytebuf_append_text(out,
                      "</table>\n<div class=s><table class=t>\n"
                      "<tr><th>File</th>");
  for (uint32_t w = 0; w < terms.count; ++w) {
    const char *word = static_cast<char **>(terms.data)[w];
    bytebuf_append_text(out, "<th>");
    escape_append(out, word, strlen(word));
    bytebuf_append_text(out, "</th>");
  }
  bytebuf_append_text(out, "</tr>\n");
}
