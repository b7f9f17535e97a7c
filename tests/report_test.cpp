// SPDX-License-Identifier: MIT
// The report against a plain reference: every test builds a tree of files,
// runs write_report() on it and compares its console output, its result and
// the bytes of its page with those of ReferenceReport(), a line-by-line
// implementation kept here on purpose as simple as possible: read_line(),
// str_find_nocase() on every line for every word (PlainLineHolds() with
// whole words or the case matched), rows as std::strings.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/console.h"
#include "app/output/escape.h"
#include "app/pipeline.h"
#include "app/term_list.h"
#include "dynarray/dynarray.h"
#include "platform/platform.h"
#include "platform/tool_io.h"
#include "tests/app_test_util.h"
#include "tests/page_model.h"
#include "tests/test_util.h"
#include "text/dir_list.h"
#include "text/line_reader.h"
#include "text/str.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

// ---- The reference ---------------------------------------------------------

std::string RefLink(const std::string &path) {
  return "<a href='" + RefUrl(path) + "'>" + HtmlEscape(path) + "</a>";
}

// What one report run gives: the console, the return value, standard error
// and the page's bytes ("<missing>" when there is none).
struct ReportOutput {
  std::string console;
  int result;
  std::string error;
  std::string page;
};

// Writes `text` to `path` in the report's text mode, so that line ends come
// out as the platform writes them; returns false when it cannot.
bool WriteTextMode(const std::string &path, const std::string &text) {
  FILE *out = fopen(path.c_str(), kTextWriteMode);
  if (out == nullptr) {
    return false;
  }
  fwrite(text.data(), 1, text.size(), out);
  return fclose(out) == 0;
}

// How the words match: anywhere or as whole words, the ASCII letters
// folded or the case exact.
struct Matching {
  bool whole_words;
  bool match_case;
};

// The report as the plain line-by-line reading gives it. The page goes to
// `report_path` as write_report() would leave it.
ReportOutput ReferenceReport(const std::vector<std::string> &files,
                             const std::vector<std::string> &terms,
                             const std::string &report_path,
                             Matching matching = {false, false}) {
  ReportOutput output;
  std::vector<std::vector<int32_t>> counts(
      files.size(), std::vector<int32_t>(terms.size(), 0));
  std::vector<bool> matched(files.size(), false);
  std::string rows;
  for (size_t f = 0; f < files.size(); ++f) {
    FILE *file = platform_open_regular(files[f].c_str());
    if (file == nullptr) {
      continue;
    }
    output.console += files[f] + "\n";
    int32_t line_number = 1;
    auto search_line = [&](const char *line) {
      bool line_matched = false;
      for (size_t w = 0; w < terms.size(); ++w) {
        const bool holds =
            matching.whole_words || matching.match_case
                ? PlainLineHolds(line, terms[w], matching.whole_words,
                                 matching.match_case)
                : str_find_nocase(line, terms[w].c_str()) != nullptr;
        if (holds) {
          ++counts[f][w];
          line_matched = true;
        }
      }
      if (line_matched) {
        rows += "<tr><td>" + RefLink(files[f]) + "</td><td>" +
                std::to_string(line_number) + "</td><td>" + HtmlEscape(line) +
                "</td></tr>\n";
        matched[f] = true;
      }
      ++line_number;
    };
    char *line;
    while ((line = read_line(file)) != nullptr) {
      search_line(line);
      free(line);
    }
    fclose(file);
    // The tool counts the empty last line of a lone CR at the very end,
    // which read_line() does not give.
    if (EndsWithEmptyCrLine(ReadFileBytes(files[f]))) {
      search_line("");
    }
  }

  std::string page = kPageHead + PageHeader(terms);
  for (size_t f = 0; f < files.size(); ++f) {
    if (!matched[f]) {
      continue;
    }
    page += "<tr><th>" + RefLink(files[f]) + "</th>";
    for (int32_t count : counts[f]) {
      page += count != 0 ? "<td>" + std::to_string(count) + "</td>"
                         : std::string("<td></td>");
    }
    page += "</tr>\n";
  }
  page += "</table>\n\n<table>" + rows + "</table>\n</body></html>";

  FILE *probe = fopen(report_path.c_str(), kTextWriteMode);
  int error = errno;
  if (probe != nullptr) {
    fclose(probe);
  }
  if (probe != nullptr && WriteTextMode(report_path, page)) {
    output.result = 1;
    output.page = ReadFileBytes(report_path);
  } else {
    output.result = 0;
    output.error = "srcsearch: cannot write the report " + report_path + ": " +
                   strerror(error) + "\n";
    output.page = ReadFileBytes(report_path);
  }
  return output;
}

// ---- Links ----------------------------------------------------------------

// The URL in the link the page writer makes for `path`.
std::string ToolUrl(const std::string &path) {
  ByteBuf buffer = bytebuf_init();
  escape_append_link(&buffer, path.c_str());
  const std::string link(buffer.data, buffer.length);
  bytebuf_release(&buffer);
  const std::string head = "<a href='";
  const size_t end = link.find("'>");
  if (link.compare(0, head.size(), head) != 0 || end == std::string::npos) {
    return "<no link: " + link + ">";
  }
  return link.substr(head.size(), end - head.size());
}

