#include "app/report.h"

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "app/console.h"
#include "app/page_writer.h"
#include "app/report_tuning.h"
#include "app/search.h"
#include "platform/alloc.h"
#include "platform/platform.h"

// How the work is shared. Files are claimed in list order by any of the
// threads, each of which reads, searches and formats a whole file into a
// slot of its own. Finished slots are emitted strictly in list order (the
// console line, the summary row, the detail rows) by whichever thread finds
// the next one ready, so the output is the same whatever the timing. A
// thread may run at most `slot_count` files ahead of the emitted ones, and
// a file whose rows outgrow `file_rows_held` waits for its turn and then
// writes its rows itself: memory stays bounded however many lines match.

namespace {

// More threads than this only add memory: the work is reading and copying.
constexpr int kMaxThreads = 8;
// Files a thread may work ahead of the output, per thread.
constexpr uint32_t kSlotsPerThread = 4;

enum SlotState { kSlotFree, kSlotWorking, kSlotDone };

// The result of one file on its way to the output.
struct Slot {
  SlotState state;
  int opened;          // 1 when the file was read
  int streaming;       // 1 when its thread holds the output and writes itself
  int32_t *counts;     // lines per word
  ByteBuffer rows;     // detail rows not yet written
  ByteBuffer summary;  // the summary row, once the file is done
};

// What all threads share. Everything below `lock` is guarded by it; the
// spools and standard output belong to the thread that has set `emitting`.
struct Shared {
  DynArray files;
  DynArray terms;
  WordSet words;
  ReportTuning tuning;
  Spool summary;
  Spool details;
  Slot *slots;
  uint32_t slot_count;

