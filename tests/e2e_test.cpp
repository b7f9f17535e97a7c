// SPDX-License-Identifier: MIT
// End-to-end tests: each runs the built srcsearch in a fresh directory with
// its own config.txt and tree, and compares the console output and the
// bytes of out.html.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "tests/page_model.h"
#include "tests/test_util.h"

#ifdef _WIN32
#include <direct.h>
#include <io.h>
#include <sys/stat.h>

#include <algorithm>
#else
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

struct RunResult {
  int status;
  std::string out;
  std::string err;
#ifdef _WIN32
  std::string raw_out;  // standard output as written, before LfLineEnds()
#endif
};

// Returns `text` as the tool wrote it in text mode, with the platform's line
// ends turned into LF so that one expectation serves every platform. On
// Windows a text-mode line end is CR LF; the text comes back changed only
// when every LF in it follows a CR and every CR precedes an LF, so a bare CR
// or LF still fails the comparison.
std::string LfLineEnds(const std::string &text) {
#ifdef _WIN32
  std::string lf;
  for (size_t i = 0; i < text.size(); ++i) {
    bool cr_of_crlf =
        text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n';
    if (cr_of_crlf) {
      continue;
    }
    bool bare =
        text[i] == '\r' || (text[i] == '\n' && (i == 0 || text[i - 1] != '\r'));
    if (bare) {
      return text;
    }
    lf += text[i];
  }
  return lf;
#else
  return text;
#endif
}

#ifdef _WIN32
std::string Quote(const std::string &arg) {
  return "\"" + arg + "\"";
}
#else
std::string Quote(const std::string &arg) {
  std::string quoted = "'";
  for (char c : arg) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}
#endif

class EndToEnd : public TempDirTest {
 protected:
  // Runs srcsearch in root() with `args`, standard input read from `input`.
  RunResult Run(const std::vector<std::string> &args,
                const std::string &input = "") {
    WriteFileBytes(scratch_ + "in", input);
    std::string command;
#ifdef _WIN32
    command = "cd /d " + Quote(root()) + " && ";
#else
    command = "cd " + Quote(root()) + " && ";
#endif
    // A memory checker may run the tool: SRCSEARCH_WRAPPER goes in front.
    const char *wrapper = std::getenv("SRCSEARCH_WRAPPER");
    command += (wrapper != nullptr ? std::string(wrapper) + " " : "") +
               Quote(SRCSEARCH_BINARY);
    for (const std::string &arg : args) {
      command += " " + Quote(arg);
    }
    command += " <" + Quote(scratch_ + "in") + " >" + Quote(scratch_ + "out") +
               " 2>" + Quote(scratch_ + "err");
#ifdef _WIN32
    command = "\"" + command + "\"";
#endif
    int raw = std::system(command.c_str());
    RunResult result;
#ifdef _WIN32
    result.status = raw;
#else
    result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
#endif
    result.out = ReadFileBytes(scratch_ + "out");
    result.err = ReadFileBytes(scratch_ + "err");
#ifdef _WIN32
    result.raw_out = result.out;
    result.out = LfLineEnds(result.out);
    result.err = LfLineEnds(result.err);
#endif
    return result;
  }

  void SetUp() override {
    TempDirTest::SetUp();
    // The tool's own working directory holds only what a test puts there;
    // the redirections live in a sibling directory.
    scratch_ = root() + "-io" + Sep();
    MakeDirAbsolute(scratch_);
  }

  void TearDown() override {
    std::remove((scratch_ + "in").c_str());
    std::remove((scratch_ + "out").c_str());
    std::remove((scratch_ + "err").c_str());
    RemoveDirAbsolute(scratch_);
    TempDirTest::TearDown();
  }

  // The page, with LF line ends (see LfLineEnds()).
  std::string Page() const {
    return LfLineEnds(ReadFileBytes(Path("out.html")));
  }

  // The file:// URL of a file below root(), named with '/'.
  std::string Url(const std::string &relative) const {
#ifdef _WIN32
    // "C:\dir" becomes "file:///C:/dir".
    std::string url = "file:///" + root() + "/" + relative;
    std::replace(url.begin(), url.end(), '\\', '/');
#else
    std::string url = "file://" + root() + "/" + relative;
#endif
    return url;
  }

  // A summary or detail cell's link to `shown`, a path relative to the
  // working directory named with '/'; the tool shows it with the platform's
  // separator.
  std::string Link(const std::string &shown) const {
    return "<a href='" + Url(shown) + "'>" + Native(shown) + "</a>";
  }

 private:
  static void MakeDirAbsolute(const std::string &path);
  static void RemoveDirAbsolute(const std::string &path);
  std::string scratch_;
};

void EndToEnd::MakeDirAbsolute(const std::string &path) {
#ifdef _WIN32
  _mkdir(path.c_str());
#else
  mkdir(path.c_str(), 0700);
#endif
}

void EndToEnd::RemoveDirAbsolute(const std::string &path) {
#ifdef _WIN32
  _rmdir(path.c_str());
#else
  rmdir(path.c_str());
#endif
}

