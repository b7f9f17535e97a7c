// SPDX-License-Identifier: MIT
#include "app/pipeline.h"

#include <cassert>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

#include "app/budget.h"
#include "app/console.h"
#include "app/output/writer.h"
#include "app/search/file_search.h"
#include "app/search/search.h"
#include "app/term_list.h"
#include "platform/alloc.h"
#include "platform/platform.h"
#include "platform/tool_io.h"
#include "text/byte_buf.h"

// The walk, on a thread of its own, hands files to the pipeline -> reader
// threads claim them in list order, read and search each into a slot,
// where the writer of each output turns its lines into bytes -> the emitter,
// the calling thread, writes out the done slots in list order.
//
// Invariants:
// 1. One lock guards everything the threads share: the files found, the
//    walk's end, the claims, the slot states and the head. The walk's end
//    is recorded once, in `walk_ended`, and the number of files is then
//    `found_count`.
// 2. File i is held in found[i % found_capacity] from the walk's finding
//    it until the emitter has written it out, its path in the ring of path
//    bytes, which the emitter gives back when `emitted` moves past it: no
//    path is allocated or freed for itself. The walk waits while the files
//    held reach `walk_files` or the ring's size, or their paths would pass
//    the ring of path bytes (`walk_bytes`), unless none is held, so that it
//    is never more than that far ahead of the output; the emitter wakes it
//    once half of that lead is left. Walking on the calling thread, before
//    the readers start, it never waits: the rings grow, as the ring of
//    path bytes does for one path longer than it while no file is held.
// 3. File i goes to slot i % slot_count and is claimed, in list order,
//    only once the walk has found it and while i < emitted + slot_count:
//    its slot has been written out and freed.
// 4. A slot is free, claimed or done; its state changes only under the
//    lock: free -> claimed by the reader that claims its file, claimed ->
//    done by that reader, done -> free by the emitter. While claimed, the
//    slot's other fields belong to its reader; while done, to the emitter.
// 5. The output's spools belong to the emitter, except while the emitter
//    waits for the head file (i == emitted) to be done: then the reader of
//    the head file may put its bytes straight into them. A reader whose
//    slot holds more than `file_rows_held` bytes after a writer's call
//    waits until its file is the head, so that no slot's channels hold
//    more than that and one call (app/budget.h).
// 6. The console belongs to the walk until the walk has ended, then to the
//    emitter: handed over once, by the emitter, after it has seen
//    `walk_ended`. Until then the emitter holds the files' lines in
//    `held_console` and keeps any message for later.
// 7. The emitter sleeps until the head slot is done and `batch` slots are
//    done, every file has been claimed, a reader waits to be the head or
//    the walk waits for room with every file it found claimed; so a reader
//    that waits always wakes (the files before its own are claimed by
//    readers that do not wait, or done), and so does the walk.
// 8. Only the emitter starts readers and touches the crew: `threads` at
//    once, the rest of `disk_threads` once most files of a run have waited
//    for the disk.
// 9. The output's totals and group breaks are the emitter's: it counts
//    each file as it writes it out, so both follow list order.

namespace {

// The root index of a file found under no resolved root.
constexpr uint32_t kNoRoot = UINT32_MAX;
// Reading threads per processor once a read has waited for the disk. Each
// thread waits for one read at a time, so more threads keep more reads in
// flight; with the files in memory they would only take turns, so they
// start only once reads wait.
constexpr int kDiskReadersPerProcessor = 4;
// The most reader threads any tuning runs.
constexpr int kMaxReaderThreads = static_cast<int>(kRunBudget.readers);
// Files the readers may work ahead of the output. The emitter wakes once
// for half of them, so a wide window spares wake-ups.
constexpr uint32_t kWindowFiles =
    static_cast<uint32_t>(kRunBudget.window_files);
static_assert(kWindowFiles >= 2 * kMaxReaderThreads,
              "every reader needs room to work ahead");

enum SlotState { kSlotFree, kSlotClaimed, kSlotDone };

// One file on its way to the output.
struct Slot {
  SlotState state;          // guarded by the lock
  const char *path;         // the file, borrowed from its FoundFile
  FileSearchResult result;  // how the file went
  int error;                // errno value for kFileFailed,
                            // kFileUnreadable and kFileReadInPart
  int64_t *counts;          // lines per word
  int64_t matched;          // matching lines
  // The file's bytes held for each output's channels, at most about
  // `file_rows_held` in all.
  ByteBuf channels[kMaxOutputs][kMaxChannels];
  int waited;  // 1 when reading the file waited for
               // the disk
};

// A file the walk found, until it is written out.
struct FoundFile {
  const char *path;              // its path, in the ring of path bytes
  uint64_t path_end;             // `path_head` once its path was taken
  uint32_t root;                 // its root in `roots`, or kNoRoot
  unsigned char listed_regular;  // 1 when its listing showed a regular file
};

// Who may write the console.
enum ConsoleOwner {
  kConsoleWalk,     // the walk prints; the files' lines are held
  kConsoleEmitter,  // the walk has ended; the emitter prints
};

// What the threads share.
struct Pipeline {
  const WordSet *words;
  Output *outputs;        // the run's outputs: the files' bytes go there,
                          // in list order; borrowed
  uint32_t output_count;  // outputs at `outputs`, 1 to kMaxOutputs
  int wants_spans;        // 1 when some output's writer needs spans
  ReportTuning tuning;
  Slot *slots;
  uint32_t slot_count;

