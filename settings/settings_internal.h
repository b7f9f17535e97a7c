// SPDX-License-Identifier: MIT
// Helpers shared by the two halves of the settings store (settings.cpp and
// settings_typed.cpp) and by nothing else: the two key matches and the
// search for the latest entry under either of them. Not part of the public
// API; the names carry the module prefix only because they have external
// linkage.
#ifndef SRCSEARCH_SETTINGS_SETTINGS_INTERNAL_H_
#define SRCSEARCH_SETTINGS_SETTINGS_INTERNAL_H_

#include <cstdint>

#include "settings/settings.h"

// Returns 1 when `requested`, ASCII letters folded, equals the beginning of
// `stored` (the empty key matches every stored key), else 0.
int settings_key_has_prefix(const char *stored, const char *requested);

// Returns 1 when `stored` and `requested` have the same length and the same
// bytes with ASCII letters folded, else 0.
int settings_key_equals(const char *stored, const char *requested);

// Returns the store's entries: element i of the array. Borrowed: stale once
// the store grows or shrinks.
SettingEntry *settings_entries(SettingsStore store);

// Returns the index of the latest entry (the first met from the last entry
// towards the first) whose key matches `key`, by the exact match when
// `exact` is non-zero and by the key-prefix match otherwise; -1 when none
// does. O(count).
int32_t settings_find_latest(SettingsStore store, const char *key, int exact);

#endif  // SRCSEARCH_SETTINGS_SETTINGS_INTERNAL_H_
