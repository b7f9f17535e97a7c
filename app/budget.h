// SPDX-License-Identifier: MIT
// Every memory and descriptor limit of a run, in one record: what each
// part of the pipeline may hold at most, whatever the tree, the files and
// the matches. The sum is checked at compile time against the 64 MiB a
// run may use; the pipeline (app/pipeline.h) takes its defaults from here
// and holds each part to its share by construction: the walk waits when it
// is too far ahead of the output, a file's reader waits to be next out
// when its output outgrows its share, spools put the rest in scratch
// files. The sizes the parts are built from (blocks, pieces) are set here
// too, so that no module sets a limit of its own. Bytes that repeat a path
// or a word list once (a file's link, its summary row) come on top.
#ifndef SRCSEARCH_APP_BUDGET_H_
#define SRCSEARCH_APP_BUDGET_H_

#include <cstddef>

constexpr size_t kMiB = size_t{1} << 20;
constexpr size_t kKiB = size_t{1} << 10;

// ---- The sizes the parts are built from ------------------------------------

// Bytes go to and come back from a spool's scratch file in blocks of this
// size; the page goes to the disk in blocks of about as many.
constexpr size_t kScratchBlock = kMiB;
// The most bytes of a line the search hands on at once: a longer line comes
// in pieces, so that whoever builds output from it needs room for a piece
// alone, never for a whole long line.
constexpr size_t kLinePieceBytes = 4 * kKiB;
// A long matching line, which no block holds, is read again in pieces of
// this size.
constexpr size_t kLongLineRead = 64 * kKiB;
// Blocks of the page handed on to the thread that writes them, at most.
constexpr size_t kBehindBlocks = 4;
// Reading threads at most once a read has waited for the disk: more only
// add memory, each holding a block.
constexpr int kMaxDiskReaders = 8;

// The shares of a run.
struct RunBudget {
  size_t window_files;         // files the readers may work ahead of the
                               // output, each in a slot of its own
  size_t file_held;            // bytes of one file's output a slot holds
                               // before its reader waits to be next out
  size_t call_bytes;           // the most bytes one writer call adds for a
                               // line piece: past `file_held` before it waits
  size_t summary_memory;       // bytes of an output's first channel held in
                               // memory before a scratch file takes them
  size_t detail_memory;        // the same for each later channel
  size_t console_memory;       // bytes of console lines held while the walk
                               // still prints, before a scratch file
  size_t readers;              // reading threads at most
  size_t reader_block;         // bytes of a file a reader reads at once
  size_t reader_memory;        // that block, the piece a long line is read
                               // again into, and its spans and counts
  size_t walk_files;           // files found and not yet written out, at most
  size_t walk_bytes;           // the ring their paths are kept in, written
                               // by the walk and given back as files are
                               // written out (the walk waits for the
                               // output beyond either)
  size_t walk_file_bytes;      // what the walk keeps per file beside its path
  size_t seen_dirs_memory;     // the identities of the directories walked
  size_t write_behind;         // blocks of the page on their way to the disk,
                               // the one being filled and the one expanded
  size_t process_memory;       // code, stacks and the C library
  int descriptors_per_reader;  // a reader's file, the directory it keeps,
                               // the one it opens checked files through,
                               // and one to spare
  int descriptors_beside;      // the spools' scratch files, the page's new
                               // file, the walk's two directories, and two
                               // to spare
};

// The most bytes the escaping and marking of one byte of a line can take:
// an entity of six bytes, a mark's "<b>" and "</b>".
constexpr size_t kMostBytesPerLineByte = 6 + 7;

// The most bytes one writer call adds for a line piece: each byte escaped
// and marked, and the markup around it (a block's end with the numbers of
// its lines, a section's start).
constexpr size_t kMostCallBytes =
    kMostBytesPerLineByte * kLinePieceBytes + 8 * kKiB;

constexpr RunBudget kRunBudget = {
    64,                                   // window_files
    192 * kKiB,                           // file_held
    kMostCallBytes,                       // call_bytes
    2 * kMiB,                             // summary_memory
    8 * kMiB,                             // detail_memory
    1 * kMiB,                             // console_memory
    16,                                   // readers
    kMiB,                                 // reader_block
    kMiB + kLongLineRead + 64 * kKiB,     // reader_memory
    32768,                                // walk_files
    4 * kMiB,                             // walk_bytes
    32,                                   // walk_file_bytes
    2 * kMiB,                             // seen_dirs_memory
    (kBehindBlocks + 2) * kScratchBlock,  // write_behind
    4 * kMiB,                             // process_memory
    4,                                    // descriptors_per_reader
    8,                                    // descriptors_beside
};

// The most memory `budget` lets a run hold at once.
constexpr size_t run_budget_memory(const RunBudget &budget) {
  return budget.window_files * (budget.file_held + budget.call_bytes) +
         budget.summary_memory + budget.detail_memory + budget.console_memory +
         budget.readers * budget.reader_memory + budget.walk_bytes +
         budget.walk_files * budget.walk_file_bytes + budget.seen_dirs_memory +
         budget.write_behind + budget.process_memory;
}

static_assert(run_budget_memory(kRunBudget) <= 64 * kMiB,
              "a run holds at most 64 MiB");
static_assert(kRunBudget.readers >= kMaxDiskReaders,
              "every disk reader may run");

// A spool that has made its scratch file holds one block of it in memory,
// no more than it held before.
static_assert(kScratchBlock <= kRunBudget.console_memory &&
                  kScratchBlock <= kRunBudget.summary_memory,
              "a spool's scratch block fits its memory");
static_assert(kRunBudget.walk_files >= 2 * kRunBudget.window_files,
              "the walk keeps the readers' window full");

#endif  // SRCSEARCH_APP_BUDGET_H_