  std::mutex lock;
  std::condition_variable changed;  // a file emitted or the output released
  uint32_t next_file;               // the first file no thread has claimed
  uint32_t frontier;                // the first file not yet emitted
  bool emitting;                    // some thread holds the output
};

// One thread's reused blocks.
struct Worker {
  Shared *shared;
  PlatformFileReader *reader;  // holds the file being searched
  ByteBuffer prefix;           // "<tr><td><a ...>path</a></td><td>" of the file
};

// What the row callback needs for the file in hand.
struct FileWork {
  Worker *worker;
  Slot *slot;
  uint32_t index;
  const char *path;
};

const char *element(const DynArray &array, uint32_t i) {
  return static_cast<char **>(array.data)[i];
}

// Writes the slot's rows to the output and empties it; the caller holds
// the output.
void write_rows(Shared *shared, Slot *slot) {
  spool_write(&shared->details, slot->rows.data, slot->rows.length);
  slot->rows.length = 0;
}

// Emits every finished slot from the frontier on, in order, unless another
// thread is emitting already: that thread then finds the new ones itself,
// since it checks the next slot under the lock after each one.
void emit_ready(Shared *shared, std::unique_lock<std::mutex> &guard) {
  if (shared->emitting) {
    return;
  }
  shared->emitting = true;
  while (shared->frontier < shared->files.count) {
    uint32_t index = shared->frontier;
    Slot *slot = &shared->slots[index % shared->slot_count];
    if (slot->state != kSlotDone) {
      break;
    }
    guard.unlock();
    if (slot->opened) {
      console_print(stdout, "%s\n", element(shared->files, index));
      spool_write(&shared->summary, slot->summary.data, slot->summary.length);
      write_rows(shared, slot);
    }
    guard.lock();
    slot->state = kSlotFree;
    ++shared->frontier;
  }
  shared->emitting = false;
  shared->changed.notify_all();
}

// Waits until file `index` is the next to be emitted and takes the output,
// then prints the file's console line: from here on its thread writes the
// file's rows itself.
void start_streaming(Shared *shared, FileWork *work) {
  {
    std::unique_lock<std::mutex> guard(shared->lock);
    shared->changed.wait(guard, [&] {
      return shared->frontier == work->index && !shared->emitting;
    });
    shared->emitting = true;
  }
  work->slot->streaming = 1;
  console_print(stdout, "%s\n", work->path);
}

// The row callback of search_buffer(): appends one detail row.
void add_row(void *user, const char *line, size_t length, int64_t number) {
  FileWork *work = static_cast<FileWork *>(user);
  Worker *worker = work->worker;
  Slot *slot = work->slot;
  if (worker->prefix.length == 0) {
    // The link is the same on every row of a file: it is built once.
    buffer_append_text(&worker->prefix, "<tr><td>");
    buffer_append_link(&worker->prefix, work->path);
    buffer_append_text(&worker->prefix, "</td><td>");
  }
  // The row is written in one piece into room reserved once.
  static const char kMiddle[] = "</td><td>";
  static const char kEnd[] = "</td></tr>\n";
  ByteBuffer *rows = &slot->rows;
  const ByteBuffer &prefix = worker->prefix;
  char *out = buffer_reserve(
      rows, size_add(size_add(prefix.length, escaped_room(length)),
                     kNumberRoom + sizeof kMiddle + sizeof kEnd));
  char *const begin = out;
  memcpy(out, prefix.data, prefix.length);
  out = put_number(out + prefix.length, number);
  memcpy(out, kMiddle, sizeof kMiddle - 1);
  out = put_escaped(out + sizeof kMiddle - 1, line, length);
  memcpy(out, kEnd, sizeof kEnd - 1);
  rows->length += static_cast<size_t>(out + sizeof kEnd - 1 - begin);
  if (rows->length >= worker->shared->tuning.file_rows_held) {
    if (!slot->streaming) {
      start_streaming(worker->shared, work);
    }
    write_rows(worker->shared, slot);
  }
}

// Builds the file's summary row from its counts.
void build_summary(Worker *worker, Slot *slot) {
  const uint32_t word_count = worker->shared->words.count;
  ByteBuffer *row = &slot->summary;
  buffer_append(row, "<tr><th>", 8);
  // The prefix holds "<tr><td>", the link and "</td><td>".
  buffer_append(row, worker->prefix.data + 8, worker->prefix.length - 8 - 9);
  buffer_append(row, "</th>", 5);
  for (uint32_t w = 0; w < word_count; ++w) {
    if (slot->counts[w] != 0) {
      buffer_append(row, "<td>", 4);
      buffer_append_number(row, slot->counts[w]);
      buffer_append(row, "</td>", 5);
    } else {
      buffer_append(row, "<td></td>", 9);
    }
  }
  buffer_append(row, "</tr>\n", 6);
}

// Reads, searches and formats file `index` into `slot`.
void process_file(Worker *worker, uint32_t index, Slot *slot) {
  Shared *shared = worker->shared;
  FileWork work = {worker, slot, index, element(shared->files, index)};
  slot->rows.length = 0;
  slot->summary.length = 0;
  char *data;
  int64_t size = platform_reader_read(worker->reader, work.path, &data);
  slot->opened = size >= 0;
  if (!slot->opened) {
    return;
  }
  memset(data + size, 0, kSearchSpare);
  memset(slot->counts, 0, shared->words.count * sizeof(int32_t));
  worker->prefix.length = 0;
  size_t lines = search_buffer(&shared->words, data, static_cast<size_t>(size),
                               slot->counts, add_row, &work);
  if (lines > 0) {
    build_summary(worker, slot);
  }
}

// A thread's whole work: claim the next file, do it, hand it on.
void run_worker(Worker *worker) {
  Shared *shared = worker->shared;
  std::unique_lock<std::mutex> guard(shared->lock);
  for (;;) {
    shared->changed.wait(guard, [&] {
      return shared->next_file >= shared->files.count ||
             static_cast<uint64_t>(shared->next_file) <
                 static_cast<uint64_t>(shared->frontier) + shared->slot_count;
    });
    if (shared->next_file >= shared->files.count) {
      break;
    }
    uint32_t index = shared->next_file++;
    Slot *slot = &shared->slots[index % shared->slot_count];
    slot->state = kSlotWorking;
    slot->streaming = 0;
    guard.unlock();
    process_file(worker, index, slot);
    if (slot->streaming) {
      // This thread holds the output: the rest of the file goes out now.
      write_rows(shared, slot);
      spool_write(&shared->summary, slot->summary.data, slot->summary.length);
      guard.lock();
      slot->state = kSlotFree;
      ++shared->frontier;
      shared->emitting = false;
    } else {
      guard.lock();
      slot->state = kSlotDone;
    }
    emit_ready(shared, guard);
  }
}

// Runs `count` workers, the calling thread being one of them. Threads that
// cannot be started leave their share to the others.
void run_workers(Worker *workers, int count) {
  std::thread threads[kMaxThreads];
  int started = 0;
  for (int i = 1; i < count && i < kMaxThreads; ++i) {
    // std::thread reports a failure to start only by throwing.
    try {
      threads[started] = std::thread(run_worker, &workers[i]);
      ++started;
    } catch (const std::system_error &) {
      break;
    }
  }
  run_worker(&workers[0]);
  for (int i = 0; i < started; ++i) {
    threads[i].join();
  }
}

// Reads and searches every file, filling the two spools and printing the
// console lines.
void count_all(Shared *shared, int thread_count) {
  shared->slot_count = kSlotsPerThread * static_cast<uint32_t>(thread_count);
  shared->slots =
      static_cast<Slot *>(xmalloc(size_mul(shared->slot_count, sizeof(Slot))));
  for (uint32_t i = 0; i < shared->slot_count; ++i) {
    Slot *slot = &shared->slots[i];
    slot->state = kSlotFree;
    slot->opened = 0;
    slot->streaming = 0;
    slot->counts = static_cast<int32_t *>(
        xmalloc(size_mul(shared->words.count, sizeof(int32_t))));
    slot->rows = buffer_init();
    slot->summary = buffer_init();
  }
  Worker *workers = static_cast<Worker *>(
      xmalloc(size_mul(static_cast<size_t>(thread_count), sizeof(Worker))));
  for (int i = 0; i < thread_count; ++i) {
    workers[i].shared = shared;
    workers[i].reader = platform_reader_new(kSearchSpare);
    workers[i].prefix = buffer_init();
  }

  run_workers(workers, thread_count);

  for (int i = 0; i < thread_count; ++i) {
    platform_reader_free(workers[i].reader);
    buffer_free(&workers[i].prefix);
  }
  free(workers);
  for (uint32_t i = 0; i < shared->slot_count; ++i) {
    free(shared->slots[i].counts);
    buffer_free(&shared->slots[i].rows);
    buffer_free(&shared->slots[i].summary);
  }
  free(shared->slots);
}

// Writes the page head: the style and the header row of the words.
void write_head(FILE *out, DynArray terms) {
  fputs("<html><head>\n", out);
  write_style(out);
  fputs("</head><body>\n<table>\n", out);
  ByteBuffer header = buffer_init();
  buffer_append_text(&header, "<tr><td></td>");
  for (uint32_t w = 0; w < terms.count; ++w) {
    const char *word = element(terms, w);
    buffer_append_text(&header, "<th>");
    buffer_append_escaped(&header, word, strlen(word));
    buffer_append_text(&header, "</th>");
  }
  buffer_append_text(&header, "</tr>\n");
  fwrite(header.data, 1, header.length, out);
  buffer_free(&header);
}

// Returns the errno of the first failed spool, or 0.
int spool_error(const Shared &shared) {
  return shared.summary.error != 0 ? shared.summary.error
                                   : shared.details.error;
}

// Writes the page to `report_path`, whole or not at all. Returns 0 when it
// could not be written whole, else 1.
int write_page(Shared *shared, const char *report_path) {
  // A scratch file that failed has lost rows: no page is better than a page
  // that silently lacks them.
  int error = spool_error(*shared);
  if (error == 0) {
    PlatformPage *page = platform_page_begin(report_path);
    if (page == nullptr) {
      error = errno;
    } else {
      FILE *out = platform_page_file(page);
      write_head(out, shared->terms);
      int copied = spool_copy_to(&shared->summary, out);
      fputs("</table>\n\n<table>", out);
      copied = copied && spool_copy_to(&shared->details, out);
      fputs("</table>\n</body></html>", out);
      if (!copied) {
        error = spool_error(*shared);
        platform_page_abort(page);
      } else if (!platform_page_commit(page)) {
        error = errno != 0 ? errno : EIO;
      }
    }
  }
  if (error != 0) {
    console_flush(stdout);
    fprintf(stderr, "srcsearch: cannot write the report %s: %s\n", report_path,
            strerror(error));
    return 0;
  }
  return 1;
}

}  // namespace

