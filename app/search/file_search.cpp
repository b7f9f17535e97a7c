// SPDX-License-Identifier: MIT
#include "app/search/file_search.h"

#include <cstdlib>
#include <cstring>

#include "platform/alloc.h"
#include "platform/platform.h"
#include "platform/tool_io.h"
#include "text/line_end.h"

struct FileSearch {
  const WordSet *set;          // the prepared words, borrowed
  PlatformFileReader *reader;  // the file in hand
  char *block;                 // `capacity` bytes, then kSearchSpare more
  size_t capacity;             // bytes of file data a block holds
  size_t overlap;              // bytes of a long line searched again with
                               // the next window: the longest word's length
                               // less one, or plus one with whole words, so
                               // that a word and the bytes around it lie
                               // whole in some window
  uint32_t word_count;         // words of `set`
  int32_t *block_counts;       // search_buffer()'s counts for one block, kept 0
                               // between blocks
  unsigned char *found;        // the words found so far in the long line
  char *piece;                 // where a long matching line is read again:
                               // kLongLineRead bytes, the bytes kept from the
                               // read before, then kSearchSpare more
  size_t longest;              // bytes of the longest word
  int with_spans;              // 1: matching lines come with their spans
  SpanList spans;              // the spans of the piece in hand
};

namespace {

// search_buffer() counts the lines of one block in 32 bits.
constexpr size_t kMaxBlock = size_t{1} << 30;

// One file on its way through the blocks. The block's first byte is at
// file offset `block_offset`; unless `in_long_line` is set, a line starts
// there.
struct FileRun {
  FileSearch *search;
  const FileSearchSink *sink;
  int64_t *counts;       // the file's counts per word
  int64_t block_offset;  // file offset of the block's first byte
  int64_t lines;         // lines that end before the block
  int64_t matched;       // matching lines so far
  int64_t long_start;    // file offset where the long line in hand starts
  int in_long_line;      // 1 while the block starts inside a long line
  int error;             // errno of the read that failed, else 0: no byte
                         // is read after it
};

// A matching line of one block, to be handed on with its number in the
// file.
struct NumberedSink {
  FileSearch *search;
  const FileSearchSink *sink;
  int64_t lines_before;  // lines of the file before the block
};

// Hands on the pieces of a matching line from line offset `*decided` on,
// as far as the `length` bytes at `bytes`, which hold the line from offset
// `base` and are followed by kSearchSpare readable bytes, let each piece's
// spans be known: to their end when `last` (the line ends there), else up
// to the longest word before it. Moves `*decided` past them. A piece's
// spans are searched in the bytes from the one before it, for a whole
// word's test, to the longest word past it.
// Sets the spans of `piece` to those of the `length` bytes at `window`,
// which start at line offset `offset` and have edges `edges`, that start
// in [from, to) of the window, when the search hands spans on.
void find_piece_spans(FileSearch *search, const char *window, size_t length,
                      SearchEdges edges, size_t from, size_t to,
                      uint64_t offset, LinePiece *piece) {
  if (!search->with_spans) {
    return;
  }
  search->spans.count = 0;
  search_spans(search->set, window, length, edges, from, to, offset,
               &search->spans);
  piece->spans = search->spans.items;
  piece->span_count = search->spans.count;
}

void hand_on_pieces(FileSearch *search, const FileSearchSink *sink,
                    const char *bytes, uint64_t base, size_t length, bool last,
                    uint64_t *decided) {
  const uint64_t end = base + length;
  const uint64_t limit = last                       ? end
                         : length > search->longest ? end - search->longest
                                                    : base;
  while (*decided < limit) {
    const uint64_t from = *decided;
    const uint64_t to =
        limit - from < kLinePieceBytes ? limit : from + kLinePieceBytes;
    LinePiece piece = {bytes + (from - base), static_cast<size_t>(to - from),
                       from, nullptr, 0};
    const uint64_t start = from > base ? from - 1 : base;
    const uint64_t stop =
        end - to < search->longest ? end : to + search->longest;
    const SearchEdges edges = {start > 0 ? 1 : 0, stop < end || !last ? 1 : 0};
    find_piece_spans(search, bytes + (start - base),
                     static_cast<size_t>(stop - start), edges,
                     static_cast<size_t>(from - start),
                     static_cast<size_t>(to - start), start, &piece);
    sink->long_piece(sink->user, piece);
    *decided = to;
  }
}

void hand_on_line(void *user, const char *line, size_t length, int64_t number) {
  NumberedSink *numbered = static_cast<NumberedSink *>(user);
  FileSearch *search = numbered->search;
  const FileSearchSink *sink = numbered->sink;
  number += numbered->lines_before;
  if (length > kLinePieceBytes) {
    sink->long_begin(sink->user, number);
    uint64_t decided = 0;
    hand_on_pieces(search, sink, line, 0, length, true, &decided);
    sink->long_end(sink->user);
    return;
  }
  LinePiece whole = {line, length, 0, nullptr, 0};
  find_piece_spans(search, line, length, SearchEdges{0, 0}, 0, length, 0,
                   &whole);
  sink->line(sink->user, number, whole);
}

void ignore_line(void *, const char *, size_t, int64_t) {}

// Runs search_buffer_edges() on the block's first `length` bytes with
// `edges`. The spare bytes after them must read 0 during the call, but may
// hold bytes carried to the next block, so they are kept aside and put
// back.
size_t search_block(FileSearch *search, size_t length, SearchEdges edges,
                    MatchedLine on_line, void *user) {
  char kept[kSearchSpare];
  char *end = search->block + length;
  memcpy(kept, end, kSearchSpare);
  memset(end, 0, kSearchSpare);
  size_t matched =
      search_buffer_edges(search->set, search->block, length, edges,
                          search->block_counts, on_line, user);
  memcpy(end, kept, kSearchSpare);
  return matched;
}

// Searches the block's first `length` bytes, whole lines from a line start,
// as lines numbered on from the run's, and adds their counts to the file's.
void search_lines(FileRun *run, size_t length) {
  FileSearch *search = run->search;
  NumberedSink numbered = {search, run->sink, run->lines};
  size_t matched =
      search_block(search, length, SearchEdges{0, 0}, hand_on_line, &numbered);
  if (matched == 0) {
    return;
  }
  run->matched += static_cast<int64_t>(matched);
  for (uint32_t w = 0; w < search->word_count; ++w) {
    run->counts[w] += search->block_counts[w];
    search->block_counts[w] = 0;
  }
}

// Returns the number of lines that the `length` bytes at `data` end, where
// the bytes end with a line end and no CR LF pair is split at either side.
int64_t count_line_ends(const char *data, size_t length) {
  int64_t ends = 0;
  for (size_t i = 0; i < length; ++i) {
    unsigned char c = static_cast<unsigned char>(data[i]);
    ends += line_end_byte(c);
  }
  // A CR LF pair ends one line, not two.
  for (size_t i = 1; i < length; ++i) {
    ends -= data[i] == '\n' && data[i - 1] == '\r';
  }
  return ends;
}

// Returns the offset after the last line end of the first `used` bytes of
// the block whose line end is known, or 0 when there is none: a CR that is
// the last byte may yet be the first half of a CR LF pair.
size_t after_last_line_end(const char *data, size_t used) {
  for (size_t at = used; at-- > 0;) {
    unsigned char c = static_cast<unsigned char>(data[at]);
    // A CR before the last byte has a byte after it that is no LF, or the
    // LF would have been found first.
    if (c == '\n' || c == '\0' || (c == '\r' && at + 1 < used)) {
      return at + 1;
    }
  }
  return 0;
}

// Searches the window of a long line that the block's first `length` bytes
// hold, which has no line end, and notes the words found in it. The line
// goes on before the window unless the block starts the line, and after
// it when `open_end`. A whole word that touches an open edge is left to
// the window on that side, which the overlap makes hold it and the bytes
// around it.
void search_window(FileRun *run, size_t length, int open_end) {
  FileSearch *search = run->search;
  const SearchEdges edges = {run->block_offset != run->long_start ? 1 : 0,
                             open_end};
  if (length == 0 ||
      search_block(search, length, edges, ignore_line, nullptr) == 0) {
    return;
  }
  for (uint32_t w = 0; w < search->word_count; ++w) {
    search->found[w] |= search->block_counts[w] != 0;
    search->block_counts[w] = 0;
  }
}

// Ends the long line in hand at file offset `end`: counts its words and,
// when it matches, reads it again and hands it on in pieces.
void finish_long_line(FileRun *run, int64_t end) {
  FileSearch *search = run->search;
  int64_t number = ++run->lines;
  run->in_long_line = 0;
  int matched = 0;
  for (uint32_t w = 0; w < search->word_count; ++w) {
    run->counts[w] += search->found[w];
    matched |= search->found[w];
    search->found[w] = 0;
  }
  if (!matched) {
    return;
  }
  ++run->matched;
  const FileSearchSink *sink = run->sink;
  sink->long_begin(sink->user, number);
  // The piece buffer holds the line from offset `base`: the bytes kept from
  // the read before, then those of the last read.
  uint64_t base = 0;
  size_t held = 0;
  uint64_t decided = 0;
  const size_t capacity = kLongLineRead + search->longest + 1;
  for (int64_t at = run->long_start;;) {
    uint64_t left = static_cast<uint64_t>(end - at);
    size_t room = capacity - held;
    room = left < room ? static_cast<size_t>(left) : room;
    int read_error = 0;
    size_t got = room == 0 ? 0
                           : platform_reader_read_at(search->reader, at,
                                                     search->piece + held, room,
                                                     &read_error);
    held += got;
    at += static_cast<int64_t>(got);
    if (read_error != 0) {
      run->error = read_error;  // the row ends where the read failed
    }
    // A file cut short since ends the row where it ends.
    const bool last = at >= end || read_error != 0 || got == 0;
    hand_on_pieces(search, sink, search->piece, base, held, last, &decided);
    if (last) {
      break;
    }
    // The byte before the next piece stays, for a whole word's test.
    const size_t keep_from =
        decided > base ? static_cast<size_t>(decided - base - 1) : 0;
    memmove(search->piece, search->piece + keep_from, held - keep_from);
    held -= keep_from;
    base += keep_from;
  }
  sink->long_end(sink->user);
}

// Goes on with the long line that the block's first `used` bytes continue.
// Returns how many bytes of the block are done with; the rest is carried.
size_t continue_long_line(FileRun *run, size_t used, int at_end) {
  const char *data = run->search->block;
  size_t end = 0;
  while (end < used && !line_end_byte(static_cast<unsigned char>(data[end]))) {
    ++end;
  }
  // A CR that is the last byte before more data may start a CR LF pair:
  // it waits for the next block.
  bool known = end < used && !(data[end] == '\r' && end + 1 == used);
  // Short of a line-end byte, the line goes on past the window unless the
  // file ends there.
  search_window(run, end, end == used && !at_end ? 1 : 0);
  if (known || at_end) {
    size_t end_length = 0;
    if (end < used) {
      end_length =
          data[end] == '\r' && end + 1 < used && data[end + 1] == '\n' ? 2 : 1;
    }
    finish_long_line(run, run->block_offset + static_cast<int64_t>(end));
    return end + end_length;
  }
  // The last bytes are searched again with the next ones, so that a word
  // across the window's end is found.
  size_t overlap = run->search->overlap < end ? run->search->overlap : end;
  return end - overlap;
}

// Searches the complete lines of a full block that starts at a line start
// and returns how many bytes are done with.
size_t search_full_block(FileRun *run, size_t used) {
  const char *data = run->search->block;
  size_t next_line = after_last_line_end(data, used);
  if (next_line == 0) {
    // One line fills the block: it is searched window by window.
    run->in_long_line = 1;
    run->long_start = run->block_offset;
    return continue_long_line(run, used, 0);
  }
  // The cut follows a known line end: a lone CR there ends its line, an
  // empty one included, just as at the end of the file.
  search_lines(run, next_line);
  run->lines += count_line_ends(data, next_line);
  return next_line;
}

}  // namespace

