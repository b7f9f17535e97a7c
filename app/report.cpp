#include "app/report.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/alloc.h"
#include "platform/platform.h"
#include "text/line_reader.h"
#include "text/str.h"

namespace {

// The counting phase's results: F x W line counts, one matched flag per
// file, and the finished detail rows in reading order.
struct Tally {
  int32_t *counts;   // counts[f * word_count + w]
  char *matched;     // 1 when some line of file f matched a word
  DynArray rows;     // pointers to owned strings, one per matching line
  uint32_t word_count;
};

const char *element(const DynArray &array, uint32_t i) {
  return static_cast<char **>(array.data)[i];
}

// Returns the HTML entity that stands for `c` in text and in quoted
// attribute values, or null when `c` stands for itself.
const char *html_entity(char c) {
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

// Returns `text` HTML-escaped as a new owned string.
char *html_escape(const char *text) {
  size_t length = 0;
  for (const char *p = text; *p != '\0'; ++p) {
    const char *entity = html_entity(*p);
    length = size_add(length, entity != nullptr ? strlen(entity) : 1);
  }
  char *escaped = static_cast<char *>(xmalloc(size_add(length, 1)));
  char *out = escaped;
  for (const char *p = text; *p != '\0'; ++p) {
    const char *entity = html_entity(*p);
    if (entity != nullptr) {
      size_t n = strlen(entity);
      memcpy(out, entity, n);
      out += n;
    } else {
      *out++ = *p;
    }
  }
  *out = '\0';
  return escaped;
}

// Whether byte `c` of a path must be percent-encoded in a file:// URL: bytes
// that end or change the URL's meaning, bytes that would end the quoted
// attribute, control bytes and every byte from 0x80 up.
bool url_needs_escape(unsigned char c) {
  return c <= 0x20 || c >= 0x7F || strchr("%#?\"'<>&\\", c) != nullptr;
}

// Returns the file:// URL of `path` as a new owned string: its absolute path
// with '/' separators and the bytes that mean something in a URL
// percent-encoded.
char *file_url(const char *path) {
  static const char kHex[] = "0123456789ABCDEF";
  char *absolute = platform_absolute_path(path);
  size_t length = 0;
  for (const char *p = absolute; *p != '\0'; ++p) {
    bool separator = *p == kPathSeparator;
    length = size_add(length,
                      !separator && url_needs_escape(*p) ? 3 : 1);
  }
  // "file://" and, before a drive letter, one more '/'.
  const char *scheme = absolute[0] == '/' ? "file://" : "file:///";
  size_t scheme_length = strlen(scheme);
  char *url = static_cast<char *>(
      xmalloc(size_add(size_add(scheme_length, length), 1)));
  memcpy(url, scheme, scheme_length);
  char *out = url + scheme_length;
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
  *out = '\0';
  free(absolute);
  return url;
}

// Returns the part of a summary or detail row that names `path`:
// "<a href='URL'>PATH</a>".
char *file_link(const char *path) {
  char *url = file_url(path);
  char *shown = html_escape(path);
  char *link;
  str_dup(&link, "<a href='");
  str_append(&link, url);
  str_append(&link, "'>");
  str_append(&link, shown);
  str_append(&link, "</a>");
  free(url);
  free(shown);
  return link;
}

// Counts the matching lines of the open `file` (index `f`) per word and adds
// a detail row for each one.
void tally_file(FILE *file, const char *path, uint32_t f, DynArray terms,
                Tally *tally) {
  char *link = nullptr;
  int32_t *counts = tally->counts + static_cast<size_t>(f) * terms.count;
  int32_t line_number = 1;
  char *line;
  while ((line = read_line(file)) != nullptr) {
    bool line_matched = false;
    for (uint32_t w = 0; w < terms.count; ++w) {
      if (str_find_nocase(line, element(terms, w)) != nullptr) {
        ++counts[w];
        line_matched = true;
      }
    }
    if (line_matched) {
      if (link == nullptr) {
        link = file_link(path);
      }
      char number[50];
      snprintf(number, sizeof number, "%d", line_number);
      char *shown = html_escape(line);
      char *row;
      str_dup(&row, "<tr><td>");
      str_append(&row, link);
      str_append(&row, "</td><td>");
      str_append(&row, number);
      str_append(&row, "</td><td>");
      str_append(&row, shown);
      str_append(&row, "</td></tr>");
      free(shown);
      array_append(&tally->rows, &row);
      tally->matched[f] = 1;
    }
    free(line);
    ++line_number;
  }
  free(link);
}

// Writes the whole page; the stream's error state tells whether it worked.
void write_page(FILE *out, DynArray files, DynArray terms,
                const Tally &tally) {
  fputs("<html><head>\n", out);
  write_style(out);
  fputs("</head><body>\n<table>\n", out);
  fputs("<tr><td></td>", out);
  for (uint32_t w = 0; w < terms.count; ++w) {
    char *word = html_escape(element(terms, w));
    fprintf(out, "<th>%s</th>", word);
    free(word);
  }
  fputs("</tr>\n", out);
  for (uint32_t f = 0; f < files.count; ++f) {
    if (!tally.matched[f]) {
      continue;
    }
    char *link = file_link(element(files, f));
    fprintf(out, "<tr><th>%s</th>", link);
    free(link);
    const int32_t *counts = tally.counts + static_cast<size_t>(f) * terms.count;
    for (uint32_t w = 0; w < terms.count; ++w) {
      if (counts[w] != 0) {
        fprintf(out, "<td>%d</td>", counts[w]);
      } else {
        fputs("<td></td>", out);
      }
    }
    fputs("</tr>\n", out);
  }
  fputs("</table>\n\n<table>", out);
  for (uint32_t i = 0; i < tally.rows.count; ++i) {
    fputs(element(tally.rows, i), out);
    fputc('\n', out);
  }
  fputs("</table>\n</body></html>", out);
}

}  // namespace

void write_style(FILE *out) {
  fputs(
      "<style>\n"
      "table {font-family:verdana,sans serif;font-size:8pt;"
      "border-collapse:collapse;margin:1em 0}\n"
      "td,th {border:1px solid #C0C0C0}\n"
      "</style>",
      out);
}

int write_report(DynArray files, DynArray terms, const char *report_path) {
  Tally tally;
  tally.word_count = terms.count;
  tally.counts = static_cast<int32_t *>(
      xmalloc(size_mul(size_mul(files.count, terms.count), sizeof(int32_t))));
  memset(tally.counts, 0,
         static_cast<size_t>(files.count) * terms.count * sizeof(int32_t));
  tally.matched = static_cast<char *>(xmalloc(files.count));
  memset(tally.matched, 0, files.count);
  tally.rows = array_init(sizeof(char *));

  for (uint32_t f = 0; f < files.count; ++f) {
    const char *path = element(files, f);
    FILE *file = platform_open_regular(path);
    if (file == nullptr) {
      continue;
    }
    printf("%s\n", path);
    tally_file(file, path, f, terms, &tally);
    fclose(file);
  }

  int written = 0;
  FILE *out = fopen(report_path, kTextWriteMode);
  int error = errno;
  if (out != nullptr) {
    write_page(out, files, terms, tally);
    bool write_failed = ferror(out) != 0;
    error = errno;
    if (fclose(out) != 0 && !write_failed) {
      write_failed = true;
      error = errno;
    }
    written = !write_failed;
  }
  if (!written) {
    fflush(stdout);
    fprintf(stderr, "srcsearch: cannot write the report %s: %s\n",
            report_path, strerror(error));
  }

  for (uint32_t i = 0; i < tally.rows.count; ++i) {
    free(static_cast<char **>(tally.rows.data)[i]);
  }
  array_release(tally.rows);
  free(tally.matched);
  free(tally.counts);
  return written;
}
