// SPDX-License-Identifier: MIT
// The tool's platform services for POSIX systems (Linux, macOS and the
// BSDs): walking a tree, reading files, writing the page, the desktop and
// the limits of the process (platform/tool_io.h).
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/alloc.h"
#include "platform/platform.h"
#include "platform/tool_io.h"
#include "platform/tool_io_internal.h"
#include "text/byte_buf.h"

// ---- Walking a tree -------------------------------------------------------

// Flags for a directory that is only a base for opening what lies in it:
// O_PATH asks for no read permission on the directory itself, only for the
// search permission that a whole path would need as well.
#if defined(O_PATH)
static constexpr int kBaseDirFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#elif defined(O_SEARCH)
static constexpr int kBaseDirFlags = O_SEARCH | O_DIRECTORY | O_CLOEXEC;
#else
static constexpr int kBaseDirFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif
static constexpr int kListDirFlags =
    O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY;

// Closes `fd` unless it is the working directory, keeping errno.
static void close_base(int fd) {
  if (fd != AT_FDCWD) {
    int error = errno;
    close(fd);
    errno = error;
  }
}

// Opens `path` relative to `base` like openat(), cutting a path of PATH_MAX
// bytes or more into pieces that each stay under the limit. Closes `base`
// before returning when `own_base` is set and it is not AT_FDCWD.
static int open_in_pieces(int base, int own_base, const char *path, int flags) {
  char piece[PATH_MAX];
  for (;;) {
    size_t length = strlen(path);
    if (length < PATH_MAX) {
      // "dir/" with its name cut off leaves "": the directory itself.
      int fd = openat(base, length > 0 ? path : ".", flags);
      if (own_base) {
        close_base(base);
      }
      return fd;
    }
    // The longest run of whole names, with the separators between them,
    // that fits; a lone name that does not fit cannot be opened at all.
    size_t cut = PATH_MAX - 1;
    while (cut > 0 && path[cut] != '/') {
      --cut;
    }
    if (cut == 0) {
      if (own_base) {
        close_base(base);
      }
      errno = ENAMETOOLONG;
      return -1;
    }
    memcpy(piece, path, cut);
    piece[cut] = '\0';
    int next = openat(base, piece, kBaseDirFlags);
    if (own_base) {
      close_base(base);
    }
    if (next < 0) {
      return -1;
    }
    base = next;
    own_base = 1;
    path += cut;
    while (*path == '/') {
      ++path;
    }
  }
}

int platform_open_long_path(const char *path, int flags) {
  // An absolute path keeps its leading '/' in the first piece, so the
  // pieces are resolved from the top whatever the working directory.
  return open_in_pieces(AT_FDCWD, 0, path, flags);
}

struct PlatformDirHandle {
  int fd;       // the open directory
  int listed;   // 1 once platform_dir_list() has run
  DIR *stream;  // its listing, where one is used; owns `fd` from then on
};

static PlatformDirHandle *make_handle(int fd) {
  PlatformDirHandle *dir =
      static_cast<PlatformDirHandle *>(platform_xmalloc(sizeof *dir));
  dir->fd = fd;
  dir->listed = 0;
  dir->stream = nullptr;
  return dir;
}

PlatformDirHandle *platform_dir_open(const char *path, int *error) {
  int fd = platform_open_long_path(path, kListDirFlags);
  if (fd < 0) {
    *error = errno;
    return nullptr;
  }
  return make_handle(fd);
}

PlatformDirHandle *platform_dir_open_child(const PlatformDirHandle *parent,
                                           const char *name, const char *path,
                                           int *error) {
  (void)path;
  int fd = openat(parent->fd, name, kListDirFlags | O_NOFOLLOW);
  if (fd < 0) {
    *error = errno;
    return nullptr;
  }
  return make_handle(fd);
}

static PlatformDirId id_of(const struct stat &info) {
  PlatformDirId id;
  id.device = static_cast<uint64_t>(info.st_dev);
  id.inode = static_cast<uint64_t>(info.st_ino);
  return id;
}

PlatformDirHandle *platform_dir_open_ancestor(const PlatformDirHandle *dir,
                                              size_t levels,
                                              PlatformDirId expected,
                                              const char *path, int *error) {
  if (dir != nullptr && levels > 0) {
    // "..", "../..", ...: as long as the climb, whatever the depth below.
    char *up =
        static_cast<char *>(platform_xmalloc(platform_size_mul(levels, 3)));
    for (size_t level = 0; level < levels; ++level) {
      memcpy(up + 3 * level, "../", 3);
    }
    up[3 * levels - 1] = '\0';
    int fd = open_in_pieces(dir->fd, 0, up, kListDirFlags);
    free(up);
    struct stat info;
    if (fd >= 0) {
      if (fstat(fd, &info) == 0) {
        PlatformDirId found = id_of(info);
        if (found.device == expected.device && found.inode == expected.inode) {
          return make_handle(fd);
        }
      }
      // A directory on the way was moved since it was entered: its ".."
      // leads elsewhere now, and the whole path names the one wanted.
      close(fd);
    }
  }
  return platform_dir_open(path, error);
}

