#include "app/program.h"

#include <cstdlib>
#include <cstring>

#include "app/scan.h"
#include "platform/alloc.h"
#include "settings/settings.h"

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

void add_term(DynArray *list, const char *text) {
  char *copy;
  str_dup(&copy, text);
  array_append(list, &copy);
}

DynArray gather_words(int argc, char **argv, FILE *in, FILE *out) {
  DynArray words = array_init(sizeof(char *));
  if (argc >= 2) {
    for (int i = 1; i < argc; ++i) {
      add_term(&words, argv[i]);
    }
    return words;
  }
  fputs(kPrompt, out);
  fflush(out);
  char word[kWordBufferSize];
  // What is left of a longer word stays unread, as does the rest of the
  // line.
  if (fscanf(in, kWordFormat, word) == 1) {
    add_term(&words, word);
  }
  return words;
}

static bool is_white_space(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

// Appends to `joined` (an owned string) the pieces of `value` between commas,
// each trimmed of white space, leaving out the empty ones, joined by commas.
static void join_trimmed_roots(char **joined, const char *value) {
  StringList pieces = list_split(",", value);
  for (int32_t i = 0; i < list_count(pieces); ++i) {
    char *piece = pieces[i];
    size_t end = strlen(piece);
    while (end > 0 && is_white_space(piece[end - 1])) {
      --end;
    }
    piece[end] = '\0';
    while (is_white_space(*piece)) {
      ++piece;
    }
    if (*piece == '\0') {
      continue;
    }
    if (**joined != '\0') {
      str_append(joined, ",");
    }
    str_append(joined, piece);
  }
  list_free(pieces);
}

StringList load_roots(const char *config_path, FILE *out) {
  SettingsStore store = settings_load(config_path, ':');
  const char *value = settings_lookup(store, kRootsKey);
  char *joined;
  str_dup(&joined, "");
  if (value != nullptr) {
    join_trimmed_roots(&joined, value);
  }
  // The value lives in the store, so the roots are copied out before it goes.
  settings_free(store);
  if (*joined == '\0') {
    fprintf(out,
            "No search roots in %s: searching the current directory. "
            "Add a line such as \"%s: src, ../lib\" to choose them.\n",
            config_path, kRootsKey);
    str_assign(&joined, ".");
  }
  StringList roots = list_split(",", joined);
  free(joined);
  return roots;
}

DynArray collect_sources(StringList roots) {
  DynArray files = array_init(sizeof(char *));
  // The root written last is scanned first.
  for (int32_t i = list_count(roots) - 1; i >= 0; --i) {
    scan_tree(roots[i], &files);
  }
  return files;
}
