// SPDX-License-Identifier: MIT
// Searching one file in blocks of bounded size. A file is read up to the
// length it had when it was opened, a block at a time; each block is cut
// after its last complete line and the rest is carried into the next, so
// that every line is searched whole and exactly once, with the lines, line
// numbers and counts that searching the whole file at once gives. A line
// longer than a block is searched window by window and never held whole:
// when it matches, its bytes are read again from the file and handed on in
// pieces. Every matching line may come with the spans of its occurrences,
// a long line's pieces each with theirs. Memory is the block and a few
// small arrays, whatever the file.
// Not to be shared between threads; each thread makes its own.
#ifndef SRCSEARCH_APP_FILE_SEARCH_H_
#define SRCSEARCH_APP_FILE_SEARCH_H_

#include <cstddef>
#include <cstdint>

#include "app/budget.h"
#include "app/search/search.h"

// A matching line, or a piece of a long one, as the search hands it on.
struct LinePiece {
  const char *bytes;       // the piece's bytes, without the line end;
                           // borrowed for the call
  size_t length;           // at most kLinePieceBytes; may be 0
  uint64_t offset;         // where the piece starts in its line
  const MatchSpan *spans;  // the occurrences that start in the piece, by
                           // start (search_spans()), their offsets from the
                           // line's start: one may end past the piece;
                           // none unless the search was asked for spans
  size_t span_count;       // spans at `spans`
};

// Where the matching lines of a file go, in file order. A line of up to
// kLinePieceBytes comes whole to `line`; a longer one comes as
// `long_begin`, its bytes in pieces to `long_piece`, then `long_end`.
struct FileSearchSink {
  void (*line)(void *user, int64_t number, const LinePiece &line);
  void (*long_begin)(void *user, int64_t number);  // a long line starts
  void (*long_piece)(void *user, const LinePiece &piece);
  void (*long_end)(void *user);  // the long line is complete
  void *user;                    // handed to every call
};

// How a file went.
enum FileSearchResult {
  kFileSearched,    // read and searched to the length it had when opened
  kFileSkipped,     // no regular file that may be read: left out quietly
  kFileFailed,      // could not be opened for a reason of the process's own
  kFileUnreadable,  // could not be opened: the system cannot read it (an
                    // I/O error and the like)
  kFileReadInPart,  // opened, but a read failed: the bytes read before it
                    // are searched as if the file ended there
};

struct FileSearch;  // a reader, its block and the per-word state; opaque

// Returns a searcher for the words of `set` (borrowed: it must outlive the
// searcher) that reads blocks of `block_size` bytes, or more where the
// longest word needs them, and hands on the spans of every matching line
// when `with_spans` is 1; with 0 it spends nothing on them. Free it with
// file_search_free().
FileSearch *file_search_new(const WordSet *set, size_t block_size,
                            int with_spans);

void file_search_free(FileSearch *search);

// Returns 1 when the file searched last was not wholly in memory, so that
// reading it waited for the disk (platform_reader_waited()).
int file_search_waited(const FileSearch *search);

// Reads and searches the file at `path`; `listed_regular` as
// platform_reader_open() takes it. Sets counts[w] (one per word, 64
// bits, never overflowing) to the number of lines that hold word w, hands
// every matching line to `sink` and sets `*matched` to the number of
// matching lines. A read that fails, of a block or of a long matching line
// read again, ends the file there: what was read before it is searched,
// its lines handed on (a long line read again ends where the read
// failed), and no later byte is read (kFileReadInPart). On kFileFailed,
// kFileUnreadable and kFileReadInPart `*error` holds the errno value that
// says why; on kFileSkipped, kFileFailed and kFileUnreadable nothing else
// is set.
FileSearchResult file_search_run(FileSearch *search, const char *path,
                                 int listed_regular, int64_t *counts,
                                 const FileSearchSink *sink, int64_t *matched,
                                 int *error);

#endif  // SRCSEARCH_APP_FILE_SEARCH_H_
