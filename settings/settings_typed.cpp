// SPDX-License-Identifier: MIT
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dynarray/dynarray.h"
#include "platform/alloc.h"
#include "settings/settings.h"
#include "settings/settings_internal.h"
#include "text/str.h"

// Room for one number in any of the setters' formats, with a leading comma:
// "%.15lg" of a double needs at most 22 bytes ("-1.79769313486232e+308").
constexpr size_t kNumberBufferSize = 30;

// The suffix that marks a boolean entry's key.
static const char kBoolSuffix[] = " (Y/N)";

// ---- Getters ---------------------------------------------------------------

double settings_get_double(SettingsStore store, const char *key) {
  const char *value = settings_lookup(store, key);
  return value == nullptr ? 0.0 : atof(value);
}

int settings_get_int(SettingsStore store, const char *key) {
  const char *value = settings_lookup(store, key);
  return value == nullptr ? 0 : atoi(value);
}

int settings_get_bool(SettingsStore store, const char *key) {
  const char *value = settings_lookup(store, key);
  if (value == nullptr) {
    return 0;
  }
  const char first = char_fold_lower(value[0]);
  return first == 'y' || first == 't' || first == '1';
}

// Splits the value of `key` at "," and reports the number of items through
// `found`. Returns the list, to be freed with list_free(), or null when no
// entry matches (`found` then receives 0).
static StringList split_list(SettingsStore store, const char *key,
                             unsigned *found) {
  const char *value = settings_lookup(store, key);
  StringList list = value == nullptr ? nullptr : list_split(",", value);
  if (found != nullptr) {
    *found = list == nullptr ? 0 : static_cast<unsigned>(list_count(list));
  }
  return list;
}

// Returns how many of the list's items fit in `max_items` slots.
static unsigned items_to_convert(StringList list, unsigned max_items) {
  const unsigned count = static_cast<unsigned>(list_count(list));
  return count < max_items ? count : max_items;
}

// Converts the first items of the list under `key`, at most `max_items`,
// into `items` with `convert`; the list getters differ only in that.
template <typename T>
static void get_list(SettingsStore store, const char *key, T *items,
                     unsigned max_items, unsigned *found,
                     T (*convert)(const char *)) {
  StringList list = split_list(store, key, found);
  if (list == nullptr) {
    return;
  }
  const unsigned n = items_to_convert(list, max_items);
  for (unsigned i = 0; i < n; ++i) {
    items[i] = convert(list[i]);
  }
  list_free(list);
}

static int to_int(const char *text) {
  return atoi(text);
}
static float to_float(const char *text) {
  return static_cast<float>(atof(text));
}
static double to_double(const char *text) {
  return atof(text);
}

void settings_get_int_list(SettingsStore store, const char *key, int *items,
                           unsigned max_items, unsigned *found) {
  get_list(store, key, items, max_items, found, to_int);
}

void settings_get_float_list(SettingsStore store, const char *key, float *items,
                             unsigned max_items, unsigned *found) {
  get_list(store, key, items, max_items, found, to_float);
}

void settings_get_double_list(SettingsStore store, const char *key,
                              double *items, unsigned max_items,
                              unsigned *found) {
  get_list(store, key, items, max_items, found, to_double);
}

const char *settings_lookup_nth(SettingsStore store, const char *key, int n) {
  const SettingEntry *entries = store_entries(store);
  int seen = 0;
  for (uint32_t i = 0; i < store.count && n >= 1; ++i) {
    if (key_has_prefix(entries[i].key, key) && ++seen == n) {
      return entries[i].value;
    }
  }
  return nullptr;
}

int settings_has(SettingsStore store, const char *key) {
  return find_latest(store, key, 0) >= 0;
}

// ---- Setters ---------------------------------------------------------------

// Appends a new entry with copies of `key` and `value`.
static void append_entry(SettingsStore *store, const char *key,
                         const char *value) {
  SettingEntry entry;
  str_dup(&entry.key, key);
  str_dup(&entry.value, value);
  array_append(store, &entry);
}

void settings_set(SettingsStore *store, const char *key, const char *value) {
  const int32_t index = find_latest(*store, key, 0);
  if (index < 0) {
    append_entry(store, key, value);
    return;
  }
  // str_assign() copies before it frees, so `value` may be the old text.
  str_assign(&store_entries(*store)[index].value, value);
}

