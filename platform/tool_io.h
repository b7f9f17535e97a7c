// SPDX-License-Identifier: MIT
// The operating-system services that only the srcsearch tool uses, beside
// the installed platform.h: walking a tree with relative opens, the file
// reader and scratch files of the report, writing the page whole or not at
// all, handing it to the desktop, the standard descriptors and the limits
// of the process. They live in the platform_tool library, which links the
// installed platform and text libraries and is never installed itself:
// library users never see these.
#ifndef SRCSEARCH_PLATFORM_TOOL_IO_H_
#define SRCSEARCH_PLATFORM_TOOL_IO_H_

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "platform/platform.h"

// ---- Walking a tree -------------------------------------------------------
// A walk holds one directory open at a time, whatever its depth: it opens
// a child relative to its parent, lists it whole, and climbs back through
// the child's "..", checked against the ancestor's saved identity. Where the
// platform has relative opens, no path handed to the system grows with the
// depth. Failures come back as a platform error code (errno on POSIX,
// GetLastError() on Windows); 0 means none.

typedef struct PlatformDirHandle PlatformDirHandle;  // an open directory of a
                                                     // walk; opaque

// What tells one directory from another while it exists: device and inode
// on POSIX, the volume's serial number and the file index on Windows; zero
// where they cannot be had.
typedef struct PlatformDirId {
  uint64_t device;  // the file system that holds it
  uint64_t inode;   // its number there
} PlatformDirId;

// Opens the directory at `path`, of any length (symbolic links followed).
// Returns null and sets `*error` when it is missing, no directory, may not
// be read, or the process is out of handles. Close the result with
// platform_dir_close().
PlatformDirHandle *platform_dir_open(const char *path, int *error);

// Opens the subdirectory `name` of `parent`; `path` is its whole path,
// used where the platform cannot open relative to a directory. A symbolic
// link is never opened. Null and `*error` as platform_dir_open().
PlatformDirHandle *platform_dir_open_child(const PlatformDirHandle *parent,
                                           const char *name, const char *path,
                                           int *error);

// Opens the directory `levels` (1 or more) above `dir` again: through
// "..", when that is still the directory `expected`, else the directory at
// `path` (any length), its whole path. `dir` may be null; then `path`
// decides. Null and `*error` as platform_dir_open().
PlatformDirHandle *platform_dir_open_ancestor(const PlatformDirHandle *dir,
                                              size_t levels,
                                              PlatformDirId expected,
                                              const char *path, int *error);

// Returns the identity of the open directory `dir`.
PlatformDirId platform_dir_id(const PlatformDirHandle *dir);

// An entry of platform_dir_list(): what PlatformDirEntry holds, and whether
// the listing shows a regular file.
typedef struct PlatformListEntry {
  const char *name;  // the entry's name, NUL-terminated
  int is_directory;  // 1 for a directory; a symbolic link never is one
  int is_regular;    // 1 when the listing shows a regular file (no link,
                     // device or FIFO); 0 when it shows otherwise or nothing
} PlatformListEntry;

// Calls `on_entry` with every entry of `dir` in the platform's own order,
// "." and ".." included where the platform lists them; the entry is
// borrowed for the call. Lists a directory once: a second call gives no
// entry. Returns 0, or the error that ended the listing early (the entries
// before it have been delivered). Uses no handle beyond `dir`'s own.
int platform_dir_list(PlatformDirHandle *dir,
                      void (*on_entry)(const PlatformListEntry *entry,
                                       void *user),
                      void *user);

// Closes `dir` and frees it; null is ignored.
void platform_dir_close(PlatformDirHandle *dir);

// Returns the text that describes the error `code` (as strerror() does on
// POSIX). Borrowed: valid until the next call.
const char *platform_error_text(int code);

// Whether `code` says that the user may not read the path (no permission):
// such input is left out without a word.
int platform_error_is_denied(int code);

// Whether `code` says that the path is gone or no longer a directory, as
// when something is removed or replaced while a walk runs.
int platform_error_is_gone(int code);

#ifndef _WIN32
// Opens `path`, of any length, as open(path, flags) would (flags without
// O_CREAT). A path of PATH_MAX bytes or more is opened in pieces shorter
// than PATH_MAX, each relative to the directory the piece before it named,
// so the system never sees the whole path; at most two descriptors are open
// at once, and only the result stays open. Returns the descriptor, or -1
// with errno set (ENAMETOOLONG for a single name too long for the system).
int platform_open_long_path(const char *path, int flags);
#endif

// ---- Names ----------------------------------------------------------------

// Compares two strings with the 26 ASCII letters folded to one case and
// every other byte compared as an unsigned value; negative, 0 or positive
// like strcmp(). Never depends on the C locale. This function can't fail.
int platform_strcmpi(const char *a, const char *b);

// ---- Files and the desktop ------------------------------------------------

