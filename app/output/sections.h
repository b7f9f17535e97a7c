// SPDX-License-Identifier: MIT
// The sections style of the page, built so that a browser opens it however
// large the result: it lays out only what is on screen.
//
// The page: a head saying what was searched (the words, the roots, the
// keys in force) and found (files searched and matched, matching lines in
// all and per word), the summary table (a row per matching file:
// its path linking to its section, a small link opening the file, a count
// per word), then a <section id=fN> per matching file, N being the file's
// place in the list of files found:
//
//   <section id=f12><div class=b><pre>
//   int <b>port</b>;
//   ...
//   </pre><pre class=n>3
//   9
//   </pre></div><h2><a href='file:///...'>src/a.c</a>
//   <span><code>port</code> 2</span></h2></section>
//
// - The heading comes after the lines and is shown above them (a flex
//   column, the heading ordered first): a file's counts are known only
//   once it is read, and its first lines may have left for the page long
//   before (app/pipeline.h). The section's opening carries nothing that
//   depends on the file's end, so the bytes never depend on when rows are
//   written out.
// - Lines are text in blocks of at most kSectionLinesPerBlock lines, each
//   match a <b>: a block is a <pre> of the lines' texts and, after it,
//   shown to its left (a flex row, ordered first), a <pre> of their
//   numbers, one a line, written once the block is full or the file read.
//   Both have the same fixed line height, so a number stands level with
//   its line. The numbers are plain text because every element a line adds
//   costs the browser time to open the page (bench/README.md measures it).
//   The page's script makes #fN-lL lead to line L of section fN, marked
//   through its block's --line, and a click on a number link its line.
// - Every box a browser can skip is skipped while off screen
//   (content-visibility:auto): each block of lines, each run of
//   kSectionsPerGroup sections (<div class=g>) and each part of the summary
//   with as many rows (<div class=s>, a table of its own with fixed column
//   widths, so that the parts line up). A browser checks every skipped box
//   on each frame, so that one long run of sections makes opening the page
//   grow faster than the page; groups keep them few.
//
// Every text is HTML-escaped and every link to a file is the file:// URL of
// its absolute path (app/output/escape.h), as in the table style. The rows
// of one file are built by its reader in a SectionRows, the words marked
// where the search's spans say; the writer (sections_page.cpp) puts the
// group breaks after every kSectionsPerGroup matching files.
#ifndef SRCSEARCH_APP_OUTPUT_SECTIONS_H_
#define SRCSEARCH_APP_OUTPUT_SECTIONS_H_

#include <cstddef>
#include <cstdint>

#include "app/output/writer.h"
#include "app/search/file_search.h"
#include "text/byte_buf.h"

// Lines in one block of a section.
constexpr int64_t kSectionLinesPerBlock = 256;
// Sections in one group, and summary rows in one part of the summary.
constexpr int64_t kSectionsPerGroup = 100;

// Where the marks of a line that comes in pieces stand: a match marks the
// bytes from its start to its end, matches that overlap make one mark, and
// a match that starts where a mark ends starts a mark of its own.
struct LineMarks {
  bool open;         // a mark is open: its "<b>" is written
  uint64_t covered;  // while open, the line offset where it closes, unless
                     // a later match that starts before it reaches on
};

// One file's section while its lines are built.
struct SectionRows {
  uint32_t file;    // the file's place in the list: the section is fN
  int64_t lines;    // lines written so far
  ByteBuf numbers;  // the numbers of the block's lines, one a line:
                    // at most kSectionLinesPerBlock of them
  LineMarks marks;  // where the marking of a long line stands
};

// Returns an empty SectionRows. Free it with section_rows_free().
SectionRows section_rows_init(void);

void section_rows_free(SectionRows *section);

// Makes `section` that of the file at place `file` of the list, with no
// line written yet.
void section_rows_start(SectionRows *section, uint32_t file);

// Returns marks for the start of a line: none open.
LineMarks line_marks_init(void);

// Appends the bytes of `piece` HTML-escaped, each run that its spans cover
// inside "<b>" and "</b>", going on from `*marks` (line_marks_init() for
// a line's first piece) and leaving there the mark still open at its end.
// After the line's last piece, line_marks_end() closes it.
void line_marks_append(ByteBuf *out, LineMarks *marks, const LinePiece &piece);
void line_marks_end(ByteBuf *out, LineMarks *marks);

// Appends the row of a matching line to `rows`: its text, escaped and its
// spans marked, and keeps its number for the end of its block; the
// section's opening comes before the first line, and the end of a block
// and the start of the next before every kSectionLinesPerBlock lines.
void section_append_line(ByteBuf *rows, SectionRows *section, int64_t number,
                         const LinePiece &line);

// The same row in steps, for a line that comes in pieces: the start with
// its number, each piece of its text, then the end.
void section_append_line_start(ByteBuf *rows, SectionRows *section,
                               int64_t number);
void section_append_line_piece(ByteBuf *rows, SectionRows *section,
                               const LinePiece &piece);
void section_append_line_end(ByteBuf *rows, SectionRows *section);

// Appends the end of the section of the file at `path`, which has a line
// written, to `end`: the end of its last block, the heading with the
// file's link and, for every word
// of `terms` (pointers to strings) the file holds, the word and its count
// from `counts`. Appends the file's summary row to `summary`: its path
// linking to the section, a link opening the file and a cell per word,
// empty where the count is 0.
void section_append_end(ByteBuf *end, ByteBuf *summary,
                        const SectionRows &section, const char *path,
                        const char *absolute, const int64_t *counts,
                        DynArray terms);

// The breaks after every kSectionsPerGroup matching files: between two
// parts of the summary, and between two groups of sections.
extern const char kSectionsSummaryBreak[];
extern const char kSectionsGroupBreak[];

// Appends the page up to the first summary row to `out`: the doctype, the
// style and the script, the head with what `run` says was searched and
// `totals` found (matching lines in all and per word), and the summary's
// header row.
void sections_append_head(ByteBuf *out, const OutputRun &run,
                          const OutputTotals &totals);

// The page between the last summary row and the first section, and after
// the last section.
extern const char kSectionsMiddle[];
extern const char kSectionsTail[];

#endif  // SRCSEARCH_APP_OUTPUT_SECTIONS_H_
