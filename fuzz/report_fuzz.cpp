// SPDX-License-Identifier: MIT
// Runs write_report(), or write_report_tuned() with knobs from the input,
// on source files whose names and contents come from the input, then reads
// the page back with a strict tokenizer: every tag is one of the page's own
// (html, head, style, body, table, tr, td, th, a), the only attribute is
// the link's href in single quotes, whose value holds no byte that could
// end it or change the URL's meaning; text holds no '<', '>' or quote and
// no '&' that does not start an entity. The tokens, with the entities and
// percent escapes decoded, must then equal the page that a model of the
// search's lines (text/line_end.h) and of the word search predicts, and
// the console lines must name exactly the files that were opened.
//
// Input layout: one byte whose bits 0-1 give the number of words (3 stands
// for three or more: see below), bits 2-4 the number of files, bit 5 asks
// for write_report_tuned() and bits 6-7 its threads less one; then, for the
// tuned call, one byte that picks the memory held for summary rows (bits
// 0-1), detail rows (2-3) and one file's rows (4-5) among 0, 1, 100 bytes
// and 1 MB, whether scratch files are made (bit 6) and whether the widest
// vector scans are used (bit 7), then one byte that gives the size of the
// blocks files are read in, less one (so that block ends fall inside words,
// lines and CR LF pairs); where the number of words is 3, one byte whose
// value mod 16 adds words, so that sets large enough for the one-pass search
// come up; each word as a length byte (mod 16) and its bytes; each file as a
// length byte (mod 32) and the bytes of its name, a flag byte (bit 0: leave
// the file missing, bit 1: name it by its absolute path), a two-byte
// little-endian content length and the content. Whatever the input runs out
// of is empty. No tuning may change a byte of the page.
#include <fcntl.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#ifdef _WIN32
#include <direct.h>
#include <io.h>
#include <process.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "app/pipeline.h"
#include "dynarray/dynarray.h"
#include "fuzz/fuzz_util.h"

namespace {

#ifdef _WIN32
const std::string kEol = "\r\n";
const char kSep = '\\';
#else
const std::string kEol = "\n";
const char kSep = '/';
#endif

// ---- The input -------------------------------------------------------------

struct Input {
  const uint8_t *data;
  size_t size;
  size_t at;
};

uint8_t TakeByte(Input *in) {
  return in->at < in->size ? in->data[in->at++] : 0;
}

std::string TakeBytes(Input *in, size_t n) {
  const size_t available = in->size - in->at;
  if (n > available) {
    n = available;
  }
  std::string bytes(reinterpret_cast<const char *>(in->data) + in->at, n);
  in->at += n;
  return bytes;
}

struct SourceFile {
  std::string name;     // inside the source directory
  std::string path;     // as handed to write_report()
  std::string content;  // written unless `missing`
  bool missing;
};

// A name the file system keeps as it is. Windows refuses many bytes and
// folds letter case, so there names keep to lower-case letters and digits
// behind an 'f' (which also keeps clear of device names such as "con").
std::string FileName(std::string bytes) {
#ifdef _WIN32
  std::string name = "f";
  for (char c : bytes) {
    const unsigned char u = static_cast<unsigned char>(c);
    name += static_cast<char>(u % 36 < 26 ? 'a' + u % 36 : '0' + u % 36 - 26);
  }
  return name;
#else
  for (char &c : bytes) {
    if (c == '/' || c == '\0') {
      c = '_';
    }
  }
  if (bytes.empty() || bytes == "." || bytes == "..") {
    bytes = "f" + bytes;
  }
  return bytes;
#endif
}

std::string WithoutNul(std::string bytes) {
  bytes.erase(std::remove(bytes.begin(), bytes.end(), '\0'), bytes.end());
  return bytes;
}

// ---- The model -------------------------------------------------------------

bool ModelContains(const std::string &haystack, const std::string &needle) {
  for (size_t at = 0; at + needle.size() <= haystack.size(); ++at) {
    size_t i = 0;
    while (i < needle.size() && Fold(haystack[at + i]) == Fold(needle[i])) {
      ++i;
    }
    if (i == needle.size()) {
      return true;
    }
  }
  return false;
}

// ---- Tokens ----------------------------------------------------------------

enum class Kind { kStart, kEnd, kText };

struct Token {
  Kind kind;
  std::string text;  // the tag name, or the decoded text
  std::string href;  // the decoded link target of an <a>