// Opens `path` (of any length) for reading in binary mode when it names a
// regular file (a symbolic link to one included), and returns null for
// anything else: a missing or unreadable file, a directory, a FIFO, a
// device or a socket. The type is decided before the file is opened, so
// nothing else is ever opened: on Linux the name is opened as a mere path
// (O_PATH), which opens nothing, and only a regular file is then opened,
// that same file, through /proc/self/fd; elsewhere, and where /proc is
// missing or a single descriptor is left, a stat decides before the open,
// and the type is checked again on the open file. Never blocks. Close the
// result with fclose().
FILE *platform_open_regular(const char *path);

// Whether `path` names a regular file (a symbolic link to one included), by
// the same checks as platform_open_regular(); nothing stays open.
int platform_is_regular_file(const char *path);

// Returns the absolute form of `path` as a new owned string: a relative path
// gets the current working directory and one separator in front; links are
// not resolved and nothing is normalised. The caller frees the result.
char *platform_absolute_path(const char *path);

// The start of the file:// URL of the absolute path `absolute`, which the
// caller follows with the path, each kPathSeparator written '/' and the
// bytes that mean something in a URL percent-encoded: "file://" before a
// path that starts with '/'; on Windows "file:" before a network path
// (\\server\share\..., either separator), whose own two slashes lead to
// its server, the URL's host, and "file:///" before a drive letter. A
// static string; this function can't fail.
const char *platform_file_url_start(const char *absolute);

// Returns, as a new owned string, the absolute path of the directory at
// `path` as the system resolves it when it opens `path`: every symbolic
// link followed and "." and ".." taken where they stand (realpath()), so
// that a link built on it leads to the files read below `path`. Returns
// null when it cannot be resolved (missing, not a directory, a path too
// long); and on Windows always, where platform_absolute_path() of the whole
// path names the file as the system does. The caller frees the result.
char *platform_resolved_dir(const char *path);

// Hands the page at `path` to the desktop so that it opens in the user's
// browser, without waiting for it. Does nothing when the environment
// variable SRCSEARCH_NO_OPEN is set, or when no graphical session is
// present. Never reports a failure. On POSIX systems the opener is started
// through a middle process that this call reaps before it returns (a wait
// of about one fork()), so no child of the caller is left to reap.
void platform_open_page(const char *path);

// ---- Standard descriptors and signals ---------------------------------------

// Whether `stream` is open on a terminal (a console window on Windows).
// This function can't fail: a stream that cannot be asked is none.
int platform_is_terminal(FILE *stream);

// Makes the signals that would end the tool over a failed write ignored, so
// that the write fails with an error the tool reports instead: SIGPIPE, for
// a console or pipe whose reader has gone (EPIPE), and SIGXFSZ, for a write
// past the file-size limit of the process (EFBIG). Call it first thing,
// before any thread starts. Affects the whole process; a program started
// later through platform_open_page() gets both back at their defaults. Does
// nothing on Windows, which has neither signal. This function can't fail.
void platform_ignore_tool_signals(void);

// Opens the null device onto each of descriptors 0, 1 and 2 that is closed,
// so that no file the process opens later can take one of their numbers:
// a console line written to a closed standard output would otherwise land
// in that file (the page or a scratch file). Call it first thing, before
// any file is opened. Does nothing on Windows, whose C runtime keeps the
// three numbers for the standard streams whether or not they are attached.
// Never reports a failure; a descriptor that cannot be opened stays closed.
void platform_keep_std_descriptors(void);

// ---- Writing the page ------------------------------------------------------
// The page is either whole or untouched. Where the file to write is a
// regular file or missing, the bytes go to a new file beside it, which is
// moved over it in one step only once it is complete: a reader, a second
// run or a stop at any moment sees the old file or the new one, never a mix.
// A symbolic link is followed, and its target is replaced in the same way.
// A FIFO, a character device or another file that is neither regular nor a
// directory is written as fopen(path, kTextWriteMode) would, with no seek
// and no cut; so is a file that may be written in a directory that may not
// (POSIX), which then loses this guarantee. On POSIX, SIGINT, SIGTERM and
// SIGHUP that arrive while the new file exists remove it before they end
// the process as they would have (unless the process ignores them); only a
// kill or a crash can leave it. One page is written at a time.

typedef struct PlatformPage PlatformPage;  // a page being written; opaque

// Begins writing the file at `path`. A new file gets the permissions fopen()
// would give it (0666 less the umask); a file that is replaced keeps its
// permission bits, as overwriting it would, and its owner and group where
// the process may give them (root may: a page that root writes over a
// user's page stays the user's). Fails, returning null with errno
// set, as fopen(path, kTextWriteMode) would: for a directory, a file that
// may not be written (even where its directory may be), a missing
// directory, or a FIFO that no process reads (at once, never blocking).
// End the page with platform_page_commit() or platform_page_abort().
PlatformPage *platform_page_begin(const char *path);

// The stream the page is written to, in text mode. It belongs to `page`.
FILE *platform_page_file(const PlatformPage *page);

// Flushes and closes the stream and moves the new file over the old one.
// Returns 1; or 0, with errno set, when a write, the close or the move
// failed: the new file is then removed and the old one left as it was.
// Frees `page` either way. Costs one rename, never a copy of the page.
int platform_page_commit(PlatformPage *page);