PlatformDirId platform_dir_id(const PlatformDirHandle *dir) {
  struct stat info;
  if (fstat(dir->fd, &info) != 0) {
    PlatformDirId none = {0, 0};
    return none;
  }
  return id_of(info);
}

// Hands the entry `name` of the directory `fd` on. Its type comes from the
// entry itself where the file system gives one; otherwise lstat() decides,
// relative to the directory, so a link is never taken for a directory.
static void deliver_entry(int fd, const char *name, unsigned char type,
                          void (*on_entry)(const PlatformListEntry *entry,
                                           void *user),
                          void *user) {
  PlatformListEntry entry;
  entry.name = name;
#ifdef DT_DIR
  if (type != DT_UNKNOWN) {
    entry.is_directory = type == DT_DIR;
    entry.is_regular = type == DT_REG;
  } else
#endif
  {
    struct stat info;
    bool known = fstatat(fd, name, &info, AT_SYMLINK_NOFOLLOW) == 0;
    entry.is_directory = known && S_ISDIR(info.st_mode);
    entry.is_regular = known && S_ISREG(info.st_mode);
  }
  (void)type;
  on_entry(&entry, user);
}

int platform_dir_list(PlatformDirHandle *dir,
                      void (*on_entry)(const PlatformListEntry *entry,
                                       void *user),
                      void *user) {
  if (dir->listed) {
    return 0;
  }
  dir->listed = 1;
#if defined(__linux__) && defined(__GLIBC__) && \
    (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 30))
  // The entries straight from the system, in its blocks: fdopendir() would
  // cost a stat and two fcntl() calls on every directory of the walk.
  constexpr size_t kBlock = 32768;
  char *block = static_cast<char *>(platform_xmalloc(kBlock));
  int error = 0;
  for (;;) {
    ssize_t got = getdents64(dir->fd, block, kBlock);
    if (got <= 0) {
      error = got < 0 ? errno : 0;
      if (error == EINTR) {
        continue;
      }
      break;
    }
    for (ssize_t at = 0; at < got;) {
      const dirent64 *found = reinterpret_cast<const dirent64 *>(block + at);
      deliver_entry(dir->fd, found->d_name, found->d_type, on_entry, user);
      at += found->d_reclen;
    }
  }
  free(block);
  return error;
#else
  dir->stream = fdopendir(dir->fd);
  if (dir->stream == nullptr) {
    return errno;
  }
  for (;;) {
    errno = 0;
    const dirent *found = readdir(dir->stream);
    if (found == nullptr) {
      return errno;
    }
    unsigned char type = 0;
#ifdef DT_DIR
    type = found->d_type;
#endif
    deliver_entry(dir->fd, found->d_name, type, on_entry, user);
  }
#endif
}

void platform_dir_close(PlatformDirHandle *dir) {
  if (dir == nullptr) {
    return;
  }
  if (dir->stream != nullptr) {
    closedir(dir->stream);
  } else {
    close(dir->fd);
  }
  free(dir);
}

const char *platform_error_text(int code) {
  return strerror(code);
}

int platform_error_is_denied(int code) {
  return code == EACCES || code == EPERM;
}

int platform_error_is_gone(int code) {
  // ELOOP: a directory replaced by a symbolic link, which is never entered.
  return code == ENOENT || code == ENOTDIR || code == ELOOP;
}

// Flags for a file opened to be read: O_NONBLOCK keeps open() from waiting
// should the file have become a FIFO since it was looked at; on a regular
// file it changes nothing.
static constexpr int kReadFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

