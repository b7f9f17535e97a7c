// SPDX-License-Identifier: MIT
// Fault tests of the whole tool: each runs the built srcsearch on input
// that is hostile or broken (odd links, roots with links and "..", roots
// that overlap, a tree deeper than the open files allow, huge and binary
// files, lone CRs, a file that shrinks under the reader, file names full of
// markup or of control bytes for a terminal, damaged settings, a closed or
// flooded standard input, a report that cannot be written) and checks that it
// ends in bounded time with the exit status, console output and page it should
// have, and with nothing else on standard error, where a sanitizer would
// report.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/page_model.h"
#include "tests/run_tool.h"
#include "tests/test_util.h"

namespace {

constexpr uid_t kNobody = 65534;

class Fault : public ToolDirTest {
 protected:
  ToolResult RunWith(const ToolRun &run) {
    return RunTool(SRCSEARCH_BINARY, run);
  }

  ToolResult Run(const std::vector<std::string> &args) {
    return RunWith(Options(args));
  }

  // The report, read in one piece of its own size.
  std::string Page() const {
    FILE *file = fopen(Path("out.html").c_str(), "rb");
    if (file == nullptr) {
      return "<missing>";
    }
    std::string page;
    struct stat info;
    if (fstat(fileno(file), &info) == 0) {
      page.resize(static_cast<size_t>(info.st_size));
      page.resize(fread(&page[0], 1, page.size(), file));
    }
    fclose(file);
    return page;
  }

  // A cell's link to `shown`, a path relative to the working directory.
  std::string Link(const std::string &shown) const {
    return "<a href='" + FileUrl(root() + "/" + shown) + "'>" +
           HtmlEscape(shown) + "</a>";
  }

  // The page for one file `shown` whose lines `lines` (numbered from 1)
  // all match the one word `word`.
  std::string OneFilePage(const std::string &word, const std::string &shown,
                          const std::vector<std::string> &lines) const {
    const std::string link = Link(shown);
    const std::string row_start = "<tr><td>" + link + "</td><td>";
    // Sized up front: growing a string of 100 MB step by step costs
    // seconds of page faults.
    size_t size = 4096 + 2 * link.size();
    for (const std::string &line : lines) {
      size += row_start.size() + 40 + line.size();
    }
    std::string page;
    page.reserve(size);
    page += kPageHead;
    page += PageHeader({word});
    if (!lines.empty()) {
      page += "<tr><th>" + link + "</th><td>" + std::to_string(lines.size()) +
              "</td></tr>\n";
    }
    page += "</table>\n\n<table>";
    for (size_t i = 0; i < lines.size(); ++i) {
      page += row_start;
      page += std::to_string(i + 1);
      page += "</td><td>";
      page += HtmlEscape(lines[i]);
      page += "</td></tr>\n";
    }
    page += kPageTail;
    return page;
  }

 private:
};

TEST_F(Fault, LinkToTheTopDirectoryIsNotWalked) {
  WriteFile("config.txt", "Search roots: src\n");
  WriteFile("src/a.c", "foo\n");
  // A link to a directory is an entry that is no directory to walk; with a
  // source name it is collected but cannot be read as a regular file.
  ASSERT_EQ(symlink("/", Path("src/top").c_str()), 0);
  ASSERT_EQ(symlink("/", Path("src/top.c").c_str()), 0);
  ToolResult run = Run({"foo"});
  ExpectEnded(run);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, "Scanning src\nsrc/a.c\n");
  EXPECT_EQ(Page(), OneFilePage("foo", "src/a.c", {"foo"}));
}