  std::mutex lock;
  std::condition_variable ready;       // emitter_may_go() may have become true
  std::condition_variable room;        // a file was found, the walk ended or
                                       // a slot was freed: a claim may go on
  std::condition_variable head_moved;  // the head moved on
  std::condition_variable walk_room;   // files were written out: the walk
                                       // may go on
  FoundFile *found;           // the ring of files found, not written out
  uint32_t found_capacity;    // entries of the ring
  uint32_t found_count;       // files found so far
  char *paths;                // the ring of the found files' path bytes:
                              // each path whole, NUL-terminated
  size_t path_capacity;       // bytes of `paths`
  uint64_t path_head;         // bytes of `paths` ever taken, counting
                              // those skipped to keep a path whole
  uint64_t path_tail;         // bytes ever given back: the paths before it
                              // are those of files written out
  bool walk_may_wait;         // the walk runs beside the output: it waits
                              // when too far ahead
  bool walk_waiting;          // the walk waits for room, until the files
                              // held are half its lead
  DynArray roots;             // the resolved roots, a term list
  DynArray root_lengths;      // a size_t per root: the bytes of its files'
                              // paths that are the root as written
  bool walk_ended;            // the walk has ended: no file comes after
  bool walk_complete;         // the walk searched everything, once ended
  uint32_t next_file;         // the first file not claimed
  uint32_t emitted;           // the first file not written out: the head
  uint32_t done_count;        // slots done and not yet written out
  uint32_t batch;             // done slots the emitter waits for
  uint32_t heads_wanted;      // readers waiting for their file to be head
  uint32_t claimers_waiting;  // readers asleep until they may claim

