// SPDX-License-Identifier: MIT
#include "tests/app_test_util.h"

#include <cstdint>
#include <cstdlib>

#include "app/term_list.h"
#include "platform/tool_io.h"
#include "tests/page_model.h"

// Turns std::string input into the C values the tool's list and path functions take, keeping the
// order of the strings.
DynArray MakeList(const std::vector<std::string> &strings) {
  DynArray list = term_list_init();
  for (const std::string &s : strings) {
    term_list_append(&list, s.c_str());
  }
  return list;
}

std::string RefUrl(const std::string &path) {
  char *absolute = platform_absolute_path(path.c_str());
  std::string url = FileUrl(absolute);
  // The block belongs to this function and is freed only once the URL is built from it.
  free(absolute);
  return url;
}
