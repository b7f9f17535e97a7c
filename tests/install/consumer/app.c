// SPDX-License-Identifier: MIT
/* A C program of someone else's that uses the installed srcsearch
   libraries: an array of numbers, a string list and the settings store.
   Prints one line that the install test compares. */
#include <srcsearch/dynarray/dynarray.h>
#include <srcsearch/settings/settings.h>
#include <srcsearch/text/str.h>
#include <stdio.h>

int main(void) {
  DynArray numbers = array_init(sizeof(int));
  for (int i = 1; i <= 5; ++i) {
    int square = i * i;
    array_append(&numbers, &square);
  }
  int sum = 0;
  for (uint32_t i = 0; i < numbers.count; ++i) {
    sum += ((const int *)numbers.data)[i];
  }

  StringList roots = list_split(",", "src,lib,include");
  int32_t root_count = list_count(roots);

  SettingsStore store = settings_init();
  settings_set(&store, "Search roots", roots[1]);
  settings_set_int(&store, "Depth", 3);
  const char *found = settings_lookup(store, "search ROOTS");

  printf("sum %d, %d roots, roots: %s, depth %d\n", sum, (int)root_count,
         found ? found : "(none)", settings_get_int(store, "Depth"));

  settings_free(store);
  list_free(roots);
  array_release(numbers);
  return 0;
}
