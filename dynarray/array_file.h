// SPDX-License-Identifier: MIT
// The two binary file forms of a DynArray, little-endian on every host, with
// no magic number: the caller knows which form a file holds.
//   full form:    count u32, elem_size u32, min_capacity u32, fill f32,
//                 then count * elem_size element bytes;
//   compact form: count u32, elem_size u8, then the element bytes.
// Elements are raw bytes as they lie in memory. The stream functions neither
// seek nor close, so several arrays can follow one another in one stream.
//
// Readers never trust the bytes they are given. Whatever the input, they
// return a sound array that the caller releases with array_release():
// count <= capacity, a block of capacity * elem_size bytes, elem_size >= 1,
// a fill in (-100, 100]. In detail:
// - A header cut short by the end of the stream gives an empty array with
//   the defaults of array_init() (min_capacity 1, fill 60). Its element size
//   is the stored one when the full-form header got as far as holding that
//   field whole and it is not 0, and 1 otherwise.
// - A count larger than the elements that follow gives the whole elements
//   that are there; the bytes of a last, partial element are consumed and
//   dropped. Elements are read in steps of at most 64 KiB into a block that
//   grows with what arrives, so a count that the stream does not back costs
//   no memory beyond the bytes that do arrive.
// - A stored element size of 0 gives an empty array of 1-byte elements,
//   with the stored min_capacity and fill (full form); nothing after the
//   header is read.
// - A stored fill outside (-100, 100], or NaN, is replaced by 60.
// - The capacity is umax(min_capacity, C(count)) for the count actually
//   read, as the resize rule gives (at least count), unless that block would
//   exceed the read bound below; then it is lowered to what the bound holds,
//   never below count. Any fill of 0 or more with min_capacity * elem_size
//   up to 64 KiB stays within the bound; a larger minimum or a negative fill
//   may not. min_capacity itself is kept as stored, so a later
//   array_clear() asks for min_capacity * elem_size bytes, as for any array.
#ifndef SRCSEARCH_DYNARRAY_ARRAY_FILE_H_
#define SRCSEARCH_DYNARRAY_ARRAY_FILE_H_

#include <stdint.h>
#include <stdio.h>

#include "dynarray/dynarray.h"

// The read bound: a reader's block is never larger than twice the element
// bytes it read, or those bytes plus kArrayReadSpareBytes when that is more.
#ifdef __cplusplus
constexpr uint32_t kArrayReadSpareBytes = 64 * 1024;
#else
static const uint32_t kArrayReadSpareBytes = 64 * 1024;
#endif

#ifdef __cplusplus
extern "C" {
#endif

// Writes the full form of `array` to `stream` (opened in binary mode) at its
// current position. Write errors are not reported.
void array_write(const DynArray *array, FILE *stream);

// Writes the compact form of `array`: the size byte holds the low 8 bits of
// elem_size, so only element sizes of 1 to 255 can be read back.
void array_write_compact(const DynArray *array, FILE *stream);

// Creates or empties the file at `path` ("wb") and writes the compact form.
// When the file cannot be created nothing is written and nothing reported.
void array_save_compact(const DynArray *array, const char *path);

// Reads a full-form array from `stream` and returns it, with the stored
// element size, minimum capacity and fill; see the top of this file for
// damaged input. The caller releases it with array_release().
DynArray array_read(FILE *stream);

// Reads a compact-form array from `stream`; the new array has the defaults
// of array_init() (min_capacity 1, fill 60). The caller releases it with
// array_release().
DynArray array_read_compact(FILE *stream);

// Opens `path` ("rb"), reads the compact form and closes the file. A file
// that cannot be opened gives an empty array of 1-byte elements with the
// defaults of array_init().
DynArray array_load_compact(const char *path);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif  // SRCSEARCH_DYNARRAY_ARRAY_FILE_H_