void write_style(FILE *out) {
  fputs(
      "<style>\n"
      "table {font-family:verdana,sans serif;font-size:8pt;"
      "border-collapse:collapse;margin:1em 0}\n"
      "td,th {border:1px solid #C0C0C0}\n"
      "</style>",
      out);
}

ReportTuning report_tuning_default(void) {
  ReportTuning tuning;
  int processors = platform_cpu_count();
  tuning.threads = processors < kMaxThreads ? processors : kMaxThreads;
  tuning.summary_memory = 4 << 20;
  tuning.detail_memory = 16 << 20;
  tuning.file_rows_held = 1 << 20;
  tuning.scratch_files = 1;
  tuning.widest_scans = 1;
  return tuning;
}

int write_report_tuned(DynArray files, DynArray terms, const char *report_path,
                       const ReportTuning &tuning) {
  Shared shared;
  shared.files = files;
  shared.terms = terms;
  shared.words = word_set_make(terms);
  shared.words.widest = tuning.widest_scans;
  shared.tuning = tuning;
  shared.summary =
      spool_init(report_path, tuning.summary_memory, tuning.scratch_files);
  shared.details =
      spool_init(report_path, tuning.detail_memory, tuning.scratch_files);
  shared.slots = nullptr;
  shared.slot_count = 0;
  shared.next_file = 0;
  shared.frontier = 0;
  shared.emitting = false;
  int threads = tuning.threads < 1 ? 1 : tuning.threads;
  threads = threads < kMaxThreads ? threads : kMaxThreads;
  if (static_cast<uint32_t>(threads) > files.count) {
    threads = files.count > 0 ? static_cast<int>(files.count) : 1;
  }

  count_all(&shared, threads);
  int written = write_page(&shared, report_path);

  spool_free(&shared.summary);
  spool_free(&shared.details);
  word_set_free(shared.words);
  return written;
}

int write_report(DynArray files, DynArray terms, const char *report_path) {
  return write_report_tuned(files, terms, report_path, report_tuning_default());
}
