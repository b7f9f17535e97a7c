// SPDX-License-Identifier: MIT
#include "app/file_queue.h"

#include "app/term_list.h"

// Hands a growing list of paths from one appending thread to waiting readers, with a flag for each
// path at the same index in a second list. One lock guards both lists and the end mark, and one
// condition variable serves those waiting for an index and those waiting for the close.
void file_queue_init(FileQueue *queue) {
  queue->paths = term_list_init();
  queue->listed_regular = array_init(sizeof(unsigned char));
  queue->closed = false;
}

void file_queue_free(FileQueue *queue) {
  term_list_free(&queue->paths);
  array_release(queue->listed_regular);
}

void file_queue_append(FileQueue *queue, const char *path, int listed_regular) {
  const unsigned char regular = listed_regular != 0;
  {
    std::lock_guard<std::mutex> guard(queue->lock);
    // Both lists grow under one hold of the lock, so an index below `paths.count` has its flag
    // too.
    term_list_append(&queue->paths, path);
    array_append(&queue->listed_regular, &regular);
  }
  // Waiters want different indexes, or only the close, so waking just one could pick a thread that
  // must sleep on.
  queue->changed.notify_all();
}

void file_queue_close(FileQueue *queue) {
  {
    std::lock_guard<std::mutex> guard(queue->lock);
    queue->closed = true;
  }
  queue->changed.notify_all();
}

const char *file_queue_wait(FileQueue *queue, uint32_t index,
                            int *listed_regular, uint32_t *count) {
  std::unique_lock<std::mutex> guard(queue->lock);
  queue->changed.wait(guard, [queue, index] {
    return queue->closed || index < queue->paths.count;
  });
  // Tested before the close counts: with 3 files and the queue closed, index 2 still gets its
  // path, index 3 gets null and a count of 3.
  if (index < queue->paths.count) {
    *listed_regular =
        static_cast<const unsigned char *>(queue->listed_regular.data)[index];
    return term_list_at(&queue->paths, index);
  }
  *count = queue->paths.count;
  return nullptr;
}

bool file_queue_closed(FileQueue *queue) {
  std::lock_guard<std::mutex> guard(queue->lock);
  return queue->closed;
}

void file_queue_wait_closed(FileQueue *queue) {
  std::unique_lock<std::mutex> guard(queue->lock);
  queue->changed.wait(guard, [queue] { return queue->closed; });
}
