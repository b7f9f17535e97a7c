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
#include "app/file_queue.h"
#include "app/search/file_search.h"
#include "app/page/rows.h"
#include "platform/alloc.h"

// The pipeline: the walk, which fills the file queue -> reader threads,
// which read and search files -> the emitter, the calling thread, which
// alone writes the files' output.
//
// Threading invariants:
// 1. Files are claimed in list order, by index, before the walk may have
//    found them. File i goes to slot i % slot_count, and is claimed only
//    while i < emitted + slot_count, which makes sure that its slot has
//    been emitted and freed.
// 2. A slot is free, claimed or done. Its state changes only under `lock`:
//    free -> claimed by the reader that claims its file, claimed -> done by
//    that reader when the file is complete, done -> free by the emitter,
//    and claimed -> free by a reader that learns that the walk ended before
//    file i: then `ended` is set and `file_count` holds the number of
//    files. While claimed, the slot's other fields belong to its reader
//    alone; while done, to the emitter alone; so they need no lock.
// 3. Only the emitter writes the files' output: their console lines and
//    messages, and the page's spools. It emits slots in list order, a run
//    of done slots at a time, and sleeps until the next file's slot is done
//    and, to spare wake-ups, `batch` slots are done or the walk's end is
//    known. That wait always ends: readers that find no free slot have
//    claimed every slot, and finish them all.
// 4. While the walk goes on, it prints its "Scanning" lines and messages,
//    and the emitter prints nothing: the files' console lines go to
//    `held_console` (memory, then a scratch file), and a file that needs a
//    message waits for the walk's end. Once the queue is closed, the
//    emitter prints what it held and goes on printing as it emits, so the
//    console reads as if the walk had ended before any file was read.
// 5. A reader waits to claim a file, for room in the window, and, holding
//    the slot, for the walk to find that file; the walk never waits for the
//    pipeline (file_queue.h). A file whose rows outgrow `file_rows_held`
//    moves them to its slot's own scratch file, so that memory stays
//    bounded without waiting for the emitter.
// 6. `next_file`, `emitted`, `done_count`, `ended`, `file_count` and the
//    slot states are guarded by `lock`; `ready` is signalled when the
//    emitter may go on, `room` when slots are freed or the end is known.
// 7. Readers start in two steps: `threads` of them at once, the rest of
//    `disk_threads` once the emitter finds that reading most of a run of
//    files waited for the disk. With the files in memory, more readers than
//    processors only take turns; on a cold disk each keeps one more read in
//    flight. A few files that were not in memory start nobody. Only the
//    emitter starts readers, between its waits, and only it touches the
//    crew.

namespace {

// Files the readers may work ahead of the output. The emitter wakes once
// for half of them, so a wide window spares wake-ups: with a few files per
// reader, readers and emitter would take turns file by file.
constexpr uint32_t kWindowFiles = 64;
static_assert(kWindowFiles >= 2 * kMaxReaderThreads,
              "every reader needs room to work ahead");
// A matching line longer than this is escaped into its row piece by piece,
// so that a slot never reserves room for many times a whole long line.
constexpr size_t kRowPiece = 64 << 10;

enum SlotState { kSlotFree, kSlotClaimed, kSlotDone };

// The result of one file on its way to the output.
struct Slot {
  SlotState state;          // guarded by the pipeline's lock
  const char *path;         // the file, the queue's string
  FileSearchResult result;  // how the file went
  int error;                // errno value for kFileFailed
  int64_t *counts;          // lines per word
  int64_t matched;          // matching lines
  ByteBuffer rows;          // detail rows held in memory
  Spool spilled;            // earlier detail rows, when `rows` outgrew its
                            // limit: in a scratch file of the slot's own
  ByteBuffer summary;       // the summary row, when the file matched
  int waited;               // 1 when reading the file waited for the disk
};

// What the threads share.
struct Pipeline {
  FileQueue *queue;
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
  bool ended;                     // the walk's end is known
  uint32_t file_count;            // the number of files, once `ended`

