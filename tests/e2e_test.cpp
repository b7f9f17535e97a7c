// End-to-end tests: each runs the built srcsearch in a fresh directory with
// its own config.txt and tree, and compares the console output and the
// bytes of out.html.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/test_util.h"

#ifndef _WIN32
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
};

#ifdef _WIN32
std::string Quote(const std::string &arg) { return "\"" + arg + "\""; }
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
    command += Quote(SRCSEARCH_BINARY);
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

  std::string Page() const { return ReadFileBytes(Path("out.html")); }

  // The file:// URL of a file below root(), named with '/'.
  std::string Url(const std::string &relative) const {
    std::string url = "file://" + root() + "/" + relative;
    return url;
  }

  // A summary or detail cell's link to `shown` (relative to the working
  // directory, as the tool prints it).
  std::string Link(const std::string &shown) const {
    return "<a href='" + Url(shown) + "'>" + shown + "</a>";
  }

 private:
  static void MakeDirAbsolute(const std::string &path);
  static void RemoveDirAbsolute(const std::string &path);
  std::string scratch_;
};

void EndToEnd::MakeDirAbsolute(const std::string &path) {
#ifdef _WIN32
  std::system(("mkdir " + Quote(path)).c_str());
#else
  mkdir(path.c_str(), 0700);
#endif
}

void EndToEnd::RemoveDirAbsolute(const std::string &path) {
#ifdef _WIN32
  std::system(("rmdir " + Quote(path)).c_str());
#else
  rmdir(path.c_str());
#endif
}

const char kHead[] =
    "<html><head>\n<style>\n"
    "table {font-family:verdana,sans serif;font-size:8pt;"
    "border-collapse:collapse;margin:1em 0}\n"
    "td,th {border:1px solid #C0C0C0}\n"
    "</style></head><body>\n<table>\n";
const char kTail[] = "</table>\n</body></html>";

std::string Header(const std::vector<std::string> &words) {
  std::string row = "<tr><td></td>";
  for (const std::string &word : words) {
    row += "<th>" + word + "</th>";
  }
  return row + "</tr>\n";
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
  EXPECT_EQ(run.out, "Scanning src\n"
                     "Scanning src" + s + "net\n"
                     "Scanning src" + s + "net" + s + "dailysrc\n"
                     "src" + s + "port.c\n"
                     "src" + s + "net" + s + "sock.c\n"
                     "src" + s + "net" + s + "dailysrc" + s + "a.c\n");
  const std::string port = Link("src/port.c");
  const std::string sock = Link("src/net/sock.c");
  const std::string a = Link("src/net/dailysrc/a.c");
  EXPECT_EQ(Page(),
            kHead + Header({"port", "listen"}) +
                "<tr><th>" + port + "</th><td>3</td><td>1</td></tr>\n"
                "<tr><th>" + sock + "</th><td>1</td><td>2</td></tr>\n"
                "<tr><th>" + a + "</th><td>1</td><td></td></tr>\n"
                "</table>\n\n<table>"
                "<tr><td>" + port + "</td><td>3</td>"
                "<td>int open_port(int port) {</td></tr>\n"
                "<tr><td>" + port + "</td><td>4</td><td>  if (port &lt; 1024 "
                "&amp;&amp; !is_root()) return -1;</td></tr>\n"
                "<tr><td>" + port + "</td><td>5</td>"
                "<td>  return Listen(port);</td></tr>\n"
                "<tr><td>" + sock + "</td><td>1</td>"
                "<td>/* &quot;Listen&quot; &amp; friends */</td></tr>\n"
                "<tr><td>" + sock + "</td><td>2</td>"
                "<td>void listen_all(void) { listen(0); LISTEN(1); }</td></tr>\n"
                "<tr><td>" + sock + "</td><td>3</td>"
                "<td>int PORT_MAX = 65535;</td></tr>\n"
                "<tr><td>" + a + "</td><td>1</td><td>int port = 1;</td></tr>\n" +
                kTail);
}