  ConsoleOwner console;  // the emitter's alone
  Spool held_console;    // the files' lines while the walk owns the console
  ByteBuf shown;         // the emitter's: a path as the console shows it
};

// One reader and its reused blocks.
struct Reader {
  Pipeline *pipeline;
  FileSearch *search;              // the block and the reader of files, or null
                                   // before the reader is first needed
  void *file_states[kMaxOutputs];  // each output's writer's state of the
                                   // file in hand; null before the reader
                                   // is first needed
  ByteBuf target;           // the absolute path its links lead to, built from
                            // its resolved root
  const char *link_target;  // `target`'s text, or null when the file has
                            // no resolved root: links take its path's
                            // absolute form
  uint32_t index;           // its place in the list
  Slot *slot;               // its slot
  bool is_head;             // the file in hand is the head: its bytes may go
                            // to the spools
};

// The readers and their threads; the emitter's alone.
struct Crew {
  Reader *readers;       // `limit` of them
  std::thread *threads;  // the first `started` are running
  int started;           // threads running
  int limit;             // readers there may be in all
};

// ---- The walk ---------------------------------------------------------------

// The index in `roots` of the resolved root `root`, added when it is not
// the last one there. The caller holds the lock.
uint32_t root_index(Pipeline *pipeline, const SourceRoot *root) {
  if (root == nullptr || root->resolved == nullptr) {
    return kNoRoot;
  }
  const uint32_t count = pipeline->roots.count;
  if (count == 0 ||
      static_cast<const size_t *>(pipeline->root_lengths.data)[count - 1] !=
          root->length ||
      strcmp(term_list_at(&pipeline->roots, count - 1), root->resolved) != 0) {
    term_list_append(&pipeline->roots, root->resolved);
    array_append(&pipeline->root_lengths, &root->length);
  }
  return pipeline->roots.count - 1;
}

// The entry of file `index` in the ring. The caller holds the lock, or
// the file is claimed and not yet written out.
FoundFile *found_file(Pipeline *pipeline, uint32_t index) {
  return &pipeline->found[index % pipeline->found_capacity];
}

// Files found and not yet written out. The caller holds the lock.
uint32_t files_held(const Pipeline *pipeline) {
  return pipeline->found_count - pipeline->emitted;
}

// Doubles the ring of files, keeping each file held at its index modulo
// the new capacity. The caller holds the lock, and no reader holds a
// file: none runs yet, or none is held.
void grow_files(Pipeline *pipeline) {
  const uint32_t capacity = pipeline->found_capacity;
  // Files are counted in 32 bits; a ring that large would not be had
  // from memory anyway.
  const uint32_t grown = capacity <= UINT32_MAX / 2 ? capacity * 2 : UINT32_MAX;
  FoundFile *ring = static_cast<FoundFile *>(
      platform_xmalloc(platform_size_mul(grown, sizeof(FoundFile))));
  for (uint32_t i = pipeline->emitted; i != pipeline->found_count; ++i) {
    ring[i % grown] = pipeline->found[i % capacity];
  }
  free(pipeline->found);
  pipeline->found = ring;
  pipeline->found_capacity = grown;
}

// Makes the ring of path bytes hold at least `least` bytes more than the
// paths held, laying those out afresh from its start. The caller holds the
// lock, and no reader holds a file: none runs yet, or none is held.
void grow_paths(Pipeline *pipeline, size_t least) {
  size_t held = 0;
  for (uint32_t i = pipeline->emitted; i != pipeline->found_count; ++i) {
    held = platform_size_add(held, strlen(found_file(pipeline, i)->path) + 1);
  }
  size_t capacity = platform_size_mul(pipeline->path_capacity, 2);
  const size_t needed = platform_size_add(held, least);
  capacity = capacity > needed ? capacity : needed;
  char *paths = static_cast<char *>(platform_xmalloc(capacity));
  size_t at = 0;
  for (uint32_t i = pipeline->emitted; i != pipeline->found_count; ++i) {
    FoundFile *file = found_file(pipeline, i);
    const size_t bytes = strlen(file->path) + 1;
    memcpy(paths + at, file->path, bytes);
    file->path = paths + at;
    at += bytes;
    file->path_end = at;
  }
  free(pipeline->paths);
  pipeline->paths = paths;
  pipeline->path_capacity = capacity;
  pipeline->path_head = at;
  pipeline->path_tail = 0;
}

// Where in the ring of path bytes a path of `bytes` bytes goes: the head,
// or the start of the ring when it does not fit before the end. Sets
// `*taken` to the ring's bytes held once it is there.
size_t path_place(const Pipeline *pipeline, size_t bytes, uint64_t *taken) {
  const size_t at =
      static_cast<size_t>(pipeline->path_head % pipeline->path_capacity);
  uint64_t skipped = 0;
  if (bytes > pipeline->path_capacity - at) {
    skipped = pipeline->path_capacity - at;
  }
  *taken = pipeline->path_head + skipped + bytes - pipeline->path_tail;
  return skipped > 0 ? 0 : at;
}

// Whether the walk must wait before it adds a file whose path takes
// `bytes`: it is too far ahead of the output, or the path finds no room.
// The caller holds the lock.
bool walk_too_far_ahead(const Pipeline *pipeline, size_t bytes) {
  const uint32_t held = files_held(pipeline);
  uint64_t taken = 0;
  path_place(pipeline, bytes, &taken);
  return held > 0 &&
         (held >= pipeline->found_capacity || taken > pipeline->path_capacity);
}

bool emitter_may_go(const Pipeline *pipeline);

// The SourceTake of the walk: files are found in list order.
void take_found_file(const char *path, int listed_regular,
                     const SourceRoot *root, void *sink) {
  Pipeline *pipeline = static_cast<Pipeline *>(sink);
  const size_t bytes = strlen(path) + 1;
  bool wake = false;
  {
    std::unique_lock<std::mutex> guard(pipeline->lock);
    if (pipeline->walk_may_wait) {
      if (walk_too_far_ahead(pipeline, bytes)) {
        // The files held are all there will be for a while: once they are
        // claimed, the emitter writes out what is done without waiting for
        // a batch.
        pipeline->walk_waiting = true;
        if (emitter_may_go(pipeline)) {
          pipeline->ready.notify_one();
        }
        pipeline->walk_room.wait(
            guard, [&] { return !walk_too_far_ahead(pipeline, bytes); });
        pipeline->walk_waiting = false;
      }
    } else if (files_held(pipeline) == pipeline->found_capacity) {
      grow_files(pipeline);
    }
    uint64_t taken = 0;
    size_t at = path_place(pipeline, bytes, &taken);
    if (taken > pipeline->path_capacity) {
      // No file is held, or the walk runs before the readers: the ring
      // grows to take a path longer than it.
      grow_paths(pipeline, bytes);
      at = path_place(pipeline, bytes, &taken);
    }
    char *copy = pipeline->paths + at;
    memcpy(copy, path, bytes);
    pipeline->path_head = pipeline->path_tail + taken;
    FoundFile *file = found_file(pipeline, pipeline->found_count);
    file->path = copy;
    file->path_end = pipeline->path_head;
    file->listed_regular = listed_regular != 0 ? 1 : 0;
    file->root = root_index(pipeline, root);
    ++pipeline->found_count;
    assert(files_held(pipeline) <= pipeline->found_capacity);
    wake = pipeline->claimers_waiting > 0;
  }
  // One file makes one claim possible; most files are found while every
  // reader is busy, and then nobody needs waking.
  if (wake) {
    pipeline->room.notify_one();
  }
}

void run_walk(const ReportWalk *walk, Pipeline *pipeline) {
  bool complete = walk->run(take_found_file, pipeline, walk->user);
  {
    std::lock_guard<std::mutex> guard(pipeline->lock);
    pipeline->walk_ended = true;
    pipeline->walk_complete = complete;
  }
  pipeline->room.notify_all();
  pipeline->ready.notify_one();
}

// ---- Readers ----------------------------------------------------------------

// Whether every file has been claimed. The caller holds the lock.
bool all_claimed(const Pipeline *pipeline) {
  return pipeline->walk_ended && pipeline->next_file >= pipeline->found_count;
}

// Whether the walk waits for the output while every file it has found is
// claimed: no batch can fill until the files done go out. The caller holds
// the lock.
bool readers_wait_for_walk(const Pipeline *pipeline) {
  return pipeline->walk_waiting && pipeline->next_file >= pipeline->found_count;
}

// Whether the emitter has work enough to wake for. The caller holds the
// lock.
bool emitter_may_go(const Pipeline *pipeline) {
  if (pipeline->walk_ended && pipeline->emitted >= pipeline->found_count) {
    return true;
  }
  const Slot &head = pipeline->slots[pipeline->emitted % pipeline->slot_count];
  return head.state == kSlotDone &&
         (pipeline->done_count >= pipeline->batch || all_claimed(pipeline) ||
          pipeline->heads_wanted > 0 || readers_wait_for_walk(pipeline));
}

// Whether a reader may claim the next file, or learn that none is left.
// The caller holds the lock.
bool may_claim(const Pipeline *pipeline) {
  return all_claimed(pipeline) ||
         (pipeline->next_file < pipeline->found_count &&
          pipeline->next_file - pipeline->emitted < pipeline->slot_count);
}

// The bytes the channels of `writer` hold in `channels`.
size_t channels_held(const Writer &writer, const ByteBuf *channels) {
  size_t held = 0;
  for (uint32_t c = 0; c < writer.channels; ++c) {
    held += channels[c].length;
  }
  return held;
}

// The bytes the channels of `slot` hold, for every output.
size_t slot_held(const Pipeline *pipeline, const Slot *slot) {
  size_t held = 0;
  for (uint32_t o = 0; o < pipeline->output_count; ++o) {
    held += channels_held(*pipeline->outputs[o].writer, slot->channels[o]);
  }
  return held;
}

// Keeps the file in hand within `file_rows_held`: once its bytes pass it,
// waits for the file to be the head, and then moves what it holds into
// the outputs' spools, which the emitter leaves alone until the head is
// done. Called after every call of the writers.
void keep_within_share(Reader *reader) {
  Pipeline *pipeline = reader->pipeline;
  Slot *slot = reader->slot;
  if (slot_held(pipeline, slot) <= pipeline->tuning.file_rows_held) {
    return;
  }
  if (!reader->is_head) {
    std::unique_lock<std::mutex> guard(pipeline->lock);
    ++pipeline->heads_wanted;
    if (emitter_may_go(pipeline)) {
      pipeline->ready.notify_one();
    }
    pipeline->head_moved.wait(
        guard, [&] { return pipeline->emitted == reader->index; });
    --pipeline->heads_wanted;
    reader->is_head = true;
  }
  for (uint32_t o = 0; o < pipeline->output_count; ++o) {
    output_put(&pipeline->outputs[o], slot->channels[o]);
  }
}

// Calls call(writer, state, channels) for the writer of every output, with
// its state and channels of the file in hand, then keeps the file within
// its share.
template <class Call>
void to_every_writer(Reader *reader, Call call) {
  const Pipeline *pipeline = reader->pipeline;
  for (uint32_t o = 0; o < pipeline->output_count; ++o) {
    call(*pipeline->outputs[o].writer, reader->file_states[o],
         reader->slot->channels[o]);
  }
  keep_within_share(reader);
}

// The sink of file_search_run(): every matching line goes to the writers.
void add_line(void *user, int64_t number, const LinePiece &line) {
  to_every_writer(static_cast<Reader *>(user),
                  [&](const Writer &writer, void *state, ByteBuf *channels) {
                    writer.line(state, number, line, channels);
                  });
}

void begin_long_line(void *user, int64_t number) {
  to_every_writer(static_cast<Reader *>(user),
                  [&](const Writer &writer, void *state, ByteBuf *channels) {
                    writer.long_begin(state, number, channels);
                  });
}

void add_long_piece(void *user, const LinePiece &piece) {
  to_every_writer(static_cast<Reader *>(user),
                  [&](const Writer &writer, void *state, ByteBuf *channels) {
                    const size_t before = channels_held(writer, channels);
                    writer.long_piece(state, piece, channels);
                    assert(channels_held(writer, channels) - before <=
                           kRunBudget.call_bytes);
                    (void)before;
                  });
}

void end_long_line(void *user) {
  to_every_writer(static_cast<Reader *>(user),
                  [&](const Writer &writer, void *state, ByteBuf *channels) {
                    writer.long_end(state, channels);
                  });
}

// Sets the absolute path that the links of the file at `path` lead to: its
// resolved root `resolved`, when not null, joined with the path below the
// root as written, whose first `root_length` bytes it is.
void set_link_target(Reader *reader, const char *path, const char *resolved,
                     size_t root_length) {
  reader->link_target = nullptr;
  if (resolved == nullptr) {
    return;
  }
  ByteBuf *target = &reader->target;
  const char *below = path + root_length;
  const size_t resolved_length = strlen(resolved);
  const size_t below_length = strlen(below);
  bytebuf_reset(target);
  char *out = bytebuf_reserve(
      target, platform_path_join_room(resolved_length, below_length));
  target->length = platform_path_join(out, resolved, resolved_length, below,
                                      below_length, 0);
  reader->link_target = bytebuf_text(target);
}

// Reads and searches the file at `path`, number `index`, into its slot,
// which the reader holds; `resolved` and `root_length` as
// set_link_target() takes them.
void search_file(Reader *reader, uint32_t index, const char *path,
                 int listed_regular, const char *resolved, size_t root_length,
                 Slot *slot) {
  Pipeline *pipeline = reader->pipeline;
  set_link_target(reader, path, resolved, root_length);
  reader->index = index;
  reader->slot = slot;
  reader->is_head = false;
  slot->path = path;
  slot->matched = 0;
  assert(slot_held(pipeline, slot) == 0);
  const OutputFile file = {index, path, reader->link_target};
  for (uint32_t o = 0; o < pipeline->output_count; ++o) {
    pipeline->outputs[o].writer->file_begin(reader->file_states[o], file);
  }
  const FileSearchSink sink = {add_line, begin_long_line, add_long_piece,
                               end_long_line, reader};
  slot->result =
      file_search_run(reader->search, path, listed_regular, slot->counts, &sink,
                      &slot->matched, &slot->error);
  slot->waited = file_search_waited(reader->search);
  const bool searched =
      slot->result == kFileSearched || slot->result == kFileReadInPart;
  if (searched && slot->matched > 0) {
    to_every_writer(reader,
                    [&](const Writer &writer, void *state, ByteBuf *channels) {
                      writer.file_end(state, slot->counts, channels);
                    });
  }
}

// Claims, searches and hands on one file; returns 0 when none is left. The
// caller holds the lock, which is released while the file is searched.
int search_next(Reader *reader, std::unique_lock<std::mutex> &guard) {
  Pipeline *pipeline = reader->pipeline;
  if (!may_claim(pipeline)) {
    ++pipeline->claimers_waiting;
    pipeline->room.wait(guard, [pipeline] { return may_claim(pipeline); });
    --pipeline->claimers_waiting;
  }
  if (all_claimed(pipeline)) {
    return 0;
  }
  const uint32_t index = pipeline->next_file++;
  Slot *slot = &pipeline->slots[index % pipeline->slot_count];
  assert(slot->state == kSlotFree);
  slot->state = kSlotClaimed;
  // The last claim, for good or while the walk waits, ends the batching:
  // the files in flight go out one by one.
  if ((all_claimed(pipeline) || readers_wait_for_walk(pipeline)) &&
      emitter_may_go(pipeline)) {
    pipeline->ready.notify_one();
  }
  // A file's entry stays where it is until the file is written out, so
  // its path stays valid without the lock; the roots' strings never move.
  const FoundFile *file = found_file(pipeline, index);
  const char *path = file->path;
  const int listed_regular = file->listed_regular;
  const char *resolved = nullptr;
  size_t root_length = 0;
  if (file->root != kNoRoot) {
    resolved = term_list_at(&pipeline->roots, file->root);
    root_length =
        static_cast<const size_t *>(pipeline->root_lengths.data)[file->root];
  }
  guard.unlock();
  search_file(reader, index, path, listed_regular, resolved, root_length, slot);
  guard.lock();
  assert(slot->state == kSlotClaimed);
  slot->state = kSlotDone;
  ++pipeline->done_count;
  if (emitter_may_go(pipeline)) {
    pipeline->ready.notify_one();
  }
  return 1;
}

void run_reader(Reader *reader) {
  std::unique_lock<std::mutex> guard(reader->pipeline->lock);
  while (search_next(reader, guard)) {
  }
}

// ---- The emitter ------------------------------------------------------------

// The sink of the console lines held during the walk. A console that goes
// away ends them as it ends every console line: no loss of the spool's.
int put_to_console(void *target, const char *bytes, size_t length) {
  console_write(static_cast<FILE *>(target), bytes, length);
  return 0;
}

// Takes the console from the walk, which has ended: prints the lines held
// meanwhile, and from now on the files' lines go out as they are written.
void take_console(Pipeline *pipeline) {
  assert(pipeline->console == kConsoleWalk);
  if (!console_gone() &&
      !spool_drain_to(&pipeline->held_console,
                      SpoolSink{put_to_console, stdout, nullptr})) {
    console_flush(stdout);
    fprintf(stderr, "srcsearch: console lines lost: %s\n",
            platform_error_text(pipeline->held_console.error));
  }
  console_flush(stdout);
  spool_free(&pipeline->held_console);
  pipeline->console = kConsoleEmitter;
}

// Waits for the walk's end and takes the console.
void wait_for_console(Pipeline *pipeline) {
  if (pipeline->console == kConsoleEmitter) {
    return;
  }
  {
    std::unique_lock<std::mutex> guard(pipeline->lock);
    pipeline->ready.wait(guard, [pipeline] { return pipeline->walk_ended; });
  }
  take_console(pipeline);
}

// Says on standard error that the file at `path` could not be searched or
// read (`what`), with the reason `error`. Standard error follows every line
// of the walk and the console lines of the files before this one.
void report_file_failure(Pipeline *pipeline, const char *what, const char *path,
                         int error) {
  wait_for_console(pipeline);
  console_flush(stdout);
  fprintf(stderr, "srcsearch: cannot %s %s: %s\n", what,
          console_shown(stderr, path, &pipeline->shown),
          platform_error_text(error));
}

// Writes out a done slot. Returns 0 when the file could not be searched or
// read whole.
int emit_slot(Pipeline *pipeline, Slot *slot) {
  const char *path = slot->path;
  switch (slot->result) {
    case kFileSearched:
    case kFileReadInPart: {
      const char *shown = console_shown(stdout, path, &pipeline->shown);
      if (pipeline->console == kConsoleEmitter) {
        console_print(stdout, "%s\n", shown);
      } else {
        spool_write(&pipeline->held_console, shown, strlen(shown));
        spool_write(&pipeline->held_console, "\n", 1);
      }
      // The bytes of what was read before a failed read stay: some of them
      // may be in the output's spools already.
      for (uint32_t o = 0; o < pipeline->output_count; ++o) {
        output_put(&pipeline->outputs[o], slot->channels[o]);
        output_count(&pipeline->outputs[o], slot->matched, slot->counts);
      }
      if (slot->result == kFileReadInPart) {
        report_file_failure(pipeline, "read", path, slot->error);
        return 0;
      }
      return 1;
    }
    case kFileFailed:
      report_file_failure(pipeline, "search", path, slot->error);
      return 0;
    case kFileUnreadable:
      report_file_failure(pipeline, "read", path, slot->error);
      return 0;
    case kFileSkipped:
      break;
  }
  return 1;
}

// Makes reader `i` of the crew ready to run.
void prepare_reader(Crew *crew, int i, Pipeline *pipeline) {
  Reader *reader = &crew->readers[i];
  if (reader->search == nullptr) {
    reader->search = file_search_new(
        pipeline->words, pipeline->tuning.block_size, pipeline->wants_spans);
    for (uint32_t o = 0; o < pipeline->output_count; ++o) {
      const Output &output = pipeline->outputs[o];
      reader->file_states[o] = output.writer->file_new(output.run);
    }
  }
}

// Starts reader threads until `count` run; returns how many run. Readers
// that cannot be started leave their share to the others.
int start_readers(Crew *crew, int count, Pipeline *pipeline) {
  while (crew->started < count) {
    prepare_reader(crew, crew->started, pipeline);
    // std::thread reports a failure to start only by throwing.
    try {
      crew->threads[crew->started] =
          std::thread(run_reader, &crew->readers[crew->started]);
    } catch (const std::system_error &) {
      break;
    }
    ++crew->started;
  }
  return crew->started;
}

// Whether a run of `files` emitted files, `waited` of which waited for the
// disk, shows a cold disk: most of them waited, and not just one or two.
bool disk_is_cold(uint32_t files, uint32_t waited) {
  constexpr uint32_t kFewestWaits = 4;
  return waited >= kFewestWaits && waited * 2 >= files;
}

// The emitter: writes out every file in list order as its slot gets done,
// and starts the rest of the crew once the disk shows to be cold. With no
// reader thread, `alone` reads each file itself first. Returns 0 when some
// file could not be searched.
int emit_all(Pipeline *pipeline, Crew *crew, Reader *alone) {
  int all_searched = 1;
  for (uint32_t index = 0;;) {
    // The run of done slots from file `index` on.
    uint32_t end = index;
    bool more_files = true;
    bool walk_ended = false;
    {
      std::unique_lock<std::mutex> guard(pipeline->lock);
      if (alone != nullptr) {
        search_next(alone, guard);
      }
      pipeline->ready.wait(guard,
                           [pipeline] { return emitter_may_go(pipeline); });
      walk_ended = pipeline->walk_ended;
      if (walk_ended && index >= pipeline->found_count) {
        break;
      }
      more_files = !all_claimed(pipeline);
      while (end < pipeline->next_file &&
             pipeline->slots[end % pipeline->slot_count].state == kSlotDone) {
        ++end;
      }
    }
    if (walk_ended && pipeline->console == kConsoleWalk) {
      take_console(pipeline);
    }
    bool heads_waiting = false;
    bool walk_waiting = false;
    uint32_t waited = 0;
    for (uint32_t i = index; i < end; ++i) {
      Slot *slot = &pipeline->slots[i % pipeline->slot_count];
      waited += static_cast<uint32_t>(slot->waited);
      all_searched &= emit_slot(pipeline, slot);
    }
    // Once it is the emitter's, the console shows each run of files as it
    // is written out, whatever the stream's buffering.
    if (pipeline->console == kConsoleEmitter) {
      console_flush(stdout);
    }
    if (alone == nullptr && crew->started < crew->limit && more_files &&
        disk_is_cold(end - index, waited)) {
      start_readers(crew, crew->limit, pipeline);
    }
    {
      std::lock_guard<std::mutex> guard(pipeline->lock);
      for (uint32_t i = index; i < end; ++i) {
        Slot *slot = &pipeline->slots[i % pipeline->slot_count];
        assert(slot->state == kSlotDone);
        slot->state = kSlotFree;
      }
      // The paths of the files written out go back to the ring.
      if (end > index) {
        pipeline->path_tail = found_file(pipeline, end - 1)->path_end;
      }
      pipeline->done_count -= end - index;
      pipeline->emitted = end;
      heads_waiting = pipeline->heads_wanted > 0;
      // The walk goes on once the output has caught up by half its lead,
      // so that it is woken once for many files, not for each batch.
      walk_waiting = pipeline->walk_waiting &&
                     files_held(pipeline) <= pipeline->found_capacity / 2 &&
                     pipeline->path_head - pipeline->path_tail <=
                         pipeline->path_capacity / 2;
    }
    pipeline->room.notify_all();
    if (heads_waiting) {
      pipeline->head_moved.notify_all();
    }
    if (walk_waiting) {
      pipeline->walk_room.notify_one();
    }
    index = end;
  }
  if (pipeline->console == kConsoleWalk) {
    take_console(pipeline);
  }
  return all_searched;
}

// Returns `count` limited to 1..kMaxReaderThreads.
int readers_for(int count) {
  count = count < 1 ? 1 : count;
  return count < kMaxReaderThreads ? count : kMaxReaderThreads;
}

// Returns `readers`, or fewer where the limit on open files would leave a
// reader unable to open its file: then each reader still finds its
// descriptors, and the spools their scratch files.
int readers_within_descriptor_limit(int readers) {
  constexpr int kPerReader = kRunBudget.descriptors_per_reader;
  constexpr int kBeside = kRunBudget.descriptors_beside;
  int spare =
      platform_free_descriptors(kMaxDiskReaders * kPerReader + kBeside) -
      kBeside;
  int fit = spare / kPerReader;
  if (fit < 1) {
    fit = 1;
  }
  return readers < fit ? readers : fit;
}

// Returns `asked`, or `share` when it is 0 or more.
size_t within_share(size_t asked, size_t share) {
  return asked == 0 || asked > share ? share : asked;
}

void pipeline_init(Pipeline *pipeline, const WordSet *words, Output *outputs,
                   uint32_t output_count, const ReportTuning &tuning,
                   const char *report_path) {
  pipeline->words = words;
  pipeline->outputs = outputs;
  pipeline->output_count = output_count;
  pipeline->wants_spans = 0;
  for (uint32_t o = 0; o < output_count; ++o) {
    pipeline->wants_spans |= outputs[o].writer->wants_spans;
  }
  pipeline->tuning = tuning;
  // The walk's lead is the two rings: the tuning's, within the budget's.
  pipeline->found_capacity = static_cast<uint32_t>(
      within_share(tuning.walk_files, kRunBudget.walk_files));
  pipeline->found = static_cast<FoundFile *>(platform_xmalloc(
      platform_size_mul(pipeline->found_capacity, sizeof(FoundFile))));
  pipeline->found_count = 0;
  pipeline->path_capacity =
      within_share(tuning.walk_bytes, kRunBudget.walk_bytes);
  pipeline->paths =
      static_cast<char *>(platform_xmalloc(pipeline->path_capacity));
  pipeline->path_head = 0;
  pipeline->path_tail = 0;
  pipeline->walk_may_wait = true;
  pipeline->walk_waiting = false;
  pipeline->roots = term_list_init();
  pipeline->root_lengths = array_init(sizeof(size_t));
  pipeline->walk_ended = false;
  pipeline->walk_complete = true;
  pipeline->next_file = 0;
  pipeline->emitted = 0;
  pipeline->done_count = 0;
  pipeline->heads_wanted = 0;
  pipeline->claimers_waiting = 0;
  pipeline->console = kConsoleWalk;
  pipeline->shown = bytebuf_init();
  pipeline->held_console =
      spool_init(report_path,
                 tuning.console_memory != 0 ? tuning.console_memory
                                            : tuning.summary_memory,
                 tuning.scratch_files);
  pipeline->slot_count = kWindowFiles;
  pipeline->slots = static_cast<Slot *>(
      platform_xmalloc(platform_size_mul(pipeline->slot_count, sizeof(Slot))));
  const uint32_t word_count = word_set_count(words);
  for (uint32_t i = 0; i < pipeline->slot_count; ++i) {
    Slot *slot = &pipeline->slots[i];
    slot->state = kSlotFree;
    slot->path = nullptr;
    slot->result = kFileSkipped;
    slot->error = 0;
    slot->counts = static_cast<int64_t *>(platform_xmalloc(
        platform_size_mul(word_count + size_t{1}, sizeof(int64_t))));
    slot->matched = 0;
    for (ByteBuf(&channels)[kMaxChannels] : slot->channels) {
      for (ByteBuf &channel : channels) {
        channel = bytebuf_init();
      }
    }
    slot->waited = 0;
  }
}

void pipeline_free(Pipeline *pipeline) {
  for (uint32_t i = 0; i < pipeline->slot_count; ++i) {
    free(pipeline->slots[i].counts);
    for (ByteBuf(&channels)[kMaxChannels] : pipeline->slots[i].channels) {
      for (ByteBuf &channel : channels) {
        bytebuf_release(&channel);
      }
    }
  }
  free(pipeline->slots);
  spool_free(&pipeline->held_console);
  bytebuf_release(&pipeline->shown);
  free(pipeline->paths);
  free(pipeline->found);
  term_list_free(&pipeline->roots);
  array_release(pipeline->root_lengths);
}

// Runs the readers and the emitter until every file the walk finds is
// written out. Returns 0 when some file could not be searched.
int search_all(Pipeline *pipeline) {
  const ReportTuning &tuning = pipeline->tuning;
  const int first = readers_for(tuning.threads);
  const int limit =
      readers_for(tuning.disk_threads > first ? tuning.disk_threads : first);
  std::thread threads[kMaxReaderThreads];
  Crew crew = {nullptr, threads, 0, limit};
  crew.readers = static_cast<Reader *>(platform_xmalloc(
      platform_size_mul(static_cast<size_t>(limit), sizeof(Reader))));
  for (int i = 0; i < limit; ++i) {
    crew.readers[i].pipeline = pipeline;
    crew.readers[i].search = nullptr;
    for (void *&state : crew.readers[i].file_states) {
      state = nullptr;
    }
    crew.readers[i].target = bytebuf_init();
    crew.readers[i].link_target = nullptr;
    crew.readers[i].index = 0;
    crew.readers[i].slot = nullptr;
    crew.readers[i].is_head = false;
  }
  // The emitter wakes for half the slots at a time; alone, it reads each
  // file itself and must write it out at once.
  pipeline->batch = pipeline->slot_count / 2;
  Reader *alone = nullptr;
  if (start_readers(&crew, tuning.disk_seen ? limit : first, pipeline) == 0) {
    pipeline->batch = 1;
    prepare_reader(&crew, 0, pipeline);
    alone = &crew.readers[0];
  }
  int all_searched = emit_all(pipeline, &crew, alone);
  for (int i = 0; i < crew.started; ++i) {
    threads[i].join();
  }
  for (int i = 0; i < limit; ++i) {
    if (crew.readers[i].search != nullptr) {
      file_search_free(crew.readers[i].search);
      for (uint32_t o = 0; o < pipeline->output_count; ++o) {
        pipeline->outputs[o].writer->file_free(crew.readers[i].file_states[o]);
      }
    }
    bytebuf_release(&crew.readers[i].target);
  }
  free(crew.readers);
  return all_searched;
}

// ---- Writing the page behind -----------------------------------------------

// Blocks of the page are handed on at most kBehindBlocks at a time. With a
// block or two in hand the writer never waits for the next one while the
// other thread reads and expands, and neither thread waits for the other
// to be woken up for each block: on a busy or virtual machine a wake-up
// can cost about as much as writing a block.

// Bytes put on their way to a stream, written by a thread of its own while
// the thread that puts them reads and expands the next. `filling` belongs
// to the putting thread. The handed-on blocks are the `waiting` entries of
// `blocks` from `first` on, in ring order: the first belongs to the writer
// while it writes it, the others to nobody until the writer comes to them;
// the entries after them belong to the putting thread, empty, to swap for
// a filled block.
struct WriteBehind {
  FILE *out;
  ByteBuf filling;                // bytes put and not handed on yet
  ByteBuf blocks[kBehindBlocks];  // the ring of handed-on blocks
  size_t first;                   // the entry of the oldest handed-on block
  size_t waiting;                 // blocks handed on and not yet written
  bool done;                      // no block comes after those waiting
  int error;  // errno value of the first failed write, else 0
  std::mutex lock;
  std::condition_variable changed;  // a block handed on or written, or done
  std::thread writer;
};

void run_write_behind(WriteBehind *behind) {
  std::unique_lock<std::mutex> guard(behind->lock);
  for (;;) {
    behind->changed.wait(guard,
                         [&] { return behind->waiting > 0 || behind->done; });
    if (behind->waiting == 0) {
      return;
    }
    int error = behind->error;
    ByteBuf *block = &behind->blocks[behind->first];
    guard.unlock();
    if (error == 0) {
      errno = 0;
      if (fwrite(block->data, 1, block->length, behind->out) != block->length) {
        error = errno != 0 ? errno : EIO;
      }
    }
    bytebuf_reset(block);
    guard.lock();
    behind->error = error;
    behind->first = (behind->first + 1) % kBehindBlocks;
    const bool was_full = behind->waiting-- == kBehindBlocks;
    // The putting thread waits only while the ring is full.
    if (was_full) {
      behind->changed.notify_one();
    }
  }
}

// Hands the bytes of `*block` on to the writer, once the ring has room,
// and leaves `*block` empty, holding an entry's storage to fill again.
// Returns the errno value of the first failed write, or 0.
int hand_on(WriteBehind *behind, ByteBuf *block) {
  std::unique_lock<std::mutex> guard(behind->lock);
  behind->changed.wait(guard, [&] { return behind->waiting < kBehindBlocks; });
  if (behind->error == 0 && block->length > 0) {
    const size_t free_entry = (behind->first + behind->waiting) % kBehindBlocks;
    std::swap(behind->blocks[free_entry], *block);
    // The writer waits only while the ring is empty.
    if (behind->waiting++ == 0) {
      behind->changed.notify_one();
    }
  }
  bytebuf_reset(block);
  return behind->error;
}

int put_behind(void *target, const char *bytes, size_t length) {
  WriteBehind *behind = static_cast<WriteBehind *>(target);
  if (behind->filling.length > 0 &&
      behind->filling.length + length > kScratchBlock) {
    int error = hand_on(behind, &behind->filling);
    if (error != 0) {
      return error;
    }
  }
  bytebuf_append(&behind->filling, bytes, length);
  return 0;
}

// Takes the expanded block `*block` without a copy, after the bytes put
// before it: it becomes a handed-on block, and `*block` gets an empty one
// to fill.
int take_behind(void *target, ByteBuf *block) {
  WriteBehind *behind = static_cast<WriteBehind *>(target);
  int error = hand_on(behind, &behind->filling);
  if (error != 0) {
    bytebuf_reset(block);
    return error;
  }
  return hand_on(behind, block);
}

SpoolSink start_behind(FILE *out, void **handle) {
  *handle = nullptr;
  WriteBehind *behind = new (std::nothrow) WriteBehind;
  if (behind == nullptr) {
    return spool_sink_file(out);
  }
  behind->out = out;
  behind->filling = bytebuf_init();
  for (ByteBuf &block : behind->blocks) {
    block = bytebuf_init();
  }
  behind->first = 0;
  behind->waiting = 0;
  behind->done = false;
  behind->error = 0;
  // std::thread reports a failure to start only by throwing; the bytes
  // are then written at once.
  try {
    behind->writer = std::thread(run_write_behind, behind);
  } catch (const std::system_error &) {
    delete behind;
    return spool_sink_file(out);
  }
  *handle = behind;
  return SpoolSink{put_behind, behind, take_behind};
}

int finish_behind(void *handle) {
  WriteBehind *behind = static_cast<WriteBehind *>(handle);
  if (behind == nullptr) {
    return 0;
  }
  hand_on(behind, &behind->filling);
  {
    std::lock_guard<std::mutex> guard(behind->lock);
    behind->done = true;
  }
  behind->changed.notify_one();
  behind->writer.join();
  const int error = behind->error;
  bytebuf_release(&behind->filling);
  for (ByteBuf &block : behind->blocks) {
    bytebuf_release(&block);
  }
  delete behind;
  return error;
}

}  // namespace

