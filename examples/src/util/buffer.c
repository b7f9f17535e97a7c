/* A growable byte buffer; the capacity doubles when it is full. */
#include "util/buffer.h"

#include <stdlib.h>
#include <string.h>

struct buffer {
  char *data;
  size_t size;
  size_t capacity;
};

struct buffer *buffer_new(size_t capacity) {
  struct buffer *buf = malloc(sizeof *buf);
  if (buf == NULL) {
    return NULL;
  }
  buf->data = malloc(capacity);
  if (buf->data == NULL) {
    free(buf);
    return NULL;
  }
  buf->size = 0;
  buf->capacity = capacity;
  return buf;
}

int buffer_append(struct buffer *buf, const char *bytes, size_t n) {
  if (buf->size + n > buf->capacity) {
    /* Doubling can still fall short of a large append, so the needed size wins then: capacity 100,
       size 90 and n 255 give 345, while capacity 4096, size 4000 and n 255 give 8192. */
    size_t capacity = buf->capacity * 2 < buf->size + n ? buf->size + n
                                                         : buf->capacity * 2;
    /* Held apart from buf->data until tested: when realloc() fails the old block stays valid and
       the buffer is unchanged. */
    char *data = realloc(buf->data, capacity);
    if (data == NULL) {
      return -1;
    }
    buf->data = data;
    buf->capacity = capacity;
  }
  memcpy(buf->data + buf->size, bytes, n);
  buf->size += n;
  return (int)n;
}

/* No terminator is stored, so use buffer_size() for the length; an append that grows the block
   makes this pointer stale. */
const char *buffer_data(const struct buffer *buf) { return buf->data; }
size_t buffer_size(const struct buffer *buf) { return buf->size; }
void buffer_clear(struct buffer *buf) { buf->size = 0; }

void buffer_free(struct buffer *buf) {
  if (buf != NULL) {
    free(buf->data);
    free(buf);
  }
}
