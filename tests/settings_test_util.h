// SPDX-License-Identifier: MIT
// Helpers shared by the settings suites: a store's entries as plain strings,
// a store built from such a list, and the line end that saving writes.
#ifndef SRCSEARCH_TESTS_SETTINGS_TEST_UTIL_H_
#define SRCSEARCH_TESTS_SETTINGS_TEST_UTIL_H_

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "dynarray/dynarray.h"
#include "settings/settings.h"
#include "text/str.h"

using Entries = std::vector<std::pair<std::string, std::string>>;

// The line end that text-mode writing produces.
#ifdef _WIN32
inline const std::string kEol = "\r\n";
#else
inline const std::string kEol = "\n";
#endif

// Returns every entry of `store`, in store order.
inline Entries EntriesOf(SettingsStore store) {
  Entries result;
  const SettingEntry *entries = static_cast<const SettingEntry *>(store.data);
  for (uint32_t i = 0; i < store.count; ++i) {
    result.emplace_back(entries[i].key, entries[i].value);
  }
  return result;
}

// Returns a store holding copies of `entries` in order, duplicates included,
// built without the store's own setters.
inline SettingsStore MakeStore(const Entries &entries) {
  SettingsStore store = settings_init();
  for (const auto &[key, value] : entries) {
    SettingEntry entry;
    str_dup(&entry.key, key.c_str());
    str_dup(&entry.value, value.c_str());
    array_append(&store, &entry);
  }
  return store;
}

#endif  // SRCSEARCH_TESTS_SETTINGS_TEST_UTIL_H_