// Absolute paths and their URLs, written out by hand: the bytes that mean
// something in a URL or would end the quoted attribute are encoded, the
// rest stay, and both the page writer and the URL model agree with them.
TEST(PageLinks, EncodeExactlyTheBytesThatMeanSomething) {
  struct Case {
    std::string path;
    std::string url;
  };
  const Case cases[] = {
#ifdef _WIN32
      {"C:\\src\\main.c", "file:///C:/src/main.c"},
      {"C:\\my src\\a#1.c", "file:///C:/my%20src/a%231.c"},
      {"D:\\", "file:///D:/"},
      // A UNC path: the server is the URL's host.
      {"\\\\server\\share\\x", "file://server/share/x"},
      {"\\\\srv\\my share\\a#1.c", "file://srv/my%20share/a%231.c"},
#else
      {"/src/main.c", "file:///src/main.c"},
      {"/", "file:///"},
      {"/my src/a.c", "file:///my%20src/a.c"},
      {"/x/%#?.c", "file:///x/%25%23%3F.c"},
      {"/q/\"'<>&.c", "file:///q/%22%27%3C%3E%26.c"},
      {"/c/\t\x01\x1f\x7f.c", "file:///c/%09%01%1F%7F.c"},
      {"/u/\xc3\xa4\xff.c", "file:///u/%C3%A4%FF.c"},
      // On POSIX a backslash is a byte of a name, not a separator.
      {"/b/back\\slash.c", "file:///b/back%5Cslash.c"},
      {"/k/-_.~!$()*+,;=:@[]{}^`|.c", "file:///k/-_.~!$()*+,;=:@[]{}^`|.c"},
#endif
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ((std::vector<std::string>{ToolUrl(c.path), FileUrl(c.path)}),
              (std::vector<std::string>{c.url, c.url}));
  }
}

// ---- Running write_report() ------------------------------------------------

// write_report() on `files`, or write_report_tuned() with `tuning`; with
// `matching`, write_report_walking_tuned() with options that ask for it.
ReportOutput FastReport(const std::vector<std::string> &files,
                        const std::vector<std::string> &terms,
                        const std::string &report_path,
                        const ReportTuning *tuning,
                        const Matching *matching = nullptr) {
  DynArray file_list = MakeList(files);
  DynArray term_list = MakeList(terms);
  RunOptions options;
  options.file_types = MakeList({".c"});
  options.skip_dirs = MakeList({});
  options.whole_words = matching != nullptr && matching->whole_words;
  options.match_case = matching != nullptr && matching->match_case;
  options.page_style = kPageTable;
  const ReportWalk walk = report_walk_of_list(&file_list);
  ReportOutput output;
  StreamCapture out(stdout);
  StreamCapture err(stderr);
  if (matching != nullptr) {
    output.result = write_report_walking_tuned(
        walk, term_list, &options, report_path.c_str(),
        tuning != nullptr ? *tuning : report_tuning_default());
  } else {
    output.result =
        tuning == nullptr
            ? write_report(file_list, term_list, report_path.c_str())
            : write_report_tuned(file_list, term_list, report_path.c_str(),
                                 *tuning);
  }
  run_options_free(&options);
  output.error = err.Take();
  output.console = out.Take();
  output.page = ReadFileBytes(report_path);
  term_list_free(&file_list);
  term_list_free(&term_list);
  return output;
}

// The tunings every comparison runs with, besides the default: one thread
// and several, more threads started while the files are being read, rows
// spilled to scratch files at once or never, files whose rows go to a
// scratch file of their own after a single row, the baseline vector scans
// beside the widest ones, and blocks of a few bytes, so that block ends
// fall everywhere: inside words, between CR and LF, inside lines longer
// than a block.
struct NamedTuning {
  const char *name;
  ReportTuning tuning;
};
const NamedTuning kTunings[] = {
    {"one thread, everything spilled, blocks of 1 byte",
     {1, 1, 0, 1, 1, 1, 1, 1, 1, 0, 0, 0}},
    {"three threads, then six, everything spilled, blocks of 2 bytes",
     {3, 6, 1, 1, 1, 1, 1, 1, 2, 0, 0, 0}},
    {"two threads, memory only, baseline scans, blocks of 3 bytes",
     {2, 2, 0, 1, 1, 1 << 20, 0, 0, 3, 0, 0, 0}},
    {"one thread, then eight, small rows held, blocks of 7 bytes",
     {1, 8, 1, 64, 300, 200, 1, 1, 7, 0, 0, 0}},
    {"two threads, eight once the disk is waited for, blocks of 64 bytes",
     {2, 8, 0, 1 << 20, 1 << 20, 1 << 20, 1, 1, 64, 0, 0, 0}},
    {"one thread, memory only, blocks of 4096 bytes",
     {1, 1, 0, 1 << 20, 1 << 20, 1 << 20, 0, 1, 4096, 0, 0, 0}},
    {"two threads, the walk waiting one file ahead, blocks of 5 bytes",
     {2, 2, 0, 1, 1, 1, 1, 1, 5, 1, 1, 1}},
    {"four threads, the walk two files or 40 bytes ahead, blocks of 64",
     {4, 4, 0, 1 << 20, 1 << 20, 1 << 20, 1, 1, 64, 1 << 20, 2, 40}},
};

// The four ways words can match.
struct NamedMatching {
  const char *name;
  Matching matching;
};
const NamedMatching kMatchings[] = {
    {"anywhere, case folded", {false, false}},
    {"whole words, case folded", {true, false}},
    {"anywhere, case matched", {false, true}},
    {"whole words, case matched", {true, true}},
};

// Runs the report and the reference on the same lists and compares all they
// give: console, result, standard error and page.
class ReportDiff : public TempDirTest {
 protected:
  // Compares with every tuning whose blocks hold at least `smallest_block`
  // bytes: large files read a few bytes at a time cost seconds of calls.
  void ExpectSame(const std::vector<std::string> &files,
                  const std::vector<std::string> &terms,
                  size_t smallest_block = 0) {
    ExpectSameAt(files, terms, Path("out.html"), Path("expected.html"),
                 smallest_block);
  }

