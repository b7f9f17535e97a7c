// SPDX-License-Identifier: MIT
// The settings store: the entries of a settings text file in memory, one key
// and one value per line, split at a separator byte the caller chooses. The
// store is a DynArray of SettingEntry records in the order they were added
// (file order after a load); it owns every key and value string. Keys need
// not be unique, and a key or a value may be empty.
//
// File format: "key<sep> value" per line. Reading splits a line at its first
// separator byte and trims white space (bytes 9 to 13 and 32, nothing else)
// from both ends of key and value; lines without the separator are ignored;
// LF, CR LF, CR and NUL end lines. There is no comment syntax, quoting or
// escaping. A separator inside a value survives a save and a load; white
// space at either end of a key or value does not, a key that holds the
// separator is cut there (the rest joins the value), and a CR or LF byte
// inside a key or value splits its line.
//
// Two key matches: the key-prefix match (the requested key, ASCII letters
// folded, equals the beginning of the stored key; the empty key matches
// every entry) serves lookups, getters and settings_set(); the exact key
// match (same length, ASCII letters folded) serves settings_add_if_absent(),
// settings_rename() and settings_remove(). "Latest" means the first match
// met when visiting the entries from the last to the first.
//
// Readers take the store by value, changers by address; a copy of the
// record goes stale when a changer moves the entries. Every operation scans
// the store linearly.
#ifndef SRCSEARCH_SETTINGS_SETTINGS_H_
#define SRCSEARCH_SETTINGS_SETTINGS_H_

#include "dynarray/dynarray.h"