TEST_F(EndToEnd, WorkedExample) {
  WriteFile("config.txt", "Search roots: src\n");
  WriteFile("src/port.c",
            "#include <stdio.h>\n\nint open_port(int port) {\n"
            "  if (port < 1024 && !is_root()) return -1;\n"
            "  return Listen(port);\n}\n");
  WriteFile("src/net/sock.c",
            "/* \"Listen\" & friends */\r\n"
            "void listen_all(void) { listen(0); LISTEN(1); }\r\n"
            "int PORT_MAX = 65535;\r\n");
  WriteFile("src/net/notes.txt", "int port;\n");
  WriteFile("src/net/dailysrc/a.c", "int port = 1;\n");
  WriteFile("src/net/dailysrc/old/b.c", "int port = 2;\n");

  RunResult run = Run({"port", "listen"});

  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  const std::string s = Sep();
  EXPECT_EQ(run.out,
            "Scanning src\n"
            "Scanning src" +
                s +
                "net\n"
                "Scanning src" +
                s + "net" + s +
                "dailysrc\n"
                "src" +
                s +
                "port.c\n"
                "src" +
                s + "net" + s +
                "sock.c\n"
                "src" +
                s + "net" + s + "dailysrc" + s + "a.c\n");
  const std::string port = Link("src/port.c");
  const std::string sock = Link("src/net/sock.c");
  const std::string a = Link("src/net/dailysrc/a.c");
  EXPECT_EQ(
      Page(),
      kPageHead + PageHeader({"port", "listen"}) + "<tr><th>" + port +
          "</th><td>3</td><td>1</td></tr>\n"
          "<tr><th>" +
          sock +
          "</th><td>1</td><td>2</td></tr>\n"
          "<tr><th>" +
          a +
          "</th><td>1</td><td></td></tr>\n"
          "</table>\n\n<table>"
          "<tr><td>" +
          port +
          "</td><td>3</td>"
          "<td>int open_port(int port) {</td></tr>\n"
          "<tr><td>" +
          port +
          "</td><td>4</td><td>  if (port &lt; 1024 "
          "&amp;&amp; !is_root()) return -1;</td></tr>\n"
          "<tr><td>" +
          port +
          "</td><td>5</td>"
          "<td>  return Listen(port);</td></tr>\n"
          "<tr><td>" +
          sock +
          "</td><td>1</td>"
          "<td>/* &quot;Listen&quot; &amp; friends */</td></tr>\n"
          "<tr><td>" +
          sock +
          "</td><td>2</td>"
          "<td>void listen_all(void) { listen(0); LISTEN(1); }</td></tr>\n"
          "<tr><td>" +
          sock +
          "</td><td>3</td>"
          "<td>int PORT_MAX = 65535;</td></tr>\n"
          "<tr><td>" +
          a + "</td><td>1</td><td>int port = 1;</td></tr>\n" + kPageTail);
}

TEST_F(EndToEnd, HeaderKeepsWordsInOrderAndCase) {
  WriteFile("config.txt", "Search roots: src\n");
  WriteFile("src/a.c", "Foo\nbar\n");
  RunResult run = Run({"BAR", "foo", "Baz"});
  EXPECT_EQ(run.status, 0);
  const std::string a = Link("src/a.c");
  EXPECT_EQ(Page(), kPageHead + PageHeader({"BAR", "foo", "Baz"}) + "<tr><th>" +
                        a +
                        "</th><td>1</td><td>1</td><td></td></tr>\n"
                        "</table>\n\n<table>"
                        "<tr><td>" +
                        a +
                        "</td><td>1</td><td>Foo</td></tr>\n"
                        "<tr><td>" +
                        a + "</td><td>2</td><td>bar</td></tr>\n" + kPageTail);
}

TEST_F(EndToEnd, NumbersLinesAcrossEveryLineEnd) {
  WriteFile("config.txt", "Search roots: src\n");
  static const char kBytes[] = "a\nfoo\r\n\rfoo\0foo\n\nx foo foo FOO";
  WriteFile("src/a.c", std::string(kBytes, sizeof kBytes - 1));
  RunResult run = Run({"foo"});
  EXPECT_EQ(run.status, 0);
  const std::string a = Link("src/a.c");
  std::string rows;
  for (const char *row : {"2</td><td>foo", "4</td><td>foo", "5</td><td>foo",
                          "7</td><td>x foo foo FOO"}) {
    rows += "<tr><td>" + a + "</td><td>" + row + "</td></tr>\n";
  }
  EXPECT_EQ(Page(), kPageHead + PageHeader({"foo"}) + "<tr><th>" + a +
                        "</th><td>4</td></tr>\n</table>\n\n<table>" + rows +
                        kPageTail);
}

TEST_F(EndToEnd, EmptyWordMatchesEveryLine) {
  WriteFile("config.txt", "Search roots: src\n");
  WriteFile("src/a.c", "x\n\ny");
  WriteFile("src/b.c", "");
  RunResult run = Run({""});
  EXPECT_EQ(run.status, 0);
  const std::string a = Link("src/a.c");
  EXPECT_EQ(Page(), kPageHead + PageHeader({""}) + "<tr><th>" + a +
                        "</th><td>3</td></tr>\n</table>\n\n<table>"
                        "<tr><td>" +
                        a +
                        "</td><td>1</td><td>x</td></tr>\n"
                        "<tr><td>" +
                        a +
                        "</td><td>2</td><td></td></tr>\n"
                        "<tr><td>" +
                        a + "</td><td>3</td><td>y</td></tr>\n" + kPageTail);
}

TEST_F(EndToEnd, FoldsAsciiLettersOnly) {
  WriteFile("config.txt", "Search roots: src\n");
  // 0xC4 and 0xE4 differ only in case outside ASCII.
  WriteFile("src/a.c", "MiXeD\n\xE4\n");
  RunResult run = Run({"mixed", "\xC4"});
  EXPECT_EQ(run.status, 0);
  const std::string a = Link("src/a.c");
  EXPECT_EQ(Page(), kPageHead + PageHeader({"mixed", "\xC4"}) + "<tr><th>" + a +
                        "</th><td>1</td><td></td></tr>\n</table>\n\n<table>"
                        "<tr><td>" +
                        a + "</td><td>1</td><td>MiXeD</td></tr>\n" + kPageTail);
}

