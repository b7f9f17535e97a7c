// SPDX-License-Identifier: MIT
// The tool's platform services for Windows: walking a tree, the error text,
// regular files, absolute paths and handing the page to the desktop
// (platform/tool_io.h); reading files, scratch files and writing the page
// are in tool_io_win32_files.cpp. Paths are byte strings in the ANSI code
// page, passed to the "A" calls as they are; nothing is converted.
#include <direct.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/alloc.h"
#include "platform/platform.h"
#include "platform/tool_io.h"
#include "platform/win32_internal.h"

static int is_separator(char c) {
  return c == '\\' || c == '/';
}

// Returns a new owned copy of the NUL-terminated `path`.
static char *copy_path(const char *path) {
  size_t length = strlen(path);
  char *copy =
      static_cast<char *>(platform_xmalloc(platform_size_add(length, 1)));
  memcpy(copy, path, length + 1);
  return copy;
}

// ---- Walking a tree -------------------------------------------------------
// The "A" calls take whole paths only, so a handle is its directory's path
// and every open is by path; the system refuses paths of MAX_PATH bytes or
// more, and that refusal is reported like any other error.

struct PlatformDirHandle {
  char *path;  // the directory's whole path
  int listed;  // 1 once platform_dir_list() has run
};

// The error of the last failed call, with a path too long for the system
// told as such: Windows reports most of them as a path not found.
static int last_error(const char *path) {
  DWORD code = GetLastError();
  if (code == ERROR_PATH_NOT_FOUND && strlen(path) >= MAX_PATH) {
    code = ERROR_FILENAME_EXCED_RANGE;
  }
  return static_cast<int>(code);
}

PlatformDirHandle *platform_dir_open(const char *path, int *error) {
  DWORD attributes = GetFileAttributesA(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    *error = last_error(path);
    return nullptr;
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    *error = ERROR_DIRECTORY;
    return nullptr;
  }
  PlatformDirHandle *dir =
      static_cast<PlatformDirHandle *>(platform_xmalloc(sizeof *dir));
  dir->path = copy_path(path);
  dir->listed = 0;
  return dir;
}

PlatformDirHandle *platform_dir_open_child(const PlatformDirHandle *parent,
                                           const char *name, const char *path,
                                           int *error) {
  (void)parent;
  (void)name;
  return platform_dir_open(path, error);
}

PlatformDirHandle *platform_dir_open_ancestor(const PlatformDirHandle *dir,
                                              size_t levels,
                                              PlatformDirId expected,
                                              const char *path, int *error) {
  (void)dir;
  (void)levels;
  (void)expected;
  return platform_dir_open(path, error);
}

