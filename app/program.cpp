// SPDX-License-Identifier: MIT
#include "app/program.h"

#include <cstring>

#include "app/console.h"
#include "app/term_list.h"
#include "platform/platform.h"
#include "platform/tool_io.h"
#include "settings/settings.h"
#include "text/str.h"

static const char kRootsKey[] = "Search roots";
static const char kPrompt[] = "Search for what? ";
// The prompt's word buffer holds 199 bytes and the terminator; the width in
// the input format keeps the word inside it.
static constexpr int kWordBufferSize = 200;
static constexpr char kWordFormat[] = "%199s";

// The field width of a "%<digits>s" format.
static constexpr int format_width(const char *format) {
  int width = 0;
  for (const char *p = format + 1; *p >= '0' && *p <= '9'; ++p) {
    width = width * 10 + (*p - '0');
  }
  return width;
}
static_assert(format_width(kWordFormat) == kWordBufferSize - 1,
              "the word format's width must leave room for the terminator");

DynArray gather_words(int argc, char **argv, FILE *in, FILE *out) {
  DynArray words = term_list_init();
  if (argc >= 2) {
    for (int i = 1; i < argc; ++i) {
      term_list_append(&words, argv[i]);
    }
    return words;
  }
  console_print(out, "%s", kPrompt);
  console_flush(out);
  char word[kWordBufferSize];
  // What is left of a longer word stays unread, as does the rest of the
  // line.
  if (fscanf(in, kWordFormat, word) == 1) {
    term_list_append(&words, word);
  }
  return words;
}

DynArray load_roots(const char *config_path, FILE *out) {
  // Only a regular file is read: a FIFO would block the run and a device
  // such as /dev/zero would never end; anything else is no settings file.
  SettingsStore store = platform_is_regular_file(config_path)
                            ? settings_load(config_path, ':')
                            : settings_init();
  const char *value = settings_lookup(store, kRootsKey);
  DynArray roots = term_list_init();
  if (value != nullptr) {
    // The value lives in the store, so the roots are copied out before it
    // goes.
    term_list_append_pieces(&roots, value, false);
  }
  settings_free(store);
  if (roots.count == 0) {
    ByteBuf shown = bytebuf_init();
    console_print(out,
                  "No search roots in %s: searching the current directory. "
                  "Add a line such as \"%s: src, ../lib\" to choose them.\n",
                  console_shown(out, config_path, &shown), kRootsKey);
    bytebuf_release(&shown);
    term_list_append(&roots, ".");
  }
  return roots;
}
