// SPDX-License-Identifier: MIT
// The page stage. In: finished rows, in file order, in two spools (the
// summary rows and the detail rows), and the search words. Out: the page
// at the report's path, written whole or not at all: a head with the style
// and the words' header row, the summary table, the detail table and the
// tail. The rows are built by app/page/rows.h, their text escaped by
// app/page/escape.h; the spools (app/page/spool.h) keep memory bounded
// whatever the number of rows.
#ifndef SRCSEARCH_APP_PAGE_PAGE_H_
#define SRCSEARCH_APP_PAGE_PAGE_H_

#include "app/page/spool.h"
#include "dynarray/dynarray.h"

// What the page is made of.
struct PageParts {
  DynArray terms;  // the words, pointers to strings; borrowed
  Spool summary;   // the summary rows, in file order
  Spool details;   // the detail rows, in file order
};

// Writes the page to `report_path`, copying scratch files with `copy`.
// Returns 0 when it could not be written whole, with one message naming
// the report and the reason on standard error (a spool that lost rows
// counts as such), else 1. A run that fails leaves the previous file byte
// for byte and no new file (platform_page_begin()).
int write_page(PageParts *parts, const char *report_path, ScratchCopy copy);

#endif  // SRCSEARCH_APP_PAGE_PAGE_H_