void settings_set_double(SettingsStore *store, const char *key, double value) {
  char text[kNumberBufferSize];
  snprintf(text, sizeof text, "%.15lg", value);
  settings_set(store, key, text);
}

void settings_set_float(SettingsStore *store, const char *key, float value) {
  char text[kNumberBufferSize];
  snprintf(text, sizeof text, "%.7g", static_cast<double>(value));
  settings_set(store, key, text);
}

void settings_set_int(SettingsStore *store, const char *key, int value) {
  char text[kNumberBufferSize];
  snprintf(text, sizeof text, "%d", value);
  settings_set(store, key, text);
}

void settings_set_bool(SettingsStore *store, const char *key, int flag) {
  // Measured and built to fit, so a key of any length gets its suffix.
  const size_t key_length = strlen(key);
  const size_t suffix_size = sizeof kBoolSuffix;  // with its NUL
  char *suffixed = static_cast<char *>(
      platform_xmalloc(platform_size_add(key_length, suffix_size)));
  memcpy(suffixed, key, key_length);
  memcpy(suffixed + key_length, kBoolSuffix, suffix_size);
  settings_set(store, suffixed, flag != 0 ? "Y" : "N");
  free(suffixed);
}

// The list setters build "a,b,c" one formatted item at a time; each piece
// carries its leading comma, so the first one differs only in its prefix.
static const char *item_prefix(unsigned i) {
  return i == 0 ? "" : ",";
}

// Stores the joined `text` under `key` and frees it.
static void set_and_free(SettingsStore *store, const char *key, char *text) {
  settings_set(store, key, text);
  free(text);
}

// Stores the `n` items joined by "," under `key`, each formatted by
// `format` into a buffer of kNumberBufferSize bytes behind its prefix; the
// list setters differ only in that.
template <typename T>
static void set_list(SettingsStore *store, const char *key, const T *items,
                     unsigned n,
                     void (*format)(char *piece, const char *prefix, T item)) {
  char *text;
  str_dup(&text, "");
  for (unsigned i = 0; i < n; ++i) {
    char piece[kNumberBufferSize];
    format(piece, item_prefix(i), items[i]);
    str_append(&text, piece);
  }
  set_and_free(store, key, text);
}

static void format_int(char *piece, const char *prefix, int item) {
  snprintf(piece, kNumberBufferSize, "%s%d", prefix, item);
}

static void format_float(char *piece, const char *prefix, float item) {
  snprintf(piece, kNumberBufferSize, "%s%.7g", prefix,
           static_cast<double>(item));
}

static void format_double(char *piece, const char *prefix, double item) {
  snprintf(piece, kNumberBufferSize, "%s%.15lg", prefix, item);
}

void settings_set_int_list(SettingsStore *store, const char *key,
                           const int *items, unsigned n) {
  set_list(store, key, items, n, format_int);
}

void settings_set_float_list(SettingsStore *store, const char *key,
                             const float *items, unsigned n) {
  set_list(store, key, items, n, format_float);
}

void settings_set_double_list(SettingsStore *store, const char *key,
                              const double *items, unsigned n) {
  set_list(store, key, items, n, format_double);
}

// ---- Editing ---------------------------------------------------------------

void settings_add_if_absent(SettingsStore *store, const char *key,
                            const char *value) {
  if (find_latest(*store, key, 1) < 0) {
    append_entry(store, key, value);
  }
}

int settings_rename(SettingsStore *store, const char *key,
                    const char *new_key) {
  const int32_t index = find_latest(*store, key, 1);
  if (index < 0) {
    return 0;
  }
  // str_assign() copies before it frees, so `new_key` may be the old key.
  str_assign(&store_entries(*store)[index].key, new_key);
  return 1;
}

int settings_remove(SettingsStore *store, const char *key) {
  const int32_t index = find_latest(*store, key, 1);
  if (index < 0) {
    return 0;
  }
  SettingEntry *entry = &store_entries(*store)[index];
  free(entry->key);
  free(entry->value);
  array_remove_swap(store, static_cast<uint32_t>(index));
  return 1;
}
