/*
 * Declares an opaque byte buffer that buffer_new() allocates, appends fill, buffer_clear() empties
 * for reuse and buffer_free() releases.
 */
#ifndef UTIL_BUFFER_H
#define UTIL_BUFFER_H
#include <stddef.h>
struct buffer;
struct buffer *buffer_new(size_t capacity);
int buffer_append(struct buffer *buf, const char *bytes, size_t n);
const char *buffer_data(const struct buffer *buf);
size_t buffer_size(const struct buffer *buf);
void buffer_clear(struct buffer *buf);
void buffer_free(struct buffer *buf);
#endif