TEST_F(Fault, TreeDeeperThanTheOpenFileLimit) {
  constexpr int kDepth = 100;
  WriteFile("config.txt", "Search roots: d\n");
  std::vector<std::string> dirs;
  std::string dir = "d";
  for (int level = 1; level <= kDepth; ++level) {
    dirs.push_back(dir);
    WriteFile(dir + "/f.c", "foo " + std::to_string(level) + "\n");
    dir += "/d";
  }
  ToolRun options = Options({"foo"});
  options.open_file_limit = 64;
  ToolResult run = RunWith(options);
  ExpectEnded(run);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  // The walk goes down as far as the open files allow: a chain of
  // directories from the top, then the file of every one it could list
  // (the deepest one entered may be out of reach), each read by the report.
  std::string scanning;
  size_t entered = 0;
  while (entered < dirs.size()) {
    const std::string line = "Scanning " + dirs[entered] + "\n";
    if (run.out.compare(scanning.size(), line.size(), line) != 0) {
      break;
    }
    scanning += line;
    ++entered;
  }
  EXPECT_GE(entered, 10u) << run.out.substr(0, 400);
  ASSERT_GT(entered, 0u);
  const bool deepest_listed =
      run.out.find("\n" + dirs[entered - 1] + "/f.c\n") != std::string::npos;
  const size_t listed = deepest_listed ? entered : entered - 1;
  std::string printed;
  std::string summary;
  std::string details;
  for (size_t i = 0; i < listed; ++i) {
    const std::string shown = dirs[i] + "/f.c";
    printed += shown + "\n";
    summary += "<tr><th>" + Link(shown) + "</th><td>1</td></tr>\n";
    details += "<tr><td>" + Link(shown) + "</td><td>1</td><td>foo " +
               std::to_string(i + 1) + "</td></tr>\n";
  }
  EXPECT_TRUE(run.out == scanning + printed) << run.out;
  EXPECT_EQ(Page(), kPageHead + PageHeader({"foo"}) + summary +
                        "</table>\n\n<table>" + details + kPageTail);
}

TEST_F(Fault, HundredMegabyteSingleLine) {
  constexpr size_t kSize = 100u << 20;
  WriteFile("config.txt", "Search roots: src\n");
  // The word at the very end, with no line end after it.
  std::string line(kSize, 'x');
  line.replace(kSize - 3, 3, "foo");
  WriteFile("src/big.c", line);
  ToolResult run = Run({"foo"});
  ExpectEnded(run);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, "Scanning src\nsrc/big.c\n");
  const std::string page = Page();
  EXPECT_TRUE(page == OneFilePage("foo", "src/big.c", {line}))
      << "a page of " << page.size() << " bytes that is not the expected one";
#ifndef SRCSEARCH_TEST_SANITIZED
  // Memory stays within a few copies of the line (a memory checker that
  // runs the tool has a bigger share of its own).
  if (getenv("SRCSEARCH_WRAPPER") == nullptr) {
    EXPECT_LT(run.max_rss_kb,
              static_cast<long>((4 * kSize + (64u << 20)) / 1024));
  }
#endif
  std::remove(Path("src/big.c").c_str());
}

TEST_F(Fault, FileOfNulBytes) {
  constexpr size_t kSize = 256u << 10;
  WriteFile("config.txt", "Search roots: src\n");
  WriteFile("src/nul.c", std::string(kSize, '\0'));
  struct Case {
    const char *word;
    size_t rows;  // every NUL ends one empty line
  };
  const Case cases[] = {{"foo", 0}, {"", kSize}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string("word '") + c.word + "'");
    ToolResult run = Run({c.word});
    ExpectEnded(run);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, "Scanning src\nsrc/nul.c\n");
    const std::string page = Page();
    EXPECT_TRUE(page == OneFilePage(c.word, "src/nul.c",
                                    std::vector<std::string>(c.rows)))
        << "a page of " << page.size() << " bytes that is not the expected one";
  }
}

