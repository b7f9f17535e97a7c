// Reading a stream line by line. A line ends at LF, CR LF, a lone CR, a NUL
// byte or the end of the data, in any mix within one stream.
#ifndef SRCSEARCH_TEXT_LINE_READER_H_
#define SRCSEARCH_TEXT_LINE_READER_H_

#include <cstdio>

// Returns the next line of `file` (opened "rb") as a new owned string without
// its line end, or null when no line is left, and leaves the stream just
// behind the line end. A last line without a line end is returned like any
// other; a lone CR that is the file's last byte and ends an empty line gives
// no line. The caller frees the result.
char *read_line(FILE *file);

#endif  // SRCSEARCH_TEXT_LINE_READER_H_
