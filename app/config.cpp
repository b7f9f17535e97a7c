// SPDX-License-Identifier: MIT
#include "app/config.h"

#include <cstring>

#include "app/console.h"
#include "app/term_list.h"
#include "platform/platform.h"
#include "platform/tool_io.h"
#include "settings/settings.h"
#include "text/str.h"

const char kFileTypesKey[] = "File types";
const char kWholeWordsKey[] = "Whole words (Y/N)";
const char kMatchCaseKey[] = "Match case (Y/N)";

// The flags are looked up without their "(Y/N)", so that a line written
// without it ("Whole words: Y") counts too: the key-prefix match takes
// both.
static const char kWholeWordsLookup[] = "Whole words";
static const char kMatchCaseLookup[] = "Match case";
const char kSkipDirsKey[] = "Skip directories";
const char kPageStyleKey[] = "Page style";

static const char kDefaultFileType[] = ".c";

// Returns the ASCII-folded first byte of the value of `key`, or 0 when the
// key is missing or its value empty.
static char first_folded(SettingsStore store, const char *key) {
  const char *value = settings_lookup(store, key);
  if (value == nullptr || value[0] == '\0') {
    return 0;
  }
  char c = value[0];
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Reads the Y/N key `key`, looked up as `lookup`: Y-like values as the typed
// getter reads them, N-like ones and the empty value as N, anything else as N
// after a line on `out`.
static bool read_flag(SettingsStore store, const char *lookup, const char *key,
                      const char *config_path, FILE *out) {
  if (settings_get_bool(store, lookup)) {
    return true;
  }
  char first = first_folded(store, lookup);
  if (first != 0 && first != 'n' && first != 'f' && first != '0') {
    console_print(out, "Cannot use \"%s: %s\" in %s: using N.\n", key,
                  settings_lookup(store, lookup), config_path);
  }
  return false;
}

RunOptions load_options(const char *config_path, FILE *out) {
  // Only a regular file is read, as for the roots.
  SettingsStore store = platform_is_regular_file(config_path)
                            ? settings_load(config_path, ':')
                            : settings_init();
  RunOptions options;
  options.file_types = term_list_init();
  options.skip_dirs = term_list_init();
  const char *types = settings_lookup(store, kFileTypesKey);
  if (types != nullptr) {
    term_list_append_pieces(&options.file_types, types, true);
    if (options.file_types.count == 0) {
      console_print(out, "Cannot use \"%s: %s\" in %s: searching %s files.\n",
                    kFileTypesKey, types, config_path, kDefaultFileType);
    }
  }
  if (options.file_types.count == 0) {
    term_list_append(&options.file_types, kDefaultFileType);
  }
  options.whole_words =
      read_flag(store, kWholeWordsLookup, kWholeWordsKey, config_path, out);
  options.match_case =
      read_flag(store, kMatchCaseLookup, kMatchCaseKey, config_path, out);
  const char *skip = settings_lookup(store, kSkipDirsKey);
  if (skip != nullptr) {
    term_list_append_pieces(&options.skip_dirs, skip, false);
  }
  options.page_style = kPageTable;
  const char *style = settings_lookup(store, kPageStyleKey);
  if (style != nullptr && style[0] != '\0') {
    if (platform_strcmpi(style, "sections") == 0) {
      options.page_style = kPageSections;
    } else if (platform_strcmpi(style, "table") != 0) {
      console_print(out, "Cannot use \"%s: %s\" in %s: using table.\n",
                    kPageStyleKey, style, config_path);
    }
  }
  settings_free(store);
  return options;
}

void run_options_free(RunOptions *options) {
  term_list_free(&options->file_types);
  term_list_free(&options->skip_dirs);
}