  // ExpectSame() with each of the four ways words can match, handed to the
  // report as options.
  void ExpectSameEveryMatch(const std::vector<std::string> &files,
                            const std::vector<std::string> &terms,
                            size_t smallest_block = 0) {
    for (const NamedMatching &matching : kMatchings) {
      SCOPED_TRACE(matching.name);
      ExpectSameAt(files, terms, Path("out.html"), Path("expected.html"),
                   smallest_block, &matching.matching);
    }
  }

  // Compares at the given paths; with `matching`, the report is given
  // options that ask for it.
  void ExpectSameAt(const std::vector<std::string> &files,
                    const std::vector<std::string> &terms,
                    const std::string &report_path,
                    const std::string &expected_path, size_t smallest_block = 0,
                    const Matching *matching = nullptr) {
    ReportOutput expected =
        ReferenceReport(files, terms, expected_path,
                        matching != nullptr ? *matching : Matching{});
    // The reference names its own page in a message; ours must name ours.
    size_t at = expected.error.find(expected_path);
    if (at != std::string::npos) {
      expected.error.replace(at, expected_path.size(), report_path);
    }
    int run = 0;
    LeaveOldPage(report_path, expected, run++);
    Compare(FastReport(files, terms, report_path, nullptr, matching), expected);
    for (const NamedTuning &tuning : kTunings) {
      if (tuning.tuning.block_size < smallest_block) {
        continue;
      }
      SCOPED_TRACE(tuning.name);
      LeaveOldPage(report_path, expected, run++);
      Compare(FastReport(files, terms, report_path, &tuning.tuning, matching),
              expected);
    }
  }

  // Leaves an old page where the report goes, longer or shorter than the
  // new one or none at all, by turns: the new page must replace it whole.
  static void LeaveOldPage(const std::string &report_path,
                           const ReportOutput &expected, int run) {
    if (expected.result == 0) {
      return;
    }
    switch (run % 3) {
      case 0:
        WriteFileBytes(report_path,
                       std::string(expected.page.size() + 5000, 'x'));
        break;
      case 1:
        WriteFileBytes(report_path, "old");
        break;
      default:
        remove(report_path.c_str());
    }
  }

  static void Compare(const ReportOutput &got, const ReportOutput &expected) {
    EXPECT_EQ(got.result, expected.result);
    EXPECT_EQ(got.console, expected.console);
    EXPECT_EQ(got.error, expected.error);
    EXPECT_EQ(FirstDifference(got.page, expected.page), "");
  }

  // Writes each content to a file of its own (t0.c, t1.c, ...) and returns
  // their paths.
  std::vector<std::string> WriteFiles(
      const std::vector<std::string> &contents) {
    std::vector<std::string> paths;
    for (size_t i = 0; i < contents.size(); ++i) {
      std::string name = "t" + std::to_string(i) + ".c";
      WriteFile(name, contents[i]);
      paths.push_back(Path(name));
    }
    return paths;
  }
};

std::string Bytes(const char *data, size_t size) {
  return std::string(data, size);
}

// Shows control bytes so that a failing case can be read.
std::string Visible(const std::string &bytes) {
  std::string shown;
  for (unsigned char c : bytes) {
    if (c == '\n') {
      shown += "\\n";
    } else if (c == '\r') {
      shown += "\\r";
    } else if (c < 0x20 || c >= 0x7F) {
      char hex[8];
      snprintf(hex, sizeof hex, "\\x%02X", c);
      shown += hex;
    } else {
      shown += static_cast<char>(c);
    }
  }
  return shown;
}

// ---- Line ends and words
// -----------------------------------------------------

TEST_F(ReportDiff, LineEndsOfEveryKind) {
  const std::string cases[] = {
      "",
      "\r",
      "\n",
      "\r\n",
      Bytes("\0", 1),
      "ab",
      "ab\r",
      "ab\r\r",
      "ab\r\r\n",
      "ab\n\r",
      "ab\r\n\r",
      "x\r\r",
      "x\n\n",
      "x\r\n\r",
      "\r\r",
      "\r\r\r",
      "\n\r",
      "\r\n\n",
      "ab\ncd",
      "ab\r\ncd\r\n",
      "ab\rcd",
      "ab\n\ncd",
      "a\n\rb",
      Bytes("a\0b", 3),
      Bytes("ab\0", 3),
      Bytes("\0\r", 2),
      Bytes("ab\r\0", 4),
      Bytes("\r\0\n", 3),
      Bytes("ab\0\r", 4),
      "x\ry\r\nz\nab",
      "\n\n\nab\n\n",
      "AB\rab\r\rAb\r\n\raB",
  };
  for (const std::string &content : cases) {
    SCOPED_TRACE(Visible(content));
    // The empty word shows every line and its number; "ab" shows which
    // lines hold the text. With no word longer than 0 bytes, blocks are
    // as small as they get.
    ExpectSame(WriteFiles({content}), {"", "ab"});
    ExpectSame(WriteFiles({content}), {"AB"});
    ExpectSame(WriteFiles({content}), {""});
    ExpectSame(WriteFiles({content}), {});
  }
}