  Spool held_console;  // the files' console lines while the walk goes on
  bool console_live;   // the walk has ended and what was held is printed
};

// One reader and its reused blocks.
struct Reader {
  Pipeline *pipeline;
  FileSearch *search;  // the block and the reader of files, or null
                       // before the reader is first needed
  RowLink link;        // the link of the file in hand
  const char *path;    // the file in hand
  Slot *slot;          // its slot
};

// The readers and their threads; the emitter's alone.
struct Crew {
  Reader *readers;       // `limit` of them
  std::thread *threads;  // the first `started` are running
  int started;           // threads running
  int limit;             // readers there may be in all
};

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

// Reads and searches the file at `path` into its slot, which the reader
// holds.
void search_file(Reader *reader, const char *path, int listed_regular,
                 Slot *slot) {
  Pipeline *pipeline = reader->pipeline;
  reader->path = path;
  slot->path = path;
  reader->slot = slot;
  row_link_reset(&reader->link);
  slot->rows.length = 0;
  slot->summary.length = 0;
  slot->matched = 0;
  const FileSearchSink sink = {add_line, begin_long_line, add_long_piece,
                               end_long_line, reader};
  slot->result =
      file_search_run(reader->search, reader->path, listed_regular,
                      slot->counts, &sink, &slot->matched, &slot->error);
  slot->waited = file_search_waited(reader->search);
  if (slot->result == kFileSearched && slot->matched > 0) {
    row_link_build(&reader->link, reader->path);
    rows_append_summary(&slot->summary, reader->link, slot->counts,
                        pipeline->words->count);
  }
}

// Whether the emitter has work enough to wake for. The caller holds the
// lock.
bool emitter_may_go(const Pipeline *pipeline) {
  if (pipeline->ended && pipeline->emitted >= pipeline->file_count) {
    return true;
  }
  const Slot &next = pipeline->slots[pipeline->emitted % pipeline->slot_count];
  return next.state == kSlotDone &&
         (pipeline->done_count >= pipeline->batch || pipeline->ended);
}

// Whether every file has been claimed. The caller holds the lock.
bool all_claimed(const Pipeline *pipeline) {
  return pipeline->ended && pipeline->next_file >= pipeline->file_count;
}

// Waits for room and claims the next file into `*index`; returns false
// when every file has been claimed. The caller holds the lock.
bool claim_file(Pipeline *pipeline, std::unique_lock<std::mutex> &guard,
                uint32_t *index) {
  pipeline->room.wait(guard, [pipeline] {
    return all_claimed(pipeline) ||
           pipeline->next_file - pipeline->emitted < pipeline->slot_count;
  });
  if (all_claimed(pipeline)) {
    return false;
  }
  *index = pipeline->next_file++;
  pipeline->slots[*index % pipeline->slot_count].state = kSlotClaimed;
  return true;
}

// Claims, searches and hands on one file; returns 0 when none was left.
// The caller holds the lock, which is released while the reader waits for
// the walk and while the file is searched.
int search_next(Reader *reader, std::unique_lock<std::mutex> &guard) {
  Pipeline *pipeline = reader->pipeline;
  uint32_t index = 0;
  if (!claim_file(pipeline, guard, &index)) {
    return 0;
  }
  Slot *slot = &pipeline->slots[index % pipeline->slot_count];
  guard.unlock();
  uint32_t count = 0;
  int listed_regular = 0;
  const char *path =
      file_queue_wait(pipeline->queue, index, &listed_regular, &count);
  if (path == nullptr) {
    // The walk ended before file `index`: there is nothing to claim.
    guard.lock();
    slot->state = kSlotFree;
    pipeline->ended = true;
    pipeline->file_count = count;
    pipeline->ready.notify_one();
    pipeline->room.notify_all();
    return 0;
  }
  search_file(reader, path, listed_regular, slot);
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

// Prints the console lines held while the walk went on, once it has
// ended, and lets the later ones go out as they come.
void release_console(Pipeline *pipeline) {
  if (!console_gone()) {
    spool_drain_to(&pipeline->held_console, stdout);
    console_flush(stdout);
  }
  spool_free(&pipeline->held_console);
  pipeline->console_live = false;
}

// Writes out a done slot. Returns 0 when the file could not be searched.
int emit_slot(Pipeline *pipeline, Slot *slot) {
  const char *path = slot->path;
  PageParts *parts = pipeline->parts;
  switch (slot->result) {
    case kFileSearched:
      if (pipeline->console_live) {
        console_print(stdout, "%s\n", path);
      } else {
        spool_write(&pipeline->held_console, path, strlen(path));
        spool_write(&pipeline->held_console, "\n", 1);
      }
      spool_write(&parts->summary, slot->summary.data, slot->summary.length);
      spool_move_to(&slot->spilled, &parts->details);
      spool_write(&parts->details, slot->rows.data, slot->rows.length);
      return 1;
    case kFileFailed:
      // Standard error follows every line of the walk and the console
      // lines of the files before this one.
      if (!pipeline->console_live) {
        file_queue_wait_closed(pipeline->queue);
        release_console(pipeline);
      }
      console_flush(stdout);
      fprintf(stderr, "srcsearch: cannot search %s: %s\n", path,
              strerror(slot->error));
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
    reader->search = file_search_new(pipeline->words, pipeline->terms,
                                     pipeline->tuning.block_size);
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
// reader thread, `alone` reads each file itself first.
int emit_all(Pipeline *pipeline, Crew *crew, Reader *alone) {
  int all_searched = 1;
  for (uint32_t index = 0;;) {
    // The run of done slots from file `index` on.
    uint32_t end = index;
    bool more_files = true;
    {
      std::unique_lock<std::mutex> guard(pipeline->lock);
      if (alone != nullptr) {
        search_next(alone, guard);
      }
      pipeline->ready.wait(guard,
                           [pipeline] { return emitter_may_go(pipeline); });
      if (pipeline->ended && index >= pipeline->file_count) {
        break;
      }
      more_files = !all_claimed(pipeline);
      while (end < pipeline->next_file &&
             pipeline->slots[end % pipeline->slot_count].state == kSlotDone) {
        ++end;
      }
    }
    // The queue closes after the walk's last line, so what is held may go.
    if (!pipeline->console_live && file_queue_closed(pipeline->queue)) {
      release_console(pipeline);
    }
    uint32_t waited = 0;
    for (uint32_t i = index; i < end; ++i) {
      Slot *slot = &pipeline->slots[i % pipeline->slot_count];
      waited += static_cast<uint32_t>(slot->waited);
      all_searched &= emit_slot(pipeline, slot);
    }
    if (alone == nullptr && crew->started < crew->limit && more_files &&
        disk_is_cold(end - index, waited)) {
      start_readers(crew, crew->limit, pipeline);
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
  if (!pipeline->console_live) {
    release_console(pipeline);
  }
  return all_searched;
}

// Returns `count` limited to 1..kMaxReaderThreads.
int readers_for(int count) {
  count = count < 1 ? 1 : count;
  return count < kMaxReaderThreads ? count : kMaxReaderThreads;
}

}  // namespace

int report_search_files(FileQueue *queue, DynArray terms, const WordSet *words,
                        const ReportTuning &tuning, const char *report_path,
                        PageParts *parts) {
  Pipeline shared;
  Pipeline *pipeline = &shared;
  pipeline->queue = queue;
  pipeline->terms = terms;
  pipeline->words = words;
  pipeline->tuning = tuning;
  pipeline->parts = parts;
  pipeline->next_file = 0;
  pipeline->emitted = 0;
  pipeline->done_count = 0;
  pipeline->ended = false;
  pipeline->file_count = 0;
  pipeline->held_console =
      spool_init(report_path, tuning.summary_memory, tuning.scratch_files);
  pipeline->console_live = false;
  pipeline->slot_count = kWindowFiles;
  pipeline->slots = static_cast<Slot *>(
      platform_xmalloc(platform_size_mul(pipeline->slot_count, sizeof(Slot))));
  for (uint32_t i = 0; i < pipeline->slot_count; ++i) {
    Slot *slot = &pipeline->slots[i];
    slot->state = kSlotFree;
    slot->path = nullptr;
    slot->result = kFileSkipped;
    slot->error = 0;
    slot->counts = static_cast<int64_t *>(platform_xmalloc(
        platform_size_mul(words->count + size_t{1}, sizeof(int64_t))));
    slot->matched = 0;
    slot->rows = buffer_init();
    slot->spilled = spool_init(report_path, 0, tuning.scratch_files);
    slot->summary = buffer_init();
    slot->waited = 0;
  }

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
    crew.readers[i].link = row_link_init();
    crew.readers[i].path = nullptr;
    crew.readers[i].slot = nullptr;
  }

  // The emitter wakes for half the slots at a time; alone, it reads each
  // file itself and must emit it at once.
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
    }
    row_link_free(&crew.readers[i].link);
  }
  free(crew.readers);
  for (uint32_t i = 0; i < pipeline->slot_count; ++i) {
    free(pipeline->slots[i].counts);
    buffer_free(&pipeline->slots[i].rows);
    spool_free(&pipeline->slots[i].spilled);
    buffer_free(&pipeline->slots[i].summary);
  }
  free(pipeline->slots);
  return all_searched;
}
