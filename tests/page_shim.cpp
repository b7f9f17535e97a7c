// SPDX-License-Identifier: MIT
// A library that the page fault tests preload into the tool to stand in
// for a slow or full disk under the page. SRCSEARCH_PAGE_NAME is a text
// that the path of the page's file holds (the page itself, or the new file
// beside it); only writes to that file change. With SRCSEARCH_PAGE_FULL_AT
// set to N, a write that would take the file past N bytes fails with
// ENOSPC, as a full disk would. With SRCSEARCH_PAGE_PAUSE_AT set to N, the
// first write that starts at or beyond byte N first pushes what the stream
// holds to the file, then creates the file SRCSEARCH_PAGE_MARK and waits a
// minute, or until the file SRCSEARCH_PAGE_RESUME appears: a test that
// waits for the mark and then kills the tool kills it provably inside the
// page write, and a second run started then overlaps the first one's. The
// writes looked at are those the tool makes: fwrite() and fputs() on the
// stream, and write() on its descriptor. Linux and glibc only.
#ifndef _GNU_SOURCE
#define _GNU_SOURCE 1
#endif
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tests/shim_util.h"

namespace {

std::atomic<long long> g_written{0};  // bytes let through to the page
std::atomic<int> g_paused{0};

long long Setting(const char *name) {
  const char *value = getenv(name);
  return value != nullptr ? atoll(value) : LLONG_MAX;
}

// Whether `fd` is open on the page's file.
bool IsPage(int fd) {
  const char *name = getenv("SRCSEARCH_PAGE_NAME");
  if (name == nullptr || fd < 0) {
    return false;
  }
  char path[4096];
  return DescriptorPath(fd, path, sizeof path) > 0 &&
         strstr(path, name) != nullptr;
}

// Pauses once the page has reached the pause point; `stream`, when not
// null, is flushed first so that the file holds every byte let through.
void PauseIfDue(FILE *stream) {
  if (g_written.load() < Setting("SRCSEARCH_PAGE_PAUSE_AT") ||
      g_paused.exchange(1) != 0) {
    return;
  }
  if (stream != nullptr) {
    fflush(stream);
  }
  const char *mark = getenv("SRCSEARCH_PAGE_MARK");
  if (mark != nullptr) {
    int fd = open(mark, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) {
      close(fd);
    }
  }
  const char *resume = getenv("SRCSEARCH_PAGE_RESUME");
  for (int waited = 0; waited < 6000; ++waited) {
    if (resume != nullptr && access(resume, F_OK) == 0) {
      break;
    }
    usleep(10000);
  }
}

// How many of `count` bytes may go to the page before the disk is full.
size_t Allowed(size_t count) {
  long long room = Setting("SRCSEARCH_PAGE_FULL_AT") - g_written.load();
  if (room <= 0) {
    return 0;
  }
  return static_cast<unsigned long long>(room) < count
             ? static_cast<size_t>(room)
             : count;
}

// Lets a whole stream write through, or fails it as a full disk would.
bool StreamWriteAllowed(FILE *stream, size_t count) {
  PauseIfDue(stream);
  if (Allowed(count) < count) {
    stream->_flags |= _IO_ERR_SEEN;
    errno = ENOSPC;
    return false;
  }
  g_written += static_cast<long long>(count);
  return true;
}

// The bytes of a descriptor write that may go through now: up to the
// pause point, then up to a full disk. 0 means the disk is full.
size_t DescriptorWriteAllowed(size_t count) {
  PauseIfDue(nullptr);
  long long to_pause = Setting("SRCSEARCH_PAGE_PAUSE_AT") - g_written.load();
  if (to_pause > 0 && static_cast<unsigned long long>(to_pause) < count) {
    count = static_cast<size_t>(to_pause);
  }
  return Allowed(count);
}

}  // namespace

extern "C" {

size_t fwrite(const void *data, size_t size, size_t count, FILE *stream) {
  static auto next =
      Next<size_t (*)(const void *, size_t, size_t, FILE *)>("fwrite");
  if (IsPage(fileno(stream)) && !StreamWriteAllowed(stream, size * count)) {
    return 0;
  }
  return next(data, size, count, stream);
}

int fputs(const char *text, FILE *stream) {
  static auto next = Next<int (*)(const char *, FILE *)>("fputs");
  if (IsPage(fileno(stream)) && !StreamWriteAllowed(stream, strlen(text))) {
    return EOF;
  }
  return next(text, stream);
}

ssize_t write(int fd, const void *data, size_t count) {
  static auto next = Next<ssize_t (*)(int, const void *, size_t)>("write");
  if (!IsPage(fd) || count == 0) {
    return next(fd, data, count);
  }
  size_t allowed = DescriptorWriteAllowed(count);
  if (allowed == 0) {
    errno = ENOSPC;
    return -1;
  }
  ssize_t done = next(fd, data, allowed);
  if (done > 0) {
    g_written += done;
  }
  return done;
}

}  // extern "C"
