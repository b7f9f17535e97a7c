#include "platform/alloc.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

void alloc_fail(size_t size) {
  fprintf(stderr, "srcsearch: out of memory (a block of %llu bytes)\n",
          static_cast<unsigned long long>(size));
  fflush(stderr);
  exit(1);
}

void *xmalloc(size_t size) {
  // malloc(0) may legally return null; one byte keeps "never null" simple.
  void *block = malloc(size == 0 ? 1 : size);
  if (block == nullptr) {
    alloc_fail(size);
  }
  return block;
}

void *xrealloc(void *block, size_t size) {
  void *moved = realloc(block, size == 0 ? 1 : size);
  if (moved == nullptr) {
    alloc_fail(size);
  }
  return moved;
}

size_t size_add(size_t a, size_t b) {
  if (a > SIZE_MAX - b) {
    alloc_fail(SIZE_MAX);
  }
  return a + b;
}

size_t size_mul(size_t a, size_t b) {
  if (b != 0 && a > SIZE_MAX / b) {
    alloc_fail(SIZE_MAX);
  }
  return a * b;
}