// A root written with symbolic links and ".." is shown as written, but the
// links on the page lead to the files the tool read: the root as the system
// resolves it, with the path below it. A browser, which takes ".." in a
// URL before any link, would otherwise open another file, or none.
TEST_F(Fault, LinksLeadToTheFilesRead) {
  WriteFile("elsewhere/dir/keep.txt", "");
  WriteFile("elsewhere/x/o.c", "foo elsewhere\n");
  WriteFile("x/o.c", "foo here\n");
  ASSERT_EQ(symlink("elsewhere/dir", Path("lnk").c_str()), 0);
  ASSERT_EQ(symlink("elsewhere/x", Path("to_x").c_str()), 0);
  struct Case {
    std::string root;
    std::string shown;   // the file's path as the console and page show it
    std::string linked;  // the path below the working directory it links to
    const char *line;
  };
  const Case cases[] = {
      {"lnk/../x", "lnk/../x/o.c", "elsewhere/x/o.c", "foo elsewhere"},
      {root() + "/lnk/../x", root() + "/lnk/../x/o.c", "elsewhere/x/o.c",
       "foo elsewhere"},
      {"to_x", "to_x/o.c", "elsewhere/x/o.c", "foo elsewhere"},
      {"./x/../x/", "./x/../x/o.c", "x/o.c", "foo here"},
      {"x", "x/o.c", "x/o.c", "foo here"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.root);
    WriteFile("config.txt", "Search roots: " + c.root + "\n");
    ToolResult run = Run({"foo"});
    ExpectEnded(run);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, "Scanning " + c.root + "\n" + c.shown + "\n");
    const std::string link = "<a href='" + FileUrl(root() + "/" + c.linked) +
                             "'>" + HtmlEscape(c.shown) + "</a>";
    EXPECT_EQ(Page(), kPageHead + PageHeader({"foo"}) + "<tr><th>" + link +
                          "</th><td>1</td></tr>\n</table>\n\n<table><tr><td>" +
                          link + "</td><td>1</td><td>" + c.line +
                          "</td></tr>\n" + kPageTail);
  }
}

// Roots that overlap or repeat list each file once, with one "Scanning"
// line per directory; a root reached before prints nothing. A hard link to
// a file in another directory is a file of its own.
TEST_F(Fault, OverlappingRootsListEachFileOnce) {
  WriteFile("config.txt", "Search roots: u, t, t/sub, t\n");
  WriteFile("t/a.c", "foo a\n");
  WriteFile("t/sub/b.c", "foo b\n");
  MakeDir("u");
  ASSERT_EQ(link(Path("t/a.c").c_str(), Path("u/h.c").c_str()), 0);
  ToolResult run = Run({"foo"});
  ExpectEnded(run);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(
      run.out,
      "Scanning t\nScanning t/sub\nScanning u\nt/a.c\nt/sub/b.c\nu/h.c\n");
  std::string summary;
  std::string details;
  for (const auto &file :
       {std::make_pair("t/a.c", "foo a"), std::make_pair("t/sub/b.c", "foo b"),
        std::make_pair("u/h.c", "foo a")}) {
    summary += "<tr><th>" + Link(file.first) + "</th><td>1</td></tr>\n";
    details += "<tr><td>" + Link(file.first) + "</td><td>1</td><td>" +
               file.second + "</td></tr>\n";
  }
  EXPECT_EQ(Page(), kPageHead + PageHeader({"foo"}) + summary +
                        "</table>\n\n<table>" + details + kPageTail);
}

// The empty word is in every line, whatever ends it: a last line ended by
// a lone CR counts as "x\n\n" counts its second line, in a small file and
// in one whose lone CRs fall at the end of the tool's blocks.
TEST_F(Fault, EmptyWordCountsEveryLine) {
  const std::string block_of_lines(1u << 20, '\r');
  struct Case {
    const char *name;
    std::string bytes;
    size_t lines;
  };
  const Case cases[] = {
      {"two LFs", "x\n\n", 2},
      {"a lone CR after a lone CR", "x\r\r", 2},
      {"only a lone CR", "\r", 1},
      {"a lone CR after CR LF", "x\r\n\r", 2},
      {"a lone CR after text", "x\r", 1},
      {"a block of lone CRs and one more", block_of_lines + "\r",
       block_of_lines.size() + 1},
      {"a block of lone CRs after text", "x" + block_of_lines,
       block_of_lines.size()},
  };
  WriteFile("config.txt", "Search roots: src\n");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile("src/a.c", c.bytes);
    ToolResult run = Run({""});
    ExpectEnded(run);
    // Every line's text, which is the bytes up to its line end.
    std::vector<std::string> lines(c.lines);
    if (c.bytes[0] == 'x') {
      lines[0] = "x";
    }
    const std::string page = Page();
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(page == OneFilePage("", "src/a.c", lines))
        << FirstDifference(page, OneFilePage("", "src/a.c", lines));
  }
}