#ifdef __cplusplus
extern "C" {
#endif

// One entry of the store.
typedef struct SettingEntry {
  char *key;    // owned string
  char *value;  // owned string
} SettingEntry;

// A DynArray whose elements are SettingEntry records.
typedef DynArray SettingsStore;

// ---- The store ------------------------------------------------------------

// Returns a new, empty store. End it with settings_free().
SettingsStore settings_init(void);

// Returns the entries of the file at `path`, read in binary mode, split at
// `separator`. A file that cannot be opened gives an empty store, just as an
// empty file does. A UTF-8 byte-order mark (EF BB BF) at the very start of
// the file is skipped; the same bytes anywhere else are key or value text.
// So a store whose first key begins with those bytes loses them when saved
// and loaded again.
// Any byte may be the separator. A NUL separator gives an empty store, since
// NUL ends lines and so no line holds it. A white-space separator splits at
// its first occurrence like any other, then both sides are trimmed: with ' '
// the line "Search roots: a" gives the key "Search" and the value
// "roots: a". CR and LF never occur inside a line, so they too give an
// empty store. The caller frees the result with settings_free().
SettingsStore settings_load(const char *path, char separator);

// Returns the value of the latest entry whose key matches `key` by the
// key-prefix match, or null. The text belongs to the store: valid until that
// value is replaced, the entry is removed or the store is freed.
const char *settings_lookup(SettingsStore store, const char *key);

// Writes every entry, in store order, as "key<sep> value\n" in text mode
// (CR LF line ends on Windows) to `path`, creating or emptying the file; an
// empty store gives an empty file. Keys and values are written as stored.
// Returns 1 when every line was written and the file closed without error,
// 0 when it could not be created, written or flushed (a part may then have
// been written). The store is unchanged either way.
int settings_save(SettingsStore store, const char *path, char separator);

// Frees every key and value, from the last entry to the first, and the
// store's block. The record, and every copy of it, is stale afterwards.
void settings_free(SettingsStore store);

// ---- Typed getters (key-prefix match, latest entry) -----------------------

// Returns atof() of the value, or 0.0 when no entry matches.
double settings_get_double(SettingsStore store, const char *key);

// Returns atoi() of the value, or 0 when no entry matches.
int settings_get_int(SettingsStore store, const char *key);

// Returns 1 when the value's first byte, ASCII-folded, is 'y', 't' or '1';
// else 0, and 0 when no entry matches.
int settings_get_bool(SettingsStore store, const char *key);

// Reads the comma-separated value into `items`: at most `max_items` items,
// from the first, each converted with atoi() (an item that is no number
// gives 0; items are not trimmed, leading white space is skipped by the
// conversion). When `found` is not null it receives the number of items in
// the value before any limit, or 0 when no entry matches; `items` is then
// untouched. An empty value is one item.
void settings_get_int_list(SettingsStore store, const char *key, int *items,
                           unsigned max_items, unsigned *found);

// As settings_get_int_list(), converting with atof() narrowed to float.
void settings_get_float_list(SettingsStore store, const char *key, float *items,
                             unsigned max_items, unsigned *found);

// As settings_get_int_list(), converting with atof().
void settings_get_double_list(SettingsStore store, const char *key,
                              double *items, unsigned max_items,
                              unsigned *found);

// Returns the value of the n-th entry (counting from 1, from the first
// entry) whose key matches by the key-prefix match, or null when fewer
// match or n < 1. The text belongs to the store.
const char *settings_lookup_nth(SettingsStore store, const char *key, int n);

// Returns 1 when some entry matches `key` by the key-prefix match, else 0.
int settings_has(SettingsStore store, const char *key);

// ---- Setters (key-prefix match, latest entry) -----------------------------

// Replaces the value of the latest entry that matches `key` by a copy of
// `value`, keeping that entry's own key (which may be longer, or differ in
// case); appends a new entry with copies of both when none matches. The
// empty key thus replaces the last entry's value. `value` may be the
// entry's current value text itself: it is copied before the old one goes.
void settings_set(SettingsStore *store, const char *key, const char *value);

// settings_set() with the number formatted by "%.15lg".
void settings_set_double(SettingsStore *store, const char *key, double value);

// settings_set() with the number, widened to double, formatted by "%.7g".
void settings_set_float(SettingsStore *store, const char *key, float value);

// settings_set() with the number formatted by "%d".
void settings_set_int(SettingsStore *store, const char *key, int value);

// settings_set() of the key followed by " (Y/N)" with the value "Y" when
// `flag` is non-zero and "N" when it is 0. Keys of any length are accepted:
// the suffixed key is measured and built on the heap. Through the key-prefix
// match, settings_get_bool() and settings_set_bool() with the plain key find
// the suffixed entry. A hand-written entry "Verbose" does not begin with
// "Verbose (Y/N)", so settings_set_bool() of "Verbose" appends the suffixed
// entry beside it, which lookups of "Verbose" find from then on.
void settings_set_bool(SettingsStore *store, const char *key, int flag);

// settings_set() of the `n` items formatted by "%d", joined by "," with no
// spaces; n = 0 stores an empty value.
void settings_set_int_list(SettingsStore *store, const char *key,
                           const int *items, unsigned n);

// As settings_set_int_list(), each item widened and formatted by "%.7g".
void settings_set_float_list(SettingsStore *store, const char *key,
                             const float *items, unsigned n);

// As settings_set_int_list(), each item formatted by "%.15lg".
void settings_set_double_list(SettingsStore *store, const char *key,
                              const double *items, unsigned n);

// ---- Editing (exact key match) --------------------------------------------

// Appends the entry (key, value) unless an entry has exactly that key.
void settings_add_if_absent(SettingsStore *store, const char *key,
                            const char *value);

// Gives the latest entry with exactly `key` a copy of `new_key`, keeping its
// value and place; another entry may already have `new_key`, and then both
// stay. Returns 1, or 0 when no entry has the key (the store is unchanged).
int settings_rename(SettingsStore *store, const char *key, const char *new_key);

// Removes the latest entry with exactly `key`: frees its strings and moves
// the store's last entry into its slot (array_remove_swap()), so the order
// of the others can change. Returns 1, or 0 when no entry has the key.
int settings_remove(SettingsStore *store, const char *key);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif  // SRCSEARCH_SETTINGS_SETTINGS_H_