TEST_F(ReportDiff, WordsThatCanNeverMatch) {
  std::vector<std::string> files =
      WriteFiles({"ab\r\ncd\ref\ngh", Bytes("ab\0cd", 5), "ab cd\n"});
  // A word with a line end in it (from a quoted argument) never matches,
  // since no line holds a line end; nor does a word spanning one.
  ExpectSame(files, {"b\r\nc", "b\rc", "b\nc", "\r", "\n", "bc", "ab cd e"});
}

TEST_F(ReportDiff, CaseFoldsAsciiLettersOnly) {
  std::vector<std::string> files = WriteFiles({
      "Kmalloc KMALLOC kmalloc\n",
      "\xc4 \xe4\n\xe4x\n",
      "@ ` [ { _ \x7f ^ ~\n",
      "ret\xc3\xa9rn RET\xc3\x89RN\n",
  });
  ExpectSame(files, {"kMaLLoc", "\xc4", "\xe4x", "@", "`", "[", "{", "_",
                     "\x7f", "^", "~", "ret\xc3\xa9rn"});
}

TEST_F(ReportDiff, WordCountsOncePerLine) {
  std::vector<std::string> files = WriteFiles({
      "return return return\nkfree(kfree)\nreturn kfree kmalloc\n\n",
      "aaaa\naaa\naa\na\n",
  });
  ExpectSame(files, {"return", "kfree", "kmalloc", "aa", "a", "return"});
}

TEST_F(ReportDiff, EscapesLinesPathsAndWords) {
  std::vector<std::string> contents = {
      "if (a < b && c > d) puts(\"x\"); c = 'y';\n",
      "<script>alert(1)</script>\n",
  };
  std::vector<std::string> files;
#ifdef _WIN32
  // Windows refuses " < > ? in names.
  const char *names[] = {"a&b c.c", "q'#%;.c"};
#else
  const char *names[] = {"a&b c.c", "q'\"<>#%?.c"};
#endif
  for (size_t i = 0; i < contents.size(); ++i) {
    WriteFile(names[i], contents[i]);
    files.push_back(Path(names[i]));
  }
  ExpectSame(files, {"<", "&", "'", "\"", ">", "script"});
}

// Every offset of a word from a line start and from the start and the end
// of a file, past the widths that a block-wise search works in.
TEST_F(ReportDiff, WordsAtEveryOffset) {
  std::vector<std::string> contents;
  for (size_t offset = 0; offset < 80; ++offset) {
    std::string pad(offset, 'x');
    contents.push_back(pad + "KMalloc");
    contents.push_back(pad + "kmallo");
    contents.push_back(pad + "kmallo\nc");
    contents.push_back(pad + "kmal\rloc\n" + pad + "kmalloc\r\n");
    contents.push_back("kmalloc" + pad);
    contents.push_back(pad + "\n" + pad + "kmalloc" + pad + "\n");
    contents.push_back(std::string(offset, '\n') + "Kmalloc" +
                       std::string(offset, '\r'));
  }
  ExpectSame(WriteFiles(contents), {"kmalloc", "c", "", "xk"});
}

TEST_F(ReportDiff, LongWordsAndLongLines) {
  std::string word = "abcdefghijklmnopqrstuvwxyz0123456789_ABCDEFGHIJKLMN";
  std::string long_line(300000, 'y');
  std::vector<std::string> contents = {
      long_line + word,
      word + long_line + "\n" + long_line,
      long_line.substr(0, 65531) + word.substr(0, 17) + "\n",
      std::string(70000, '\n') + word,
      word.substr(0, 31) + "\n" + word.substr(0, 32) + "\n" +
          word.substr(0, 33),
  };
  ExpectSame(WriteFiles(contents),
             {word, word.substr(0, 17), word.substr(0, 32), word.substr(1, 16),
              "y", "yyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyy"});
}

TEST_F(ReportDiff, NoWordsOrNoMatches) {
  std::vector<std::string> files = WriteFiles({"abc\n", ""});
  ExpectSame(files, {});
  ExpectSame(files, {"zzz"});
  ExpectSame({}, {"zzz", ""});
}

// ---- Files ----------------------------------------------------------------

TEST_F(ReportDiff, SkipsWhatCannotBeReadAndRepeatsDuplicates) {
  WriteFile("a.c", "one\ntwo\n");
  WriteFile("empty.c", "");
  MakeDir("dir.c");
  std::vector<std::string> files = {Path("a.c"),   Path("missing.c"),
                                    Path("dir.c"), Path("empty.c"),
                                    Path("a.c"),   Path("a.c")};
#ifndef _WIN32
  // A FIFO is no regular file: it is skipped, and nothing waits for it.
  ASSERT_EQ(mkfifo(Path("fifo.c").c_str(), 0600), 0);
  files.push_back(Path("fifo.c"));
  files.push_back(Path("a.c"));
#endif
  ExpectSame(files, {"o", ""});
}

TEST_F(ReportDiff, RelativePathsLinkToTheirAbsolutePath) {
  WriteFile("src/p.c", "port\n");
  fs::path saved = fs::current_path();
  fs::current_path(root());
  std::string relative = "src" + Sep() + "p.c";
  ExpectSameAt({relative, "." + Sep() + relative}, {"port"}, "out.html",
               "expected.html");
  fs::current_path(saved);
}

TEST_F(ReportDiff, ReportThatCannotBeWritten) {
  std::vector<std::string> files = WriteFiles({"kfree\n", "nothing\n"});
  ExpectSameAt(files, {"kfree"}, Path("no/such/dir/out.html"),
               Path("no/such/dir/expected.html"));
}

// ---- Generated trees ------------------------------------------------------

