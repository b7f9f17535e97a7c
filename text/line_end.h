// SPDX-License-Identifier: MIT
// The one rule of where a line ends, shared by the line reader and the
// tool's block-wise search: a line ends at LF, at CR LF (one line end), at
// a lone CR and at NUL. A last line without a line end is a line. The two
// differ only at a lone CR that is the very last byte of the data and ends
// an empty line ("\r", "x\r\r", "x\r\n\r"): the tool's search counts that
// empty line like every other, so the empty word counts every line whatever
// its line end, while read_line() keeps its contract for library users and
// gives no line for it. Header only, so that vector code compiled for
// several instruction sets can inline it.
#ifndef SRCSEARCH_TEXT_LINE_END_H_
#define SRCSEARCH_TEXT_LINE_END_H_

#ifdef __cplusplus

// The three bytes that end a line; CR followed by LF ends one line, not two.
constexpr unsigned char kLineFeed = '\n';
constexpr unsigned char kCarriageReturn = '\r';
constexpr unsigned char kLineEndNul = '\0';

// Whether the byte `c` ends a line.
constexpr bool line_end_byte(unsigned char c) {
  return c == kLineFeed || c == kCarriageReturn || c == kLineEndNul;
}

// The length of the line end at `p`, a byte line_end_byte() accepts: 2 for
// a CR LF pair, else 1. Reads p[1] after a CR.
constexpr unsigned line_end_length(const unsigned char *p) {
  return p[0] == kCarriageReturn && p[1] == kLineFeed ? 2 : 1;
}

#endif  // __cplusplus

#endif  // SRCSEARCH_TEXT_LINE_END_H_