#if defined(__linux__) && defined(O_PATH)
// Opens `name` relative to `base` as a mere path (O_PATH), which runs no
// open of the file itself, and opens it for reading only when it is a
// regular file: that same file, through /proc/self/fd, whatever has become
// of the name meanwhile. A symbolic link is followed when `follow` is set;
// one that is not gives ELOOP. Returns the descriptor; or -1 with errno set,
// 0 when the name is no regular file, and with `*cannot` set when the file
// cannot be opened this way: /proc is not there to reopen it through, or
// no descriptor is left for a second one. On success `*seen` holds the
// file's status, taken on the path, which names the same file as the
// descriptor. `proc_fd` is /proc/self/fd opened as a directory, which
// spares the walk to it, or -1 to go there by its path.
static int open_through_path(int base, const char *name, int follow,
                             int proc_fd, int *cannot, struct stat *seen) {
  *cannot = 0;
  int path_fd =
      openat(base, name, O_PATH | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW));
  if (path_fd < 0) {
    return -1;
  }
  struct stat info;
  int fd = -1;
  int error = 0;
  if (fstat(path_fd, &info) != 0) {
    error = errno;
  } else if (S_ISLNK(info.st_mode)) {
    error = ELOOP;
  } else if (S_ISREG(info.st_mode)) {
    char link[40];
    snprintf(link, sizeof link, proc_fd >= 0 ? "%d" : "/proc/self/fd/%d",
             path_fd);
    fd = openat(proc_fd >= 0 ? proc_fd : AT_FDCWD, link,
                O_RDONLY | O_NOCTTY | O_CLOEXEC);
    error = fd < 0 ? errno : 0;
    if (fd >= 0) {
      *seen = info;
    }
    // The link of an open descriptor is missing only when /proc is.
    *cannot = fd < 0 && (error == ENOENT || error == EMFILE || error == ENFILE);
  }
  close(path_fd);
  errno = error;
  return fd;
}
#endif

// Opens `name` relative to `base` (a directory, or AT_FDCWD) for reading,
// but only when it names a regular file: opening a device can have effects
// of its own, and opening a FIFO can wait. `listed_regular` is 1 when a
// listing has just shown a regular file there: then no symbolic link is
// followed (ELOOP for one). Returns -1 with errno set, or with errno 0 when
// the name is no regular file. On Linux the name is opened as a path first
// and checked before the file itself is opened (open_through_path()).
// Elsewhere, or without /proc, or with a single descriptor left, so that
// the run still reads with one, a stat, which opens nothing, decides before
// the open, or the listing does, and the caller checks the type once more
// on the descriptor, since the name may change in between. `*seen` is the
// file's status where the open already took it, else its st_mode is 0.
// `proc_fd` is as open_through_path() takes it, and unused elsewhere.
static int open_regular_at(int base, const char *name, int listed_regular,
                           int proc_fd, struct stat *seen) {
  seen->st_mode = 0;
#if defined(__linux__) && defined(O_PATH)
  int cannot = 0;
  int fd =
      open_through_path(base, name, !listed_regular, proc_fd, &cannot, seen);
  if (!cannot) {
    return fd;
  }
#endif
  if (listed_regular) {
    return openat(base, name, kReadFlags | O_NOFOLLOW);
  }
  struct stat info;
  if (fstatat(base, name, &info, 0) != 0) {
    return -1;
  }
  if (!S_ISREG(info.st_mode)) {
    errno = 0;
    return -1;
  }
  return openat(base, name, kReadFlags);
}

// open_regular_at() for a whole `path` of any length: a long one is opened
// from its directory, which platform_open_long_path() reaches in pieces.
static int open_regular_path(const char *path, int proc_fd, struct stat *seen) {
  seen->st_mode = 0;
  size_t length = strlen(path);
  const char *slash = strrchr(path, '/');
  if (length < PATH_MAX || slash == nullptr) {
    return open_regular_at(AT_FDCWD, path, 0, proc_fd, seen);
  }
  size_t dir_length = static_cast<size_t>(slash - path) + 1;
  char *dir =
      static_cast<char *>(platform_xmalloc(platform_size_add(dir_length, 1)));
  memcpy(dir, path, dir_length);
  dir[dir_length] = '\0';
  int base = platform_open_long_path(dir, kBaseDirFlags);
  free(dir);
  if (base < 0) {
    return -1;
  }
  int fd = open_regular_at(base, slash + 1, 0, proc_fd, seen);
  close_base(base);
  return fd;
}

// Whether the open descriptor `fd` is a regular file, as `seen` (from
// open_regular_path()) already says or fstat() tells; closes it otherwise.
static int keep_if_regular(int fd, const struct stat *seen) {
  struct stat info;
  if (seen->st_mode != 0) {
    return 1;  // the open checked it on the path of this very file
  }
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    errno = 0;
    return 0;
  }
  return 1;
}