// Random files over a small alphabet, so that short words match often,
// with every line-end byte, the bytes HTML escaping changes, bytes that
// differ from letters in bit 5 only, and bytes from 0x80 up.
std::string RandomContent(std::mt19937 &random, size_t size) {
  static const char kAlphabet[] =
      "aAbBaAbBaAbBaAbB\n\n\n\r\r\0 <&'\">@`_\x7f\xc4\xe4";
  const size_t alphabet_size = sizeof kAlphabet - 1;
  std::uniform_int_distribution<size_t> pick(0, alphabet_size - 1);
  std::string content;
  for (size_t i = 0; i < size; ++i) {
    content += kAlphabet[pick(random)];
  }
  return content;
}

TEST_F(ReportDiff, RandomTrees) {
  std::mt19937 random(20240611);
  std::uniform_int_distribution<size_t> size(0, 3000);
  const std::vector<std::vector<std::string>> word_sets = {
      {"ab"},
      {"a", "B", "ab"},
      {"abba", "", "BAB"},
      {"aBaB", "bab", "\xc4", "@", "_a"},
      {"abababababababababab", "ba"},
      {"a\rb", "a b", "b"},
  };
  for (int round = 0; round < 6; ++round) {
    std::vector<std::string> contents;
    for (int i = 0; i < 40; ++i) {
      contents.push_back(RandomContent(random, size(random)));
    }
    std::vector<std::string> files = WriteFiles(contents);
    for (const std::vector<std::string> &words : word_sets) {
      SCOPED_TRACE("round " + std::to_string(round) + ", first word " +
                   Visible(words[0]));
      ExpectSame(files, words);
    }
  }
}

// Many files of very different sizes, so that threads finish them out of
// order and some files must wait for their turn to write their rows.
TEST_F(ReportDiff, ManyFilesKeepTheirOrder) {
  std::mt19937 random(7);
  std::uniform_int_distribution<size_t> size(0, 400);
  std::vector<std::string> contents;
  for (int i = 0; i < 300; ++i) {
    size_t bytes = i % 37 == 0 ? 200000 : size(random);
    contents.push_back(RandomContent(random, bytes));
  }
  std::vector<std::string> files = WriteFiles(contents);
  files.push_back(Path("missing.c"));
  ExpectSame(files, {"ab", "BA"}, 64);
}

#ifdef __linux__
// Files that are not in memory: reads wait, and the emitter starts more
// readers while the first ones are at work. The output stays the same.
TEST_F(ReportDiff, MoreReadersJoinOnAColdDisk) {
  std::mt19937 random(9);
  std::uniform_int_distribution<size_t> size(0, 2000);
  std::vector<std::string> contents;
  for (int i = 0; i < 400; ++i) {
    contents.push_back(RandomContent(random, size(random)));
  }
  const std::vector<std::string> files = WriteFiles(contents);
  const std::vector<std::string> words = {"ab", "BA"};
  ReportOutput expected = ReferenceReport(files, words, Path("expected.html"));
  const ReportTuning tunings[] = {
      {1, 8, 0, 1 << 20, 1 << 20, 1 << 20, 1, 1, 4096, 0, 0, 0},
      {2, 5, 0, 1, 1, 1, 1, 1, 64, 0, 0, 0},
  };
  for (const ReportTuning &tuning : tunings) {
    for (const std::string &file : files) {
      AskToDropFromMemory(file);
    }
    Compare(FastReport(files, words, Path("out.html"), &tuning), expected);
  }
}
#endif

// ---- The walk beside the reading ----------------------------------------

// A walk that hands on its files slowly: it prints a line before each file,
// a message on standard error now and then, and pauses, so that readers
// wait for it and finish files while it still prints. After the last file
// it prints `tail` more lines, pausing before each.
struct SlowWalk {
  const std::vector<std::string> *files;
  size_t pause_every;  // files between pauses of a millisecond; 0: never
  int tail;
};

