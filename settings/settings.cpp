// SPDX-License-Identifier: MIT
#include "settings/settings.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dynarray/dynarray.h"
#include "platform/platform.h"
#include "settings/settings_internal.h"
#include "text/line_reader.h"
#include "text/str.h"

// The UTF-8 byte-order mark some editors put at the start of a text file.
static const char kByteOrderMark[] = "\xEF\xBB\xBF";
constexpr size_t kByteOrderMarkLength = 3;

SettingsStore settings_init() {
  return array_init(sizeof(SettingEntry));
}

// Returns the text between `begin` and `end` without white space at either
// end, cut off in place: the line is the caller's own scratch copy.
static char *trim_in_place(char *begin, char *end) {
  while (begin < end && str_is_space(*begin)) {
    ++begin;
  }
  while (end > begin && str_is_space(end[-1])) {
    --end;
  }
  *end = '\0';
  return begin;
}

// Appends the entry that `line` holds, if it holds the separator. The line is
// cut up in place.
static void parse_line(SettingsStore *store, char *line, char separator) {
  const size_t length = strlen(line);
  // memchr over the text only, so that a NUL separator finds nothing rather
  // than the terminator.
  char *split = static_cast<char *>(memchr(line, separator, length));
  if (split == nullptr) {
    return;
  }
  // Each trim writes its terminator inside its own side of the separator,
  // so a white-space separator is split and trimmed like any other.
  char *key = trim_in_place(line, split);
  char *value = trim_in_place(split + 1, line + length);
  SettingEntry entry;
  str_dup(&entry.key, key);
  str_dup(&entry.value, value);
  array_append(store, &entry);
}

SettingsStore settings_load(const char *path, char separator) {
  SettingsStore store = settings_init();
  FILE *file = fopen(path, "rb");
  if (file == nullptr) {
    return store;
  }
  int first = 1;
  char *line;
  while ((line = read_line(file)) != nullptr) {
    char *text = line;
    // The first line starts where the file starts, so a mark there is the
    // file's byte-order mark; skipping it in the line needs no seek, and
    // the mark holds no line-end byte that could split it.
    if (first && strncmp(text, kByteOrderMark, kByteOrderMarkLength) == 0) {
      text += kByteOrderMarkLength;
    }
    first = 0;
    parse_line(&store, text, separator);
    free(line);
  }
  fclose(file);
  return store;
}

const char *settings_lookup(SettingsStore store, const char *key) {
  const int32_t index = find_latest(store, key, 0);
  return index < 0 ? nullptr : store_entries(store)[index].value;
}

int settings_save(SettingsStore store, const char *path, char separator) {
  FILE *file = fopen(path, kTextWriteMode);
  if (file == nullptr) {
    return 0;
  }
  int ok = 1;
  const SettingEntry *entries = store_entries(store);
  for (uint32_t i = 0; i < store.count && ok; ++i) {
    if (fprintf(file, "%s%c %s\n", entries[i].key, separator,
                entries[i].value) < 0) {
      ok = 0;
    }
  }
  if (ferror(file)) {
    ok = 0;
  }
  // Buffered data reaches the file only at the close, so a full disk may
  // show up there and nowhere earlier.
  if (fclose(file) != 0) {
    ok = 0;
  }
  return ok;
}

void settings_free(SettingsStore store) {
  SettingEntry *entries = store_entries(store);
  for (uint32_t i = store.count; i-- > 0;) {
    free(entries[i].key);
    free(entries[i].value);
  }
  array_release(store);
}