FILE *platform_open_regular(const char *path) {
  struct stat seen;
  int fd = open_regular_path(path, -1, &seen);
  if (fd < 0 || !keep_if_regular(fd, &seen)) {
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

int platform_is_regular_file(const char *path) {
  struct stat seen;
  int fd = open_regular_path(path, -1, &seen);
  if (fd < 0 || !keep_if_regular(fd, &seen)) {
    return 0;
  }
  close(fd);
  return 1;
}

char *platform_absolute_path(const char *path) {
  size_t path_length = strlen(path);
  if (path[0] == '/') {
    char *copy = static_cast<char *>(
        platform_xmalloc(platform_size_add(path_length, 1)));
    memcpy(copy, path, path_length + 1);
    return copy;
  }
  char *cwd = getcwd(nullptr, 0);
  const char *base = cwd != nullptr ? cwd : ".";
  size_t base_length = strlen(base);
  char *joined = static_cast<char *>(
      platform_xmalloc(platform_path_join_room(base_length, path_length)));
  platform_path_join(joined, base, base_length, path, path_length, 0);
  free(cwd);
  return joined;
}

char *platform_resolved_dir(const char *path) {
  // From malloc(), freed with free() like every string handed out here.
  char *resolved = realpath(path, nullptr);
  struct stat info;
  if (resolved != nullptr &&
      (stat(resolved, &info) != 0 || !S_ISDIR(info.st_mode))) {
    free(resolved);
    return nullptr;
  }
  return resolved;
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
  // standard streams on the null device and SIGPIPE and SIGXFSZ at their
  // defaults (platform_ignore_tool_signals() ignores them), and nothing
  // waits for it: the page is written already. It is started through a
  // short-lived middle process that is reaped here at once, so the opener is
  // never a child of the caller: the system adopts and reaps it, and a
  // long-running caller is left with no zombie. No signal disposition of the
  // caller is changed. Between fork() and exec only async-signal-safe calls are
  // made, as a caller with threads requires.
  char *argv[] = {const_cast<char *>(opener), const_cast<char *>(path),
                  nullptr};
  pid_t middle = fork();
  if (middle == 0) {
    if (fork() == 0) {
      setsid();
      int null_fd = open("/dev/null", O_RDWR);
      if (null_fd >= 0) {
        dup2(null_fd, 0);
        dup2(null_fd, 1);
        dup2(null_fd, 2);
        if (null_fd > 2) {
          close(null_fd);
        }
      }
      signal(SIGPIPE, SIG_DFL);
#ifdef SIGXFSZ
      signal(SIGXFSZ, SIG_DFL);
#endif
      execvp(opener, argv);
      _exit(127);
    }
    _exit(0);
  }
  if (middle > 0) {
    while (waitpid(middle, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
}

// ---- Standard descriptors and signals ---------------------------------------

int platform_is_terminal(FILE *stream) {
  int fd = fileno(stream);
  return fd >= 0 && isatty(fd) ? 1 : 0;
}

void platform_ignore_tool_signals(void) {
  signal(SIGPIPE, SIG_IGN);
#ifdef SIGXFSZ
  signal(SIGXFSZ, SIG_IGN);
#endif
}

void platform_keep_std_descriptors(void) {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) {
      continue;
    }
    // The lower numbers are open by now, so open() gives this one.
    int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) {
      dup2(opened, fd);
      close(opened);
    }
  }
}

// ---- Writing the page ------------------------------------------------------

// A chain of links longer than this is taken for a loop, as the system does.
static constexpr int kMaxLinks = 40;

// Returns a new string: the first `length` bytes of `text`.
static char *copy_prefix(const char *text, size_t length) {
  char *copy =
      static_cast<char *>(platform_xmalloc(platform_size_add(length, 1)));
  memcpy(copy, text, length);
  copy[length] = '\0';
  return copy;
}

// Returns a new string: the path of `name` in the directory that the first
// `length` bytes of `dir` name, the name alone when that is empty
// (platform_path_join()).
static char *join(const char *dir, size_t length, const char *name) {
  size_t name_length = strlen(name);
  char *joined = static_cast<char *>(
      platform_xmalloc(platform_path_join_room(length, name_length)));
  platform_path_join(joined, dir, length, name, name_length,
                     PLATFORM_JOIN_EMPTY_IS_HERE);
  return joined;
}

// The length of the directory part of `path`, its last '/' included.
static size_t dir_length(const char *path) {
  const char *slash = strrchr(path, '/');
  return slash != nullptr ? static_cast<size_t>(slash - path) + 1 : 0;
}

// Returns, as a new string, the file that writing through `path` reaches:
// `path` itself, or the end of its chain of symbolic links (which need not
// exist). A relative link is taken from the directory of the link. Returns
// null with errno set when a link cannot be read or the chain is too long.
static char *follow_links(const char *path) {
  char *current = copy_prefix(path, strlen(path));
  for (int links = 0;; ++links) {
    struct stat info;
    if (lstat(current, &info) != 0 || !S_ISLNK(info.st_mode)) {
      return current;  // missing (created there) or not a link
    }
    if (links == kMaxLinks) {
      free(current);
      errno = ELOOP;
      return nullptr;
    }
    // The link's length as lstat() saw it, and a byte more: a result that
    // fills the room may have been cut, as when the link has grown since.
    size_t room = platform_size_add(static_cast<size_t>(info.st_size), 1);
    ByteBuf text = bytebuf_init();
    ssize_t got;
    for (;;) {
      got = readlink(current, bytebuf_reserve(&text, room), room);
      if (got < 0 || static_cast<size_t>(got) < room) {
        break;
      }
      room = platform_size_mul(room, 2);
    }
    if (got < 0) {
      int error = errno;
      bytebuf_release(&text);
      free(current);
      errno = error;
      return nullptr;
    }
    text.length = static_cast<size_t>(got);
    const char *target = bytebuf_text(&text);
    char *next = target[0] == '/' ? copy_prefix(target, text.length)
                                  : join(current, dir_length(current), target);
    bytebuf_release(&text);
    free(current);
    current = next;
  }
}

// Gives the new file `fd` the owner and group of the file it replaces, as
// described by `old`, where they are another's and the process may (root
// may give a file to anyone, a user to a group of theirs): a page that
// root writes over a user's page stays the user's. Where the process may
// not, the new file stays its own, as a file it made. Then sets `mode`.
// Returns 0, or -1 with errno set when the mode cannot be set.
static int take_old_owner(int fd, const struct stat &old, mode_t mode) {
  if (old.st_uid != geteuid() || old.st_gid != getegid()) {
    if (fchown(fd, old.st_uid, old.st_gid) != 0) {
      // The group alone, where the owner cannot be given.
      int ignored = fchown(fd, static_cast<uid_t>(-1), old.st_gid);
      (void)ignored;
    }
  }
  return fchmod(fd, mode);
}

// Makes a new file beside `target` with the permissions fopen() gives, or,
// when `old` is not null, with the permission bits, owner and group of the
// file `old` describes (take_old_owner()), and returns its descriptor, or
// -1 with errno set. Its name starts with a dot and the target's name, and
// holds the process id, so that runs side by side never share one. Sets
// `*temp` to the name.
static int make_temp_beside(const char *target, const struct stat *old,
                            char **temp) {
  size_t dir = dir_length(target);
  size_t size = platform_size_add(strlen(target), 48);
  char *name = static_cast<char *>(platform_xmalloc(size));
  for (unsigned attempt = 0;; ++attempt) {
    snprintf(name, size, "%.*s.%s.%ld-%u.tmp", static_cast<int>(dir), target,
             target + dir, static_cast<long>(getpid()), attempt);
    // 0666 under the umask is what fopen() asks for.
    int fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      if (old != nullptr &&
          take_old_owner(fd, *old, old->st_mode & 0777) != 0) {
        int error = errno;
        close(fd);
        unlink(name);
        free(name);
        errno = error;
        return -1;
      }
      *temp = name;
      return fd;
    }
    if (errno != EEXIST || attempt == 100) {
      int error = errno;
      free(name);
      errno = error;
      return -1;
    }
  }
}

// Opens `target`, a file that is neither regular nor a directory, for
// writing as fopen() would, but without waiting for a reader of a FIFO:
// with none, the open fails at once with ENXIO. Returns -1 with errno set.
static int open_for_streaming(const char *target) {
  int fd = open(target, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    return -1;
  }
  // The writes themselves block as fopen()'s would.
  int flags = fcntl(fd, F_GETFL);
  if (flags == -1 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == -1) {
    int error = errno;
    close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

// Returns a descriptor to write the page for `target` to, or -1 with errno
// set; `*temp` gets the new file's name, or null when the page is streamed.
static int open_page_file(const char *target, char **temp) {
  *temp = nullptr;
  struct stat info;
  if (stat(target, &info) != 0) {
    if (errno != ENOENT) {
      return -1;
    }
    return make_temp_beside(target, nullptr, temp);
  }
  if (S_ISDIR(info.st_mode)) {
    errno = EISDIR;
    return -1;
  }
  if (!S_ISREG(info.st_mode)) {
    return open_for_streaming(target);
  }
  // A file the user may not write keeps its bytes and the page is refused,
  // as fopen() refuses it, even where its directory may be written and a
  // new file could take its place.
  int probe = open(target, O_WRONLY | O_CLOEXEC);
  if (probe < 0) {
    return -1;
  }
  close(probe);
  int fd = make_temp_beside(target, &info, temp);
  if (fd < 0 && errno == EACCES) {
    // The file may be written but its directory may not: it is emptied and
    // written in place as fopen() does, the one way left to write it.
    fd = open(target, O_WRONLY | O_TRUNC | O_CLOEXEC);
  }
  return fd;
}

// ---- A stop while the page is written ---------------------------------------
// SIGINT, SIGTERM and SIGHUP would end the run with the page's new file
// left beside it. While that file exists, a handler removes it and ends the
// run with the signal as before: the disposition goes back to the default
// as the handler starts (SA_RESETHAND), and the signal, blocked while the
// handler runs, is raised again to take effect once it returns. A signal
// the process ignores (as under nohup) stays ignored. The handler makes only
// async-signal-safe calls, on a name copied before it is armed.

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kStopSignalCount = sizeof kStopSignals / sizeof kStopSignals[0];

// The new file's name for the handler; a name that does not fit could not
// have been made by open().
static char g_page_temp[PATH_MAX];
static volatile sig_atomic_t g_page_armed = 0;
static struct sigaction g_stop_saved[kStopSignalCount];
static bool g_stop_handled[kStopSignalCount];

static void remove_page_and_stop(int signal_number) {
  if (g_page_armed) {
    unlink(g_page_temp);
  }
  raise(signal_number);
}

// Arms the handler for the new file `temp`.
static void arm_page_signals(const char *temp) {
  size_t length = strlen(temp);
  if (length >= sizeof g_page_temp) {
    return;
  }
  memcpy(g_page_temp, temp, length + 1);
  g_page_armed = 1;
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = remove_page_and_stop;
  action.sa_flags = SA_RESETHAND;
  sigfillset(&action.sa_mask);
  for (int i = 0; i < kStopSignalCount; ++i) {
    g_stop_handled[i] = false;
    struct sigaction current;
    if (sigaction(kStopSignals[i], nullptr, &current) != 0 ||
        current.sa_handler != SIG_DFL) {
      continue;  // ignored, or handled by the program itself
    }
    g_stop_handled[i] =
        sigaction(kStopSignals[i], &action, &g_stop_saved[i]) == 0;
  }
}

void platform_page_disarm(void) {
  int error = errno;
  for (int i = 0; i < kStopSignalCount; ++i) {
    if (g_stop_handled[i]) {
      sigaction(kStopSignals[i], &g_stop_saved[i], nullptr);
      g_stop_handled[i] = false;
    }
  }
  g_page_armed = 0;
  errno = error;
}

PlatformPage *platform_page_begin(const char *path) {
  char *target = follow_links(path);
  if (target == nullptr) {
    return nullptr;
  }
  char *temp;
  int fd = open_page_file(target, &temp);
  FILE *file = fd >= 0 ? fdopen(fd, kTextWriteMode) : nullptr;
  if (file == nullptr) {
    int error = errno;
    if (fd >= 0) {
      close(fd);
    }
    if (temp != nullptr) {
      unlink(temp);
    }
    free(temp);
    free(target);
    errno = error;
    return nullptr;
  }
  PlatformPage *page =
      static_cast<PlatformPage *>(platform_xmalloc(sizeof *page));
  page->file = file;
  page->target = target;
  page->temp = temp;
  if (temp != nullptr) {
    arm_page_signals(temp);
  }
  return page;
}

int platform_page_move(const char *temp, const char *target) {
#if defined(__linux__) && defined(RENAME_EXCHANGE)
  // A rename over an existing file makes ext4 start writing the new file
  // out before the rename returns, its guard for files replaced without
  // fsync(): on a large page that costs a fifth of the run, and waits for
  // the previous page's writing besides. Exchanging the two names puts the
  // page in place just as atomically without it; the previous page then
  // goes under the temporary name. The guard is given up on purpose: a
  // power cut before the system has written the page out can leave it
  // empty, where the guard would leave one whole page; the page is a report
  // that the next run makes again, while every run would pay for the
  // guard. Where the system cannot exchange (no such call, a file system
  // without it, no file at `target` yet), the rename below does the work.
  if (renameat2(AT_FDCWD, temp, AT_FDCWD, target, RENAME_EXCHANGE) == 0) {
    if (unlink(temp) == 0 || errno == ENOENT) {
      return 0;
    }
    // What stood at `target` cannot go (a directory put there meanwhile):
    // it goes back, and the new page stays under its temporary name.
    int error = errno;
    renameat2(AT_FDCWD, temp, AT_FDCWD, target, RENAME_EXCHANGE);
    return error;
  }
#endif
  return rename(temp, target) == 0 ? 0 : errno;
}

// ---- Files read in blocks, scratch files, processors ------------------------

struct PlatformFileReader {
  int fd;           // the open file, or -1
  int waited;       // 1 once a read of the open file was not served
                    // from memory
  int cannot_tell;  // 1 when the system cannot say so
  int dir_fd;       // the remembered directory, or -1
  ByteBuf dir;      // its path up to and including the last '/';
                    // empty before the first one
  int proc_fd;      // /proc/self/fd, where files are opened once checked
                    // (open_through_path()); kProcNotOpened before the
                    // first file, -1 where it cannot be opened
  int keeps_none;   // 1 once descriptors ran short: neither the directory
                    // nor /proc/self/fd is kept open any more
};

// PlatformFileReader::proc_fd before the reader's first file.
static constexpr int kProcNotOpened = -2;

PlatformFileReader *platform_reader_new(void) {
  PlatformFileReader *reader =
      static_cast<PlatformFileReader *>(platform_xmalloc(sizeof *reader));
  reader->fd = -1;
  reader->waited = 0;
  reader->cannot_tell = 0;
  reader->dir_fd = -1;
  reader->dir = bytebuf_init();
  reader->proc_fd = kProcNotOpened;
  reader->keeps_none = 0;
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
  if (reader->proc_fd >= 0) {
    close(reader->proc_fd);
  }
  bytebuf_release(&reader->dir);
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
  bytebuf_reset(&reader->dir);
  bytebuf_append(&reader->dir, path, dir_length);
  // A base for relative opens only; platform_open_long_path() reaches a
  // directory at any depth.
  reader->dir_fd =
      platform_open_long_path(bytebuf_text(&reader->dir), kBaseDirFlags);
}

// Opens the regular file `path` for reading, as open_regular_at() does,
// relative to the remembered directory when the file lies in it. With
// `listed_regular`, the listing has decided already and no stat comes
// first. `*seen` is as open_regular_at() leaves it.
static int open_for_reading(PlatformFileReader *reader, const char *path,
                            int listed_regular, struct stat *seen) {
  if (reader->keeps_none) {
    return open_regular_path(path, -1, seen);
  }
  if (reader->proc_fd == kProcNotOpened) {
#if defined(__linux__) && defined(O_PATH)
    reader->proc_fd = open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
#else
    reader->proc_fd = -1;
#endif
  }
  const int proc_fd = reader->proc_fd;
  const char *slash = strrchr(path, '/');
  if (slash == nullptr || slash[1] == '\0') {
    return open_regular_path(path, proc_fd, seen);
  }
  size_t dir_length = static_cast<size_t>(slash - path) + 1;
  if (dir_length != reader->dir.length ||
      memcmp(reader->dir.data, path, dir_length) != 0) {
    remember_dir(reader, path, dir_length);
  }
  if (reader->dir_fd < 0) {
    return open_regular_path(path, proc_fd, seen);
  }
  // A name the listing showed as a regular file is opened without
  // following a link: should it have become one since, the open fails and
  // the whole path decides, as for any other name.
  int fd =
      open_regular_at(reader->dir_fd, slash + 1, listed_regular, proc_fd, seen);
  if (fd < 0 && errno != 0) {
    // The remembered directory may have been removed and made again since
    // it was opened: the whole path decides.
    fd = open_regular_path(path, proc_fd, seen);
  }
  return fd;
}

// Closes the descriptors `reader` keeps beside the file's, the remembered
// directory and /proc/self/fd, for good; returns whether it kept any. With
// descriptors short, those two could take the last ones, and every file
// after would fail to open for want of what the reader itself holds.
static bool keep_no_descriptors(PlatformFileReader *reader) {
  bool kept = reader->dir_fd >= 0 || reader->proc_fd >= 0;
  if (reader->dir_fd >= 0) {
    close(reader->dir_fd);
    reader->dir_fd = -1;
  }
  if (reader->proc_fd >= 0) {
    close(reader->proc_fd);
  }
  reader->proc_fd = -1;
  reader->keeps_none = 1;
  return kept;
}

// Whether a failed open() is the process's own shortage rather than a file
// that may not or cannot be read.
static bool is_own_failure(int error) {
  return error == EMFILE || error == ENFILE || error == ENOMEM ||
         error == ENAMETOOLONG;
}

// What a failed open of a file to read says, by its errno value `error`:
// 0 when the name is no regular file. A file that is gone or that the user
// may not read is skipped; anything else but the process's own shortage is
// a file the system cannot read (EIO and the like).
static PlatformOpenResult open_failure(int error) {
  if (is_own_failure(error)) {
    return kReaderFailed;
  }
  if (error == 0 || platform_error_is_denied(error) ||
      platform_error_is_gone(error)) {
    return kReaderSkipped;
  }
  return kReaderUnreadable;
}

PlatformOpenResult platform_reader_open(PlatformFileReader *reader,
                                        const char *path, int listed_regular,
                                        int64_t *size, int *error) {
  platform_reader_close(reader);
  reader->waited = 0;
  // The same checks as platform_open_regular(), without the stream: the
  // type is checked once more on the open descriptor, unless the open took
  // it on the path of that very file, and on a regular file O_NONBLOCK
  // changes nothing, so it stays set.
  struct stat info;
  int fd = open_for_reading(reader, path, listed_regular, &info);
  if (fd < 0 && (errno == EMFILE || errno == ENFILE) && !reader->keeps_none &&
      keep_no_descriptors(reader)) {
    fd = open_for_reading(reader, path, listed_regular, &info);
  }
  if (fd < 0) {
    *error = errno;
    return open_failure(*error);
  }
  if (info.st_mode == 0 && fstat(fd, &info) != 0) {
    *error = errno;
    close(fd);
    return open_failure(*error);
  }
  if (!S_ISREG(info.st_mode)) {
    close(fd);
    return kReaderSkipped;
  }
  reader->fd = fd;
  *size = info.st_size > 0 ? static_cast<int64_t>(info.st_size) : 0;
  return kReaderOpened;
}

int platform_reader_waited(const PlatformFileReader *reader) {
  return reader->waited || reader->cannot_tell;
}

// Reads as pread() does. Until a read of the open file has had to wait,
// each read is first tried with RWF_NOWAIT, which serves only what is in
// memory and fails with EAGAIN otherwise: that failure is how the reader
// learns that it waits for the disk.
static ssize_t read_noting_waits(PlatformFileReader *reader, char *into,
                                 size_t room, off_t offset) {
#if defined(__linux__) && defined(RWF_NOWAIT)
  if (!reader->waited && !reader->cannot_tell) {
    struct iovec piece = {into, room};
    ssize_t step = preadv2(reader->fd, &piece, 1, offset, RWF_NOWAIT);
    if (step >= 0 || errno == EINTR) {
      return step;
    }
    // Older systems and some file systems do not take the flag.
    reader->cannot_tell =
        errno == EOPNOTSUPP || errno == ENOSYS || errno == EINVAL;
  }
#else
  reader->cannot_tell = 1;
#endif
  reader->waited = 1;
  return pread(reader->fd, into, room, offset);
}

size_t platform_reader_read_at(PlatformFileReader *reader, int64_t offset,
                               char *into, size_t room, int *error) {
  *error = 0;
  // pread() takes at most SSIZE_MAX bytes at once.
  if (room > static_cast<size_t>(SSIZE_MAX)) {
    room = static_cast<size_t>(SSIZE_MAX);
  }
  size_t got = 0;
  while (got < room) {
    ssize_t step =
        read_noting_waits(reader, into + got, room - got,
                          static_cast<off_t>(offset) + static_cast<off_t>(got));
    if (step < 0 && errno == EINTR) {
      continue;
    }
    if (step < 0) {
      *error = errno != 0 ? errno : EIO;
      break;
    }
    if (step == 0) {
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
  char *name = static_cast<char *>(platform_xmalloc(
      platform_size_add(platform_size_add(dir_length, sizeof kTemplate), 2)));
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

void platform_scratch_release(FILE *scratch, int64_t offset, int64_t length) {
#ifdef FALLOC_FL_PUNCH_HOLE
  // A file system that cannot punch holes keeps the bytes; no harm.
  fallocate(fileno(scratch), FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE,
            static_cast<off_t>(offset), static_cast<off_t>(length));
#else
  (void)scratch;
  (void)offset;
  (void)length;
#endif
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

int platform_free_descriptors(int cap) {
  struct rlimit limit;
  int ceiling = cap;
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 &&
      limit.rlim_cur != RLIM_INFINITY &&
      limit.rlim_cur < static_cast<rlim_t>(cap)) {
    ceiling = static_cast<int>(limit.rlim_cur);
  }
  int free_count = 0;
  for (int fd = 0; fd < ceiling; ++fd) {
    if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      ++free_count;
    }
  }
  return free_count;
}
