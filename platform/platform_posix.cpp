// The platform layer for POSIX systems (Linux, macOS and the BSDs).
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/alloc.h"
#include "platform/platform.h"

extern char **environ;

struct PlatformDir {
  DIR *stream;   // the open directory
  char *prefix;  // "dir/": the pattern without "*.*", for lstat()
};

static const char kPatternTail[] = "*.*";
static constexpr size_t kPatternTailLength = sizeof kPatternTail - 1;

// Whether the entry named `name` in the listing is a directory. The type
// comes from the entry itself where the file system reports it; lstat()
// decides only where it does not. A symbolic link is never a directory.
static int entry_is_directory(const PlatformDir *dir, const dirent *entry) {
#ifdef DT_DIR
  if (entry->d_type != DT_UNKNOWN) {
    return entry->d_type == DT_DIR;
  }
#endif
  size_t prefix_length = strlen(dir->prefix);
  size_t name_length = strlen(entry->d_name);
  char *path = static_cast<char *>(
      xmalloc(size_add(size_add(prefix_length, name_length), 1)));
  memcpy(path, dir->prefix, prefix_length);
  memcpy(path + prefix_length, entry->d_name, name_length + 1);
  struct stat info;
  int is_directory = lstat(path, &info) == 0 && S_ISDIR(info.st_mode);
  free(path);
  return is_directory;
}

static int read_entry(PlatformDir *dir, PlatformDirEntry *entry) {
  errno = 0;
  const dirent *found = readdir(dir->stream);
  if (found == nullptr) {
    return 0;
  }
  entry->name = found->d_name;
  entry->is_directory = entry_is_directory(dir, found);
  return 1;
}

PlatformDir *platform_find_first(const char *pattern, PlatformDirEntry *entry) {
  size_t length = strlen(pattern);
  if (length < kPatternTailLength ||
      strcmp(pattern + length - kPatternTailLength, kPatternTail) != 0) {
    return nullptr;
  }
  size_t prefix_length = length - kPatternTailLength;
  char *prefix = static_cast<char *>(xmalloc(size_add(prefix_length, 1)));
  memcpy(prefix, pattern, prefix_length);
  prefix[prefix_length] = '\0';
  // "dir/" names the directory itself; an empty prefix cannot occur, since a
  // pattern always holds a separator before "*.*".
  DIR *stream = opendir(prefix_length > 0 ? prefix : ".");
  if (stream == nullptr) {
    free(prefix);
    return nullptr;
  }
  PlatformDir *dir = static_cast<PlatformDir *>(xmalloc(sizeof *dir));
  dir->stream = stream;
  dir->prefix = prefix;
  if (!read_entry(dir, entry)) {
    platform_find_close(dir);
    return nullptr;
  }
  return dir;
}

int platform_find_next(PlatformDir *dir, PlatformDirEntry *entry) {
  return read_entry(dir, entry);
}

void platform_find_close(PlatformDir *dir) {
  closedir(dir->stream);
  free(dir->prefix);
  free(dir);
}

int platform_strcmpi(const char *a, const char *b) {
  const unsigned char *left = reinterpret_cast<const unsigned char *>(a);
  const unsigned char *right = reinterpret_cast<const unsigned char *>(b);
  for (;; ++left, ++right) {
    int l = *left >= 'A' && *left <= 'Z' ? *left + 32 : *left;
    int r = *right >= 'A' && *right <= 'Z' ? *right + 32 : *right;
    if (l != r || l == 0) {
      return l - r;
    }
  }
}

FILE *platform_open_regular(const char *path) {
  // O_NONBLOCK keeps open() from waiting for a writer on a FIFO; the type
  // is then checked on the open descriptor, so nothing can swap the file
  // between the check and the read.
  int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    return nullptr;
  }
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    return nullptr;
  }
  int flags = fcntl(fd, F_GETFL);
  if (flags != -1) {
    fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  }
  FILE *file = fdopen(fd, "rb");
  if (file == nullptr) {
    close(fd);
  }
  return file;
}

char *platform_absolute_path(const char *path) {
  size_t path_length = strlen(path);
  if (path[0] == '/') {
    char *copy = static_cast<char *>(xmalloc(size_add(path_length, 1)));
    memcpy(copy, path, path_length + 1);
    return copy;
  }
  char *cwd = getcwd(nullptr, 0);
  const char *base = cwd != nullptr ? cwd : ".";
  size_t base_length = strlen(base);
  int needs_separator = base_length == 0 || base[base_length - 1] != '/';
  char *joined = static_cast<char *>(
      xmalloc(size_add(size_add(base_length, path_length), 2)));
  memcpy(joined, base, base_length);
  size_t at = base_length;
  if (needs_separator) {
    joined[at++] = '/';
  }
  memcpy(joined + at, path, path_length + 1);
  free(cwd);
  return joined;
}