// A root written twice is walked once: its second "Scanning" line and its
// files' second rows would only repeat the first ones.
TEST_F(EndToEnd, RootWrittenTwiceIsWalkedOnce) {
  WriteFile("config.txt", "Search roots: src, src\n");
  WriteFile("src/a.c", "foo\n");
  RunResult run = Run({"foo"});
  EXPECT_EQ(run.status, 0);
  const std::string s = Sep();
  EXPECT_EQ(run.out, "Scanning src\nsrc" + s + "a.c\n");
  const std::string a = Link("src/a.c");
  const std::string summary = "<tr><th>" + a + "</th><td>1</td></tr>\n";
  const std::string row = "<tr><td>" + a + "</td><td>1</td><td>foo</td></tr>\n";
  EXPECT_EQ(Page(), kPageHead + PageHeader({"foo"}) + summary +
                        "</table>\n\n<table>" + row + kPageTail);
}

TEST_F(EndToEnd, NothingMatchingLeavesHeaderAndEmptyTable) {
  WriteFile("config.txt", "Search roots: foo\n");
  // The word stands only in the path, which does not count.
  WriteFile("foo/foo.c", "bar\n");
  RunResult run = Run({"foo"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "Scanning foo\nfoo" + Sep() + "foo.c\n");
  EXPECT_EQ(Page(), kPageHead + PageHeader({"foo"}) + "</table>\n\n<table>" +
                        kPageTail);
}

// "Page style: sections": everything after the style and the script, byte
// for byte: the title, the keys in force and the totals, the summary rows
// linking to the sections, and each section with its lines, its marked
// words, its line numbers and, in its heading, its link and counts. A file that
// does not match has no section, but keeps its place in the ids.
TEST_F(EndToEnd, SectionsPageHoldsASectionPerFile) {
  WriteFile("config.txt", "Search roots: src\nPage style: sections\n");
  WriteFile("src/a.c",
            "#include <stdio.h>\nint open_port(int port) {\n"
            "  if (port < 1024 && !is_root()) return -1;\n"
            "  return Listen(port);\n}\n");
  WriteFile("src/b/none.c", "nothing here\n");
  WriteFile("src/b/c/sock.c",
            "/* \"Listen\" & friends */\r\n"
            "void listen_all(void) { listen(0); LISTEN(1); }\r\n"
            "int PORT_MAX = 65535;\r\nportlisten\r\n");

  RunResult run = Run({"port", "listen"});

  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  const std::string page = Page();
  const std::string start =
      "<!DOCTYPE html>\n<html lang=en><head><meta charset=utf-8>\n";
  EXPECT_EQ(page.substr(0, start.size()), start);
  const std::string a = Native("src/a.c");
  const std::string sock = Native("src/b/c/sock.c");
  const std::string a_url = Url("src/a.c");
  const std::string sock_url = Url("src/b/c/sock.c");
  const std::string expected =
      "<title>srcsearch: port listen</title>\n</head><body>\n"
      "<h1>srcsearch <code>port</code> <code>listen</code></h1>\n"
      "<table class=k>\n"
      "<tr><th>Search roots</th><td><code>src</code></td></tr>\n"
      "<tr><th>File types</th><td><code>.c</code></td></tr>\n"
      "<tr><th>Skip directories</th><td>none</td></tr>\n"
      "<tr><th>Whole words (Y/N)</th><td>N</td></tr>\n"
      "<tr><th>Match case (Y/N)</th><td>N</td></tr>\n"
      "<tr><th>Page style</th><td>sections</td></tr>\n"
      "<tr><th>Files searched</th><td>3</td></tr>\n"
      "<tr><th>Files matched</th><td>2</td></tr>\n"
      "<tr><th>Matching lines</th><td>7 (<code>port</code> 5, "
      "<code>listen</code> 4)</td></tr>\n"
      "</table>\n"
      "<div class=s><table class=t>\n"
      "<tr><th>File</th><th>port</th><th>listen</th></tr>\n"
      "<tr><th><a href='#f0'>" +
      a + "</a> <a class=o href='" + a_url +
      "'>open</a></th><td>3</td><td>1</td></tr>\n"
      "<tr><th><a href='#f2'>" +
      sock + "</a> <a class=o href='" + sock_url +
      "'>open</a></th><td>2</td><td>3</td></tr>\n"
      "</table></div>\n"
      "<div class=g>\n"
      "<section id=f0><div class=b><pre>\n"
      "int open_<b>port</b>(int <b>port</b>) {\n"
      "  if (<b>port</b> &lt; 1024 &amp;&amp; !is_root()) return -1;\n"
      "  return <b>Listen</b>(<b>port</b>);\n"
      "</pre><pre class=n>2\n3\n4\n</pre></div><h2><a href='" +
      a_url + "'>" + a +
      "</a> <span><code>port</code> 3</span> "
      "<span><code>listen</code> 1</span></h2></section>\n"
      "<section id=f2><div class=b><pre>\n"
      "/* &quot;<b>Listen</b>&quot; &amp; friends */\n"
      "void <b>listen</b>_all(void) { <b>listen</b>(0); <b>LISTEN</b>(1); }\n"
      "int <b>PORT</b>_MAX = 65535;\n"
      "<b>port</b><b>listen</b>\n"
      "</pre><pre class=n>1\n2\n3\n4\n</pre></div><h2><a href='" +
      sock_url + "'>" + sock +
      "</a> <span><code>port</code> 2</span> "
      "<span><code>listen</code> 3</span></h2></section>\n"
      "</div>\n</body></html>\n";
  const size_t title = page.find("<title>");
  ASSERT_NE(title, std::string::npos);
  EXPECT_EQ(FirstDifference(page.substr(title), expected), "");
}

// With whole words and the exact case, a section marks only what was
// counted: not a word inside a longer name nor one in another case.
TEST_F(EndToEnd, SectionsPageMarksWhatTheOptionsMatch) {
  WriteFile("config.txt",
            "Search roots: src\nPage style: sections\nWhole words (Y/N): Y\n"
            "Match case (Y/N): Y\n");
  WriteFile("src/a.c",
            "int open_port(int port) {\n  return Listen(port);\n}\n");
  WriteFile("src/sock.c",
            "void listen_all(void) { listen(0); LISTEN(1); }\nportlisten\n");

  RunResult run = Run({"port", "listen"});

  EXPECT_EQ(run.status, 0);
  const std::string page = Page();
  const size_t lines = page.find("<section id=f0>");
  ASSERT_NE(lines, std::string::npos);
  std::vector<std::string> marked;
  for (size_t at = page.find("<pre>\n", lines); at != std::string::npos;
       at = page.find("<pre>\n", at + 1)) {
    const size_t end = page.find("</pre>", at);
    marked.push_back(page.substr(at + 6, end - at - 6));
  }
  EXPECT_EQ(marked, (std::vector<std::string>{
                        "int open_port(int <b>port</b>) {\n"
                        "  return Listen(<b>port</b>);\n",
                        "void listen_all(void) { <b>listen</b>(0); "
                        "LISTEN(1); }\n"}));
}

#ifndef _WIN32
// A sections page that cannot be written is not written at all, as the
// table page: the status and the message say so, and an old page stays.
TEST_F(EndToEnd, SectionsPageThatCannotBeWrittenFailsLoudly) {
  WriteFile("config.txt", "Search roots: src\nPage style: sections\n");
  WriteFile("src/a.c", "foo\n");
  const std::string report = Path("out.html");
  ASSERT_EQ(symlink("/dev/full", report.c_str()), 0);
  RunResult full = Run({"foo"});
  EXPECT_EQ(std::to_string(full.status) + ", " + full.err,
            "1, srcsearch: cannot write the report out.html: No space left on "
            "device\n");
  std::remove(report.c_str());
  if (geteuid() != 0) {
    WriteFileBytes(report, "old page");
    chmod(report.c_str(), 0444);
    RunResult read_only = Run({"foo"});
    EXPECT_EQ(
        std::to_string(read_only.status) + ", " + read_only.err + ", " + Page(),
        "1, srcsearch: cannot write the report out.html: Permission "
        "denied\n, old page");
    chmod(report.c_str(), 0644);
  }
}
#endif

// The table style is the default, and what the key names in any case; a
// style the tool does not know gets a line on the console and the table.
TEST_F(EndToEnd, TableStyleIsTheDefault) {
  WriteFile("src/a.c", "foo\n");
  const std::string link = Link("src/a.c");
  const std::string table = kPageHead + PageHeader({"foo"}) + "<tr><th>" +
                            link + "</th><td>1</td></tr>\n</table>\n\n<table>" +
                            "<tr><td>" + link + "</td><td>1</td><td>foo" +
                            "</td></tr>\n" + kPageTail;
  struct Case {
    const char *style_line;
    std::string console;
  };
  const Case cases[] = {
      {"", ""},
      {"Page style: table\n", ""},
      {"page STYLE : Table \n", ""},
      {"Page style:\n", ""},
      {"Page style: tables\n",
       "Cannot use \"Page style: tables\" in config.txt: using table.\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.style_line);
    WriteFile("config.txt", std::string("Search roots: src\n") + c.style_line);
    RunResult run = Run({"foo"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, c.console + "Scanning src\n" + Native("src/a.c") + "\n");
    EXPECT_EQ(Page(), table);
  }
}

TEST_F(EndToEnd, RootsAreTrimmedAndScannedLastFirst) {
  WriteFile("config.txt",
            "\xEF\xBB\xBFsearch ROOTS :  one , ,two,\t,three \r\n");
  for (const char *dir : {"one", "two", "three"}) {
    WriteFile(std::string(dir) + "/x.c", "word\n");
  }
  RunResult run = Run({"word"});
  EXPECT_EQ(run.status, 0);
  const std::string s = Sep();
  EXPECT_EQ(run.out,
            "Scanning three\nScanning two\nScanning one\n"
            "three" +
                s + "x.c\ntwo" + s + "x.c\none" + s + "x.c\n");
}

TEST_F(EndToEnd, WithoutRootsSearchesTheCurrentDirectory) {
  struct Case {
    const char *name;
    const char *config;  // null: no config.txt at all
  };
  const Case cases[] = {
      {"no file", nullptr},
      {"no key", "Other: x\n"},
      {"only commas", "Search roots: , ,\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::remove(Path("config.txt").c_str());
    if (c.config != nullptr) {
      WriteFile("config.txt", c.config);
    }
    WriteFile("a.c", "hit\n");
    RunResult run = Run({"hit"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out,
              "No search roots in config.txt: searching the current "
              "directory. Add a line such as \"Search roots: src, ../lib\" to "
              "choose them.\nScanning .\n." +
                  Sep() + "a.c\n");
  }
}

TEST_F(EndToEnd, PromptReadsOneWord) {
  WriteFile("config.txt", "Search roots: src\n");
  WriteFile("src/a.c", "alpha beta\n");
  const std::string long_word(300, 'x');
  struct Case {
    const char *name;
    std::string input;
    std::vector<std::string> header;
  };
  const Case cases[] = {
      {"first word only", "  beta alpha\nmore\n", {"beta"}},
      {"word cut at 199 bytes", long_word + "\n", {std::string(199, 'x')}},
      {"end of input", "", {}},
      {"white space only", " \t\n\n", {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    RunResult run = Run({}, c.input);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out.rfind("Search for what? Scanning src\n", 0), 0u)
        << run.out;
    const std::string page = Page();
    EXPECT_EQ(page.substr(0, page.find("</tr>\n") + 6),
              kPageHead + PageHeader(c.header));
  }
}

#ifndef _WIN32
TEST_F(EndToEnd, SkipsWhatIsNoRegularFile) {
  WriteFile("config.txt", "Search roots: src\n");
  WriteFile("src/a.c", "foo\n");
  ASSERT_EQ(mkfifo(Path("src/fifo.c").c_str(), 0600), 0);
  ASSERT_EQ(symlink("missing.c", Path("src/dangling.c").c_str()), 0);
  int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  const std::string socket_path = Path("src/sock.c");
  if (socket_path.size() < sizeof address.sun_path) {
    memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
    ASSERT_EQ(
        bind(sock, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
  }
  RunResult run = Run({"foo"});
  close(sock);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "Scanning src\nsrc/a.c\n");
  const std::string a = Link("src/a.c");
  EXPECT_EQ(Page(), kPageHead + PageHeader({"foo"}) + "<tr><th>" + a +
                        "</th><td>1</td></tr>\n</table>\n\n<table>"
                        "<tr><td>" +
                        a + "</td><td>1</td><td>foo</td></tr>\n" + kPageTail);
}

TEST_F(EndToEnd, SkipsUnreadableFile) {
  if (geteuid() == 0) {
    GTEST_SKIP() << "root reads every file";
  }
  WriteFile("config.txt", "Search roots: src\n");
  WriteFile("src/a.c", "foo\n");
  ASSERT_EQ(chmod(Path("src/a.c").c_str(), 0), 0);
  RunResult run = Run({"foo"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "Scanning src\n");
  EXPECT_EQ(Page(), kPageHead + PageHeader({"foo"}) + "</table>\n\n<table>" +
                        kPageTail);
}

TEST_F(EndToEnd, UnwritableReportFailsLoudly) {
  WriteFile("config.txt", "Search roots: src\n");
  WriteFile("src/a.c", "foo\n");
  struct Case {
    const char *name;
    void (*make)(const std::string &report);
    const char *reason;
  };
  const Case cases[] = {
      {"a directory",
       [](const std::string &report) { mkdir(report.c_str(), 0700); },
       "Is a directory"},
      {"a full disk",
       [](const std::string &report) {
         ASSERT_EQ(symlink("/dev/full", report.c_str()), 0);
       },
       "No space left on device"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string report = Path("out.html");
    c.make(report);
    RunResult run = Run({"foo"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "Scanning src\nsrc/a.c\n");
    EXPECT_EQ(run.err, std::string("srcsearch: cannot write the report "
                                   "out.html: ") +
                           c.reason + "\n");
    std::remove(report.c_str());
  }
}
#endif

#ifdef _WIN32
// What differs on Windows: backslash paths and the "dailysrc\" rule, CR LF
// line ends, links to paths without a drive, and "explorer out.html".

TEST_F(EndToEnd, WritesCrLfToThePageAndTheConsole) {
  WriteFile("config.txt", "Search roots: src\n");
  WriteFile("src/a.c", "foo\nbar\n");
  RunResult run = Run({"foo"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.raw_out, "Scanning src\r\nsrc\\a.c\r\n");
  const std::string a = Link("src/a.c");
  const std::string summary = "<tr><th>" + a + "</th><td>1</td></tr>\r\n";
  const std::string detail =
      "<tr><td>" + a + "</td><td>1</td><td>foo</td></tr>\r\n";
  EXPECT_EQ(ReadFileBytes(Path("out.html")),
            "<html><head>\r\n<style>\r\n"
            "table {font-family:verdana,sans serif;font-size:8pt;"
            "border-collapse:collapse;margin:1em 0}\r\n"
            "td,th {border:1px solid #C0C0C0}\r\n"
            "</style></head><body>\r\n<table>\r\n"
            "<tr><td></td><th>foo</th></tr>\r\n" +
                summary + "</table>\r\n\r\n<table>" + detail +
                "</table>\r\n</body></html>");
}

TEST_F(EndToEnd, ChildPathsHaveOneBackslashAfterTheRoot) {
  WriteFile("src/a.c", "hit\n");
  WriteFile("src/sub/b.c", "hit\n");
  const std::string full = root() + "\\src";
  struct Case {
    std::string root;    // as written in config.txt
    std::string prefix;  // how the root's children begin
  };
  const Case cases[] = {
      {"src", "src\\"},
      {"src\\", "src\\"},
      {full, full + "\\"},
      {full + "\\", full + "\\"},
      // Only a backslash ends a root: after a slash one is still added.
      {"src/", "src/\\"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.root);
    WriteFile("config.txt", "Search roots: " + c.root + "\n");
    RunResult run = Run({"hit"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "Scanning " + c.root + "\nScanning " + c.prefix +
                           "sub\n" + c.prefix + "a.c\n" + c.prefix +
                           "sub\\b.c\n");
  }
}

TEST_F(EndToEnd, SkipsWhatLiesBelowADailysrcDirectory) {
  // Each root holds one chain of folders, so the listing order is fixed.
  WriteFile("a/MyDailySrc/x.c", "hit\n");
  WriteFile("a/MyDailySrc/d/y.c", "hit\n");
  WriteFile("b/dailysrc.old/z.c", "hit\n");
  WriteFile("b/dailysrc.old/sub/w.c", "hit\n");
  WriteFile("c/dailysrc/q.c", "hit\n");
  WriteFile("e/dailysrc/old/v.c", "hit\n");
  WriteFile("config.txt", "Search roots: a,b,c\\dailysrc\\,e/dailysrc/old\n");
  RunResult run = Run({"hit"});
  EXPECT_EQ(run.status, 0);
  // c\dailysrc\ is skipped whole; a slash does not complete the skip text;
  // a name that goes on after "dailysrc" is walked in full; a name ending
  // in it is scanned, but not what lies below it.
  EXPECT_EQ(run.out,
            "Scanning e/dailysrc/old\n"
            "Scanning b\n"
            "Scanning b\\dailysrc.old\n"
            "Scanning b\\dailysrc.old\\sub\n"
            "Scanning a\n"
            "Scanning a\\MyDailySrc\n"
            "e/dailysrc/old\\v.c\n"
            "b\\dailysrc.old\\z.c\n"
            "b\\dailysrc.old\\sub\\w.c\n"
            "a\\MyDailySrc\\x.c\n");
}

TEST_F(EndToEnd, LinksOfPathsWithoutADriveNameTheDrive) {
  ASSERT_EQ(root()[1], ':') << root();
  WriteFile("src/a.c", "foo\n");
  const std::string url = "<a href='" + Url("src/a.c") + "'>";
  // The tool's working directory is root(), so each of these names src.
  const std::string cases[] = {
      root().substr(2) + "\\src",   // from the top of the drive
      root().substr(0, 2) + "src",  // from the drive's working directory
  };
  for (const std::string &written : cases) {
    SCOPED_TRACE(written);
    WriteFile("config.txt", "Search roots: " + written + "\n");
    RunResult run = Run({"foo"});
    EXPECT_EQ(run.status, 0);
    const std::string shown = written + "\\a.c";
    EXPECT_EQ(run.out, "Scanning " + written + "\n" + shown + "\n");
    const std::string link = url + shown + "</a>";
    const std::string summary = "<tr><th>" + link + "</th><td>1</td></tr>\n";
    const std::string detail =
        "<tr><td>" + link + "</td><td>1</td><td>foo</td></tr>\n";
    EXPECT_EQ(Page(), kPageHead + PageHeader({"foo"}) + summary +
                          "</table>\n\n<table>" + detail + kPageTail);
  }
}

// The tests that let the tool open its page. "explorer" there is what the
// command processor finds first: a batch file in a folder put in front of
// PATH stands in for the real one (Wine's is built in, and Windows' would
// open a window). The stand-in logs its arguments and copies the file it is
// asked to open, which shows the page was complete when it ran.
class PageOpening : public EndToEnd {
 protected:
  void SetUp() override {
    EndToEnd::SetUp();
    WriteFile("config.txt", "Search roots: src\n");
    WriteFile("src/a.c", "foo\n");
    WriteFile("bin/explorer.bat",
              "@echo off\r\n"
              "echo %*>>\"%~dp0explorer.log\"\r\n"
              "copy /b %1 \"%~dp0opened.html\" >nul\r\n");
    const char *path = getenv("PATH");
    old_path_ = path != nullptr ? path : "";
    const char *no_open = getenv("SRCSEARCH_NO_OPEN");
    had_no_open_ = no_open != nullptr;
    old_no_open_ = had_no_open_ ? no_open : "";
    _putenv_s("PATH", (Path("bin") + ";" + old_path_).c_str());
    _putenv_s("SRCSEARCH_NO_OPEN", "");  // an empty value removes it
  }

  void TearDown() override {
    _putenv_s("PATH", old_path_.c_str());
    _putenv_s("SRCSEARCH_NO_OPEN", had_no_open_ ? old_no_open_.c_str() : "");
    EndToEnd::TearDown();
  }

  std::string Log() const {
    return ReadFileBytes(Path("bin/explorer.log"));
  }
  std::string Opened() const {
    return ReadFileBytes(Path("bin/opened.html"));
  }

 private:
  std::string old_path_;
  bool had_no_open_ = false;
  std::string old_no_open_;
};

TEST_F(PageOpening, RunsExplorerOnceWithTheWrittenPage) {
  RunResult run = Run({"foo"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "Scanning src\nsrc\\a.c\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(Log(), "out.html\r\n");
  EXPECT_EQ(Opened(), ReadFileBytes(Path("out.html")));
}

TEST_F(PageOpening, OpensNothingWhenSwitchedOffOrWhenTheReportFails) {
  _putenv_s("SRCSEARCH_NO_OPEN", "1");
  RunResult quiet = Run({"foo"});
  EXPECT_EQ(quiet.status, 0);
  EXPECT_NE(Page(), "<missing>");
  EXPECT_EQ(Log(), "<missing>");

  _putenv_s("SRCSEARCH_NO_OPEN", "");
  std::remove(Path("out.html").c_str());
  MakeDir("out.html");
  RunResult failed = Run({"foo"});
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.out, "Scanning src\nsrc\\a.c\n");
  EXPECT_EQ(failed.err,
            "srcsearch: cannot write the report out.html: Permission denied\n");
  EXPECT_EQ(Log(), "<missing>");
}
#endif

// The page replaces the old one whole, or leaves it untouched.
// A read-only page cannot be tested where the tests run as root, who may
// write it anyway.
TEST_F(EndToEnd, PageReplacesTheOldOneWholeOrNotAtAll) {
  WriteFile("config.txt", "Search roots: src\n");
  WriteFile("src/a.c", "foo\n");
  const std::string link = Link("src/a.c");
  const std::string page = kPageHead + PageHeader({"foo"}) + "<tr><th>" + link +
                           "</th><td>1</td></tr>\n</table>\n\n<table>" +
                           "<tr><td>" + link + "</td><td>1</td><td>foo" +
                           "</td></tr>\n" + kPageTail;
  const std::string old_page(100000, 'x');
  struct Case {
    const char *name;
    bool read_only;
    std::string expected;  // status, standard error, the page
  };
  const Case cases[] = {
      {"an old page longer than the new one", false, "0, , " + page},
      {"a read-only old page", true,
       "1, srcsearch: cannot write the report out.html: Permission "
       "denied\n, " +
           old_page},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
#ifndef _WIN32
    if (c.read_only && geteuid() == 0) {
      continue;
    }
#endif
    const std::string report = Path("out.html");
    WriteFileBytes(report, old_page);
    if (c.read_only) {
#ifdef _WIN32
      _chmod(report.c_str(), _S_IREAD);
#else
      chmod(report.c_str(), 0444);
#endif
    }
    RunResult run = Run({"foo"});
    const std::string got =
        std::to_string(run.status) + ", " + run.err + ", " + Page();
    EXPECT_EQ(got, c.expected);
#ifdef _WIN32
    _chmod(report.c_str(), _S_IREAD | _S_IWRITE);
#else
    chmod(report.c_str(), 0644);
#endif
    std::remove(report.c_str());
  }
}

// ---- The options of config.txt -------------------------------------------

// The summary rows of `page`, each as "PATH N N ..." with 0 for an empty
// cell, sorted: the counts of every file that matched, whatever the order
// in which the walk found the files.
std::vector<std::string> SummaryRows(const std::string &page) {
  std::vector<std::string> rows;
  const std::string row_start = "<tr><th><a href='";
  const size_t end = page.find("</table>");
  for (size_t at = page.find(row_start); at < end;
       at = page.find(row_start, at + 1)) {
    const size_t name = page.find("'>", at) + 2;
    const size_t name_end = page.find("</a>", name);
    const size_t row_end = page.find("</tr>", name_end);
    std::string row = page.substr(name, name_end - name);
    for (size_t cell = page.find("<td>", name_end); cell < row_end;
         cell = page.find("<td>", cell + 1)) {
      const size_t value = cell + 4;
      const std::string count =
          page.substr(value, page.find("</td>", value) - value);
      row += " " + (count.empty() ? std::string("0") : count);
    }
    rows.push_back(row);
  }
  std::sort(rows.begin(), rows.end());
  return rows;
}

// The number of detail rows of `page`: its matching lines.
size_t DetailRows(const std::string &page) {
  size_t rows = 0;
  const std::string row_start = "<tr><td><a href='";
  for (size_t at = page.find(row_start); at != std::string::npos;
       at = page.find(row_start, at + 1)) {
    ++rows;
  }
  return rows;
}

// Each key of config.txt alone and all of them together, on one small
// tree whose counts are written out by hand: which files are collected,
// which directories are entered, and which lines hold "free" and "FREE".
TEST_F(EndToEnd, EveryOptionAloneAndTogether) {
  WriteFile("src/a.c", "kfree(p);\nfree(q);\nFree(r); FREE_ALL\nfreed = 1;\n");
  WriteFile("src/a.h", "void free(void *);\n");
  WriteFile("src/B.C", "FREE(x)\n");
  WriteFile("src/notes.txt", "free\n");
  WriteFile("src/.git/g.c", "free\n");
  WriteFile("src/build/b.c", "free\n");
  WriteFile("src/sub/Build/c.c", "free\n");
  WriteFile("src/dailysrc/d.c", "free\n");
  WriteFile("src/dailysrc/old/e.c", "free\n");
  struct Case {
    const char *name;
    const char *options;               // config.txt after its roots
    std::vector<std::string> scanned;  // directories below src entered
    std::vector<std::string> rows;     // "FILE free FREE", files below src
    size_t lines;                      // matching lines
  };
  const Case cases[] = {
      {"no option",
       "",
       {".git", "build", "sub", "sub/Build", "dailysrc"},
       {"a.c 4 4", "B.C 1 1", ".git/g.c 1 1", "build/b.c 1 1",
        "sub/Build/c.c 1 1", "dailysrc/d.c 1 1"},
       9},
      {"file types",
       "File types: .c, .h\n",
       {".git", "build", "sub", "sub/Build", "dailysrc"},
       {"a.c 4 4", "a.h 1 1", "B.C 1 1", ".git/g.c 1 1", "build/b.c 1 1",
        "sub/Build/c.c 1 1", "dailysrc/d.c 1 1"},
       10},
      {"whole words",
       "Whole words (Y/N): Y\n",
       {".git", "build", "sub", "sub/Build", "dailysrc"},
       {"a.c 2 2", "B.C 1 1", ".git/g.c 1 1", "build/b.c 1 1",
        "sub/Build/c.c 1 1", "dailysrc/d.c 1 1"},
       7},
      {"match case",
       "Match case (Y/N): Y\n",
       {".git", "build", "sub", "sub/Build", "dailysrc"},
       {"a.c 3 1", "B.C 0 1", ".git/g.c 1 0", "build/b.c 1 0",
        "sub/Build/c.c 1 0", "dailysrc/d.c 1 0"},
       9},
      {"skip directories",
       "Skip directories: .git, build\n",
       {"sub", "dailysrc"},
       {"a.c 4 4", "B.C 1 1", "dailysrc/d.c 1 1"},
       6},
      {"all together",
       "Skip directories: .git, build\nMatch case (Y/N): Y\n"
       "Whole words (Y/N): Y\nFile types: .c, .h\n",
       {"sub", "dailysrc"},
       {"a.c 1 0", "a.h 1 0", "B.C 0 1", "dailysrc/d.c 1 0"},
       4},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile("config.txt", std::string("Search roots: src\n") + c.options);
    RunResult run = Run({"free", "FREE"});
    std::string out = "Scanning src\n";
    for (const std::string &dir : c.scanned) {
      out += "Scanning " + Native("src/" + dir) + "\n";
    }
    std::vector<std::string> rows;
    for (const std::string &row : c.rows) {
      const std::string file = row.substr(0, row.find(' '));
      rows.push_back(Native("src/" + row));
      out += Native("src/" + file) + "\n";
    }
    std::sort(rows.begin(), rows.end());
    const std::string page = Page();
    EXPECT_EQ(std::make_pair(run.status, run.err),
              std::make_pair(0, std::string()));
    EXPECT_EQ(SortedLines(run.out), SortedLines(out));
    EXPECT_EQ(SummaryRows(page), rows);
    EXPECT_EQ(DetailRows(page), c.lines);
  }
}

#ifdef __linux__
// The output of `command`, run by the shell.
std::string CommandOutput(const std::string &command) {
  std::string output;
  FILE *pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    return "<cannot run " + command + ">";
  }
  char block[4096];
  size_t got;
  while ((got = fread(block, 1, sizeof block, pipe)) > 0) {
    output.append(block, got);
  }
  pclose(pipe);
  return output;
}

// A glob that matches `text` in either ASCII case, for grep's --include
// and --exclude-dir, which compare names exactly.
std::string EitherCaseGlob(const std::string &text) {
  std::string glob;
  for (char c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
      const char lower = static_cast<char>(c | 0x20);
      glob +=
          std::string("[") + lower + static_cast<char>(lower - 'a' + 'A') + "]";
    } else {
      glob += c;
    }
  }
  return glob;
}

// A line of C-like text: names from a few, in either case, with letters,
// digits, '_' and other bytes around them.
std::string RandomCLine(std::mt19937 &random) {
  static const char *const kNames[] = {"free", "kfree",    "buf", "x",
                                       "a1",   "free_all", "t",   "size"};
  static const char *const kGlue[] = {" ",  " ", "",  "_",  "(",  ")",
                                      "->", "1", ";", ", ", "  ", "\t"};
  std::uniform_int_distribution<size_t> name(0, std::size(kNames) - 1);
  std::uniform_int_distribution<size_t> glue(0, std::size(kGlue) - 1);
  std::uniform_int_distribution<int> tokens(0, 8);
  std::uniform_int_distribution<int> coin(0, 3);
  std::string line;
  for (int n = tokens(random); n > 0; --n) {
    line += kGlue[glue(random)];
    std::string word = kNames[name(random)];
    for (char &c : word) {
      if (coin(random) == 0 && c >= 'a' && c <= 'z') {
        c = static_cast<char>(c - 'a' + 'A');
      }
    }
    line += word;
  }
  if (coin(random) == 0) {
    line += kGlue[glue(random)];
  }
  return line;
}

// The tool's counts against grep's: a generated tree of C-like files with
// .c, .h, .C, .H and other endings, some in directories named build in
// either case; for each way words can match, with the file types .c or
// .c and .h, the files the tool reads are those `grep -r` reads, and the
// page's count of every file and word is what `LC_ALL=C grep -c -F` counts,
// with -w for whole words and -i unless the case is matched.
TEST_F(EndToEnd, CountsAgreeWithGrep) {
  if (std::system("grep --version >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "no grep to compare with";
  }
  std::mt19937 random(77);
  const char *const dirs[] = {"tree",       "tree/d1",       "tree/d1/d2",
                              "tree/build", "tree/d1/Build", "tree/builds"};
  const char *const endings[] = {".c",  ".h",   ".C",  ".H",
                                 ".cc", ".txt", ".ch", ""};
  std::uniform_int_distribution<size_t> dir(0, std::size(dirs) - 1);
  std::uniform_int_distribution<size_t> ending(0, std::size(endings) - 1);
  std::uniform_int_distribution<int> line_count(0, 30);
  for (int i = 0; i < 48; ++i) {
    std::string content;
    for (int n = line_count(random); n > 0; --n) {
      content += RandomCLine(random) + "\n";
    }
    if (i % 5 == 0) {
      content += RandomCLine(random);  // no line end after the last line
    }
    WriteFile(std::string(dirs[dir(random)]) + "/f" + std::to_string(i) +
                  endings[ending(random)],
              content);
  }
  const std::vector<std::string> words = {"free", "FREE", "kfree",    "Buf",
                                          "x",    "a1",   "free_all", "",
                                          "->",   "(x",   "t"};
  struct Walk {
    const char *name;
    std::vector<std::string> types;
    const char *skip;  // a directory name, or empty
  };
  const Walk walks[] = {
      {".c files", {".c"}, ""},
      {".c and .h files, build skipped", {".c", ".h"}, "build"}};
  for (const Walk &walk : walks) {
    for (int way = 0; way < 4; ++way) {
      const bool whole = (way & 1) != 0;
      const bool exact = (way & 2) != 0;
      SCOPED_TRACE(std::string(walk.name) + (whole ? ", whole words" : "") +
                   (exact ? ", case matched" : ""));
      std::string config = "Search roots: tree\nFile types: ";
      std::string grep = "cd '" + root() + "' && LC_ALL=C grep -r -c -F";
      grep += whole ? " -w" : "";
      grep += exact ? "" : " -i";
      for (size_t t = 0; t < walk.types.size(); ++t) {
        config += (t > 0 ? ", " : "") + walk.types[t];
        grep += " --include='*" + EitherCaseGlob(walk.types[t]) + "'";
      }
      config += "\nWhole words (Y/N): " + std::string(whole ? "Y" : "N") +
                "\nMatch case (Y/N): " + (exact ? "Y" : "N") +
                "\nSkip directories: " + walk.skip + "\n";
      if (walk.skip[0] != '\0') {
        grep += " --exclude-dir='" + EitherCaseGlob(walk.skip) + "'";
      }
      WriteFile("config.txt", config);

      // grep's count of every file it reads, word by word.
      std::map<std::string, std::vector<int>> counts;
      for (size_t w = 0; w < words.size(); ++w) {
        std::string listing =
            CommandOutput(grep + " -e '" + words[w] + "' tree");
        for (const std::string &line : SortedLines(listing)) {
          const size_t colon = line.rfind(':');
          ASSERT_NE(colon, std::string::npos) << line;
          std::vector<int> &file = counts[line.substr(0, colon)];
          file.resize(words.size(), 0);
          file[w] = std::stoi(line.substr(colon + 1));
        }
      }
      std::vector<std::string> files;
      std::vector<std::string> rows;
      for (const auto &file : counts) {
        files.push_back(file.first);
        std::string row = file.first;
        int total = 0;
        for (int count : file.second) {
          row += " " + std::to_string(count);
          total += count;
        }
        if (total > 0) {
          rows.push_back(row);
        }
      }
      ASSERT_GT(rows.size(), 5u);

      RunResult run = Run(words);
      EXPECT_EQ(run.status, 0);
      std::vector<std::string> read;
      for (const std::string &line : SortedLines(run.out)) {
        if (line.rfind("Scanning ", 0) != 0) {
          read.push_back(line);
        }
      }
      EXPECT_EQ(read, files);
      EXPECT_EQ(SummaryRows(Page()), rows);
    }
  }
}
#endif

}  // namespace