bool RunSlowWalk(SourceTake take, void *sink, void *user) {
  const SlowWalk *walk = static_cast<const SlowWalk *>(user);
  for (size_t i = 0; i < walk->files->size(); ++i) {
    // Not %zu: the Windows C runtime's printf does not take it.
    const std::string number = std::to_string(i);
    console_print(stdout, "Scanning %s\n", number.c_str());
    if (i % 5 == 3) {
      console_flush(stdout);
      fprintf(stderr, "srcsearch: cannot search d%s: gone\n", number.c_str());
    }
    if (walk->pause_every > 0 && i % walk->pause_every == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    take((*walk->files)[i].c_str(), i % 2, nullptr, sink);
  }
  for (int i = 0; i < walk->tail; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    console_print(stdout, "Scanning tail %d\n", i);
  }
  return true;
}

// What the slow walk prints, on standard output and standard error.
void SlowWalkLines(const SlowWalk &walk, std::string *out, std::string *err) {
  for (size_t i = 0; i < walk.files->size(); ++i) {
    *out += "Scanning " + std::to_string(i) + "\n";
    if (i % 5 == 3) {
      *err += "srcsearch: cannot search d" + std::to_string(i) + ": gone\n";
    }
  }
  for (int i = 0; i < walk.tail; ++i) {
    *out += "Scanning tail " + std::to_string(i) + "\n";
  }
}

ReportOutput WalkingReport(const SlowWalk &walk,
                           const std::vector<std::string> &terms,
                           const std::string &report_path,
                           const ReportTuning &tuning) {
  DynArray term_list = MakeList(terms);
  ReportOutput output;
  StreamCapture out(stdout);
  StreamCapture err(stderr);
  const ReportWalk report_walk = {RunSlowWalk, const_cast<SlowWalk *>(&walk),
                                  nullptr};
  output.result = write_report_walking_tuned(report_walk, term_list, nullptr,
                                             report_path.c_str(), tuning);
  output.error = err.Take();
  output.console = out.Take();
  output.page = ReadFileBytes(report_path);
  term_list_free(&term_list);
  return output;
}

// The files are read and searched while the walk goes on, yet the console,
// standard error and the page are those of a walk that ended before the
// first file was read: every line of the walk, then the files'.
TEST_F(ReportDiff, WalkBesideTheReadingKeepsTheOutput) {
  std::mt19937 random(16);
  std::uniform_int_distribution<size_t> size(0, 300);
  std::vector<std::string> contents;
  for (int i = 0; i < 120; ++i) {
    contents.push_back(
        RandomContent(random, i % 29 == 0 ? 100000 : size(random)));
  }
  std::vector<std::string> many = WriteFiles(contents);
  many.insert(many.begin() + 50, Path("missing.c"));
  const std::vector<std::string> none;
  const std::vector<std::string> one(many.begin(), many.begin() + 1);
  struct Case {
    const char *name;
    const std::vector<std::string> *files;
    size_t pause_every;
    int tail;
  };
  const Case cases[] = {
      {"no file, lines after the walk's end", &none, 0, 3},
      {"one file, a pause before it", &one, 1, 2},
      {"many files, no pause", &many, 0, 0},
      {"many files, a pause every 7, lines after the last", &many, 7, 4},
  };
  std::vector<NamedTuning> tunings = {{"default", report_tuning_default()}};
  for (const NamedTuning &tuning : kTunings) {
    if (tuning.tuning.block_size >= 64) {
      tunings.push_back(tuning);
    }
  }
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SlowWalk walk = {c.files, c.pause_every, c.tail};
    ReportOutput expected =
        ReferenceReport(*c.files, {"ab", "BA"}, Path("expected.html"));
    std::string walk_out;
    std::string walk_err;
    SlowWalkLines(walk, &walk_out, &walk_err);
    expected.console = walk_out + expected.console;
    expected.error = walk_err + expected.error;
    for (const NamedTuning &tuning : tunings) {
      SCOPED_TRACE(tuning.name);
      Compare(
          WalkingReport(walk, {"ab", "BA"}, Path("out.html"), tuning.tuning),
          expected);
    }
  }
}

#ifndef _WIN32
// A walk that hands every file of `files` with the root `root`.
struct RootedWalk {
  const std::vector<std::string> *files;
  const SourceRoot *root;
};

bool RunRootedWalk(SourceTake take, void *sink, void *user) {
  const RootedWalk *walk = static_cast<const RootedWalk *>(user);
  for (const std::string &file : *walk->files) {
    take(file.c_str(), 1, walk->root, sink);
  }
  return true;
}

// A file found under a resolved root links to that root joined with the
// path below the root as written, with one separator between them,
// whatever separators the two bring; a file with no resolved root links to
// its path's absolute form. The text shown is the path as found.
TEST_F(ReportDiff, LinksJoinTheResolvedRootWithThePathBelowIt) {
  WriteFile("d/a.c", "foo\n");
  const std::string file = Path("d/a.c");
  const size_t root_length = root().size();  // the path's root()
  struct Case {
    const char *name;
    SourceRoot root;
    std::string linked;  // the absolute path the link leads to
  };
  const std::string elsewhere = "/elsewhere/resolved";
  const std::string with_separator = elsewhere + "/";
  const Case cases[] = {
      {"a root resolved elsewhere",
       {elsewhere.c_str(), root_length},
       elsewhere + "/d/a.c"},
      {"a resolved root ending in a separator",
       {with_separator.c_str(), root_length},
       elsewhere + "/d/a.c"},
      {"the root of the file system", {"/", 1}, file},
      {"the root written with its separator",
       {elsewhere.c_str(), root_length + 1},
       elsewhere + "/d/a.c"},
      {"no resolved root", {nullptr, root_length}, file},
  };
  const std::vector<std::string> files = {file};
  DynArray term_list = MakeList({"foo"});
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    RootedWalk walk = {&files, &c.root};
    const ReportWalk report_walk = {RunRootedWalk, &walk, nullptr};
    StreamCapture out(stdout);
    const int result = write_report_walking_tuned(
        report_walk, term_list, nullptr, Path("out.html").c_str(),
        report_tuning_default());
    EXPECT_EQ(out.Take(), file + "\n");
    EXPECT_EQ(result, kReportWritten);
    const std::string link =
        "<a href='" + FileUrl(c.linked) + "'>" + HtmlEscape(file) + "</a>";
    EXPECT_EQ(ReadFileBytes(Path("out.html")),
              kPageHead + PageHeader({"foo"}) + "<tr><th>" + link +
                  "</th><td>1</td></tr>\n</table>\n\n<table><tr><td>" + link +
                  "</td><td>1</td><td>foo</td></tr>\n" + kPageTail);
  }
  term_list_free(&term_list);
}