#ifdef SRCSEARCH_SHRINK_SHIM
TEST_F(Fault, FileThatShrinksWhileItIsRead) {
  // 95,000 lines "foo NNNNNN" of 11 bytes each, about 1 MB.
  constexpr int kLines = 95000;
  constexpr size_t kLineBytes = 11;
  std::vector<std::string> lines;
  std::string content;
  for (int i = 1; i <= kLines; ++i) {
    char text[16];
    snprintf(text, sizeof text, "foo %06d", i);
    lines.push_back(text);
    content += std::string(text) + "\n";
  }
  struct Case {
    size_t cut_to;  // bytes left once the first bytes have been read
  };
  for (const Case &c : {Case{9000 * kLineBytes}, Case{0}}) {
    SCOPED_TRACE("cut to " + std::to_string(c.cut_to) + " bytes");
    WriteFile("config.txt", "Search roots: src\n");
    WriteFile("src/a.c", content);
    const std::string log = Path("shrink.log");
    std::remove(log.c_str());
    ToolRun options = Options({"foo"});
    options.env = {
        std::string("LD_PRELOAD=") + SRCSEARCH_SHRINK_SHIM,
        "SRCSEARCH_SHRINK_PATH=" + Path("src/a.c"),
        "SRCSEARCH_SHRINK_TO=" + std::to_string(c.cut_to),
        "SRCSEARCH_SHRINK_LOG=" + log,
        // The preloaded library comes before the sanitizer's runtime.
        AsanOptionsWith("verify_asan_link_order=0"),
    };
    ToolResult run = RunWith(options);
    ExpectEnded(run);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, "Scanning src\nsrc/a.c\n");
    const std::string cut = ReadFileBytes(log);
    ASSERT_EQ(cut.rfind("cut after ", 0), 0u)
        << "the file was never cut while it was read";
    // The page holds the lines of the bytes the reader got: at least those
    // left after the cut, whole lines from the first on, of which the last
    // may be cut short, and never a line beyond the file.
    const std::string page = Page();
    const std::string link = Link("src/a.c");
    const std::string summary_start = "<tr><th>" + link + "</th><td>";
    const size_t count_at = page.find(summary_start);
    ASSERT_NE(count_at, std::string::npos) << "no summary row";
    const size_t shown =
        strtoul(page.c_str() + count_at + summary_start.size(), nullptr, 10);
    EXPECT_GE(shown, c.cut_to / kLineBytes);
    ASSERT_LE(shown, lines.size());
    std::vector<std::string> got(lines.begin(), lines.begin() + shown);
    std::string expected = OneFilePage("foo", "src/a.c", got);
    if (page != expected && shown > 0) {
      // The reader's last bytes may end inside a line.
      const std::string last_row_start =
          "<tr><td>" + link + "</td><td>" + std::to_string(shown) + "</td><td>";
      const size_t last_at = page.rfind(last_row_start);
      ASSERT_NE(last_at, std::string::npos);
      const size_t text_at = last_at + last_row_start.size();
      const size_t text_end = page.find("</td>", text_at);
      ASSERT_NE(text_end, std::string::npos);
      got.back() = page.substr(text_at, text_end - text_at);
      EXPECT_EQ(got.back(), lines[shown - 1].substr(0, got.back().size()));
      expected = OneFilePage("foo", "src/a.c", got);
    }
    EXPECT_TRUE(page == expected)
        << "a page of " << page.size() << " bytes that is not the expected one";
  }
}
#endif

TEST_F(Fault, FileNamesFullOfMarkupAndOddBytes) {
  const std::vector<std::string> names = {
      "q'uote\".c",    "<b>&lt;.c", "a&b.c",       "#hash.c",
      "100%.c",        "sp ace.c",  "new\nline.c", "\xC3\xA9\xFF\x80.c",
      "back\\slash?.c"};
  // One root per file keeps the order of the output independent of the
  // order in which a directory is listed.
  std::string roots;
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string dir = "d" + std::to_string(i);
    roots += (i > 0 ? ", " : "") + dir;
    WriteFile(dir + "/" + names[i], "x foo <y> & \"z\" 'w'\n");
  }
  WriteFile("config.txt", "Search roots: " + roots + "\n");
  ToolResult run = Run({"foo"});
  ExpectEnded(run);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  std::string scanned;
  std::string printed;
  std::string summary;
  std::string details;
  for (size_t i = names.size(); i-- > 0;) {
    const std::string dir = "d" + std::to_string(i);
    const std::string shown = dir + "/" + names[i];
    scanned += "Scanning " + dir + "\n";
    printed += shown + "\n";
    summary += "<tr><th>" + Link(shown) + "</th><td>1</td></tr>\n";
    details += "<tr><td>" + Link(shown) +
               "</td><td>1</td><td>x foo &lt;y&gt; &amp; &quot;z&quot; "
               "&#39;w&#39;</td></tr>\n";
  }
  EXPECT_EQ(run.out, scanned + printed);
  EXPECT_EQ(Page(), kPageHead + PageHeader({"foo"}) + summary +
                        "</table>\n\n<table>" + details + kPageTail);
}

