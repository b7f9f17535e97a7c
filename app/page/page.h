// SPDX-License-Identifier: MIT
// Assembling the page: the head with the style and the words' header row,
// the summary rows, the detail rows and the tail, written to the report's
// path once every file has been searched. The rows arrive finished, in
// order, in two spools.
#ifndef SRCSEARCH_APP_REPORT_PAGE_H_
#define SRCSEARCH_APP_REPORT_PAGE_H_

#include "app/page/spool.h"
#include "dynarray/dynarray.h"

// What the page is made of.
struct PageParts {
  DynArray terms;  // the words, pointers to strings; borrowed
  Spool summary;   // the summary rows, in file order
  Spool details;   // the detail rows, in file order
};

// Writes the page to `report_path`. Returns 0 when it could not be written
// whole, with one message naming the report and the reason on standard
// error (a spool that lost rows counts as such), else 1.
int write_page(PageParts *parts, const char *report_path);

#endif  // SRCSEARCH_APP_REPORT_PAGE_H_
