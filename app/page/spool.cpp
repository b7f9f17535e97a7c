// SPDX-License-Identifier: MIT
#include "app/page/spool.h"

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/bit_scan.h"
#include "platform/alloc.h"
#include "platform/platform.h"
#include "platform/tool_io.h"

#if defined(__SSE2__) || defined(_M_X64) || \
    (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#include <emmintrin.h>
#define SRCSEARCH_SSE2 1
#endif

namespace {

// Rows pass through a block of this size on their way to the scratch file
// and back, so the file sees few large writes and reads.
constexpr size_t kStagingSize = 1 << 20;

// The longest entity, "&quot;", stands for one byte.
constexpr size_t kMaxEntityLength = 6;

// Returns the entity for `c` in text and in quoted attribute values, or
// null when `c` stands for itself.
const char *html_entity(unsigned char c) {
  switch (c) {
    case '&':
      return "&amp;";
    case '<':
      return "&lt;";
    case '>':
      return "&gt;";
    case '"':
      return "&quot;";
    case '\'':
      return "&#39;";
    default:
      return nullptr;
  }
}

char *put_entity(char *out, const char *entity) {
  while (*entity != '\0') {
    *out++ = *entity++;
  }
  return out;
}

#ifdef SRCSEARCH_SSE2
// The bytes of a block that escaping changes, as a bit mask.
unsigned special_mask(__m128i block) {
  __m128i found = _mm_or_si128(
      _mm_or_si128(_mm_cmpeq_epi8(block, _mm_set1_epi8('&')),
                   _mm_cmpeq_epi8(block, _mm_set1_epi8('<'))),
      _mm_or_si128(_mm_cmpeq_epi8(block, _mm_set1_epi8('>')),
                   _mm_or_si128(_mm_cmpeq_epi8(block, _mm_set1_epi8('"')),
                                _mm_cmpeq_epi8(block, _mm_set1_epi8('\'')))));
  return static_cast<unsigned>(_mm_movemask_epi8(found));
}
#endif

// Whether byte `c` of a path must be percent-encoded in a file:// URL: bytes
// that end or change the URL's meaning, bytes that would end the quoted
// attribute, control bytes and every byte from 0x80 up.
bool url_needs_escape(unsigned char c) {
  return c <= 0x20 || c >= 0x7F || strchr("%#?\"'<>&\\", c) != nullptr;
}

// Appends the file:// URL of `path`'s absolute form.
void append_file_url(ByteBuffer *buffer, const char *path) {
  static const char kHex[] = "0123456789ABCDEF";
  char *absolute = platform_absolute_path(path);
  // "file://" and, before a drive letter, one more '/'. A UNC path
  // (\\server\share\...) brings its own two slashes: its server is the
  // URL's host.
  const bool unc = kPathSeparator == '\\' &&
                   (absolute[0] == '\\' || absolute[0] == '/') &&
                   (absolute[1] == '\\' || absolute[1] == '/');
  buffer_append_text(buffer, unc                  ? "file:"
                             : absolute[0] == '/' ? "file://"
                                                  : "file:///");
  size_t length = strlen(absolute);
  char *out = buffer_reserve(buffer, platform_size_mul(length, 3));
  char *const begin = out;
  for (const char *p = absolute; *p != '\0'; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (*p == kPathSeparator) {
      *out++ = '/';
    } else if (url_needs_escape(c)) {
      *out++ = '%';
      *out++ = kHex[c >> 4];
      *out++ = kHex[c & 15];
    } else {
      *out++ = *p;
    }
  }
  buffer->length += static_cast<size_t>(out - begin);
  free(absolute);
}

// Sends the staged bytes of a spool that has a file to it.
void flush_staging(Spool *spool) {
  ByteBuffer *staging = &spool->memory;
  if (staging->length > 0 && spool->error == 0 &&
      fwrite(staging->data, 1, staging->length, spool->file) !=
          staging->length) {
    spool->error = errno != 0 ? errno : EIO;
  }
  staging->length = 0;
}

// Moves the spool from memory to a scratch file. Returns 0, and keeps the
// spool in memory for good, when no file can be made.
int move_to_file(Spool *spool) {
  spool->file = platform_scratch_file(spool->beside);
  if (spool->file == nullptr) {
    spool->use_file = 0;
    return 0;
  }
  // The file is written in large blocks of our own, so its stream needs no
  // buffer of its own.
  setvbuf(spool->file, nullptr, _IONBF, 0);
  flush_staging(spool);
  if (spool->memory.capacity > kStagingSize) {
    buffer_free(&spool->memory);
  }
  return 1;
}

// A scratch file on its way out, one block ahead of the writes: one thread
// reads a block while the other writes the block before it, so that copying
// a large page costs about its writes alone. Each block read is given back
// to the file system at once. `blocks[i]` belongs to the reader while
// `full[i]` is false, to the writer while it is true; the reader ends with
// an empty block, after the last bytes or a failed read.
struct ReadAhead {
  FILE *from;
  int64_t offset;  // where the next read starts in the file
  char *blocks[2];
  size_t lengths[2];  // the bytes block i holds; 0 marks the end
  bool full[2];       // block i holds bytes for the writer
  bool stop;          // the writer failed: read no more
  int error;          // errno of the failed read, else 0
  std::mutex lock;
  std::condition_variable changed;  // a block filled or emptied, or stop
};

// Reads the next block of the file into block `i` and gives the bytes'
// storage back; reads nothing once a read has failed.
void read_block(ReadAhead *copy, int i) {
  size_t got = 0;
  if (copy->error == 0) {
    errno = 0;
    got = fread(copy->blocks[i], 1, kStagingSize, copy->from);
    if (ferror(copy->from)) {
      copy->error = errno != 0 ? errno : EIO;
    }
    if (got > 0) {
      platform_scratch_release(copy->from, copy->offset,
                               static_cast<int64_t>(got));
      copy->offset += static_cast<int64_t>(got);
    }
  }
  copy->lengths[i] = got;
}

void run_read_ahead(ReadAhead *copy) {
  for (int i = 0;; i ^= 1) {
    {
      std::unique_lock<std::mutex> guard(copy->lock);
      copy->changed.wait(guard, [&] { return !copy->full[i] || copy->stop; });
      if (copy->stop) {
        return;
      }
    }
    read_block(copy, i);
    bool more = copy->lengths[i] > 0;
    {
      std::lock_guard<std::mutex> guard(copy->lock);
      copy->full[i] = true;
    }
    copy->changed.notify_one();
    if (!more) {
      return;
    }
  }
}

// Writes the scratch file `from`, which stands at its start, to its end onto
// `out` with fwrite(), so that a text-mode `out` converts line ends, giving
// back the storage of what was copied. Where no second thread can start,
// one thread reads and writes in turn. Returns 0, or the errno value of
// the read or write that failed (EIO when that call set none), where the
// copy stops.
int copy_reading_ahead(FILE *from, FILE *out) {
  ReadAhead copy;
  copy.from = from;
  copy.offset = 0;
  copy.blocks[0] = static_cast<char *>(platform_xmalloc(kStagingSize));
  copy.blocks[1] = static_cast<char *>(platform_xmalloc(kStagingSize));
  copy.full[0] = copy.full[1] = false;
  copy.stop = false;
  copy.error = 0;
  std::thread reader;
  // std::thread reports a failure to start only by throwing.
  try {
    reader = std::thread(run_read_ahead, &copy);
  } catch (const std::system_error &) {
  }
  int error = 0;
  for (int i = 0;; i ^= 1) {
    if (reader.joinable()) {
      std::unique_lock<std::mutex> guard(copy.lock);
      copy.changed.wait(guard, [&] { return copy.full[i]; });
    } else {
      read_block(&copy, i);
    }
    if (copy.lengths[i] == 0) {
      error = copy.error;
      break;
    }
    errno = 0;
    if (fwrite(copy.blocks[i], 1, copy.lengths[i], out) != copy.lengths[i]) {
      error = errno != 0 ? errno : EIO;
      break;
    }
    {
      std::lock_guard<std::mutex> guard(copy.lock);
      copy.full[i] = false;
    }
    copy.changed.notify_one();
  }
  if (reader.joinable()) {
    {
      std::lock_guard<std::mutex> guard(copy.lock);
      copy.stop = true;
    }
    copy.changed.notify_one();
    reader.join();
  }
  free(copy.blocks[0]);
  free(copy.blocks[1]);
  return error;
}

}  // namespace

ByteBuffer buffer_init(void) {
  ByteBuffer buffer;
  buffer.data = nullptr;
  buffer.length = 0;
  buffer.capacity = 0;
  return buffer;
}

void buffer_free(ByteBuffer *buffer) {
  free(buffer->data);
  *buffer = buffer_init();
}

char *buffer_reserve(ByteBuffer *buffer, size_t more) {
  size_t needed = platform_size_add(buffer->length, more);
  if (needed > buffer->capacity) {
    size_t grown = buffer->capacity < 4096 ? 4096 : buffer->capacity;
    while (grown < needed) {
      grown = platform_size_mul(grown, 2);
    }
    buffer->data = static_cast<char *>(platform_xrealloc(buffer->data, grown));
    buffer->capacity = grown;
  }
  return buffer->data + buffer->length;
}

void buffer_append(ByteBuffer *buffer, const char *bytes, size_t length) {
  if (length == 0) {
    return;
  }
  memcpy(buffer_reserve(buffer, length), bytes, length);
  buffer->length += length;
}

void buffer_append_text(ByteBuffer *buffer, const char *text) {
  buffer_append(buffer, text, strlen(text));
}

size_t escaped_room(size_t length) {
  return platform_size_add(platform_size_mul(length, kMaxEntityLength), 16);
}

char *put_escaped(char *out, const char *text, size_t length) {
  // The room holds the worst case, so the loops write without checks, and
  // plain blocks are stored 16 bytes at a time.
  const unsigned char *in = reinterpret_cast<const unsigned char *>(text);
  const unsigned char *const end = in + length;
#ifdef SRCSEARCH_SSE2
  while (end - in >= 16) {
    __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out), block);
    unsigned mask = special_mask(block);
    if (mask == 0) {
      in += 16;
      out += 16;
      continue;
    }
    // The plain bytes before the first special one are stored already.
    unsigned plain = lowest_bit(mask);
    out = put_entity(out + plain, html_entity(in[plain]));
    in += plain + 1;
  }