// Once the walk has ended, each file's console line goes out as soon as the
// file is written out, not with the others at the end of the run: the line
// of a small first file is on the console while a large second file, read
// a few bytes at a time, is still being searched.
TEST_F(ReportDiff, FileLinesGoOutAsSoonAsTheWalkHasEnded) {
  const std::vector<std::string> files =
      WriteFiles({"ab first\n", std::string(2 << 20, 'x') + "\nab last\n"});
  DynArray file_list = MakeList(files);
  DynArray term_list = MakeList({"ab"});
  ReportTuning tuning = report_tuning_default();
  tuning.threads = 1;
  tuning.disk_threads = 1;
  tuning.block_size = 8;
  const std::string console = Path("console.txt");
  FILE *capture = fopen(console.c_str(), "w+b");
  ASSERT_NE(capture, nullptr);
  fflush(stdout);
  const int saved = dup(fileno(stdout));
  dup2(fileno(capture), fileno(stdout));

  // What the console held when the first file's line came.
  std::string seen;
  std::atomic<bool> stop{false};
  std::thread watcher([&] {
    const std::string first_line = files[0] + "\n";
    while (!stop.load() && seen.find(first_line) == std::string::npos) {
      seen = ReadFileBytes(console);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  const int result = write_report_tuned(file_list, term_list,
                                        Path("out.html").c_str(), tuning);
  fflush(stdout);
  stop.store(true);
  watcher.join();
  dup2(saved, fileno(stdout));
  close(saved);
  fclose(capture);
  term_list_free(&file_list);
  term_list_free(&term_list);
  EXPECT_EQ(result, kReportWritten);
  EXPECT_EQ(ReadFileBytes(console), files[0] + "\n" + files[1] + "\n");
  EXPECT_EQ(seen, files[0] + "\n");
}
#endif

// ---- Many words at once ---------------------------------------------------

// From a dozen words on, the search looks for all of them in one pass; the
// page must not change. Each set runs alone and, where it is small, with
// twenty more words, so that both ways of searching meet it.
TEST_F(ReportDiff, ManyWordsGiveThePlainPage) {
  const std::string c_text = kKernelLikeCode;
  std::mt19937 random(16);
  std::uniform_int_distribution<size_t> size(0, 3000);
  std::vector<std::string> contents = {
      c_text, c_text + "\n" + c_text,
      "spin_lock_irqsave(&l); raw_spin_lock(x) lock_a_lock_\nlocklock\n"
      "abcdabcdabcd bcdabcda\r\nxabcdabcx\nABCDABCD\ndabcd\n"};
  for (int i = 0; i < 20; ++i) {
    contents.push_back(RandomContent(random, size(random)));
  }
  std::vector<std::string> files = WriteFiles(contents);

  // Words cut from the files themselves, of `shortest` to 12 bytes. Words
  // of three bytes or more, and of five or more, let the one pass look at
  // every other position only; of seven or more, at every fourth.
  std::string all;
  for (const std::string &content : contents) {
    all += content;
  }
  std::uniform_int_distribution<size_t> where(0, all.size() - 13);
  auto cut_words = [&](size_t count, size_t shortest) {
    std::uniform_int_distribution<size_t> length(shortest, 12);
    std::vector<std::string> words;
    while (words.size() < count) {
      // A cut holding a NUL ends early, as the word would.
      std::string word = all.substr(where(random), length(random)).c_str();
      if (word.size() >= shortest) {
        words.push_back(word);
      }
    }
    return words;
  };
  const std::vector<std::string> more = cut_words(20, 5);

  struct Set {
    const char *name;
    std::vector<std::string> words;
  };
  const std::vector<Set> sets = {
      {"shared prefixes and suffixes",
       {"kmalloc", "kmalloc_array", "vmalloc", "malloc", "alloc", "_array",
        "kmall", "lloc"}},
      {"one word inside another",
       {"spin_lock_irqsave", "spin_lock", "lock", "irqsave", "_irq", "sav"}},
      {"the same word twice", {"return", "RETURN", "return", "null", "Null"}},
      {"long words only",
       {"kmalloc", "kmalloc_array", "vmalloc", "malloc", "spin_lock",
        "spin_lock_irqsave", "irqsave", "return", "RETURN", "GFP_KERNEL",
        "(!p)\r", "a_ ~^"}},
      {"letters and other bytes",
       {"@", "`", "[", "{", "_a", "a_", "->", "~^", "/*", "\t\t", "\xc4",
        "; /* k"}},
      {"the empty word", {"", "kmalloc", "p", "", "nothing here", "a\rb"}},
      {"words that share their pieces",
       {"spin_lock", "spin_unlock", "spin_lock_irq", "spin_lock_irqsave",
        "raw_spin_lock", "lock_a", "a_lock", "_lock_", "locklock",
        "kmalloc_array", "kmalloc_node"}},
      {"words made of one sequence, so that every anchor is shared",
       {"abcdabcd", "abcdabcdabcd", "bcdabcda", "cdabcdab", "dabcdabc", "abcda",
        "bcdab", "cdabc", "dabcd", "ABCDA"}},
      {"1 word", cut_words(1, 1)},
      {"10 words", cut_words(10, 1)},
      {"30 words", cut_words(30, 1)},
      {"30 long words", cut_words(30, 5)},
      {"100 words", cut_words(100, 1)},
      {"100 long words", cut_words(100, 5)},
      {"30 words of seven bytes or more", cut_words(30, 7)},
      {"100 words of seven bytes or more", cut_words(100, 7)},
      {"100 words of three bytes or more", cut_words(100, 3)},
      {"200 words", cut_words(200, 1)},
  };
  for (const Set &set : sets) {
    SCOPED_TRACE(set.name);
    ExpectSame(files, set.words);
    if (set.words.size() < 30) {
      SCOPED_TRACE("with twenty more words");
      std::vector<std::string> words = set.words;
      words.insert(words.end(), more.begin(), more.end());
      ExpectSame(files, words);
    }
  }
}

// ---- Whole words and the exact case ----------------------------------------

// Whole words and the exact case through the whole pipeline, in every
// combination, with every tuning: word bytes around occurrences, a failing
// occurrence before one that stands alone, every line end beside a word,
// words at many offsets of a line and a file, the empty word, and lines
// longer than the small blocks, so that the edges of their windows fall
// beside and inside occurrences.
TEST_F(ReportDiff, WholeWordsAndCaseInEveryCombination) {
  std::vector<std::string> contents = {
      "kfree(p); free(q)\nfree_all freed\nFree FREE free1 _free\n"
      "1free free\nfree",
      "ba-a-a\nba-a-ab\na-a\nxa-a-ax a-a-a\n",
      Bytes("free\rfree\r\nfree\0free\n\rFree\r", 27),
      "\n x\nx \na b\na  b\n(\nx(y\n_\nab cd\n\r\n",
      kKernelLikeCode,
  };
  for (size_t offset = 0; offset < 40; offset += 3) {
    const std::string pad(offset, 'x');
    const std::string gap(offset, ' ');
    contents.push_back(pad + "free" + gap + "free" + pad + "\n" + gap + "Free" +
                       pad);
    contents.push_back(gap + "FREE" + gap + "\r\n" + pad + "_free free");
  }
  const std::string long_line(3000, 'e');
  contents.push_back(long_line + " free " + long_line + "free " + long_line);
  contents.push_back("free" + long_line + "\n" + long_line + "(free)");
  contents.push_back(long_line + "\n" + long_line + " ");
  const std::vector<std::string> files = WriteFiles(contents);
  const std::vector<std::vector<std::string>> word_sets = {
      {"free", "FREE", "Free"},
      {"a-a", "-a-", "a", "x"},
      {"", "e", "(", " "},
      {"kmalloc", "KMALLOC", "lock", "spin_lock", "p", "_a", "NULL", "null"},
  };
  for (const std::vector<std::string> &words : word_sets) {
    SCOPED_TRACE("first word " + Visible(words[0]));
    ExpectSameEveryMatch(files, words);
  }
}

// Random files of word bytes and other bytes in both cases, with every line
// end, searched in every combination of whole words and the exact case.
TEST_F(ReportDiff, RandomTreesInEveryCombination) {
  static const char kAlphabet[] = "aAbBaAbB1_  -(\n\n\r\0@`<&\xc4";
  std::mt19937 random(20260101);
  std::uniform_int_distribution<size_t> pick(0, sizeof kAlphabet - 2);
  std::uniform_int_distribution<size_t> size(0, 2000);
  const std::vector<std::vector<std::string>> word_sets = {
      {"ab"},
      {"a", "B", "ab", "_a"},
      {"", "b", "1"},
      {"abab", "a-b", "A_1", "b("},
  };
  for (int round = 0; round < 2; ++round) {
    std::vector<std::string> contents;
    for (int i = 0; i < 30; ++i) {
      std::string content;
      for (size_t n = size(random); n > 0; --n) {
        content += kAlphabet[pick(random)];
      }
      contents.push_back(content);
    }
    const std::vector<std::string> files = WriteFiles(contents);
    for (const std::vector<std::string> &words : word_sets) {
      SCOPED_TRACE("round " + std::to_string(round) + ", first word " +
                   Visible(words[0]));
      ExpectSameEveryMatch(files, words);
    }
  }
}

// Sets of more than ten words, which the search looks for in one pass, in
// every combination: the filter's slots fold every byte, so words that
// differ in case only, or in bytes beside their anchor, share every slot
// and are told apart by the compare and the whole-word test alone.
TEST_F(ReportDiff, ManyWordsInEveryCombination) {
  const std::string c_text = kKernelLikeCode;
  std::mt19937 random(5);
  const char *tokens[] = {"kfree",  "KFREE",   "kFree",  "kfree_", "_kfree",
                          "kfree1", "(kfree)", "xkfree", " ",      " ",
                          "\n",     "->",      "kfre",   "free"};
  std::uniform_int_distribution<size_t> pick(0, std::size(tokens) - 1);
  std::vector<std::string> contents = {c_text};
  for (int i = 0; i < 6; ++i) {
    std::string content;
    for (int n = 0; n < 400; ++n) {
      content += tokens[pick(random)];
    }
    contents.push_back(content);
  }
  const std::vector<std::string> files = WriteFiles(contents);

  // Every case of "kfree", and the words around it.
  std::vector<std::string> cases;
  for (int bits = 0; bits < 32; ++bits) {
    std::string word = "kfree";
    for (int i = 0; i < 5; ++i) {
      if ((bits >> i & 1) != 0) {
        word[i] = static_cast<char>(word[i] - 'a' + 'A');
      }
    }
    cases.push_back(word);
  }
  std::vector<std::string> around = cases;
  around.insert(around.end(), {"kfree_", "_kfree", "kfree1", "(kfree)",
                               "xkfree", "kfre", "free", "->"});
  struct Set {
    const char *name;
    std::vector<std::string> words;
  };
  const Set sets[] = {
      {"every case of one word", cases},
      {"every case of one word, and words around it", around},
      {"kernel words of every length", {"kmalloc", "kmalloc_array",
                                        "vmalloc", "malloc",
                                        "alloc",   "_array",
                                        "kmall",   "lloc",
                                        "p",       "a",
                                        "_a",      "a_",
                                        "x",       "->",
                                        "{z}",     "NULL",
                                        "null",    "return",
                                        "RETURN",  "spin_lock",
                                        "lock",    "irqsave",
                                        ""}},
  };
  for (const Set &set : sets) {
    SCOPED_TRACE(set.name);
    ExpectSameEveryMatch(files, set.words);
  }
}

}  // namespace
