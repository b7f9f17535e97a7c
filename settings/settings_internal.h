// SPDX-License-Identifier: MIT
// Helpers shared by the two halves of the settings store (settings.cpp and
// settings_typed.cpp) and by nothing else: the two key matches and the
// search for the latest entry under either of them. Not part of the public
// API: each is static inline, so every translation unit that uses it gets a
// private copy and the archive defines no symbol for it.
#ifndef SRCSEARCH_SETTINGS_SETTINGS_INTERNAL_H_
#define SRCSEARCH_SETTINGS_SETTINGS_INTERNAL_H_

#include <cstdint>
#include <cstring>

#include "settings/settings.h"
#include "text/str.h"

// Returns 1 when `requested`, ASCII letters folded, equals the beginning of
// `stored` (the empty key matches every stored key), else 0.
static inline int key_has_prefix(const char *stored, const char *requested) {
  for (; *requested != '\0'; ++stored, ++requested) {
    // A stored key that ends first differs here: its NUL meets a non-NUL.
    if (char_fold_lower(*stored) != char_fold_lower(*requested)) {
      return 0;
    }
  }
  return 1;
}

// Returns 1 when `stored` and `requested` have the same length and the same
// bytes with ASCII letters folded, else 0.
static inline int key_equals(const char *stored, const char *requested) {
  return key_has_prefix(stored, requested) &&
         strlen(stored) == strlen(requested);
}

// Returns the store's entries: element i of the array. Borrowed: stale once
// the store grows or shrinks.
static inline SettingEntry *store_entries(SettingsStore store) {
  return static_cast<SettingEntry *>(store.data);
}

// Returns the index of the latest entry (the first met from the last entry
// towards the first) whose key matches `key`, by the exact match when
// `exact` is non-zero and by the key-prefix match otherwise; -1 when none
// does. O(count).
static inline int32_t find_latest(SettingsStore store, const char *key,
                                  int exact) {
  const SettingEntry *entries = store_entries(store);
  for (uint32_t i = store.count; i-- > 0;) {
    const char *stored = entries[i].key;
    if (exact ? key_equals(stored, key) : key_has_prefix(stored, key)) {
      return static_cast<int32_t>(i);
    }
  }
  return -1;
}

#endif  // SRCSEARCH_SETTINGS_SETTINGS_INTERNAL_H_