FileSearch *file_search_new(const WordSet *set, size_t block_size,
                            int with_spans) {
  FileSearch *search =
      static_cast<FileSearch *>(platform_xmalloc(sizeof *search));
  search->set = set;
  search->reader = platform_reader_new();
  search->word_count = word_set_count(set);
  search->with_spans = with_spans != 0 ? 1 : 0;
  search->spans = span_list_init();
  const size_t longest = word_set_longest(set);
  search->longest = longest;
  search->found =
      static_cast<unsigned char *>(platform_xmalloc(search->word_count + 1));
  search->block_counts = static_cast<int32_t *>(platform_xmalloc(
      platform_size_mul(search->word_count + size_t{1}, sizeof(int32_t))));
  memset(search->found, 0, search->word_count + 1);
  memset(search->block_counts, 0,
         (search->word_count + size_t{1}) * sizeof(int32_t));
  search->overlap = word_set_match(set).whole_words
                        ? platform_size_add(longest, 1)
                    : longest > 0 ? longest - 1
                                  : 0;
  // A window holds the overlap, a CR that waits and at least as many new
  // bytes as the longest word, so that a long line is searched at most
  // about twice over; and at least one new byte besides the CR, or a CR
  // that fills the block would wait for ever.
  size_t capacity = block_size < kMaxBlock ? block_size : kMaxBlock;
  size_t least =
      platform_size_add(platform_size_add(search->overlap, longest), 2);
  least = least > 2 ? least : 2;
  search->capacity = capacity > least ? capacity : least;
  size_t bytes = platform_size_add(search->capacity, kSearchSpare);
  search->block = static_cast<char *>(platform_xmalloc(bytes));
  memset(search->block, 0, bytes);
  // Every byte of the piece buffer is set once, so that the spans' search,
  // which reads past the bytes held, never reads one that was not.
  const size_t piece_bytes = platform_size_add(
      platform_size_add(kLongLineRead, platform_size_add(longest, 1)),
      kSearchSpare);
  search->piece = static_cast<char *>(platform_xmalloc(piece_bytes));
  memset(search->piece, 0, piece_bytes);
  return search;
}

