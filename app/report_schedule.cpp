// SPDX-License-Identifier: MIT
#include "app/report_schedule.h"

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "app/console.h"
#include "app/file_search.h"
#include "app/report_rows.h"
#include "platform/alloc.h"

// The pipeline: the file list -> reader threads, which read and search
// files -> the emitter, the calling thread, which alone writes.
//
// Threading invariants:
// 1. Files are claimed in list order. File i goes to slot i % slot_count,
//    and is claimed only while i < emitted + slot_count, which makes sure
//    that its slot has been emitted and freed.
// 2. A slot is free, claimed or done. Its state changes only under `lock`:
//    free -> claimed by the reader that claims its file, claimed -> done by
//    that reader when the file is complete, done -> free by the emitter.
//    While claimed, the slot's other fields belong to its reader alone;
//    while done, to the emitter alone; so they need no lock.
// 3. Only the emitter writes output: standard output, standard error and
//    the page's spools. It emits slots in list order, a run of done slots
//    at a time, and sleeps until the next file's slot is done and, to spare
//    wake-ups, `batch` slots are done or every file has been claimed. That
//    wait always ends: readers that find no free slot have claimed every
//    slot, and finish them all.
// 4. A reader waits only to claim a file, for room in the window; it never
//    waits while it holds a slot. A file whose rows outgrow
//    `file_rows_held` moves them to its slot's own scratch file, so that
//    memory stays bounded without waiting for the emitter.
// 5. `next_file`, `emitted`, `done_count` and the slot states are guarded
//    by `lock`; `ready` is signalled when the emitter may go on, `room` when
//    slots are freed.

namespace {

// Files a reader may work ahead of the output, per reader.
constexpr uint32_t kSlotsPerReader = 2;
// A matching line longer than this is escaped into its row piece by piece,
// so that a slot never reserves room for many times a whole long line.
constexpr size_t kRowPiece = 64 << 10;

enum SlotState { kSlotFree, kSlotClaimed, kSlotDone };

// The result of one file on its way to the output.
struct Slot {
  SlotState state;          // guarded by the pipeline's lock
  FileSearchResult result;  // how the file went
  int error;                // errno value for kFileFailed
  int64_t *counts;          // lines per word
  int64_t matched;          // matching lines
  ByteBuffer rows;          // detail rows held in memory
  Spool spilled;            // earlier detail rows, when `rows` outgrew its
                            // limit: in a scratch file of the slot's own
  ByteBuffer summary;       // the summary row, when the file matched
};

// What the threads share.
struct Pipeline {
  DynArray files;
  DynArray terms;
  const WordSet *words;
  ReportTuning tuning;
  PageParts *parts;
  Slot *slots;
  uint32_t slot_count;