// Closes the stream and removes the new file, leaving the old one as it
// was, and frees `page`. Keeps errno. A page streamed to a FIFO or device
// keeps what was written to it.
void platform_page_abort(PlatformPage *page);

// ---- Files read in blocks, scratch files, processors ------------------------

// Reads regular files one at a time, in pieces at given offsets, so that the
// caller decides how much of a file is in memory at once. Where the
// platform allows, it remembers the directory of the last file opened, so
// that the next file in the same directory is opened relative to it: the
// system then resolves one name, not the whole path. (A file that cannot be
// opened there is tried by its whole path; a directory renamed while its
// files are being read may still be read at its old place, as if the rename
// had come later.) Once an open fails for want of a descriptor, it keeps no
// descriptor of its own beside the file's, and tries once more: a run left
// with one descriptor still reads. Not to be shared between threads; each
// thread makes its own.
typedef struct PlatformFileReader PlatformFileReader;

// What platform_reader_open() found.
typedef enum PlatformOpenResult {
  kReaderOpened,      // the file is open for platform_reader_read_at()
  kReaderSkipped,     // no regular file that may be read: missing, refused,
                      // a directory, FIFO, device or socket
  kReaderFailed,      // the process itself is short of something (file
                      // handles, memory, a path the system cannot take)
  kReaderUnreadable,  // the file is there but the system cannot open it
                      // for a reason of its own: an I/O error and the like
} PlatformOpenResult;

// Returns a new reader with no file open. Free it with
// platform_reader_free().
PlatformFileReader *platform_reader_new(void);

// Opens the file at `path` when it is a regular file (a symbolic link to one
// included), closing the one open before, and sets `*size` to its length at
// this moment. Refuses, without reading or waiting, every path that
// platform_open_regular() refuses (kReaderSkipped); `path` may be of any
// length. `listed_regular` is 1 when a directory listing has just shown a
// regular file at `path` (PlatformListEntry): no symbolic link is then
// followed in its last name, and where the type is decided by a stat (not
// on Linux) the listing decides instead and the stat is spared; the open
// file is checked all the same. A device or FIFO put in the file's place
// after the listing is never opened on Linux. A file the user may not read,
// or one that is gone, is skipped; on kReaderFailed and kReaderUnreadable
// `*error` holds the errno value that says why.
PlatformOpenResult platform_reader_open(PlatformFileReader *reader,
                                        const char *path, int listed_regular,
                                        int64_t *size, int *error);

// Reads up to `room` bytes of the open file from byte `offset` into `into`
// and returns how many it read: fewer only at the end of the file or at a
// read error. Sets `*error` to 0, or, when a read failed (an I/O error and
// the like), to the errno value that says why; the bytes read before the
// failure are in `into` and counted in the result.
size_t platform_reader_read_at(PlatformFileReader *reader, int64_t offset,
                               char *into, size_t room, int *error);

// Returns 1 when some read of the file opened last had to wait for the
// disk, and 0 while every byte read of it was in memory. Where the system
// cannot tell, returns 1: a reader there may always be waiting.
int platform_reader_waited(const PlatformFileReader *reader);

// Closes the open file, if any.
void platform_reader_close(PlatformFileReader *reader);

// Closes the open file and frees the reader and the directory it
// remembers.
void platform_reader_free(PlatformFileReader *reader);

// Returns a new, empty temporary file open for update in binary mode, made in
// the directory that holds the file `beside` (the working directory when
// `beside` names none). The file has no name that outlives it: it goes when
// it is closed or the process ends. Returns null when none can be made
// there. Close it with fclose().
FILE *platform_scratch_file(const char *beside);

// Gives back the storage of the `length` bytes at `offset` of `scratch`, a
// scratch file whose bytes there are not read again: they then read as
// zeros. Where the system cannot, the bytes stay until the file is closed.
// So a large scratch file copied piece by piece into another file is never
// held twice.
void platform_scratch_release(FILE *scratch, int64_t offset, int64_t length);

// Returns the number of processors this process may run on (its affinity
// mask where the platform has one), at least 1.
int platform_cpu_count(void);

// Returns 1 when the processor has AVX2 and POPCNT and the system keeps
// their registers, and 0 otherwise: on a target other than x86-64, and
// where the compiler offers no way to ask (only GCC and Clang do here).
// The processor is asked once, on the first call; the calls after it cost
// a load. For the 32-byte code that the build compiles beside the
// platform/simd.h paths. This function can't fail.
int platform_cpu_has_avx2(void);

// Returns 1 when platform_cpu_has_avx2() does and the processor also has
// AVX-512 F, BW and VBMI and GFNI, with the system keeping their
// registers; 0 otherwise. Asked once, like platform_cpu_has_avx2(). This
// function can't fail.
int platform_cpu_has_avx512_vbmi_gfni(void);

// Returns how many more files this process may have open at once: the
// limit on open descriptors less those open now, counted up to `cap`
// (a limit above `cap` counts as `cap`). Where the platform sets no such
// limit, returns `cap`. Costs one system call per descriptor counted.
int platform_free_descriptors(int cap);

#endif  // SRCSEARCH_PLATFORM_TOOL_IO_H_