// Control bytes in a path reach a terminal escaped, so that a file name
// cannot retitle the window or clear the screen: on standard output (the
// "Scanning" lines and the files' lines) and on standard error (the
// messages), each where it is a terminal. Written to a file, the bytes are
// kept as they are. A tab stays a tab.
TEST_F(Fault, ControlBytesInPathsAreEscapedOnATerminal) {
  const std::string file = "s/a\x1b]0;TITLE\x07\x1b[2J.c";
  const std::string shown_file = "s/a\\033]0;TITLE\\007\\033[2J.c";
  const std::string sub = "s/sub\x7f";
  const std::string shown_sub = "s/sub\\177";
  const std::string gone = "gone\x1b[2J\x01";
  const std::string shown_gone = "gone\\033[2J\\001";
  WriteFile(file, "foo\n");
  WriteFile(sub + "/t\tb.c", "foo\n");
  WriteFile("config.txt", "Search roots: s, " + gone + "\n");
  // What the console shows, with the paths given as they appear: `walk`
  // for the walk's lines, `message` for standard error, `files` for the
  // files read.
  auto walk = [](const std::string &g, const std::string &d) {
    return "Scanning " + g + "\nScanning s\nScanning " + d + "\n";
  };
  auto message = [](const std::string &g) {
    return "srcsearch: cannot search " + g + ": No such file or directory\n";
  };
  auto files = [](const std::string &f, const std::string &d) {
    return f + "\n" + d + "/t\tb.c\n";
  };
  struct Case {
    const char *name;
    bool out_terminal;
    bool err_terminal;
    std::string out;
    std::string err;
  };
  const Case cases[] = {
      {"standard output on a terminal", true, false,
       walk(shown_gone, shown_sub) + files(shown_file, shown_sub),
       message(gone)},
      {"standard error on a terminal", false, true,
       walk(gone, sub) + files(file, sub), message(shown_gone)},
      // One terminal shows both streams, the message after the line of the
      // root it is about.
      {"both on one terminal", true, true,
       "Scanning " + shown_gone + "\n" + message(shown_gone) +
           "Scanning s\nScanning " + shown_sub + "\n" +
           files(shown_file, shown_sub),
       ""},
      {"neither on a terminal", false, false,
       walk(gone, sub) + files(file, sub), message(gone)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ToolRun options = Options({"foo"});
    options.stdout_terminal = c.out_terminal;
    options.stderr_terminal = c.err_terminal;
    ToolResult run = RunWith(options);
    ExpectEnded(run);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, c.err);
  }
}

