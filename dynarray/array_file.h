// The two binary file forms of a DynArray, little-endian on every host, with
// no magic number: the caller knows which form a file holds.
//   full form:    count u32, elem_size u32, min_capacity u32, fill f32,
//                 then count * elem_size element bytes;
//   compact form: count u32, elem_size u8, then the element bytes.
// Elements are raw bytes as they lie in memory. The stream functions neither
// seek nor close, so several arrays can follow one another in one stream.
// Readers never trust the bytes they are given; see each reader.
#ifndef SRCSEARCH_DYNARRAY_ARRAY_FILE_H_
#define SRCSEARCH_DYNARRAY_ARRAY_FILE_H_

#include <cstdio>

#include "dynarray/dynarray.h"

// Writes the full form of `array` to `stream` (opened in binary mode) at its
// current position. Write errors are not reported.
void array_write(const DynArray *array, FILE *stream);

// Writes the compact form of `array`: the size byte holds the low 8 bits of
// elem_size, so only element sizes of 1 to 255 can be read back.
void array_write_compact(const DynArray *array, FILE *stream);

// Creates or empties the file at `path` ("wb") and writes the compact form.
// When the file cannot be created nothing is written.
void array_save_compact(const DynArray *array, const char *path);

// Reads a full-form array from `stream` and returns it; the caller releases
// it with array_release().
DynArray array_read(FILE *stream);

// Reads a compact-form array from `stream`; the new array has the defaults
// of array_init(). The caller releases it with array_release().
DynArray array_read_compact(FILE *stream);

// Opens `path` ("rb"), reads the compact form and closes the file. A file
// that cannot be opened gives an empty array with the defaults.
DynArray array_load_compact(const char *path);

#endif  // SRCSEARCH_DYNARRAY_ARRAY_FILE_H_