  bool operator==(const Token &other) const {
    return kind == other.kind && text == other.text && href == other.href;
  }
};

struct Tokens {
  std::vector<Token> list;

  void Start(const char *name, const std::string &href = "") {
    list.push_back({Kind::kStart, name, href});
  }
  void End(const char *name) {
    list.push_back({Kind::kEnd, name, ""});
  }
  // Adjacent texts are one text; an empty one is none.
  void Text(const std::string &text) {
    if (text.empty()) {
      return;
    }
    if (!list.empty() && list.back().kind == Kind::kText) {
      list.back().text += text;
    } else {
      list.push_back({Kind::kText, text, ""});
    }
  }
};

const std::string &StyleText() {
  static const std::string text =
      kEol +
      "table {font-family:verdana,sans serif;font-size:8pt;"
      "border-collapse:collapse;margin:1em 0}" +
      kEol + "td,th {border:1px solid #C0C0C0}" + kEol;
  return text;
}

bool IsTagName(const std::string &name) {
  static const char *const kNames[] = {"html", "head", "style", "body", "table",
                                       "tr",   "td",   "th",    "a"};
  for (const char *known : kNames) {
    if (name == known) {
      return true;
    }
  }
  return false;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  return -1;
}

// Decodes a link target that may hold only printable ASCII other than the
// bytes that end an attribute or start markup, and '%' only before two hex
// digits.
std::string DecodeHref(const std::string &raw) {
  std::string decoded;
  for (size_t i = 0; i < raw.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(raw[i]);
    Check(c > 0x20 && c < 0x7F && strchr("\"'<>&#?", c) == nullptr,
          "a byte in the link that should be percent-encoded");
    if (c == '%') {
      Check(i + 2 < raw.size() && HexValue(raw[i + 1]) >= 0 &&
                HexValue(raw[i + 2]) >= 0,
            "a '%' in the link that starts no escape");
      decoded +=
          static_cast<char>(HexValue(raw[i + 1]) * 16 + HexValue(raw[i + 2]));
      i += 2;
    } else {
      decoded += static_cast<char>(c);
    }
  }
  return decoded;
}

// Decodes one entity at `page[*at]` ('&') and moves past it.
std::string DecodeEntity(const std::string &page, size_t *at) {
  static const struct {
    const char *entity;
    const char *text;
  } kEntities[] = {{"&amp;", "&"},   {"&lt;", "<"},   {"&gt;", ">"},
                   {"&quot;", "\""}, {"&#39;", "'"},  {"&apos;", "'"},
                   {"&#34;", "\""},  {"&#x27;", "'"}, {"&#x22;", "\""}};
  for (const auto &known : kEntities) {
    const size_t n = strlen(known.entity);
    if (page.compare(*at, n, known.entity) == 0) {
      *at += n;
      return known.text;
    }
  }
  Check(false, "an '&' in the text that starts no known entity");
  return "";
}

// Reads the page strictly; anything outside the small grammar above aborts.
Tokens Tokenize(const std::string &page) {
  Tokens tokens;
  size_t at = 0;
  while (at < page.size()) {
    if (page[at] != '<') {
      std::string text;
      while (at < page.size() && page[at] != '<') {
        const char c = page[at];
        Check(c != '>' && c != '"' && c != '\'', "markup bytes in the text");
        Check(c != '\0', "a NUL byte in the page");
        if (c == '&') {
          text += DecodeEntity(page, &at);
        } else {
          text += c;
          ++at;
        }
      }
      tokens.Text(text);
      continue;
    }
    ++at;
    const bool closing = at < page.size() && page[at] == '/';
    if (closing) {
      ++at;
    }
    std::string name;
    while (at < page.size() && page[at] >= 'a' && page[at] <= 'z') {
      name += page[at++];
    }
    Check(IsTagName(name), "a tag that is not one of the page's own");
    std::string href;
    if (!closing && name == "a") {
      static const std::string kHref = " href='";
      Check(page.compare(at, kHref.size(), kHref) == 0,
            "a link without its quoted href");
      at += kHref.size();
      const size_t end = page.find('\'', at);
      Check(end != std::string::npos, "a link whose href never ends");
      href = DecodeHref(page.substr(at, end - at));
      at = end + 1;
    }
    Check(at < page.size() && page[at] == '>', "a tag that does not end");
    ++at;
    if (closing) {
      tokens.End(name.c_str());
    } else {
      tokens.Start(name.c_str(), href);
    }
    if (!closing && name == "style") {
      // The style block is raw text up to its end tag.
      const size_t end = page.find("</style>", at);
      Check(end != std::string::npos, "a style block that never ends");
      tokens.Text(page.substr(at, end - at));
      at = end;
    }
  }
  return tokens;
}

std::string TokenForm(const Token &token) {
  switch (token.kind) {
    case Kind::kStart:
      return "<" + token.text + (token.href.empty() ? "" : " " + token.href) +
             ">";
    case Kind::kEnd:
      return "</" + token.text + ">";
    case Kind::kText:
      return "text[" + token.text + "]";
  }
  return "";
}

void CheckSameTokens(const Tokens &got, const Tokens &expected) {
  const size_t n = got.list.size() < expected.list.size()
                       ? got.list.size()
                       : expected.list.size();
  for (size_t i = 0; i <= n; ++i) {
    const bool got_end = i == got.list.size();
    const bool expected_end = i == expected.list.size();
    if (got_end && expected_end) {
      return;
    }
    if (got_end || expected_end || !(got.list[i] == expected.list[i])) {
      fprintf(stderr, "report_fuzz: token %zu is %s, expected %s\n", i,
              got_end ? "the end" : TokenForm(got.list[i]).c_str(),
              expected_end ? "the end" : TokenForm(expected.list[i]).c_str());
      Check(false, "the page differs from the model");
    }
  }
}

// ---- The scratch directory -------------------------------------------------

std::string CurrentDir() {
  char buffer[4096];
#ifdef _WIN32
  Check(_getcwd(buffer, sizeof buffer) != nullptr, "no working directory");
#else
  Check(getcwd(buffer, sizeof buffer) != nullptr, "no working directory");
#endif
  return buffer;
}

void ChangeDir(const std::string &dir) {
#ifdef _WIN32
  Check(_chdir(dir.c_str()) == 0, "cannot change directory");
#else
  Check(chdir(dir.c_str()) == 0, "cannot change directory");
#endif
}

void MakeDir(const std::string &dir) {
#ifdef _WIN32
  Check(_mkdir(dir.c_str()) == 0, "cannot make the scratch directory");
#else
  Check(mkdir(dir.c_str(), 0700) == 0, "cannot make the scratch directory");
#endif
}

struct Scratch {
  std::string dir;  // as it was made, the absolute paths' prefix
  std::string cwd;  // as the working directory reads inside it
};

void RemoveScratch(const Scratch &scratch) {
  const std::string &dir = scratch.dir;
  remove((dir + kSep + "out.html").c_str());
  remove((dir + kSep + "stdout.txt").c_str());
#ifdef _WIN32
  _rmdir((dir + kSep + "src").c_str());
  _rmdir(dir.c_str());
#else
  rmdir((dir + kSep + "src").c_str());
  rmdir(dir.c_str());
#endif
}

// A fresh directory for one input, with the sources in its "src". The
// fuzzer may end the process at any point between inputs, so nothing is
// kept from one input to the next.
Scratch MakeScratch() {
  Scratch scratch;
#ifdef _WIN32
  static int serial = 0;
  const char *tmp = getenv("TEMP");
  scratch.dir = std::string(tmp != nullptr ? tmp : ".") + "\\report_fuzz_" +
                std::to_string(_getpid()) + "_" + std::to_string(serial++);
  MakeDir(scratch.dir);
#else
  // Memory beats a disk here: on a disk file system creating and removing
  // the files costs milliseconds per input.
  const char *tmp = getenv("TMPDIR");
  if (tmp == nullptr) {
    tmp = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  }
  std::string pattern = std::string(tmp) + "/report_fuzz_XXXXXX";
  Check(mkdtemp(&pattern[0]) != nullptr, "no scratch directory");
  scratch.dir = pattern;
#endif
  MakeDir(scratch.dir + kSep + "src");
  const std::string home = CurrentDir();
  ChangeDir(scratch.dir);
  scratch.cwd = CurrentDir();
  ChangeDir(home);
  return scratch;
}

// The file:// URL of `path`, decoded: the working directory joined in front
// of a relative path, '/' for the separator.
std::string ModelUrl(const std::string &path, const Scratch &scratch) {
  const bool absolute = path.compare(0, scratch.dir.size(), scratch.dir) == 0;
  std::string full = absolute ? path : scratch.cwd + kSep + path;
  for (char &c : full) {
    c = c == kSep ? '/' : c;
  }
  return (full[0] == '/' ? "file://" : "file:///") + full;
}

// Runs write_report(), or write_report_tuned() with `tuning` when that is
// not null, in `dir` with standard output caught in a file there; returns
// what it printed.
std::string RunReport(const std::string &dir, const std::vector<char *> &paths,
                      const std::vector<char *> &words,
                      const ReportTuning *tuning) {
  DynArray files = array_init(sizeof(char *));
  for (char *path : paths) {
    array_append(&files, &path);
  }
  DynArray terms = array_init(sizeof(char *));
  for (char *word : words) {
    array_append(&terms, &word);
  }
  const std::string home = CurrentDir();
  ChangeDir(dir);
  fflush(stdout);
  const int saved = dup(fileno(stdout));
  Check(saved >= 0, "cannot keep standard output");
  // Text mode, as the console is: on Windows the descriptor takes the
  // mode along, and the tool's line ends become CR LF.
  FILE *caught = fopen("stdout.txt", "w");
  Check(caught != nullptr, "cannot catch standard output");
  Check(dup2(fileno(caught), fileno(stdout)) >= 0, "cannot catch the output");
  fclose(caught);
  const int written =
      tuning != nullptr ? write_report_tuned(files, terms, "out.html", *tuning)
                        : write_report(files, terms, "out.html");
  fflush(stdout);
  Check(dup2(saved, fileno(stdout)) >= 0, "cannot restore standard output");
  close(saved);
  ChangeDir(home);
  Check(written == 1, "the report was not written");
  array_release(files);
  array_release(terms);
  return ReadAll(dir + kSep + "stdout.txt");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const Scratch scratch = MakeScratch();
  const std::string &dir = scratch.dir;
  Input in = {data, size, 0};
  const uint8_t counts = TakeByte(&in);
  ReportTuning tuning = report_tuning_default();
  const bool tuned = (counts & 0x20) != 0;
  if (tuned) {
    static const size_t kHeld[] = {0, 1, 100, 1 << 20};
    const uint8_t knobs = TakeByte(&in);
    tuning.threads = 1 + (counts >> 6);
    tuning.disk_threads = 4;
    tuning.disk_seen = (counts >> 6) & 1;
    tuning.summary_memory = kHeld[knobs & 3];
    tuning.detail_memory = kHeld[(knobs >> 2) & 3];
    tuning.file_rows_held = kHeld[(knobs >> 4) & 3];
    tuning.scratch_files = (knobs >> 6) & 1;
    tuning.widest_scans = (knobs >> 7) & 1;
    tuning.block_size = size_t{TakeByte(&in)} + 1;
    // The walk one or two files ahead of the output, or as far as it
    // likes, from the same byte: no byte of the page may change.
    tuning.walk_files = static_cast<uint32_t>(tuning.block_size % 3);
  }
  size_t word_count = counts & 3;
  if (word_count == 3) {
    word_count += TakeByte(&in) % 16;
  }
  std::vector<std::string> words(word_count);
  for (std::string &word : words) {
    word = WithoutNul(TakeBytes(&in, TakeByte(&in) % 16));
  }
  std::vector<SourceFile> sources((counts >> 2) & 7);
  for (SourceFile &source : sources) {
    source.name = FileName(TakeBytes(&in, TakeByte(&in) % 32));
    const uint8_t flags = TakeByte(&in);
    source.missing = (flags & 1) != 0;
    const std::string relative = std::string("src") + kSep + source.name;
    source.path = (flags & 2) != 0 ? dir + kSep + relative : relative;
    const size_t length = TakeByte(&in) | size_t{TakeByte(&in)} << 8;
    source.content = TakeBytes(&in, length);
  }

  // Write every file first: a name that stands twice holds its last
  // content, and the report reads it that way both times.
  for (const SourceFile &source : sources) {
    if (source.missing) {
      continue;
    }
    const std::string full = dir + kSep + "src" + kSep + source.name;
    FILE *file = fopen(full.c_str(), "wb");
    Check(file != nullptr, "cannot write a source file");
    fwrite(source.content.data(), 1, source.content.size(), file);
    Check(fclose(file) == 0, "cannot write a source file");
  }

  std::vector<char *> paths;
  for (const SourceFile &source : sources) {
    paths.push_back(const_cast<char *>(source.path.c_str()));
  }
  std::vector<char *> word_texts;
  for (const std::string &word : words) {
    word_texts.push_back(const_cast<char *>(word.c_str()));
  }
  const std::string printed =
      RunReport(dir, paths, word_texts, tuned ? &tuning : nullptr);
  const Tokens got = Tokenize(ReadAll(dir + kSep + "out.html"));

  // The page the model predicts.
  std::string expected_printed;
  Tokens summary;
  Tokens details;
  for (const SourceFile &source : sources) {
    const SourceFile *last = nullptr;
    for (const SourceFile &other : sources) {
      if (other.name == source.name && !other.missing) {
        last = &other;
      }
    }
    if (last == nullptr) {
      continue;
    }
    expected_printed += source.path + kEol;
    const std::string url = ModelUrl(source.path, scratch);
    std::vector<int> hits(words.size());
    int line_number = 0;
    for (const ModelLine &line : ModelLines(last->content, LastLoneCr::kLine)) {
      ++line_number;
      bool matched = false;
      for (size_t w = 0; w < words.size(); ++w) {
        if (ModelContains(line.text, words[w])) {
          ++hits[w];
          matched = true;
        }
      }
      if (!matched) {
        continue;
      }
      details.Start("tr");
      details.Start("td");
      details.Start("a", url);
      details.Text(source.path);
      details.End("a");
      details.End("td");
      details.Start("td");
      details.Text(std::to_string(line_number));
      details.End("td");
      details.Start("td");
      details.Text(line.text);
      details.End("td");
      details.End("tr");
      details.Text(kEol);
    }
    bool any = false;
    for (int hit : hits) {
      any = any || hit > 0;
    }
    if (!any) {
      continue;
    }
    summary.Start("tr");
    summary.Start("th");
    summary.Start("a", url);
    summary.Text(source.path);
    summary.End("a");
    summary.End("th");
    for (int hit : hits) {
      summary.Start("td");
      summary.Text(hit > 0 ? std::to_string(hit) : "");
      summary.End("td");
    }
    summary.End("tr");
    summary.Text(kEol);
  }

  Tokens expected;
  expected.Start("html");
  expected.Start("head");
  expected.Text(kEol);
  expected.Start("style");
  expected.Text(StyleText());
  expected.End("style");
  expected.End("head");
  expected.Start("body");
  expected.Text(kEol);
  expected.Start("table");
  expected.Text(kEol);
  expected.Start("tr");
  expected.Start("td");
  expected.End("td");
  for (const std::string &word : words) {
    expected.Start("th");
    expected.Text(word);
    expected.End("th");
  }
  expected.End("tr");
  expected.Text(kEol);
  for (const Token &token : summary.list) {
    expected.list.push_back(token);
  }
  expected.End("table");
  expected.Text(kEol + kEol);
  expected.Start("table");
  for (const Token &token : details.list) {
    expected.list.push_back(token);
  }
  expected.End("table");
  expected.Text(kEol);
  expected.End("body");
  expected.End("html");

  CheckSameTokens(got, expected);
  if (printed != expected_printed) {
    fprintf(stderr, "report_fuzz: printed [%s], expected [%s]\n",
            printed.c_str(), expected_printed.c_str());
    Check(false, "the console lines differ from the model");
  }

  for (const SourceFile &source : sources) {
    remove((dir + kSep + "src" + kSep + source.name).c_str());
  }
  RemoveScratch(scratch);
  return 0;
}
