// SPDX-License-Identifier: MIT
// The files the walk finds, on their way to the readers. The walk appends
// each file as soon as it finds it and closes the queue when it has ended;
// a reader asks for the file at an index and waits until the walk has found
// it or has ended.
//
// Threading invariants:
// 1. One thread appends and then closes; any number of threads wait and
//    ask. Every field is guarded by `lock`; `changed` is signalled on every
//    append and on the close.
// 2. A path, once appended, is never moved or changed until
//    file_queue_free(): a pointer returned by file_queue_wait() stays valid
//    without the lock.
// 3. The appender never waits for a reader, so a reader waiting for a file
//    always wakes: the walk either finds the file or ends.
#ifndef SRCSEARCH_APP_FILE_QUEUE_H_
#define SRCSEARCH_APP_FILE_QUEUE_H_

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "dynarray/dynarray.h"

struct FileQueue {
  std::mutex lock;
  std::condition_variable changed;  // a file was appended or the walk ended
  DynArray paths;                   // a term list (app/term_list.h)
  DynArray listed_regular;          // an unsigned char for each path: 1
                                    // when its listing showed a regular file
  bool closed;                      // the walk has ended
};

// Makes `queue` empty and open.
void file_queue_init(FileQueue *queue);

// Frees the paths. No thread may use the queue any more.
void file_queue_free(FileQueue *queue);

// Appends an owned copy of `path` (borrowed) and wakes the waiting readers.
// `listed_regular` is 1 when the walk's listing showed a regular file there
// (platform_reader_open()).
void file_queue_append(FileQueue *queue, const char *path, int listed_regular);

// Marks the end of the walk: no file comes after this.
void file_queue_close(FileQueue *queue);

// Returns the path of file `index`, waiting for the walk to find it, and
// sets `*listed_regular` as it was appended. When the walk has ended with
// fewer files, returns null and sets `*count` to the number of files.
const char *file_queue_wait(FileQueue *queue, uint32_t index,
                            int *listed_regular, uint32_t *count);

// Whether the walk has ended; does not wait.
bool file_queue_closed(FileQueue *queue);

// Waits for the end of the walk.
void file_queue_wait_closed(FileQueue *queue);

#endif  // SRCSEARCH_APP_FILE_QUEUE_H_
