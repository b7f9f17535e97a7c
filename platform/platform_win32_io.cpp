// The Windows side of whole-file reading, scratch files and the processor
// count. Paths are byte strings in the ANSI code page, passed to the "A"
// calls as they are.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdlib>
#include <cstring>

#include "platform/alloc.h"
#include "platform/platform.h"

struct PlatformFileReader {
  char *data;       // the last file read, then the spare bytes
  size_t capacity;  // bytes allocated for `data`
  size_t spare;     // bytes kept free after the data
};

PlatformFileReader *platform_reader_new(size_t spare) {
  PlatformFileReader *reader =
      static_cast<PlatformFileReader *>(xmalloc(sizeof *reader));
  reader->data = nullptr;
  reader->capacity = 0;
  reader->spare = spare;
  return reader;
}

void platform_reader_free(PlatformFileReader *reader) {
  free(reader->data);
  free(reader);
}

int64_t platform_reader_read(PlatformFileReader *reader, const char *path,
                             char **data) {
  // platform_open_regular() decides what counts as a file on disk, so both
  // ways of reading refuse the same paths.
  FILE *file = platform_open_regular(path);
  if (file == nullptr) {
    return -1;
  }
  long long length = _filelengthi64(_fileno(file));
  size_t expected =
      length > 0 && static_cast<unsigned long long>(length) < SIZE_MAX / 2
          ? static_cast<size_t>(length)
          : 0;
  const size_t spare = reader->spare;
  block_reserve(&reader->data, &reader->capacity,
                size_add(size_add(expected, 1), spare), 0);
  size_t used = 0;
  for (;;) {
    size_t room = reader->capacity - spare - used;
    if (room == 0) {
      block_reserve(&reader->data, &reader->capacity,
                    size_add(reader->capacity, 1), used);
      continue;
    }
    size_t got = fread(reader->data + used, 1, room, file);
    used += got;
    if (got < room) {
      break;  // the end of the file, or an error, which ends the data too
    }
  }
  fclose(file);
  *data = reader->data;
  return static_cast<int64_t>(used);
}

FILE *platform_scratch_file(const char *beside) {
  // The directory part ends at the last separator or drive colon.
  size_t dir_length = 0;
  for (size_t i = 0; beside[i] != '\0'; ++i) {
    if (beside[i] == '\\' || beside[i] == '/' || beside[i] == ':') {
      dir_length = i + 1;
    }
  }
  char *dir = static_cast<char *>(xmalloc(size_add(dir_length, 2)));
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

FILE *platform_open_overwrite(const char *path) {
  // Kept plain here: the file is emptied as fopen() does.
  return fopen(path, kTextWriteMode);
}

int platform_end_file_here(FILE *file) {
  return fflush(file) == 0 ? 1 : 0;
}

int platform_copy_stream(FILE *from, FILE *to) {
  // Through this process, so that the CRT turns each LF into CR LF when `to`
  // is in text mode.
  constexpr size_t kBlock = 1 << 20;
  char *block = static_cast<char *>(xmalloc(kBlock));
  size_t got;
  while ((got = fread(block, 1, kBlock, from)) > 0) {
    if (fwrite(block, 1, got, to) != got) {
      break;
    }
  }
  int read_failed = ferror(from);
  free(block);
  return read_failed ? 0 : 1;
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
