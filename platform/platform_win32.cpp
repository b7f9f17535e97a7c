// The platform layer for Windows: the only file that calls the Windows API.
// Paths are byte strings in the ANSI code page, passed to the "A" calls as
// they are; nothing is converted.
#include <direct.h>
#include <io.h>
#include <windows.h>

#include <cstdlib>
#include <cstring>

#include "platform/alloc.h"
#include "platform/platform.h"

struct PlatformDir {
  HANDLE handle;          // the open enumeration
  WIN32_FIND_DATAA data;  // the current entry; its name is handed out
};

// A directory that is a symbolic link or a junction is reported as no
// directory, so a walk never follows one back into its own tree. Other
// reparse points on directories (cloud-file placeholders, deduplicated
// folders) hold real content and stay directories.
static int is_walkable_directory(const WIN32_FIND_DATAA &data) {
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return 0;
  }
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    // For a reparse point the enumeration stores its tag in dwReserved0.
    DWORD tag = data.dwReserved0;
    if (tag == IO_REPARSE_TAG_SYMLINK || tag == IO_REPARSE_TAG_MOUNT_POINT) {
      return 0;
    }
  }
  return 1;
}

static void fill_entry(const PlatformDir *dir, PlatformDirEntry *entry) {
  entry->name = dir->data.cFileName;
  entry->is_directory = is_walkable_directory(dir->data);
}

PlatformDir *platform_find_first(const char *pattern, PlatformDirEntry *entry) {
  PlatformDir *dir = static_cast<PlatformDir *>(xmalloc(sizeof *dir));
  dir->handle = FindFirstFileA(pattern, &dir->data);
  if (dir->handle == INVALID_HANDLE_VALUE) {
    free(dir);
    return nullptr;
  }
  fill_entry(dir, entry);
  return dir;
}

int platform_find_next(PlatformDir *dir, PlatformDirEntry *entry) {
  if (!FindNextFileA(dir->handle, &dir->data)) {
    return 0;
  }
  fill_entry(dir, entry);
  return 1;
}

void platform_find_close(PlatformDir *dir) {
  FindClose(dir->handle);
  free(dir);
}

// Folds the ASCII letters itself rather than calling _strcmpi(), whose idea
// of case follows the C locale.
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
  DWORD attributes = GetFileAttributesA(path);
  if (attributes == INVALID_FILE_ATTRIBUTES ||
      (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return nullptr;
  }
  FILE *file = fopen(path, "rb");
  if (file == nullptr) {
    return nullptr;
  }
  // Device names such as "NUL" or "CON" open as character devices; only a
  // file on disk is read. The check runs on the open handle, so the file
  // cannot change between the check and the read.
  HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
  if (handle == INVALID_HANDLE_VALUE || GetFileType(handle) != FILE_TYPE_DISK) {
    fclose(file);
    return nullptr;
  }
  return file;
}

// A path that starts with a separator ("\dir", "\\server\share", or "/" in
// the same roles) or with a drive letter and a colon ("C:\dir", and also the
// drive-relative "C:dir") counts as absolute and is copied unchanged.
static int is_absolute(const char *path) {
  if (path[0] == '\\' || path[0] == '/') {
    return 1;
  }
  int letter =
      (path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z');
  return letter && path[1] == ':';
}

char *platform_absolute_path(const char *path) {
  size_t path_length = strlen(path);
  if (is_absolute(path)) {
    char *copy = static_cast<char *>(xmalloc(size_add(path_length, 1)));
    memcpy(copy, path, path_length + 1);
    return copy;
  }
  // GetFullPathNameA() is not used: it would resolve "." and ".." and strip
  // trailing dots and spaces, and the path must stay as it was written.
  char *cwd = _getcwd(nullptr, 0);
  const char *base = cwd != nullptr ? cwd : ".";
  size_t base_length = strlen(base);
  int needs_separator = base_length == 0 || (base[base_length - 1] != '\\' &&
                                             base[base_length - 1] != '/');
  char *joined = static_cast<char *>(
      xmalloc(size_add(size_add(base_length, path_length), 2)));
  memcpy(joined, base, base_length);
  size_t at = base_length;
  if (needs_separator) {
    joined[at++] = '\\';
  }
  memcpy(joined + at, path, path_length + 1);
  free(cwd);
  return joined;
}

// Whether `path` can follow "explorer " on a command line without quotes.
static int is_plain_word(const char *path) {
  for (const char *at = path; *at != '\0'; ++at) {
    char c = *at;
    int plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-' ||
                c == '\\' || c == '/' || c == ':';
    if (!plain) {
      return 0;
    }
  }
  return 1;
}

// Whether double quotes make `path` safe for the command processor: false
// when it holds '%' (expanded even inside quotes), '"' (ends them) or a
// control byte.
static int can_be_quoted(const char *path) {
  for (const char *at = path; *at != '\0'; ++at) {
    unsigned char c = static_cast<unsigned char>(*at);
    if (c == '%' || c == '"' || c < 32) {
      return 0;
    }
  }
  return 1;
}

void platform_open_page(const char *path) {
  if (getenv("SRCSEARCH_NO_OPEN") != nullptr) {
    return;
  }
  // The command processor runs "explorer <path>"; a path with a space or a
  // shell character goes in double quotes, and one that quotes cannot make
  // harmless is not opened at all. The result is ignored: the page is
  // written already.
  if (!can_be_quoted(path)) {
    return;
  }
  static const char kCommand[] = "explorer ";
  size_t command_length = sizeof kCommand - 1;
  size_t path_length = strlen(path);
  int quoted = !is_plain_word(path);
  char *command = static_cast<char *>(
      xmalloc(size_add(size_add(command_length, path_length), 3)));
  memcpy(command, kCommand, command_length);
  size_t at = command_length;
  if (quoted) {
    command[at++] = '"';
  }
  memcpy(command + at, path, path_length);
  at += path_length;
  if (quoted) {
    command[at++] = '"';
  }
  command[at] = '\0';
  int ignored = system(command);
  (void)ignored;
  free(command);
}
