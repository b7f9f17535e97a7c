// SPDX-License-Identifier: MIT
// Keeps two settings, replaces one through a key in another letter case and
// prints what a lookup finds.
#include <srcsearch/settings/settings.h>

#include <cstdio>

int main() {
  SettingsStore store = settings_init();
  settings_set(&store, "Search roots", "src, ../lib");
  settings_set(&store, "Colour", "blue");
  settings_set(&store, "search ROOTS", "lib");
  const char *roots = settings_lookup(store, "Search roots");
  printf("%u entries, roots: %s\n", static_cast<unsigned>(store.count),
         roots ? roots : "(none)");
  settings_free(store);
  return 0;
}
