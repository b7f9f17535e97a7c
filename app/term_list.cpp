// SPDX-License-Identifier: MIT
#include "app/term_list.h"

#include <cstdlib>
#include <cstring>

#include "text/str.h"

// Keeps owned strings behind a DynArray of char pointers; comma-separated input is split and
// trimmed in temporary pieces, then copied in through the same append as single strings.
DynArray term_list_init() {
  return array_init(sizeof(char *));
}

void term_list_append(DynArray *list, const char *text) {
  char *copy;
  str_dup(&copy, text);
  array_append(list, &copy);
}

const char *term_list_at(const DynArray *list, uint32_t index) {
  return static_cast<char *const *>(list->data)[index];
}

void term_list_free(DynArray *list) {
  if (list->data == nullptr) {
    return;
  }
  char **strings = static_cast<char **>(list->data);
  // The strings go first, because their pointers are read from the block released below.
  for (uint32_t i = 0; i < list->count; ++i) {
    free(strings[i]);
  }
  array_release(*list);
  list->data = nullptr;
  list->count = 0;
  list->capacity = 0;
}

void term_list_append_pieces(DynArray *list, const char *value,
                             bool drop_stars) {
  StringList pieces = list_split(",", value);
  for (int32_t i = 0; i < list_count(pieces); ++i) {
    char *piece = pieces[i];
    size_t end = strlen(piece);
    while (end > 0 && str_is_space(piece[end - 1])) {
      --end;
    }
    piece[end] = '\0';
    // Moves only the local pointer, so `pieces` still holds the starts that list_split() gave.
    // With `drop_stars`, " *.c " ends as ".c", while "**" ends empty and is left out.
    while (str_is_space(*piece) || (drop_stars && *piece == '*')) {
      ++piece;
    }
    if (*piece != '\0') {
      term_list_append(list, piece);
    }
  }
  list_free(pieces);
}