TEST_F(EndToEnd, HeaderKeepsWordsInOrderAndCase) {
  WriteFile("config.txt", "Search roots: src\n");
  WriteFile("src/a.c", "Foo\nbar\n");
  RunResult run = Run({"BAR", "foo", "Baz"});
  EXPECT_EQ(run.status, 0);
  const std::string a = Link("src/a.c");
  EXPECT_EQ(Page(), kHead + Header({"BAR", "foo", "Baz"}) +
                        "<tr><th>" + a +
                        "</th><td>1</td><td>1</td><td></td></tr>\n"
                        "</table>\n\n<table>"
                        "<tr><td>" + a + "</td><td>1</td><td>Foo</td></tr>\n"
                        "<tr><td>" + a + "</td><td>2</td><td>bar</td></tr>\n" +
                        kTail);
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
  EXPECT_EQ(Page(), kHead + Header({"foo"}) + "<tr><th>" + a +
                        "</th><td>4</td></tr>\n</table>\n\n<table>" + rows +
                        kTail);
}

TEST_F(EndToEnd, EmptyWordMatchesEveryLine) {
  WriteFile("config.txt", "Search roots: src\n");
  WriteFile("src/a.c", "x\n\ny");
  WriteFile("src/b.c", "");
  RunResult run = Run({""});
  EXPECT_EQ(run.status, 0);
  const std::string a = Link("src/a.c");
  EXPECT_EQ(Page(), kHead + Header({""}) + "<tr><th>" + a +
                        "</th><td>3</td></tr>\n</table>\n\n<table>"
                        "<tr><td>" + a + "</td><td>1</td><td>x</td></tr>\n"
                        "<tr><td>" + a + "</td><td>2</td><td></td></tr>\n"
                        "<tr><td>" + a + "</td><td>3</td><td>y</td></tr>\n" +
                        kTail);
}

TEST_F(EndToEnd, FoldsAsciiLettersOnly) {
  WriteFile("config.txt", "Search roots: src\n");
  // 0xC4 and 0xE4 differ only in case outside ASCII.
  WriteFile("src/a.c", "MiXeD\n\xE4\n");
  RunResult run = Run({"mixed", "\xC4"});
  EXPECT_EQ(run.status, 0);
  const std::string a = Link("src/a.c");
  EXPECT_EQ(Page(), kHead + Header({"mixed", "\xC4"}) + "<tr><th>" + a +
                        "</th><td>1</td><td></td></tr>\n</table>\n\n<table>"
                        "<tr><td>" + a + "</td><td>1</td><td>MiXeD</td></tr>\n" +
                        kTail);
}

TEST_F(EndToEnd, FileReachedTwiceIsReadTwice) {
  WriteFile("config.txt", "Search roots: src, src\n");
  WriteFile("src/a.c", "foo\n");
  RunResult run = Run({"foo"});
  EXPECT_EQ(run.status, 0);
  const std::string s = Sep();
  EXPECT_EQ(run.out, "Scanning src\nScanning src\nsrc" + s + "a.c\nsrc" + s +
                         "a.c\n");
  const std::string a = Link("src/a.c");
  const std::string summary = "<tr><th>" + a + "</th><td>1</td></tr>\n";
  const std::string row = "<tr><td>" + a + "</td><td>1</td><td>foo</td></tr>\n";
  EXPECT_EQ(Page(), kHead + Header({"foo"}) + summary + summary +
                        "</table>\n\n<table>" + row + row + kTail);
}

TEST_F(EndToEnd, NothingMatchingLeavesHeaderAndEmptyTable) {
  WriteFile("config.txt", "Search roots: foo\n");
  // The word stands only in the path, which does not count.
  WriteFile("foo/foo.c", "bar\n");
  RunResult run = Run({"foo"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "Scanning foo\nfoo" + Sep() + "foo.c\n");
  EXPECT_EQ(Page(), kHead + Header({"foo"}) + "</table>\n\n<table>" + kTail);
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
  EXPECT_EQ(run.out, "Scanning three\nScanning two\nScanning one\n"
                     "three" + s + "x.c\ntwo" + s + "x.c\none" + s + "x.c\n");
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
              "choose them.\nScanning .\n." + Sep() + "a.c\n");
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
              kHead + Header(c.header));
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
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr *>(&address),
                   sizeof address),
              0);
  }
  RunResult run = Run({"foo"});
  close(sock);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "Scanning src\nsrc/a.c\n");
  const std::string a = Link("src/a.c");
  EXPECT_EQ(Page(), kHead + Header({"foo"}) + "<tr><th>" + a +
                        "</th><td>1</td></tr>\n</table>\n\n<table>"
                        "<tr><td>" + a + "</td><td>1</td><td>foo</td></tr>\n" +
                        kTail);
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
  EXPECT_EQ(Page(), kHead + Header({"foo"}) + "</table>\n\n<table>" + kTail);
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

}  // namespace
