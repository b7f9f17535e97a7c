// SPDX-License-Identifier: MIT
// The tool's platform services for Windows, continued: reading files in
// blocks, scratch files, writing the page and the limits of the process. Paths
// are byte strings in the ANSI code page, passed to the "A" calls as they are.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/alloc.h"
#include "platform/platform.h"
#include "platform/tool_io.h"
#include "platform/tool_io_internal.h"

struct PlatformFileReader {
  FILE *file;  // the open file, unbuffered, or null
};

PlatformFileReader *platform_reader_new(void) {
  PlatformFileReader *reader =
      static_cast<PlatformFileReader *>(platform_xmalloc(sizeof *reader));
  reader->file = nullptr;
  return reader;
}

int platform_reader_waited(const PlatformFileReader *) {
  // Whether a read was served from memory is not told here.
  return 1;
}

void platform_reader_close(PlatformFileReader *reader) {
  if (reader->file != nullptr) {
    fclose(reader->file);
    reader->file = nullptr;
  }
}

void platform_reader_free(PlatformFileReader *reader) {
  platform_reader_close(reader);
  free(reader);
}

PlatformOpenResult platform_reader_open(PlatformFileReader *reader,
                                        const char *path, int listed_regular,
                                        int64_t *size, int *error) {
  (void)listed_regular;
  platform_reader_close(reader);
  // platform_open_regular() decides what counts as a file on disk, so both
  // ways of reading refuse the same paths.
  errno = 0;
  FILE *file = platform_open_regular(path);
  if (file == nullptr) {
    *error = errno;
    if (*error == EMFILE || *error == ENFILE || *error == ENOMEM ||
        *error == ENAMETOOLONG) {
      return kReaderFailed;
    }
    // An I/O error is a file the system cannot read; anything else (gone,
    // refused, no file on disk) is skipped.
    return *error == EIO ? kReaderUnreadable : kReaderSkipped;
  }
  // The caller reads in large blocks of its own.
  setvbuf(file, nullptr, _IONBF, 0);
  long long length = _filelengthi64(_fileno(file));
  *size = length > 0 ? static_cast<int64_t>(length) : 0;
  reader->file = file;
  return kReaderOpened;
}

size_t platform_reader_read_at(PlatformFileReader *reader, int64_t offset,
                               char *into, size_t room, int *error) {
  *error = 0;
  if (_fseeki64(reader->file, offset, SEEK_SET) != 0) {
    *error = errno != 0 ? errno : EIO;
    return 0;
  }
  // A short count is the end of the file or an error; the stream's error
  // indicator tells them apart.
  errno = 0;
  size_t got = fread(into, 1, room, reader->file);
  if (got < room && ferror(reader->file)) {
    *error = errno != 0 ? errno : EIO;
    clearerr(reader->file);
  }
  return got;
}

FILE *platform_scratch_file(const char *beside) {
  // The directory part ends at the last separator or drive colon.
  size_t dir_length = 0;
  for (size_t i = 0; beside[i] != '\0'; ++i) {
    if (beside[i] == '\\' || beside[i] == '/' || beside[i] == ':') {
      dir_length = i + 1;
    }
  }
  char *dir =
      static_cast<char *>(platform_xmalloc(platform_size_add(dir_length, 2)));
  if (dir_length > 0) {
    memcpy(dir, beside, dir_length);
    dir[dir_length] = '\0';
  } else {
    memcpy(dir, ".", 2);
  }
  char name[MAX_PATH];
  UINT made = GetTempFileNameA(dir, "srs", 0, name);
  free(dir);
  if (made == 0) {
    return nullptr;
  }
  // GetTempFileNameA() has created the file; it is opened again so that the
  // system deletes it when the last handle goes, even if the process dies.
  HANDLE handle = CreateFileA(
      name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
      FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    DeleteFileA(name);
    return nullptr;
  }
  int fd =
      _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDWR | _O_BINARY);
  if (fd < 0) {
    CloseHandle(handle);
    return nullptr;
  }
  FILE *file = _fdopen(fd, "w+b");
  if (file == nullptr) {
    _close(fd);
  }
  return file;
}

int platform_is_terminal(FILE *stream) {
  int fd = _fileno(stream);
  return fd >= 0 && _isatty(fd) ? 1 : 0;
}

void platform_ignore_tool_signals(void) {
  // Neither SIGPIPE nor SIGXFSZ exists here: a failed write is an error.
}

void platform_keep_std_descriptors(void) {
  // The C runtime keeps descriptors 0 to 2 for the standard streams, open
  // or not, so no file can take their numbers.
}

// The errno that fopen() gives for the system error `code`.
static int errno_of(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return ENOENT;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return EACCES;
    default:
      return EIO;
  }
}

PlatformPage *platform_page_begin(const char *path) {
  // A directory and a read-only file are refused as fopen() refuses them;
  // a read-only page keeps its bytes.
  DWORD attributes = GetFileAttributesA(path);
  if (attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY))) {
    errno = EACCES;
    return nullptr;
  }
  size_t dir_length = 0;
  for (size_t i = 0; path[i] != '\0'; ++i) {
    if (path[i] == '\\' || path[i] == '/' || path[i] == ':') {
      dir_length = i + 1;
    }
  }
  size_t size = platform_size_add(strlen(path), 48);
  char *temp = static_cast<char *>(platform_xmalloc(size));
  int fd = -1;
  for (unsigned attempt = 0; fd < 0; ++attempt) {
    // The process id keeps runs side by side apart.
    snprintf(temp, size, "%.*s.%s.%lu-%u.tmp", static_cast<int>(dir_length),
             path, path + dir_length,
             static_cast<unsigned long>(GetCurrentProcessId()), attempt);
    fd = _open(temp, _O_WRONLY | _O_CREAT | _O_EXCL | _O_TEXT | _O_NOINHERIT,
               _S_IREAD | _S_IWRITE);
    if (fd < 0 && (errno != EEXIST || attempt == 100)) {
      free(temp);
      return nullptr;
    }
  }
  FILE *file = _fdopen(fd, kTextWriteMode);
  if (file == nullptr) {
    int error = errno;
    _close(fd);
    DeleteFileA(temp);
    free(temp);
    errno = error;
    return nullptr;
  }
  PlatformPage *page =
      static_cast<PlatformPage *>(platform_xmalloc(sizeof *page));
  page->file = file;
  page->target =
      static_cast<char *>(platform_xmalloc(platform_size_add(strlen(path), 1)));
  memcpy(page->target, path, strlen(path) + 1);
  page->temp = temp;
  return page;
}

void platform_page_disarm(void) {
  // Nothing is armed here: a Ctrl+C or a closed console window may leave
  // the new file, as a kill does.
}

int platform_page_move(const char *temp, const char *target) {
  return MoveFileExA(temp, target, MOVEFILE_REPLACE_EXISTING)
             ? 0
             : errno_of(GetLastError());
}

void platform_scratch_release(FILE *scratch, int64_t offset, int64_t length) {
  // The scratch file's storage goes when it is closed.
  (void)scratch;
  (void)offset;
  (void)length;
}

int platform_cpu_count(void) {
  DWORD_PTR process_mask = 0;
  DWORD_PTR system_mask = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process_mask,
                             &system_mask) &&
      process_mask != 0) {
    int count = 0;
    for (; process_mask != 0; process_mask &= process_mask - 1) {
      ++count;
    }
    return count;
  }
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwNumberOfProcessors > 0
             ? static_cast<int>(info.dwNumberOfProcessors)
             : 1;
}

int platform_free_descriptors(int cap) {
  // Handles have no small per-process limit here.
  return cap;
}