void platform_open_page(const char *path) {
  if (getenv("SRCSEARCH_NO_OPEN") != nullptr) {
    return;
  }
#ifdef __APPLE__
  const char *opener = "open";
#else
  const char *opener = "xdg-open";
  if (getenv("DISPLAY") == nullptr && getenv("WAYLAND_DISPLAY") == nullptr) {
    return;
  }
#endif
  // The opener runs without a shell, in a session of its own, with its
  // standard streams on the null device, and nothing waits for it: the page
  // is written already. The process ends right after this call, and the
  // opener is then adopted and reaped by the system; no signal disposition
  // of the calling program is changed.
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  if (posix_spawn_file_actions_init(&actions) != 0) {
    return;
  }
  if (posix_spawnattr_init(&attributes) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return;
  }
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
#ifdef POSIX_SPAWN_SETSID
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
#endif
  char *argv[] = {const_cast<char *>(opener), const_cast<char *>(path),
                  nullptr};
  pid_t child;
  posix_spawnp(&child, opener, &actions, &attributes, argv, environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
}

// ---- Files read in blocks, scratch files, processors ------------------------

struct PlatformFileReader {
  int fd;               // the open file, or -1
  int dir_fd;           // the remembered directory, or -1
  char *dir;            // its path up to and including the last '/'
  size_t dir_length;    // bytes of `dir`, 0 before the first one
  size_t dir_capacity;  // bytes allocated for `dir`
};

PlatformFileReader *platform_reader_new(void) {
  PlatformFileReader *reader =
      static_cast<PlatformFileReader *>(xmalloc(sizeof *reader));
  reader->fd = -1;
  reader->dir_fd = -1;
  reader->dir = nullptr;
  reader->dir_length = 0;
  reader->dir_capacity = 0;
  return reader;
}

void platform_reader_close(PlatformFileReader *reader) {
  if (reader->fd >= 0) {
    close(reader->fd);
    reader->fd = -1;
  }
}

void platform_reader_free(PlatformFileReader *reader) {
  platform_reader_close(reader);
  if (reader->dir_fd >= 0) {
    close(reader->dir_fd);
  }
  free(reader->dir);
  free(reader);
}

// Makes the directory of `path` (its first `dir_length` bytes, up to and
// including the last '/') the remembered one. When it cannot be opened,
// files in it are opened by their whole path.
static void remember_dir(PlatformFileReader *reader, const char *path,
                         size_t dir_length) {
  if (reader->dir_fd >= 0) {
    close(reader->dir_fd);
  }
  if (dir_length + 1 > reader->dir_capacity) {
    reader->dir_capacity = size_add(dir_length, 64);
    reader->dir =
        static_cast<char *>(xrealloc(reader->dir, reader->dir_capacity));
  }
  memcpy(reader->dir, path, dir_length);
  reader->dir[dir_length] = '\0';
  reader->dir_length = dir_length;
#ifdef O_PATH
  // O_PATH asks for no permission on the directory itself: the search
  // permission that opening a file by its whole path needs is checked by
  // openat() as well.
  reader->dir_fd = open(reader->dir, O_PATH | O_DIRECTORY | O_CLOEXEC);
#else
  reader->dir_fd = open(reader->dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
#endif
}

// Opens `path` for reading like open() would, relative to the remembered
// directory when the file lies in it.
static int open_for_reading(PlatformFileReader *reader, const char *path) {
  constexpr int kFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  const char *slash = strrchr(path, '/');
  if (slash == nullptr || slash[1] == '\0') {
    return open(path, kFlags);
  }
  size_t dir_length = static_cast<size_t>(slash - path) + 1;
  if (dir_length != reader->dir_length ||
      memcmp(reader->dir, path, dir_length) != 0) {
    remember_dir(reader, path, dir_length);
  }
  if (reader->dir_fd < 0) {
    return open(path, kFlags);
  }
  int fd = openat(reader->dir_fd, slash + 1, kFlags);
  if (fd < 0) {
    // The remembered directory may have been removed and made again since
    // it was opened: the whole path decides.
    fd = open(path, kFlags);
  }
  return fd;
}

// Whether a failed open() is the process's own shortage rather than a file
// that may not or cannot be read.
static bool is_own_failure(int error) {
  return error == EMFILE || error == ENFILE || error == ENOMEM ||
         error == ENAMETOOLONG;
}

PlatformOpenResult platform_reader_open(PlatformFileReader *reader,
                                        const char *path, int64_t *size,
                                        int *error) {
  platform_reader_close(reader);
  // The same checks as platform_open_regular(), without the stream:
  // O_NONBLOCK keeps open() from waiting on a FIFO, the type is checked on
  // the open descriptor, and on a regular file O_NONBLOCK changes nothing,
  // so it stays set.
  int fd = open_for_reading(reader, path);
  if (fd < 0) {
    *error = errno;
    return is_own_failure(*error) ? kReaderFailed : kReaderSkipped;
  }
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    return kReaderSkipped;
  }
  reader->fd = fd;
  *size = info.st_size > 0 ? static_cast<int64_t>(info.st_size) : 0;
  return kReaderOpened;
}

size_t platform_reader_read_at(PlatformFileReader *reader, int64_t offset,
                               char *into, size_t room) {
  // pread() takes at most SSIZE_MAX bytes at once.
  if (room > static_cast<size_t>(SSIZE_MAX)) {
    room = static_cast<size_t>(SSIZE_MAX);
  }
  size_t got = 0;
  while (got < room) {
    ssize_t step = pread(reader->fd, into + got, room - got,
                         static_cast<off_t>(offset) + static_cast<off_t>(got));
    if (step < 0 && errno == EINTR) {
      continue;
    }
    if (step <= 0) {
      break;
    }
    got += static_cast<size_t>(step);
  }
  return got;
}

FILE *platform_scratch_file(const char *beside) {
  const char *slash = strrchr(beside, '/');
  size_t dir_length =
      slash != nullptr ? static_cast<size_t>(slash - beside) + 1 : 0;
  static const char kTemplate[] = ".srcsearch-XXXXXX";
  char *name = static_cast<char *>(
      xmalloc(size_add(size_add(dir_length, sizeof kTemplate), 2)));
  if (dir_length > 0) {
    memcpy(name, beside, dir_length);
  } else {
    memcpy(name, "./", 2);
    dir_length = 2;
  }
  name[dir_length] = '\0';
  int fd = -1;
#ifdef O_TMPFILE
  // A file that never has a name: nothing is left behind, whatever happens.
  fd = open(name, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
#endif
  if (fd < 0) {
    // Where O_TMPFILE is missing, a fresh name that is removed at once.
    memcpy(name + dir_length, kTemplate, sizeof kTemplate);
    fd = mkstemp(name);
    if (fd >= 0) {
      unlink(name);
    }
  }
  free(name);
  if (fd < 0) {
    return nullptr;
  }
  FILE *file = fdopen(fd, "w+b");
  if (file == nullptr) {
    close(fd);
  }
  return file;
}

FILE *platform_open_overwrite(const char *path) {
  // What fopen(path, "w") does, without O_TRUNC.
  int fd = open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) {
    return nullptr;
  }
  FILE *file = fdopen(fd, "w");
  if (file == nullptr) {
    int error = errno;
    close(fd);
    errno = error;
  }
  return file;
}

int platform_end_file_here(FILE *file) {
  if (fflush(file) != 0) {
    return 0;
  }
  int fd = fileno(file);
  struct stat info;
  off_t here = lseek(fd, 0, SEEK_CUR);
  if (here < 0 || fstat(fd, &info) != 0) {
    return 0;
  }
  // Devices and pipes have no length to cut, as O_TRUNC leaves them alone.
  if (S_ISREG(info.st_mode) && info.st_size > here &&
      ftruncate(fd, here) != 0) {
    return 0;
  }
  return 1;
}

// Copies through this process, in large blocks: the portable way.
static int copy_through_buffer(FILE *from, FILE *to) {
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

int platform_copy_stream(FILE *from, FILE *to) {
#ifdef __linux__
  // Text mode changes nothing here, so the bytes may go straight from file
  // to file: both streams are flushed, and the system copies between their
  // descriptors.
  if (fflush(from) != 0) {
    return 0;
  }
  if (fflush(to) != 0) {
    return 1;  // ferror(to) tells
  }
  for (;;) {
    ssize_t copied = copy_file_range(fileno(from), nullptr, fileno(to), nullptr,
                                     size_t{1} << 30, 0);
    if (copied > 0) {
      continue;
    }
    if (copied == 0) {
      // The copy moved the descriptor; the stream must write on from there.
      return fseeko(to, lseek(fileno(to), 0, SEEK_CUR), SEEK_SET) == 0;
    }
    if (errno != EINTR) {
      break;
    }
  }
  // The system could not copy: an older kernel, two file systems, or a
  // failure that the portable copy meets again and reports through the
  // streams. It takes over where the descriptors stand.
  fseeko(from, lseek(fileno(from), 0, SEEK_CUR), SEEK_SET);
  fseeko(to, lseek(fileno(to), 0, SEEK_CUR), SEEK_SET);
#endif
  return copy_through_buffer(from, to);
}

int platform_cpu_count(void) {
#ifdef __linux__
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    int count = CPU_COUNT(&set);
    if (count > 0) {
      return count;
    }
  }
#endif
  long count = sysconf(_SC_NPROCESSORS_ONLN);
  if (count < 1) {
    return 1;
  }
  return count > INT_MAX ? INT_MAX : static_cast<int>(count);
}