PlatformDirId platform_dir_id(const PlatformDirHandle *dir) {
  // The volume's serial number and the file index: a handle that may do
  // nothing but ask, which a directory gives with backup semantics.
  PlatformDirId id = {0, 0};
  HANDLE handle = CreateFileA(
      dir->path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return id;
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileInformationByHandle(handle, &info)) {
    id.device = info.dwVolumeSerialNumber;
    id.inode =
        (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  }
  CloseHandle(handle);
  return id;
}

int platform_dir_list(PlatformDirHandle *dir,
                      void (*on_entry)(const PlatformListEntry *entry,
                                       void *user),
                      void *user) {
  if (dir->listed) {
    return 0;
  }
  dir->listed = 1;
  size_t length = strlen(dir->path);
  char *pattern =
      static_cast<char *>(platform_xmalloc(platform_path_join_room(length, 3)));
  platform_path_join(pattern, dir->path, length, "*.*", 3,
                     PLATFORM_JOIN_EITHER_SEPARATOR);
  WIN32_FIND_DATAA data;
  HANDLE handle = FindFirstFileA(pattern, &data);
  int error = 0;
  if (handle == INVALID_HANDLE_VALUE) {
    error = last_error(pattern);
    // The top of a drive may hold no entry at all, not even "." and "..".
    if (error == ERROR_FILE_NOT_FOUND) {
      error = 0;
    }
  } else {
    do {
      PlatformListEntry entry;
      entry.name = data.cFileName;
      entry.is_directory = platform_win32_is_walkable_directory(data);
      // The reader here decides for itself (platform_open_regular()).
      entry.is_regular = 0;
      on_entry(&entry, user);
    } while (FindNextFileA(handle, &data));
    DWORD code = GetLastError();
    if (code != ERROR_NO_MORE_FILES) {
      error = static_cast<int>(code);
    }
    FindClose(handle);
  }
  free(pattern);
  return error;
}

void platform_dir_close(PlatformDirHandle *dir) {
  if (dir == nullptr) {
    return;
  }
  free(dir->path);
  free(dir);
}

const char *platform_error_text(int code) {
  static char text[256];
  DWORD length = FormatMessageA(
      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      static_cast<DWORD>(code), 0, text, sizeof text, nullptr);
  if (length == 0) {
    snprintf(text, sizeof text, "error %d", code);
    return text;
  }
  // The system's text ends in a period and a line end; the message adds
  // its own.
  while (length > 0 && (text[length - 1] == '\r' || text[length - 1] == '\n' ||
                        text[length - 1] == ' ' || text[length - 1] == '.')) {
    text[--length] = '\0';
  }
  return text;
}

int platform_error_is_denied(int code) {
  return code == ERROR_ACCESS_DENIED;
}

int platform_error_is_gone(int code) {
  return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ||
         code == ERROR_DIRECTORY;
}

FILE *platform_open_regular(const char *path) {
  // Decided before the open: a directory or a device is never opened.
  DWORD attributes = GetFileAttributesA(path);
  if (attributes == INVALID_FILE_ATTRIBUTES ||
      (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0) {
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

int platform_is_regular_file(const char *path) {
  FILE *file = platform_open_regular(path);
  if (file == nullptr) {
    return 0;
  }
  fclose(file);
  return 1;
}

static int has_drive(const char *path) {
  int letter =
      (path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z');
  return letter && path[1] == ':';
}

// Returns a new owned copy of `length` bytes of `text`.
static char *copy_bytes(const char *text, size_t length) {
  char *copy =
      static_cast<char *>(platform_xmalloc(platform_size_add(length, 1)));
  memcpy(copy, text, length);
  copy[length] = '\0';
  return copy;
}

// Returns the length of the part of the absolute path `path` that names its
// volume: 2 for "C:", the length of "\\server\share" for a network path.
static size_t volume_length(const char *path) {
  if (!is_separator(path[0]) || !is_separator(path[1])) {
    return has_drive(path) ? 2 : 0;
  }
  size_t at = 2;
  for (int part = 0; part < 2; ++part) {  // the server, then the share
    while (path[at] != '\0' && !is_separator(path[at])) {
      ++at;
    }
    if (part == 0 && path[at] != '\0') {
      ++at;
    }
  }
  return at;
}

// Returns, as a new owned string, the working directory that a path
// relative to `path`'s start refers to: the process's own, or for a
// drive-relative path ("D:dir") the one Windows keeps for that drive.
static char *base_directory(const char *path) {
  if (has_drive(path)) {
    char drive[3] = {path[0], ':', '\0'};
    DWORD size = GetFullPathNameA(drive, 0, nullptr, nullptr);
    if (size > 0) {
      char *directory = static_cast<char *>(platform_xmalloc(size));
      DWORD length = GetFullPathNameA(drive, size, directory, nullptr);
      if (length > 0 && length < size) {
        return directory;
      }
      free(directory);
    }
    char top[4] = {path[0], ':', '\\', '\0'};
    return copy_bytes(top, 3);
  }
  char *cwd = _getcwd(nullptr, 0);
  if (cwd == nullptr) {
    return copy_bytes(".", 1);
  }
  return cwd;
}

// "C:\dir" and "\\server\share\dir" (either separator) are absolute and
// copied unchanged. Every other form is completed from a working directory
// as Windows itself would, but without GetFullPathNameA() on the whole
// path, which would resolve "." and ".." and strip trailing dots and spaces:
// the path must stay as it was written. "dir" gets the working directory in
// front, "\dir" the working directory's drive, "D:dir" the working
// directory of drive D.
char *platform_resolved_dir(const char *path) {
  // GetFullPathName(), which platform_absolute_path() takes, names each
  // file as the system opens it.
  (void)path;
  return nullptr;
}

char *platform_absolute_path(const char *path) {
  size_t path_length = strlen(path);
  int unc = is_separator(path[0]) && is_separator(path[1]);
  if (unc || (has_drive(path) && is_separator(path[2]))) {
    return copy_bytes(path, path_length);
  }
  char *base = base_directory(path);
  const char *rest = has_drive(path) ? path + 2 : path;
  size_t base_length = strlen(base);
  if (is_separator(rest[0])) {
    // The volume, which ends in no separator: the rest brings its own.
    base_length = volume_length(base);
  }
  size_t rest_length = strlen(rest);
  char *joined = static_cast<char *>(
      platform_xmalloc(platform_path_join_room(base_length, rest_length)));
  platform_path_join(joined, base, base_length, rest, rest_length,
                     PLATFORM_JOIN_EITHER_SEPARATOR);
  free(base);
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
  char *command = static_cast<char *>(platform_xmalloc(
      platform_size_add(platform_size_add(command_length, path_length), 3)));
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
