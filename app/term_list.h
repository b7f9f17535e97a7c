// SPDX-License-Identifier: MIT
// Term lists: the tool's word, root and file lists. A term list is a
// DynArray whose elements are pointers to owned strings (text/str.h): the
// list owns every string in it, and term_list_free() frees them all and the
// block. Strings go in only as copies, so nothing the caller holds is ever
// taken over or freed by the list.
#ifndef SRCSEARCH_APP_TERM_LIST_H_
#define SRCSEARCH_APP_TERM_LIST_H_

#include <cstdint>

#include "dynarray/dynarray.h"

// Returns a new, empty term list. Allocates its first block (one slot).
DynArray term_list_init();

// Appends an owned copy of `text` to `list`; `text` stays the caller's.
// Amortised O(length of `text`).
void term_list_append(DynArray *list, const char *text);

// Returns element `index` of `list` (below list->count). The string stays
// the list's: it lives until term_list_free().
const char *term_list_at(const DynArray *list, uint32_t index);

// Appends to `list` the pieces of `value` between commas, each trimmed of
// white space and, with `drop_stars`, of the leading '*' a shell pattern
// such as "*.c" starts with; empty pieces are left out. `value` stays the
// caller's.
void term_list_append_pieces(DynArray *list, const char *value,
                             bool drop_stars);

// Frees every string of `list` and its block, and leaves `*list` an empty
// record that holds no block: term_list_free() on it again does nothing.
void term_list_free(DynArray *list);

#endif  // SRCSEARCH_APP_TERM_LIST_H_
