// SPDX-License-Identifier: MIT
// A model of the report page for the suites that check its bytes: the fixed
// head and tail, the header row, HTML escaping and file:// links, each
// written as plainly as possible so that a test's expectation does not share
// the tool's code.
#ifndef SRCSEARCH_TESTS_PAGE_MODEL_H_
#define SRCSEARCH_TESTS_PAGE_MODEL_H_

#include <string>
#include <vector>

// Everything the page holds before its header row, and everything after its
// last detail row.
inline constexpr char kPageHead[] =
    "<html><head>\n<style>\n"
    "table {font-family:verdana,sans serif;font-size:8pt;"
    "border-collapse:collapse;margin:1em 0}\n"
    "td,th {border:1px solid #C0C0C0}\n"
    "</style></head><body>\n<table>\n";
inline constexpr char kPageTail[] = "</table>\n</body></html>";

// `text` with & < > " ' written as character references.
std::string HtmlEscape(const std::string &text);

// The file:// URL of the absolute path `absolute`, percent-encoded as the
// page writes it: the platform's separators become '/', and a path that
// does not start with '/' (a drive) gets a third '/'.
std::string FileUrl(const std::string &absolute);

// The summary table's header row for the search words `words`.
std::string PageHeader(const std::vector<std::string> &words);

#endif  // SRCSEARCH_TESTS_PAGE_MODEL_H_