#endif
  for (; in < end; ++in) {
    const char *entity = html_entity(*in);
    if (entity != nullptr) {
      out = put_entity(out, entity);
    } else {
      *out++ = static_cast<char>(*in);
    }
  }
  return out;
}

void buffer_append_escaped(ByteBuffer *buffer, const char *text,
                           size_t length) {
  char *out = buffer_reserve(buffer, escaped_room(length));
  buffer->length += static_cast<size_t>(put_escaped(out, text, length) - out);
}

char *put_number(char *out, int64_t number) {
  char digits[kNumberRoom];
  size_t at = sizeof digits;
  // Negative numbers are worked on as their unsigned magnitude, which also
  // holds the most negative value.
  uint64_t magnitude = number < 0 ? 0 - static_cast<uint64_t>(number)
                                  : static_cast<uint64_t>(number);
  do {
    digits[--at] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (number < 0) {
    digits[--at] = '-';
  }
  memcpy(out, digits + at, sizeof digits - at);
  return out + (sizeof digits - at);
}

void buffer_append_number(ByteBuffer *buffer, int64_t number) {
  char *out = buffer_reserve(buffer, kNumberRoom);
  buffer->length += static_cast<size_t>(put_number(out, number) - out);
}

void buffer_append_link(ByteBuffer *buffer, const char *path) {
  buffer_append_text(buffer, "<a href='");
  append_file_url(buffer, path);
  buffer_append_text(buffer, "'>");
  buffer_append_escaped(buffer, path, strlen(path));
  buffer_append_text(buffer, "</a>");
}

Spool spool_init(const char *beside, size_t memory_limit, int use_file) {
  Spool spool;
  spool.memory = buffer_init();
  spool.file = nullptr;
  spool.beside = beside;
  spool.memory_limit = memory_limit;
  spool.use_file = use_file;
  spool.error = 0;
  return spool;
}

void spool_write(Spool *spool, const char *bytes, size_t length) {
  if (spool->error != 0 || length == 0) {
    return;
  }
  if (spool->file == nullptr) {
    bool fits = spool->memory.length + length <= spool->memory_limit;
    if (fits || !spool->use_file || !move_to_file(spool)) {
      buffer_append(&spool->memory, bytes, length);
      return;
    }
  }
  if (spool->memory.length + length > kStagingSize) {
    flush_staging(spool);
  }
  if (length >= kStagingSize) {
    if (spool->error == 0 && fwrite(bytes, 1, length, spool->file) != length) {
      spool->error = errno != 0 ? errno : EIO;
    }
    return;
  }
  buffer_append(&spool->memory, bytes, length);
}

int spool_drain_to(Spool *spool, FILE *out) {
  if (spool->file == nullptr) {
    if (spool->memory.length > 0) {
      fwrite(spool->memory.data, 1, spool->memory.length, out);
    }
    return 1;
  }
  flush_staging(spool);
  if (spool->error != 0) {
    return 0;
  }
  if (fseek(spool->file, 0, SEEK_SET) != 0) {
    spool->error = errno != 0 ? errno : EIO;
    return 0;
  }
  int error = copy_reading_ahead(spool->file, out);
  if (error != 0) {
    spool->error = error;
    return 0;
  }
  return 1;
}

void spool_move_to(Spool *from, Spool *to) {
  if (from->file == nullptr) {
    spool_write(to, from->memory.data, from->memory.length);
  } else {
    flush_staging(from);
    if (from->error == 0 && fseek(from->file, 0, SEEK_SET) != 0) {
      from->error = errno != 0 ? errno : EIO;
    }
    // The staging block, empty now, carries the bytes back.
    char *block = buffer_reserve(&from->memory, kStagingSize);
    size_t got;
    while (from->error == 0 &&
           (got = fread(block, 1, kStagingSize, from->file)) > 0) {
      spool_write(to, block, got);
    }
    if (from->error == 0 && ferror(from->file)) {
      from->error = errno != 0 ? errno : EIO;
    }
    fclose(from->file);
    from->file = nullptr;
  }
  if (from->error != 0 && to->error == 0) {
    to->error = from->error;
  }
  from->error = 0;
  from->memory.length = 0;
  if (from->memory.capacity > kStagingSize) {
    buffer_free(&from->memory);
  }
}

void spool_free(Spool *spool) {
  if (spool->file != nullptr) {
    fclose(spool->file);
    spool->file = nullptr;
  }
  buffer_free(&spool->memory);
}