TEST_F(Fault, DamagedSettingsFile) {
  WriteFile("src/a.c", "foo\n");
  const std::string long_line(1u << 20, 'k');
  struct Case {
    const char *name;
    std::string config;
    std::string scanned;  // the "Scanning" lines
    std::string err;      // standard error; when not empty, exit status 2
  };
  const Case cases[] = {
      {"byte-order mark and CR line ends",
       "\xEF\xBB\xBFSearch roots: src\rOther: x\r", "Scanning src\n", ""},
      {"CR line ends, roots last", "Other: x\rSearch roots: src",
       "Scanning src\n", ""},
      {"a 1 MB line before the roots", long_line + "\nSearch roots: src\n",
       "Scanning src\n", ""},
      {"a 1 MB value", "Other: " + long_line + "\r\nSearch roots: src\r\n",
       "Scanning src\n", ""},
      {"a 1 MB root that does not exist",
       "Search roots: src, " + long_line + "\n",
       "Scanning " + long_line + "\nScanning src\n",
       "srcsearch: cannot search " + long_line + ": File name too long\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile("config.txt", c.config);
    ToolResult run = Run({"foo"});
    ExpectEnded(run);
    EXPECT_EQ(run.status, c.err.empty() ? 0 : 2);
    EXPECT_TRUE(run.err == c.err) << run.err.substr(0, 200);
    EXPECT_TRUE(run.out == c.scanned + "src/a.c\n") << run.out.substr(0, 200);
    EXPECT_EQ(Page(), OneFilePage("foo", "src/a.c", {"foo"}));
  }
}

TEST_F(Fault, StandardInputClosedOrFlooded) {
  WriteFile("config.txt", "Search roots: src\n");
  WriteFile("src/a.c", "foo\n");
  const std::string flood(10000, 'f');
  struct Case {
    const char *name;
    bool close_stdin;
    std::string input;
    std::vector<std::string> words;  // what the header shows
  };
  const Case cases[] = {
      {"closed", true, "", {}},
      {"a 10,000-byte word", false, flood + "\n", {flood.substr(0, 199)}},
      {"a 10,000-byte word, no line end", false, flood, {flood.substr(0, 199)}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ToolRun options = Options();
    options.close_stdin = c.close_stdin;
    options.input = c.input;
    ToolResult run = RunWith(options);
    ExpectEnded(run);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, "Search for what? Scanning src\nsrc/a.c\n");
    // "fff..." holds no "foo", so no file matches.
    EXPECT_EQ(Page(), kPageHead + PageHeader(c.words) + "</table>\n\n<table>" +
                          kPageTail);
  }
}

TEST_F(Fault, ReportThatCannotBeWritten) {
  WriteFile("config.txt", "Search roots: src\n");
  WriteFile("src/a.c", "foo\n");
  // Root writes anywhere, so as root the run drops to an unprivileged user
  // who owns the directory and the old report, as the user would.
  const bool as_nobody = geteuid() == 0;
  const std::string dir = root();
  const std::string report = Path("out.html");
  struct Case {
    const char *name;
    mode_t dir_mode;
    const char *old_report;  // null: none; "->x": a link to x
    mode_t report_mode;
    const char *reason;
  };
  const Case cases[] = {
      {"a read-only directory", 0555, nullptr, 0, "Permission denied"},
      {"a read-only file", 0755, "old", 0444, "Permission denied"},
      {"a link into a missing directory", 0755, "->missing/out.html", 0,
       "No such file or directory"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    if (c.old_report != nullptr && c.old_report[0] == '-') {
      ASSERT_EQ(symlink(c.old_report + 2, report.c_str()), 0);
    } else if (c.old_report != nullptr) {
      WriteFileBytes(report, c.old_report);
      ASSERT_EQ(chmod(report.c_str(), c.report_mode), 0);
      if (as_nobody) {
        ASSERT_EQ(chown(report.c_str(), kNobody, kNobody), 0);
      }
    }
    if (as_nobody) {
      ASSERT_EQ(chown(dir.c_str(), kNobody, kNobody), 0);
    }
    ASSERT_EQ(chmod(dir.c_str(), c.dir_mode), 0);
    ToolRun options = Options({"foo"});
    options.as_nobody = as_nobody;
    ToolResult run = RunWith(options);
    chmod(dir.c_str(), 0755);
    if (as_nobody) {
      ASSERT_EQ(chown(dir.c_str(), 0, 0), 0);
    }
    if (run.status == kCannotDropRights || run.status == kCannotExec) {
      GTEST_SKIP() << "the tool cannot run as an unprivileged user here: "
                   << run.err;
    }
    ExpectEnded(run);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "Scanning src\nsrc/a.c\n");
    EXPECT_EQ(run.err, std::string("srcsearch: cannot write the report "
                                   "out.html: ") +
                           c.reason + "\n");
    if (c.old_report != nullptr && c.old_report[0] != '-') {
      EXPECT_EQ(ReadFileBytes(report), c.old_report);
    }
    unlink(report.c_str());
  }
}

}  // namespace
