// SPDX-License-Identifier: MIT
// The output stage: every output of a run (the table page, the sections
// page) is a Writer, one file each in this folder, behind this one
// interface. A writer turns what the search hands on (a file's matching
// lines with their spans, its counts at its end) into the bytes of its
// channels: streams in file order, such as a page's summary rows and its
// detail rows. Each reader fills a file's channels in ByteBufs of its own;
// the pipeline copies them into one Spool per channel (an Output) as the
// files are written out in list order, and at the end the writer writes
// its file from the spools, whole or not at all.
//
// Threads: a writer keeps no state of a run. The file calls run on the
// reader threads, each with a file state of its own, one file's calls in
// order on one thread; group breaks and the end on the thread that writes
// the files out. Each call adds a bounded number of bytes: a line comes in
// pieces of at most kLinePieceBytes (app/search/file_search.h).
#ifndef SRCSEARCH_APP_OUTPUT_WRITER_H_
#define SRCSEARCH_APP_OUTPUT_WRITER_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "app/config.h"
#include "app/output/spool.h"
#include "app/search/file_search.h"
#include "dynarray/dynarray.h"
#include "text/byte_buf.h"

// The most channels a writer fills, and the most outputs a run writes.
constexpr uint32_t kMaxChannels = 2;
constexpr uint32_t kMaxOutputs = 2;

// The outputs there are: each has one writer (output_writer()).
enum OutputKind {
  kOutputTablePage,     // the table page (table_page.cpp)
  kOutputSectionsPage,  // the sections page (sections_page.cpp)
};

// What a run searches, as the writers name it in their heads.
struct OutputRun {
  DynArray terms;             // the words, pointers to strings; borrowed
  const RunOptions *options;  // the keys in force; borrowed, or null: the
                              // output names none
  const DynArray *roots;      // the roots searched, a term list; borrowed,
                              // or null when the run names none
};

// What a run found, counted as the files are written out in list order.
struct OutputTotals {
  int64_t files_searched;  // files read and searched
  int64_t files_matched;   // files with at least one matching line
  int64_t lines_matched;   // matching lines in all
  int64_t *word_lines;     // per word, the lines that hold it; owned by the
                           // Output
};

// The file a reader has in hand.
struct OutputFile {
  uint32_t index;           // its place in the list of files found
  const char *path;         // its path as the walk built it; borrowed until
                            // the file's end
  const char *link_target;  // the absolute path its links lead to, or null:
                            // the absolute form of `path`; borrowed as
                            // `path` is
};

// One output. Every function that takes `channels` appends to
// channels[0 .. channels - 1] of the file in hand and to nothing else.
struct Writer {
  const char *name;     // what its file is called in messages: "report"
  uint32_t channels;    // channels it fills, 1 to kMaxChannels
  int wants_spans;      // 1: its lines need their spans
  int64_t group_files;  // group_break() after every this many matching
                        // files written out; 0: never
  // Returns the state of one reader's files, for `run` (borrowed: it
  // outlives the state). Free it with file_free().
  void *(*file_new)(const OutputRun &run);
  void (*file_free)(void *state);
  // A file starts; nothing is appended until its first line.
  void (*file_begin)(void *state, const OutputFile &file);
  // A matching line of up to kLinePieceBytes bytes.
  void (*line)(void *state, int64_t number, const LinePiece &line,
               ByteBuf *channels);
  // A longer matching line: its start, its pieces in order, its end.
  void (*long_begin)(void *state, int64_t number, ByteBuf *channels);
  void (*long_piece)(void *state, const LinePiece &piece, ByteBuf *channels);
  void (*long_end)(void *state, ByteBuf *channels);
  // The file in hand ends, having matched, with counts[w] lines per word.
  void (*file_end)(void *state, const int64_t *counts, ByteBuf *channels);
  // Appends the break after a group of group_files matching files.
  void (*group_break)(ByteBuf *channels);
  // Writes the whole file to `out`: its head, made from `run` and
  // `totals`, and the bytes of every channel's spool through `writer`.
  // Returns 0 when a spool could not be copied, else 1.
  int (*end)(const OutputRun &run, const OutputTotals &totals, Spool *spools,
             FILE *out, const StreamWriter &writer);
};

// Returns the writer of `kind`.
const Writer *output_writer(OutputKind kind);

// Returns the writer of the page that `options` asks for (the table page
// when null).
const Writer *output_page_writer(const RunOptions *options);

// One output of a run on its way: its writer, what the run searches, its
// channels' spools and its totals. The file calls of its writer run on
// the readers; everything here runs on one thread at a time, which the
// pipeline hands on under its lock.
struct Output {
  const Writer *writer;          // borrowed
  OutputRun run;                 // borrowed parts
  const char *path;              // the file it writes; borrowed
  Spool spools[kMaxChannels];    // one per channel the writer fills
  ByteBuf breaks[kMaxChannels];  // a group break on its way
  OutputTotals totals;           // what the files written out hold
};

// Makes `output` the output of `writer` for `run`, to be written to
// `path`. Channel 0's spool holds `first_memory` bytes in memory, every
// later one `memory` bytes, before a scratch file beside `path` takes the
// rest (never, with `scratch_files` 0). Free it with output_free().
void output_init(Output *output, const Writer *writer, const OutputRun &run,
                 const char *path, size_t first_memory, size_t memory,
                 int scratch_files);

void output_free(Output *output);

// Copies the bytes of a file's channels (the writer's count of them, at
// `channels`) into the spools, in file order, and empties them.
void output_put(Output *output, ByteBuf *channels);

// Counts a file written out, which matched `matched` lines with counts[w]
// lines per word; after every group_files matching files, puts the
// writer's group break.
void output_count(Output *output, int64_t matched, const int64_t *counts);

// Writes the output's file once every file is written out: whole, or not
// at all (platform_page_begin()), the previous file then left as it was.
// Returns 1, or 0 after one message on standard error that names the file
// and the reason; a spool that lost bytes counts as such.
int output_finish(Output *output, const StreamWriter &writer);

#endif  // SRCSEARCH_APP_OUTPUT_WRITER_H_
