// SPDX-License-Identifier: MIT
// Reading a stream line by line. A line ends at LF, CR LF, a lone CR, a NUL
// byte or the end of the data, in any mix within one stream. Each line comes
// back as a new owned string (from malloc(), exactly its length + 1 bytes)
// that the caller frees; the reader keeps no state of its own between calls,
// only the stream's position.
#ifndef SRCSEARCH_TEXT_LINE_READER_H_
#define SRCSEARCH_TEXT_LINE_READER_H_

#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

// Returns the next line of `file` as a new owned string without its line
// end, or null when no line is left. The caller frees the result with free().
//
// Open the file in binary mode ("rb") so that CR and LF reach the reader as
// stored. A line end is one NUL, one LF, one CR LF pair or one lone CR, so
// LF CR is an LF line end followed by a line that the CR ends. The stream is
// left just behind the line end: behind both bytes of CR LF, and on the byte
// after a lone CR, which is pushed back with ungetc() and starts the next
// line even when it is another CR or a NUL. Position queries (ftell) see the
// same offsets either way, but that pushed-back byte uses the stream's one
// guaranteed byte of pushback.
//
// A last line without a line end is returned like any other, and null
// follows on the next call. A lone CR that is the last byte of the data and
// ends an empty line gives no line: "\r" alone gives null at once, and
// "ab\r\r" gives "ab", then null.
//
// Every byte is read once, through the stream's buffer, so the line holds
// exactly the bytes read; the stream need not be seekable. A read error
// ends the data like the end of the file: the bytes read before it form the
// last line, and a call that reads nothing returns null, so a loop that
// reads until null always ends. The stream's error indicator tells the two
// apart. The stream is locked for the duration of the call. O(line length);
// one allocation for a line of up to 256 bytes, a few more for longer ones.
char *read_line(FILE *file);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif  // SRCSEARCH_TEXT_LINE_READER_H_