  std::mutex lock;
  std::condition_variable ready;  // emitter_may_go() has become true
  std::condition_variable room;   // slots were freed
  uint32_t next_file;             // the first file not claimed
  uint32_t emitted;               // the first file not emitted
  uint32_t done_count;            // slots done and not yet emitted
  uint32_t batch;                 // done slots the emitter waits for
};

// One reader and its reused blocks.
struct Reader {
  Pipeline *pipeline;
  FileSearch *search;  // the block and the reader of files
  RowLink link;        // the link of the file in hand
  const char *path;    // the file in hand
  Slot *slot;          // its slot
};

const char *element(const DynArray &array, uint32_t i) {
  return static_cast<char **>(array.data)[i];
}

// Moves the slot's rows to its scratch file once they reach the limit.
void keep_rows_bounded(Reader *reader) {
  Slot *slot = reader->slot;
  if (slot->rows.length >= reader->pipeline->tuning.file_rows_held) {
    spool_write(&slot->spilled, slot->rows.data, slot->rows.length);
    slot->rows.length = 0;
  }
}

void begin_long_line(void *user, int64_t number) {
  Reader *reader = static_cast<Reader *>(user);
  row_link_build(&reader->link, reader->path);
  rows_append_line_start(&reader->slot->rows, reader->link, number);
}

void add_long_piece(void *user, const char *bytes, size_t length) {
  Reader *reader = static_cast<Reader *>(user);
  rows_append_line_piece(&reader->slot->rows, bytes, length);
  keep_rows_bounded(reader);
}

void end_long_line(void *user) {
  Reader *reader = static_cast<Reader *>(user);
  rows_append_line_end(&reader->slot->rows);
  keep_rows_bounded(reader);
}

// The sink of file_search_run(): every matching line becomes a row.
void add_line(void *user, const char *line, size_t length, int64_t number) {
  Reader *reader = static_cast<Reader *>(user);
  if (length > kRowPiece) {
    begin_long_line(user, number);
    for (size_t at = 0; at < length; at += kRowPiece) {
      size_t piece = length - at < kRowPiece ? length - at : kRowPiece;
      add_long_piece(user, line + at, piece);
    }
    end_long_line(user);
    return;
  }
  row_link_build(&reader->link, reader->path);
  rows_append_line(&reader->slot->rows, reader->link, number, line, length);
  keep_rows_bounded(reader);
}

// Reads and searches file `index` into its slot, which the reader holds.
void search_file(Reader *reader, uint32_t index, Slot *slot) {
  Pipeline *pipeline = reader->pipeline;
  reader->path = element(pipeline->files, index);
  reader->slot = slot;
  row_link_reset(&reader->link);
  slot->rows.length = 0;
  slot->summary.length = 0;
  slot->matched = 0;
  const FileSearchSink sink = {add_line, begin_long_line, add_long_piece,
                               end_long_line, reader};
  slot->result = file_search_run(reader->search, reader->path, slot->counts,
                                 &sink, &slot->matched, &slot->error);
  if (slot->result == kFileSearched && slot->matched > 0) {
    row_link_build(&reader->link, reader->path);
    rows_append_summary(&slot->summary, reader->link, slot->counts,
                        pipeline->words->count);
  }
}

// Whether the emitter has work enough to wake for. The caller holds the
// lock.
bool emitter_may_go(const Pipeline *pipeline) {
  const Slot &next = pipeline->slots[pipeline->emitted % pipeline->slot_count];
  return next.state == kSlotDone &&
         (pipeline->done_count >= pipeline->batch ||
          pipeline->next_file >= pipeline->files.count);
}

// Waits for room and claims the next file; returns its index, or the file
// count when none is left. The caller holds the lock.
uint32_t claim_file(Pipeline *pipeline, std::unique_lock<std::mutex> &guard) {
  pipeline->room.wait(guard, [pipeline] {
    return pipeline->next_file >= pipeline->files.count ||
           pipeline->next_file - pipeline->emitted < pipeline->slot_count;
  });
  if (pipeline->next_file >= pipeline->files.count) {
    return pipeline->files.count;
  }
  uint32_t index = pipeline->next_file++;
  pipeline->slots[index % pipeline->slot_count].state = kSlotClaimed;
  return index;
}

// Claims, searches and hands on one file; returns 0 when none was left.
// The caller holds the lock, which is released while the file is searched.
int search_next(Reader *reader, std::unique_lock<std::mutex> &guard) {
  Pipeline *pipeline = reader->pipeline;
  uint32_t index = claim_file(pipeline, guard);
  if (index >= pipeline->files.count) {
    return 0;
  }
  Slot *slot = &pipeline->slots[index % pipeline->slot_count];
  guard.unlock();
  search_file(reader, index, slot);
  guard.lock();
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

// Writes out the slot of file `index`. Returns 0 when the file could not
// be searched.
int emit_slot(Pipeline *pipeline, uint32_t index, Slot *slot) {
  const char *path = element(pipeline->files, index);
  PageParts *parts = pipeline->parts;
  switch (slot->result) {
    case kFileSearched:
      console_print(stdout, "%s\n", path);
      spool_write(&parts->summary, slot->summary.data, slot->summary.length);
      spool_move_to(&slot->spilled, &parts->details);
      spool_write(&parts->details, slot->rows.data, slot->rows.length);
      return 1;
    case kFileFailed:
      // Standard error follows the console lines printed so far.
      console_flush(stdout);
      fprintf(stderr, "srcsearch: cannot search %s: %s\n", path,
              strerror(slot->error));
      return 0;
    case kFileSkipped:
      break;
  }
  return 1;
}

// The emitter: writes out every file in list order as its slot gets done.
// With no reader thread, `alone` reads each file itself first.
int emit_all(Pipeline *pipeline, Reader *alone) {
  const uint32_t count = pipeline->files.count;
  int all_searched = 1;
  for (uint32_t index = 0; index < count;) {
    // The run of done slots from file `index` on.
    uint32_t end = index;
    {
      std::unique_lock<std::mutex> guard(pipeline->lock);
      if (alone != nullptr) {
        search_next(alone, guard);
      }
      pipeline->ready.wait(guard,
                           [pipeline] { return emitter_may_go(pipeline); });
      while (end < pipeline->next_file &&
             pipeline->slots[end % pipeline->slot_count].state == kSlotDone) {
        ++end;
      }
    }
    for (uint32_t i = index; i < end; ++i) {
      all_searched &=
          emit_slot(pipeline, i, &pipeline->slots[i % pipeline->slot_count]);
    }
    {
      std::lock_guard<std::mutex> guard(pipeline->lock);
      for (uint32_t i = index; i < end; ++i) {
        pipeline->slots[i % pipeline->slot_count].state = kSlotFree;
      }
      pipeline->done_count -= end - index;
      pipeline->emitted = end;
    }
    pipeline->room.notify_all();
    index = end;
  }
  return all_searched;
}

// Starts up to `count` reader threads into `threads`; returns how many
// started. Readers that cannot be started leave their share to the others.
int start_readers(Reader *readers, int count, std::thread *threads) {
  int started = 0;
  for (int i = 0; i < count; ++i) {
    // std::thread reports a failure to start only by throwing.
    try {
      threads[started] = std::thread(run_reader, &readers[i]);
      ++started;
    } catch (const std::system_error &) {
      break;
    }
  }
  return started;
}

}  // namespace

int report_search_files(DynArray files, DynArray terms, const WordSet *words,
                        const ReportTuning &tuning, const char *report_path,
                        PageParts *parts) {
  int reader_count = tuning.threads < 1 ? 1 : tuning.threads;
  reader_count =
      reader_count < kMaxReaderThreads ? reader_count : kMaxReaderThreads;
  if (static_cast<uint32_t>(reader_count) > files.count) {
    reader_count = files.count > 0 ? static_cast<int>(files.count) : 1;
  }
  Pipeline shared;
  Pipeline *pipeline = &shared;
  pipeline->files = files;
  pipeline->terms = terms;
  pipeline->words = words;
  pipeline->tuning = tuning;
  pipeline->parts = parts;
  pipeline->next_file = 0;
  pipeline->emitted = 0;
  pipeline->done_count = 0;
  pipeline->slot_count = kSlotsPerReader * static_cast<uint32_t>(reader_count);
  pipeline->slots = static_cast<Slot *>(
      platform_xmalloc(platform_size_mul(pipeline->slot_count, sizeof(Slot))));
  for (uint32_t i = 0; i < pipeline->slot_count; ++i) {
    Slot *slot = &pipeline->slots[i];
    slot->state = kSlotFree;
    slot->result = kFileSkipped;
    slot->error = 0;
    slot->counts = static_cast<int64_t *>(platform_xmalloc(
        platform_size_mul(words->count + size_t{1}, sizeof(int64_t))));
    slot->matched = 0;
    slot->rows = buffer_init();
    slot->spilled = spool_init(report_path, 0, tuning.scratch_files);
    slot->summary = buffer_init();
  }
  Reader *readers = static_cast<Reader *>(platform_xmalloc(
      platform_size_mul(static_cast<size_t>(reader_count), sizeof(Reader))));
  for (int i = 0; i < reader_count; ++i) {
    readers[i].pipeline = pipeline;
    readers[i].search = file_search_new(words, terms, tuning.block_size);
    readers[i].link = row_link_init();
    readers[i].path = nullptr;
    readers[i].slot = nullptr;
  }

  std::thread threads[kMaxReaderThreads];
  // The emitter wakes for half the slots at a time; alone, it reads each
  // file itself and must emit it at once.
  pipeline->batch = pipeline->slot_count / 2;
  int started = start_readers(readers, reader_count, threads);
  if (started == 0) {
    pipeline->batch = 1;
  }
  int all_searched = emit_all(pipeline, started == 0 ? &readers[0] : nullptr);
  for (int i = 0; i < started; ++i) {
    threads[i].join();
  }

  for (int i = 0; i < reader_count; ++i) {
    file_search_free(readers[i].search);
    row_link_free(&readers[i].link);
  }
  free(readers);
  for (uint32_t i = 0; i < pipeline->slot_count; ++i) {
    free(pipeline->slots[i].counts);
    buffer_free(&pipeline->slots[i].rows);
    spool_free(&pipeline->slots[i].spilled);
    buffer_free(&pipeline->slots[i].summary);
  }
  free(pipeline->slots);
  return all_searched;
}