void file_search_free(FileSearch *search) {
  platform_reader_free(search->reader);
  free(search->found);
  free(search->block_counts);
  free(search->block);
  free(search->piece);
  span_list_free(&search->spans);
  free(search);
}

int file_search_waited(const FileSearch *search) {
  return platform_reader_waited(search->reader);
}

FileSearchResult file_search_run(FileSearch *search, const char *path,
                                 int listed_regular, int64_t *counts,
                                 const FileSearchSink *sink, int64_t *matched,
                                 int *error) {
  int64_t size = 0;
  PlatformOpenResult opened =
      platform_reader_open(search->reader, path, listed_regular, &size, error);
  switch (opened) {
    case kReaderOpened:
      break;
    case kReaderFailed:
      return kFileFailed;
    case kReaderUnreadable:
      return kFileUnreadable;
    case kReaderSkipped:
      return kFileSkipped;
  }
  memset(counts, 0, search->word_count * sizeof(int64_t));
  FileRun run = {search, sink, counts, 0, 0, 0, 0, 0, 0};
  size_t used = 0;      // bytes in the block
  int64_t read_to = 0;  // file offset after the block's last byte
  for (;;) {
    // The file is read up to the length it had when it was opened; one
    // that is cut short meanwhile, or whose read fails, ends where the
    // reads end.
    while (used < search->capacity && read_to < size && run.error == 0) {
      uint64_t left = static_cast<uint64_t>(size - read_to);
      size_t room = search->capacity - used;
      room = left < room ? static_cast<size_t>(left) : room;
      int read_error = 0;
      size_t got = platform_reader_read_at(
          search->reader, read_to, search->block + used, room, &read_error);
      used += got;
      read_to += static_cast<int64_t>(got);
      if (got == 0 || read_error != 0) {
        run.error = read_error;
        size = read_to;
        break;
      }
    }
    const int at_end = read_to >= size || run.error != 0;
    size_t done;
    if (run.in_long_line) {
      done = continue_long_line(&run, used, at_end);
    } else if (at_end) {
      search_lines(&run, used);
      break;
    } else {
      done = search_full_block(&run, used);
    }
    memmove(search->block, search->block + done, used - done);
    used -= done;
    run.block_offset += static_cast<int64_t>(done);
  }
  platform_reader_close(search->reader);
  *matched = run.matched;
  if (run.error != 0) {
    *error = run.error;
    return kFileReadInPart;
  }
  return kFileSearched;
}