const StreamWriter kWriteBehind = {start_behind, finish_behind};

ReportTuning report_tuning_default(void) {
  ReportTuning tuning;
  int processors = platform_cpu_count();
  int disk_readers = processors * kDiskReadersPerProcessor;
  disk_readers =
      disk_readers < kMaxDiskReaders ? disk_readers : kMaxDiskReaders;
  tuning.threads = readers_within_descriptor_limit(processors);
  tuning.disk_threads = readers_within_descriptor_limit(disk_readers);
  tuning.disk_seen = 0;
  tuning.summary_memory = kRunBudget.summary_memory;
  tuning.detail_memory = kRunBudget.detail_memory;
  tuning.console_memory = kRunBudget.console_memory;
  tuning.file_rows_held = kRunBudget.file_held;
  tuning.walk_files = static_cast<uint32_t>(kRunBudget.walk_files);
  tuning.walk_bytes = kRunBudget.walk_bytes;
  tuning.scratch_files = 1;
  tuning.widest_scans = 1;
  tuning.block_size = kRunBudget.reader_block;
  return tuning;
}

int write_report_walking_tuned(const ReportWalk &walk, DynArray terms,
                               const RunOptions *options,
                               const char *report_path,
                               const ReportTuning &tuning) {
  // Without options, words match anywhere with ASCII letters folded.
  const WordMatch match = {options != nullptr && options->whole_words ? 1 : 0,
                           options != nullptr && options->match_case ? 1 : 0};
  WordSet *words = word_set_make_matching(terms, match);
  if (!tuning.widest_scans) {
    int has_index = 0;
    SearchWays ways = word_set_ways(words, &has_index);
    ways.widest = 0;
    word_set_use_ways(words, ways);
  }
  // The outputs of the run: the page.
  const OutputRun run = {terms, options, walk.roots};
  Output outputs[kMaxOutputs];
  uint32_t output_count = 0;
  output_init(&outputs[output_count++], output_page_writer(options), run,
              report_path, tuning.summary_memory, tuning.detail_memory,
              tuning.scratch_files);
  Pipeline shared;
  Pipeline *pipeline = &shared;
  pipeline_init(pipeline, words, outputs, output_count, tuning, report_path);

  // The walk runs beside the readers; when no thread can be started for
  // it, it runs first, here, and then it cannot wait for the output.
  std::thread walker;
  try {
    walker = std::thread(run_walk, &walk, pipeline);
  } catch (const std::system_error &) {
    pipeline->walk_may_wait = false;
    run_walk(&walk, pipeline);
  }
  int all_searched = search_all(pipeline);
  if (walker.joinable()) {
    walker.join();
  }
  all_searched &= pipeline->walk_complete ? 1 : 0;
  pipeline_free(pipeline);
  int written = 1;
  for (uint32_t o = 0; o < output_count; ++o) {
    written &= output_finish(&outputs[o], kWriteBehind);
    output_free(&outputs[o]);
  }
  word_set_free(words);
  if (!written) {
    return kReportNotWritten;
  }
  return all_searched ? kReportWritten : kReportWithGaps;
}

int write_report_walking(const ReportWalk &walk, DynArray terms,
                         const RunOptions *options, const char *report_path) {
  return write_report_walking_tuned(walk, terms, options, report_path,
                                    report_tuning_default());
}

namespace {

// The walk of a list known in advance: `user` is the term list.
bool walk_list(SourceTake take, void *sink, void *user) {
  const DynArray *files = static_cast<const DynArray *>(user);
  for (uint32_t i = 0; i < files->count; ++i) {
    take(term_list_at(files, i), 0, nullptr, sink);
  }
  return true;
}

}  // namespace

ReportWalk report_walk_of_list(const DynArray *files) {
  return ReportWalk{walk_list, const_cast<DynArray *>(files), nullptr};
}

int write_report_tuned(DynArray files, DynArray terms, const char *report_path,
                       const ReportTuning &tuning) {
  const ReportWalk walk = report_walk_of_list(&files);
  return write_report_walking_tuned(walk, terms, nullptr, report_path, tuning);
}

int write_report(DynArray files, DynArray terms, const char *report_path) {
  return write_report_tuned(files, terms, report_path, report_tuning_default());
}
