// SPDX-License-Identifier: MIT
// Helpers shared by the suites of app_tests that run the report: term lists
// made from std::strings, a walk over a list known in advance, and the link
// the page gives a file. They need the tool's own libraries (app_core and
// platform_tool), so they live apart from test_util, which every suite
// links.
#ifndef SRCSEARCH_TESTS_APP_TEST_UTIL_H_
#define SRCSEARCH_TESTS_APP_TEST_UTIL_H_

#include <string>
#include <vector>

#include "app/walk/walk.h"
#include "dynarray/dynarray.h"

// Returns a term list of copies of `strings`, freed with term_list_free().
DynArray MakeList(const std::vector<std::string> &strings);

// Returns the file:// URL the page gives `path`, a path as the tool shows
// it: FileUrl() (tests/page_model.h) of its absolute path. The URL model is
// held to literal rows in the PageLinks tests of report_test.cpp.
std::string RefUrl(const std::string &path);

#endif  // SRCSEARCH_TESTS_APP_TEST_UTIL_H_
