// Everything that differs between operating systems, behind one small
// interface: the path separator, directory enumeration, ASCII-only
// case-insensitive comparison, opening regular files for reading, text-mode
// writing, absolute paths and handing the report to the desktop. No other
// folder includes an operating-system header.
#ifndef SRCSEARCH_PLATFORM_PLATFORM_H_
#define SRCSEARCH_PLATFORM_PLATFORM_H_

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

// The constants are constexpr in C++ and static const in C.
#ifdef _WIN32
#ifdef __cplusplus
constexpr char kPathSeparator = '\\';
// fopen() mode that writes the platform's text line end (CR LF here).
constexpr const char *kTextWriteMode = "wt";
#else
static const char kPathSeparator = '\\';
static const char *const kTextWriteMode = "wt";
#endif
#else
#ifdef __cplusplus
constexpr char kPathSeparator = '/';
constexpr const char *kTextWriteMode = "w";
#else
static const char kPathSeparator = '/';
static const char *const kTextWriteMode = "w";
#endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

// ---- Directory enumeration ------------------------------------------------
// Shaped like the three Windows calls: find_first opens a listing from a
// pattern "dir<sep>*.*" and delivers the first entry, find_next the next
// ones, find_close ends the listing. Entries come in the platform's own
// order, "." and ".." included where the platform lists them.

// One directory entry. `name` belongs to the listing and stays valid until
// the next find_next() or find_close() on it.
typedef struct PlatformDirEntry {
  const char *name;  // the entry's name, NUL-terminated
  int is_directory;  // 1 for a directory; a symbolic link never is one
} PlatformDirEntry;

typedef struct PlatformDir PlatformDir;  // an open listing; opaque

// Opens the listing that `pattern` names (a directory path, the separator
// and "*.*") and fills `entry` with its first entry. Returns null, and
// leaves `entry` unspecified, when nothing can be listed: the directory is
// missing, is no directory, cannot be read, or the process is out of file
// handles. Close a non-null result with platform_find_close().
PlatformDir *platform_find_first(const char *pattern, PlatformDirEntry *entry);

// Fills `entry` with the next entry and returns 1, or returns 0 when no entry
// is left or the listing fails.
int platform_find_next(PlatformDir *dir, PlatformDirEntry *entry);

// Ends the listing and releases it. `dir` is not used again.
void platform_find_close(PlatformDir *dir);

// ---- Strings and files ----------------------------------------------------

// Compares two strings with the 26 ASCII letters folded to one case and
// every other byte compared as an unsigned value; negative, 0 or positive
// like strcmp(). Never depends on the C locale.
int platform_strcmpi(const char *a, const char *b);

// Opens `path` for reading in binary mode when it names a regular file (a
// symbolic link to one included), and returns null for anything else: a
// missing or unreadable file, a directory, a FIFO, a device or a socket.
// Never blocks on a FIFO. Close the result with fclose().
FILE *platform_open_regular(const char *path);

// Returns the absolute form of `path` as a new owned string: a relative path
// gets the current working directory and one separator in front; links are
// not resolved and nothing is normalised. The caller frees the result.
char *platform_absolute_path(const char *path);

// Hands the page at `path` to the desktop so that it opens in the user's
// browser, without waiting for it. Does nothing when the environment
// variable SRCSEARCH_NO_OPEN is set, or when no graphical session is
// present. Never reports a failure.
void platform_open_page(const char *path);

// ---- Files read in blocks, scratch files, processors ------------------------

// Reads regular files one at a time, in pieces at given offsets, so that the
// caller decides how much of a file is in memory at once. Where the
// platform allows, it remembers the directory of the last file opened, so
// that the next file in the same directory is opened relative to it: the
// system then resolves one name, not the whole path. (A file that cannot be
// opened there is tried by its whole path; a directory renamed while its
// files are being read may still be read at its old place, as if the rename
// had come later.) Not to be shared between threads; each thread makes its
// own.
typedef struct PlatformFileReader PlatformFileReader;

// What platform_reader_open() found.
typedef enum PlatformOpenResult {
  kReaderOpened,   // the file is open for platform_reader_read_at()
  kReaderSkipped,  // no regular file that may be read: missing, refused,
                   // a directory, FIFO, device or socket
  kReaderFailed,   // the process itself is short of something (file
                   // handles, memory, a path the system cannot take)
} PlatformOpenResult;

// Returns a new reader with no file open. Free it with
// platform_reader_free().
PlatformFileReader *platform_reader_new(void);

// Opens the file at `path` when it is a regular file (a symbolic link to one
// included), closing the one open before, and sets `*size` to its length at
// this moment. Refuses, without reading or waiting, every path that
// platform_open_regular() refuses (kReaderSkipped). On kReaderFailed
// `*error` holds the errno value that says why.
PlatformOpenResult platform_reader_open(PlatformFileReader *reader,
                                        const char *path, int64_t *size,
                                        int *error);

// Reads up to `room` bytes of the open file from byte `offset` into `into`
// and returns how many it read: fewer only at the end of the file, and 0
// there or on a read error, which ends the data as the end of the file
// does.
size_t platform_reader_read_at(PlatformFileReader *reader, int64_t offset,
                               char *into, size_t room);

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

// Opens `path` for writing in the report's text mode, as
// fopen(path, kTextWriteMode) does, except that an existing file is not
// emptied first where the platform allows: its bytes are overwritten in
// place, which spares the system freeing and allocating them again, and
// platform_end_file_here() then cuts off what is left of the old content.
// A missing file is created with the same permissions fopen() gives it.
// Returns null, with errno set, when the file cannot be opened.
FILE *platform_open_overwrite(const char *path);

// Flushes `file` and ends the file at the current position: a regular
// file that was longer loses its remaining bytes. Returns 1, or 0 with
// errno set when the stream or the cut fails.
int platform_end_file_here(FILE *file);

// Copies the bytes of `from` from its current position to its end onto
// `to`, as fwrite() of the same bytes to `to` would, text-mode line ends
// included. Where the two are files on one file system, the system copies
// them without passing them through this process. Returns 0, with errno
// set, when `from` cannot be read; a failure of `to` shows in ferror(to).
int platform_copy_stream(FILE *from, FILE *to);

// Returns the number of processors this process may run on (its affinity
// mask where the platform has one), at least 1.
int platform_cpu_count(void);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif  // SRCSEARCH_PLATFORM_PLATFORM_H_
