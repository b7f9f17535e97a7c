// SPDX-License-Identifier: MIT
// The page stage. In: finished rows, in file order, in two spools (the
// summary rows and the detail rows), the search words and, for the
// sections style, what the run searched and its totals. Out: the page at
// the report's path, written whole or not at all, in one of two styles:
// - table: a head with the style and the words' header row, the summary
//   table, the detail table and the tail. The rows are built by
//   app/output/rows.h.
// - sections: a head saying what was searched, the summary table and a
//   section per matching file, all from app/output/sections.h.
// Every text is escaped by app/output/escape.h; the spools
// (app/output/spool.h) keep memory bounded whatever the number of rows.
#ifndef SRCSEARCH_APP_OUTPUT_PAGE_H_
#define SRCSEARCH_APP_OUTPUT_PAGE_H_

#include <cstdint>

#include "app/config.h"
#include "app/output/spool.h"
#include "dynarray/dynarray.h"

// What a run found, counted as the files are written out.
struct PageTotals {
  int64_t files_searched;  // files read and searched
  int64_t files_matched;   // files with at least one matching line
  int64_t lines_matched;   // matching lines in all
  int64_t *word_lines;     // per word, the lines that hold it: one entry per
                           // search word; owned by whoever fills it
};

// What the page is made of.
struct PageParts {
  DynArray terms;             // the words, pointers to strings; borrowed
  Spool summary;              // the summary rows, in file order
  Spool details;              // the detail rows, in file order
  PageStyle style;            // the look of the page
  const RunOptions *options;  // the keys in force; borrowed, or null: the
                              // page names none
  const DynArray *roots;      // the roots searched, a term list; borrowed,
                              // or null when the run names none
  PageTotals totals;          // the run's totals, complete once every file
                              // is written out
};

// Writes the page to `report_path`, the spools' bytes through `writer`.
// Returns 0 when it could not be written whole, with one message naming
// the report and the reason on standard error (a spool that lost rows
// counts as such), else 1. A run that fails leaves the previous file byte
// for byte and no new file (platform_page_begin()).
int write_page(PageParts *parts, const char *report_path,
               const StreamWriter &writer);

#endif  // SRCSEARCH_APP_OUTPUT_PAGE_H_
