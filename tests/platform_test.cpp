// SPDX-License-Identifier: MIT
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/alloc.h"
#include "platform/simd.h"
#include "platform/tool_io.h"
#include "tests/test_util.h"

#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <cpuid.h>
#endif
#ifdef __linux__
#include <linux/magic.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/statfs.h>
#endif

namespace fs = std::filesystem;

namespace {

int Sign(int value) {
  return (value > 0) - (value < 0);
}

TEST(PlatformStrcmpi, FoldsAsciiLettersOnly) {
  struct Case {
    const char *a;
    const char *b;
    int sign;
  };
  const Case cases[] = {
      {"", "", 0},
      {"abc", "ABC", 0},
      {"Hello.C", "hELLO.c", 0},
      {"a", "b", -1},
      {"B", "a", 1},
      {"a", "", 1},
      {"", "A", -1},
      {"abc", "ABCD", -1},
      // Letters fold to lower case: '[' (0x5B) lies below 'a' but above 'A'.
      {"[", "A", -1},
      {"_", "a", -1},
      {"@", "`", -1},
      // Bytes from 128 up are compared unsigned and never folded.
      {"\xc4", "\xe4", -1},
      {"\xe4", "\xc4", 1},
      {"\xc4", "\xc4", 0},
      {"\x80", "z", 1},
      {"a\xff", "A\xff", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.a) + " | " + c.b);
    EXPECT_EQ(Sign(platform_strcmpi(c.a, c.b)), c.sign);
  }
}

class PlatformOpenRegular : public TempDirTest {};

TEST_F(PlatformOpenRegular, OpensRegularFilesOnly) {
  WriteFile("plain.c", "int x;\r\n");
  MakeDir("dir.c");
  std::error_code error;
  fs::create_symlink(Path("plain.c"), Path("link.c"), error);
  const bool have_links = !error;
  fs::create_directory_symlink(Path("dir.c"), Path("dirlink.c"), error);
  fs::create_symlink(Path("gone.c"), Path("dangling.c"), error);

  struct Case {
    std::string path;
    std::string content;  // "<none>" when nothing may be opened
  };
  std::vector<Case> cases = {
      {Path("plain.c"), "int x;\r\n"},
      {Path("dir.c"), "<none>"},
      {Path("missing.c"), "<none>"},
      {Path("plain.c") + Sep() + "x", "<none>"},
  };
  if (have_links) {
    cases.push_back({Path("link.c"), "int x;\r\n"});
    cases.push_back({Path("dirlink.c"), "<none>"});
    cases.push_back({Path("dangling.c"), "<none>"});
  }
#ifndef _WIN32
  cases.push_back({"/dev/null", "<none>"});
#endif
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    FILE *file = platform_open_regular(c.path.c_str());
    std::string content = "<none>";
    if (file != nullptr) {
      content.clear();
      int byte;
      while ((byte = fgetc(file)) != EOF) {
        content += static_cast<char>(byte);
      }
      fclose(file);
    }
    EXPECT_EQ(content, c.content);
  }
}

#ifndef _WIN32
TEST_F(PlatformOpenRegular, RefusesAFifoWithoutBlocking) {
  const std::string fifo = Path("pipe.c");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // No writer ever opens the FIFO, so an open that waits for one would hang;
  // the child's alarm turns that into a failure.
  fflush(stdout);
  pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    alarm(10);
    FILE *file = platform_open_regular(fifo.c_str());
    _exit(file == nullptr ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_FALSE(WIFSIGNALED(status)) << "blocked on the FIFO";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "opened the FIFO";
}
#endif

#ifdef __linux__
// Returns what platform_cpu_count() gives in a child process whose affinity
// mask holds exactly `cpus`, or -1 when the child could not run.
int CpuCountWithAffinity(const std::vector<int> &cpus) {
  fflush(stdout);
  pid_t child = fork();
  if (child == -1) {
    return -1;
  }
  if (child == 0) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int cpu : cpus) {
      CPU_SET(cpu, &set);
    }
    if (sched_setaffinity(0, sizeof set, &set) != 0) {
      _exit(255);
    }
    int count = platform_cpu_count();
    _exit(count > 254 ? 254 : count);
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
      WEXITSTATUS(status) == 255) {
    return -1;
  }
  return WEXITSTATUS(status);
}

TEST(PlatformCpuCount, CountsTheProcessorsOfTheAffinityMask) {
  cpu_set_t allowed;
  ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
  std::vector<int> cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &allowed)) {
      cpus.push_back(cpu);
    }
  }
  ASSERT_FALSE(cpus.empty());
  // The first processor alone, the last alone, the first two, and all of
  // them (up to what an exit status can carry).
  std::vector<std::vector<int>> masks = {{cpus.front()}, {cpus.back()}};
  if (cpus.size() >= 2) {
    masks.push_back({cpus[0], cpus[1]});
  }
  if (cpus.size() <= 254) {
    masks.push_back(cpus);
  }
  for (const std::vector<int> &mask : masks) {
    SCOPED_TRACE(std::to_string(mask.size()) + " processors, the first " +
                 std::to_string(mask[0]));
    EXPECT_EQ(CpuCountWithAffinity(mask), static_cast<int>(mask.size()));
  }
}
#else
TEST(PlatformCpuCount, CountsNoMoreThanTheMachineHas) {
  const int count = platform_cpu_count();
  EXPECT_GE(count, 1);
  const unsigned machine = std::thread::hardware_concurrency();
  if (machine > 0) {
    EXPECT_LE(count, static_cast<int>(machine));
  }
}
#endif

#ifdef __linux__
// Only the range given back reads as zeros, where the file system can give
// storage back; elsewhere the file keeps every byte.
TEST_F(TempDirTest, ScratchReleaseZeroesOnlyItsRange) {
  const bool holes = CanPunchHoles(Path("probe.txt"));
  std::string bytes = AlphabetBytes((3 << 20) + 7);
  WriteFileBytes(Path("scratch.txt"), bytes);
  FILE *scratch = fopen(Path("scratch.txt").c_str(), "r+b");
  ASSERT_NE(scratch, nullptr);
  platform_scratch_release(scratch, 1 << 20, 1 << 20);
  fclose(scratch);
  if (holes) {
    bytes.replace(1 << 20, 1 << 20, 1 << 20, '\0');
  }
  EXPECT_TRUE(ReadFileBytes(Path("scratch.txt")) == bytes);
}
#endif

// Restores the working directory, which a test may change.
class PlatformAbsolutePath : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = fs::current_path();
  }
  void TearDown() override {
    fs::current_path(saved_);
  }

 private:
  fs::path saved_;
};

// Returns platform_absolute_path(path) as a std::string, freeing the result.
std::string Absolute(const std::string &path) {
  char *absolute = platform_absolute_path(path.c_str());
  std::string result = absolute;
  free(absolute);
  return result;
}

TEST_F(PlatformAbsolutePath, JoinsTheWorkingDirectoryToRelativePaths) {
  const std::string cwd = fs::current_path().string();
  struct Case {
    std::string path;
    std::string absolute;
  };
  const Case cases[] = {
      {"out.html", cwd + Sep() + "out.html"},
      {"a" + Sep() + ".." + Sep() + "b",
       cwd + Sep() + "a" + Sep() + ".." + Sep() + "b"},
      {"." + Sep() + "x", cwd + Sep() + "." + Sep() + "x"},
      {"", cwd + Sep()},
#ifdef _WIN32
      // A path from the top of the current drive gets the drive in front.
      {Sep() + "abs" + Sep() + ".." + Sep() + "x",
       cwd.substr(0, 2) + Sep() + "abs" + Sep() + ".." + Sep() + "x"},
      {Sep(), cwd.substr(0, 2) + Sep()},
      {"C:\\dir\\x", "C:\\dir\\x"},
#else
      {Sep() + "abs" + Sep() + ".." + Sep() + "x",
       Sep() + "abs" + Sep() + ".." + Sep() + "x"},
      {Sep(), Sep()},
#endif
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(Absolute(c.path), c.absolute);
  }
}

TEST_F(PlatformAbsolutePath, AddsNoSecondSeparatorAtTheTop) {
  fs::current_path(fs::current_path().root_path());
  const std::string top = fs::current_path().string();
  ASSERT_EQ(top.back(), kPathSeparator);
  EXPECT_EQ(Absolute("out.html"), top + "out.html");
}

#ifndef _WIN32
// Sets or (with null) removes an environment variable for the life of the
// object, then restores what was there.
class ScopedEnv {
 public:
  ScopedEnv(const char *name, const char *value) : name_(name) {
    const char *old = getenv(name);
    had_ = old != nullptr;
    old_ = had_ ? old : "";
    Set(value);
  }
  ~ScopedEnv() {
    Set(had_ ? old_.c_str() : nullptr);
  }
  void Set(const char *value) {
    if (value != nullptr) {
      setenv(name_.c_str(), value, 1);
    } else {
      unsetenv(name_.c_str());
    }
  }

 private:
  std::string name_;
  bool had_;
  std::string old_;
};

class PlatformOpenPage : public TempDirTest {};

TEST_F(PlatformOpenPage, StartsTheOpenerOnlyWhenAllowed) {
#ifdef __APPLE__
  const std::string opener = "open";
#else
  const std::string opener = "xdg-open";
#endif
  // A stand-in opener that records the page it was given.
  const std::string marker = Path("opened.txt");
  WriteFile("bin/" + opener,
            "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + marker + "'\n");
  ASSERT_EQ(chmod(Path("bin/" + opener).c_str(), 0755), 0);
  const std::string path = Path("bin") + ":" + getenv("PATH");
  ScopedEnv path_env("PATH", path.c_str());
  ScopedEnv display("DISPLAY", ":99");
  ScopedEnv wayland("WAYLAND_DISPLAY", nullptr);
  ScopedEnv no_open("SRCSEARCH_NO_OPEN", "1");
  // Every opener started inherits the write end of this pipe, and the read
  // end sees its end only when the last of them has exited: then each one
  // has written its line.
  int pipe_ends[2];
  ASSERT_EQ(pipe(pipe_ends), 0);

  platform_open_page("switched-off.html");
  no_open.Set(nullptr);
#ifndef __APPLE__
  display.Set(nullptr);
  platform_open_page("no-session.html");
  display.Set(":99");
#endif
  platform_open_page("shown page.html");

  close(pipe_ends[1]);
  struct pollfd ended = {pipe_ends[0], POLLIN, 0};
  char byte;
  while (poll(&ended, 1, 10000) == 1 && read(pipe_ends[0], &byte, 1) == 1) {
    // Nothing is ever written; the reads wait for the end.
  }
  close(pipe_ends[0]);
  EXPECT_EQ(ReadFileBytes(marker), "shown page.html\n");
}

TEST_F(PlatformOpenPage, LeavesNoChildOfTheCallerToReap) {
  // A stand-in opener that ends at once.
  WriteFile("bin/xdg-open", "#!/bin/sh\nexit 0\n");
  WriteFile("bin/open", "#!/bin/sh\nexit 0\n");
  ASSERT_EQ(chmod(Path("bin/xdg-open").c_str(), 0755), 0);
  ASSERT_EQ(chmod(Path("bin/open").c_str(), 0755), 0);
  const std::string path = Path("bin") + ":" + getenv("PATH");
  ScopedEnv path_env("PATH", path.c_str());
  ScopedEnv display("DISPLAY", ":99");
  ScopedEnv no_open("SRCSEARCH_NO_OPEN", nullptr);
  int pipe_ends[2];
  ASSERT_EQ(pipe(pipe_ends), 0);
  platform_open_page("page.html");
  close(pipe_ends[1]);
  // The read end sees its end once every process started has exited.
  struct pollfd ended = {pipe_ends[0], POLLIN, 0};
  char byte;
  while (poll(&ended, 1, 10000) == 1 && read(pipe_ends[0], &byte, 1) == 1) {
  }
  close(pipe_ends[0]);
  // Every process has ended; one still the caller's child would be a
  // zombie that waitpid() collects here.
  errno = 0;
  const pid_t left = waitpid(-1, nullptr, WNOHANG);
  EXPECT_EQ(std::make_pair(left, errno), std::make_pair(pid_t{-1}, ECHILD));
}
#endif

#ifndef _WIN32
// ---- Signals ----------------------------------------------------------------

class PlatformToolSignals : public TempDirTest {};

// A write to a pipe whose reader has gone, and one past the file-size
// limit, fail with an error once the tool's signals are ignored, and end
// the process without that. Each runs in a child process, which starts
// from the default dispositions whatever the test runner set.
TEST_F(PlatformToolSignals, AFailedWriteIsAnErrorNotTheEnd) {
  enum Write { kToAClosedPipe, kPastTheSizeLimit };
  struct Case {
    const char *name;
    bool ignore;
    Write write;
    std::string expected;
  };
  const Case cases[] = {
      {"closed pipe, signals ignored", true, kToAClosedPipe,
       std::string("error ") + strerror(EPIPE)},
      {"closed pipe, signals at their defaults", false, kToAClosedPipe,
       std::string("signal ") + strsignal(SIGPIPE)},
      {"size limit, signals ignored", true, kPastTheSizeLimit,
       std::string("error ") + strerror(EFBIG)},
      {"size limit, signals at their defaults", false, kPastTheSizeLimit,
       std::string("signal ") + strsignal(SIGXFSZ)},
  };
  const std::string file = Path("limited.txt");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      struct rlimit no_core = {0, 0};
      setrlimit(RLIMIT_CORE, &no_core);
      signal(SIGPIPE, SIG_DFL);
      signal(SIGXFSZ, SIG_DFL);
      if (c.ignore) {
        platform_ignore_tool_signals();
      }
      int fd = -1;
      if (c.write == kToAClosedPipe) {
        int ends[2];
        if (pipe(ends) != 0) {
          _exit(255);
        }
        close(ends[0]);
        fd = ends[1];
      } else {
        struct rlimit limit;
        getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = 4096;
        fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0 || setrlimit(RLIMIT_FSIZE, &limit) != 0) {
          _exit(255);
        }
      }
      // The limit lets a write reach it, and fails the one after.
      static const char kBlock[1024] = {0};
      for (int i = 0; i < 8; ++i) {
        if (write(fd, kBlock, sizeof kBlock) < 0) {
          _exit(errno);
        }
      }
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    std::string ended = "exit " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) {
      ended = std::string("signal ") + strsignal(WTERMSIG(status));
    } else if (WEXITSTATUS(status) != 0 && WEXITSTATUS(status) != 255) {
      ended = std::string("error ") + strerror(WEXITSTATUS(status));
    }
    EXPECT_EQ(ended, c.expected);
  }
}
#endif

// ---- Running out of memory ------------------------------------------------

#ifndef _WIN32
// Reads `fd` to its end and closes it.
std::string ReadToEnd(int fd) {
  std::string text;
  char block[1 << 16];
  for (;;) {
    const ssize_t got = read(fd, block, sizeof block);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got <= 0) {
      break;
    }
    text.append(block, static_cast<size_t>(got));
  }
  close(fd);
  return text;
}

// A thread that runs out of memory while another one writes standard output
// ends the process, with the default message on standard error, without
// writing any of that output twice. The writer fills a pipe that is not read
// yet, so that it waits inside a write, holding the stream, when the other
// thread fails. Which of two blocked writes the system resumes first is its
// choice, so the run is made five times: a failure that writes the bytes
// again shows in some of them.
TEST(PlatformAllocFail, WaitsForAWriteOfStandardOutputInProgress) {
  constexpr int kLines = 100000;
  for (int attempt = 0; attempt < 5; ++attempt) {
    SCOPED_TRACE("attempt " + std::to_string(attempt));
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    int err_fds[2];
    ASSERT_EQ(pipe(err_fds), 0);
    fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      dup2(pipe_fds[1], STDOUT_FILENO);
      dup2(err_fds[1], STDERR_FILENO);
      close(pipe_fds[0]);
      close(pipe_fds[1]);
      close(err_fds[0]);
      close(err_fds[1]);
      static char buffer[1 << 16];
      setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
      std::thread writer([] {
        for (int i = 0; i < kLines; ++i) {
          printf("%d\n", i);
        }
        fflush(stdout);
      });
      writer.detach();
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      platform_alloc_fail(1);
    }
    close(pipe_fds[1]);
    close(err_fds[1]);
    // The failure starts while the pipe is still full.
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    // The message is far smaller than a pipe holds, so the child never waits
    // for this one to be read.
    const std::string out = ReadToEnd(pipe_fds[0]);
    const std::string err = ReadToEnd(err_fds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
    EXPECT_EQ(err, "out of memory (a block of 1 bytes)\n");
    // What came out is the first lines, each once and whole, and more than
    // the pipe held.
    std::string expected;
    for (int i = 0; expected.size() < out.size() && i < kLines; ++i) {
      expected += std::to_string(i) + "\n";
    }
    EXPECT_GT(out.size(), size_t{1} << 16);
    EXPECT_TRUE(out == expected)
        << out.size() << " bytes that are not the first lines once";
  }
}

// Runs `fail` in a child process, after writing "buffered" to its fully
// buffered standard output, with `handler` set (none for kNoHandler; set
// and then taken back with null for kHandlerReset). Returns how the child
// ended and what it wrote on standard error, "exit N: TEXT" or "signal N:
// TEXT", followed by "<out:TEXT>" when standard output received TEXT.
enum HandlerSetting { kNoHandler, kHandlerSet, kHandlerReset };

std::string RunFailing(void (*fail)(), PlatformAllocFailure handler,
                       HandlerSetting setting) {
  int out_fds[2];
  int err_fds[2];
  if (pipe(out_fds) != 0 || pipe(err_fds) != 0) {
    return "no pipe";
  }
  fflush(nullptr);
  const pid_t child = fork();
  if (child < 0) {
    return "no fork";
  }
  if (child == 0) {
    // No core file for the abort() cases.
    struct rlimit no_core = {0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    dup2(out_fds[1], STDOUT_FILENO);
    dup2(err_fds[1], STDERR_FILENO);
    close(out_fds[0]);
    close(out_fds[1]);
    close(err_fds[0]);
    close(err_fds[1]);
    static char buffer[1 << 12];
    setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
    if (setting != kNoHandler) {
      platform_set_alloc_failure(handler);
    }
    if (setting == kHandlerReset) {
      platform_set_alloc_failure(nullptr);
    }
    fputs("buffered", stdout);
    fail();
    _exit(99);  // not reached: the failure must end the process
  }
  close(out_fds[1]);
  close(err_fds[1]);
  const std::string out = ReadToEnd(out_fds[0]);
  const std::string err = ReadToEnd(err_fds[0]);
  int status = 0;
  if (waitpid(child, &status, 0) != child) {
    return "no wait";
  }
  std::string result =
      WIFEXITED(status)
          ? "exit " + std::to_string(WEXITSTATUS(status))
          : "signal " +
                std::to_string(WIFSIGNALED(status) ? WTERMSIG(status) : -1);
  result += ": " + err;
  if (!out.empty()) {
    result += "<out:" + out + ">";
  }
  return result;
}

void FailOneByte() {
  platform_alloc_fail(1);
}

void FailSizeAdd() {
  volatile size_t big = SIZE_MAX;
  platform_size_add(big, 2);
}

void FailSizeMul() {
  volatile size_t half = SIZE_MAX / 2;
  platform_size_mul(half, 3);
}

// A handler of the program's own: names the size and exits with status 7.
void ExitSeven(size_t size) {
  fprintf(stderr, "handler: %llu\n", static_cast<unsigned long long>(size));
  exit(7);
}

// A handler that returns, which the library must not survive.
void JustReturns(size_t size) {
  fprintf(stderr, "returns: %llu\n", static_cast<unsigned long long>(size));
  fflush(stderr);
}

TEST(PlatformAllocFail, RunsTheHandlerTheProgramSets) {
  const std::string max = std::to_string(SIZE_MAX);
  struct Case {
    const char *name;
    void (*fail)();
    PlatformAllocFailure handler;
    HandlerSetting setting;
    std::string expected;
  };
  const Case cases[] = {
      // The default names no program, and flushes standard output first.
      {"default", FailOneByte, nullptr, kNoHandler,
       "exit 1: out of memory (a block of 1 bytes)\n<out:buffered>"},
      {"default, sum overflows", FailSizeAdd, nullptr, kNoHandler,
       "exit 1: out of memory (a block of " + max + " bytes)\n<out:buffered>"},
      {"handler set", FailOneByte, ExitSeven, kHandlerSet,
       "exit 7: handler: 1\n<out:buffered>"},
      {"handler, sum overflows", FailSizeAdd, ExitSeven, kHandlerSet,
       "exit 7: handler: " + max + "\n<out:buffered>"},
      {"handler, product overflows", FailSizeMul, ExitSeven, kHandlerSet,
       "exit 7: handler: " + max + "\n<out:buffered>"},
      // exit() flushes standard output; abort() does not.
      {"handler returns", FailOneByte, JustReturns, kHandlerSet,
       "signal " + std::to_string(SIGABRT) + ": returns: 1\n"},
      {"null restores the default", FailOneByte, ExitSeven, kHandlerReset,
       "exit 1: out of memory (a block of 1 bytes)\n<out:buffered>"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RunFailing(c.fail, c.handler, c.setting), c.expected);
  }
}
#endif

// ---- Vector units ---------------------------------------------------------

// What platform/simd.h decided, against the compiler's own target macros and
// the build option that the test build passes on.
TEST(PlatformSimd, TheDecisionFollowsTheTargetAndTheBuildOption) {
#ifdef SRCSEARCH_SSE2
  const int sse2 = SRCSEARCH_SSE2;
#else
  const int sse2 = 0;
#endif
#ifdef SRCSEARCH_NEON
  const int neon = SRCSEARCH_NEON;
#else
  const int neon = 0;
#endif
#ifdef SRCSEARCH_NO_SIMD
  const int no_simd_seen = 1;
#else
  const int no_simd_seen = 0;
#endif
  const int no_simd_option = SRCSEARCH_TEST_NO_SIMD_OPTION;
#if defined(__SSE2__) || defined(_M_X64) || \
    (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
  const int target_sse2 = 1;
#else
  const int target_sse2 = 0;
#endif
#if defined(__ARM_NEON) || defined(__aarch64__)
  const int target_neon = 1;
#else
  const int target_neon = 0;
#endif
  auto describe = [](int sse2_value, int neon_value, int no_simd) {
    return "SSE2 " + std::to_string(sse2_value) + ", NEON " +
           std::to_string(neon_value) + ", SRCSEARCH_NO_SIMD " +
           std::to_string(no_simd);
  };
  EXPECT_EQ(
      describe(sse2, neon, no_simd_seen),
      describe(target_sse2 && !no_simd_option,
               target_neon && !target_sse2 && !no_simd_option, no_simd_option));
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// Whether the processor and the system offer AVX2 and POPCNT, asked with
// CPUID and XGETBV directly.
int CpuidHasAvx2() {
  unsigned eax, ebx, ecx, edx;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) {
    return 0;
  }
  const bool popcnt = (ecx & bit_POPCNT) != 0;
  const bool osxsave = (ecx & bit_OSXSAVE) != 0;
  const bool avx = (ecx & bit_AVX) != 0;
  if (!popcnt || !osxsave || !avx) {
    return 0;
  }
  unsigned xcr0_low, xcr0_high;
  __asm__ volatile("xgetbv" : "=a"(xcr0_low), "=d"(xcr0_high) : "c"(0));
  // The system saves the SSE and the upper AVX halves of the registers.
  if ((xcr0_low & 6) != 6) {
    return 0;
  }
  if (__get_cpuid_max(0, nullptr) < 7) {
    return 0;
  }
  __cpuid_count(7, 0, eax, ebx, ecx, edx);
  return (ebx & bit_AVX2) != 0 ? 1 : 0;
}
#endif

TEST(PlatformCpuHasAvx2, AgreesWithTheProcessor) {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  const int expected = CpuidHasAvx2();
#else
  // Not x86-64, or no way to ask: never.
  const int expected = 0;
#endif
  // Asked twice: the second answer comes from what the first one kept.
  const int answers[] = {platform_cpu_has_avx2(), platform_cpu_has_avx2()};
  EXPECT_EQ(std::to_string(answers[0]) + " " + std::to_string(answers[1]),
            std::to_string(expected) + " " + std::to_string(expected));
}

// ---- Reading files and scratch files ----------------------------------

class FileReader : public TempDirTest {};

// Opens `path` with `reader` and reads all of it in pieces of `piece`
// bytes; returns "-" when it is refused. `listed_regular` as
// platform_reader_open() takes it.
std::string ReadInPieces(PlatformFileReader *reader, const std::string &path,
                         size_t piece, int listed_regular = 0) {
  int64_t size = -1;
  int error = 0;
  if (platform_reader_open(reader, path.c_str(), listed_regular, &size,
                           &error) != kReaderOpened) {
    return "-";
  }
  std::string content;
  std::vector<char> block(piece);
  for (;;) {
    int read_error = -1;
    size_t got =
        platform_reader_read_at(reader, static_cast<int64_t>(content.size()),
                                block.data(), piece, &read_error);
    EXPECT_EQ(read_error, 0);
    if (got == 0) {
      break;
    }
    content.append(block.data(), got);
  }
  EXPECT_EQ(static_cast<int64_t>(content.size()), size);
  return content;
}

TEST_F(FileReader, ReadsEveryByteAtEveryOffset) {
  const std::string big(300000, 'b');
  const std::string cases[] = {"", "x", std::string("a\0b\r\n", 5), big,
                               "small"};
  PlatformFileReader *reader = platform_reader_new();
  for (const std::string &content : cases) {
    for (size_t piece : {size_t{7}, size_t{4096}, size_t{1} << 20}) {
      SCOPED_TRACE(std::to_string(content.size()) + " bytes in pieces of " +
                   std::to_string(piece));
      WriteFile("f.c", content);
      EXPECT_EQ(ReadInPieces(reader, Path("f.c"), piece), content);
    }
  }
  platform_reader_free(reader);
}

// The reader opens files relative to the directory it remembers; files in
// other directories, relative paths and a directory that was removed and
// made again must still be the ones their paths name.
TEST_F(FileReader, EveryPathNamesItsOwnFile) {
  WriteFile("a/one.c", "a1");
  WriteFile("a/two.c", "a2");
  WriteFile("b/one.c", "b1");
  WriteFile("top.c", "top");
  fs::path saved = fs::current_path();
  fs::current_path(root());
  PlatformFileReader *reader = platform_reader_new();
  struct Case {
    std::string path;
    std::string content;
  };
  const std::vector<Case> cases = {
      {Path("a/one.c"), "a1"},    {Path("a/two.c"), "a2"},
      {Path("b/one.c"), "b1"},    {Path("a/one.c"), "a1"},
      {"top.c", "top"},           {"a" + Sep() + "two.c", "a2"},
      {Path("a/missing.c"), "-"}, {Path("a"), "-"},
      {Path("a/two.c"), "a2"},    {Path("top.c") + Sep(), "-"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(ReadInPieces(reader, c.path, 64), c.content);
  }
  // The remembered directory goes and another takes its name.
  fs::remove_all(Path("a"));
  WriteFile("a/one.c", "new");
  EXPECT_EQ(ReadInPieces(reader, Path("a/one.c"), 64), "new");
  platform_reader_free(reader);
  fs::current_path(saved);
}

TEST_F(FileReader, RefusesWhatIsNoRegularFile) {
  MakeDir("dir.c");
  std::vector<std::string> paths = {Path("missing.c"), Path("dir.c")};
#ifndef _WIN32
  // Opening a FIFO that no one writes to must not wait.
  ASSERT_EQ(mkfifo(Path("fifo.c").c_str(), 0600), 0);
  paths.push_back(Path("fifo.c"));
#endif
  PlatformFileReader *reader = platform_reader_new();
  for (const std::string &path : paths) {
    SCOPED_TRACE(path);
    int64_t size = -1;
    int error = 0;
    EXPECT_EQ(platform_reader_open(reader, path.c_str(), 0, &size, &error),
              kReaderSkipped);
  }
  platform_reader_free(reader);
}

#ifndef _WIN32
// With a single descriptor left, the reader still opens every file, in
// every directory and listed or not, since what it keeps open for speed
// gives way to the file; with none left, the open fails and says why
// rather than taking the file for no regular one.
TEST_F(FileReader, ReadsWithASingleDescriptorLeft) {
  WriteFile("a/one.c", "a1");
  WriteFile("a/two.c", "a2");
  WriteFile("b/one.c", "b1");
  int lowest_free = 3;
  while (fcntl(lowest_free, F_GETFD) != -1) {
    ++lowest_free;
  }
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  PlatformFileReader *reader = platform_reader_new();
  struct rlimit one_left = saved;
  one_left.rlim_cur = static_cast<rlim_t>(lowest_free) + 1;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &one_left), 0);
  std::vector<std::string> read;
  for (const char *name : {"a/one.c", "a/two.c", "b/one.c", "a/one.c"}) {
    for (int listed_regular : {1, 0}) {
      read.push_back(ReadInPieces(reader, Path(name), 64, listed_regular));
    }
  }
  platform_reader_close(reader);
  struct rlimit none_left = saved;
  none_left.rlim_cur = static_cast<rlim_t>(lowest_free);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &none_left), 0);
  int64_t size = -1;
  int error = 0;
  const PlatformOpenResult none =
      platform_reader_open(reader, Path("b/one.c").c_str(), 1, &size, &error);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  platform_reader_free(reader);
  EXPECT_EQ(read, (std::vector<std::string>{"a1", "a1", "a2", "a2", "b1", "b1",
                                            "a1", "a1"}));
  EXPECT_EQ(none, kReaderFailed);
  EXPECT_EQ(error, EMFILE);
}
#endif

#ifdef __linux__
// The reader tells whether it waited for the disk: not for a file in memory,
// and yes once the file's pages have been dropped from memory. Systems that
// cannot tell say yes from the start; file systems that keep files in
// memory never drop them.
TEST_F(FileReader, TellsWhenItWaitedForTheDisk) {
  const std::string content(1 << 20, 'd');
  WriteFile("f.c", content);
  PlatformFileReader *reader = platform_reader_new();
  EXPECT_EQ(ReadInPieces(reader, Path("f.c"), 1 << 16), content);
  if (platform_reader_waited(reader)) {
    platform_reader_free(reader);
    GTEST_SKIP() << "this system cannot tell reads from memory apart";
  }
  struct statfs where;
  ASSERT_EQ(statfs(Path("f.c").c_str(), &where), 0);
  const bool kept_in_memory =
      where.f_type == TMPFS_MAGIC || where.f_type == RAMFS_MAGIC;
  const bool dropped = !kept_in_memory && DropFromMemory(Path("f.c"));
  EXPECT_EQ(ReadInPieces(reader, Path("f.c"), 1 << 16), content);
  if (!kept_in_memory) {
    ASSERT_TRUE(dropped) << "the system kept the file's pages in memory";
    EXPECT_EQ(platform_reader_waited(reader), 1);
  }
  platform_reader_free(reader);
}
#endif

#ifndef _WIN32
void NoteEntry(const PlatformListEntry *entry, void *user) {
  auto *types = static_cast<std::map<std::string, std::pair<int, int>> *>(user);
  (*types)[entry->name] = {entry->is_directory, entry->is_regular};
}

// The listing tells regular files from everything else, links included.
TEST_F(FileReader, ListingShowsWhichEntriesAreRegularFiles) {
  WriteFile("file.c", "f");
  MakeDir("dir.c");
  fs::create_symlink(Path("file.c"), Path("link.c"));
  ASSERT_EQ(mkfifo(Path("fifo.c").c_str(), 0600), 0);
  int error = 0;
  PlatformDirHandle *dir = platform_dir_open(root().c_str(), &error);
  ASSERT_NE(dir, nullptr) << error;
  std::map<std::string, std::pair<int, int>> types;
  EXPECT_EQ(platform_dir_list(dir, NoteEntry, &types), 0);
  platform_dir_close(dir);
  const std::map<std::string, std::pair<int, int>> expected = {
      {"file.c", {0, 1}},
      {"dir.c", {1, 0}},
      {"link.c", {0, 0}},
      {"fifo.c", {0, 0}}};
  for (const auto &entry : expected) {
    SCOPED_TRACE(entry.first);
    ASSERT_EQ(types.count(entry.first), 1u);
    EXPECT_EQ(types[entry.first], entry.second);
  }
}

// A name the listing showed as a regular file may have changed before the
// reader comes to it: what it is then decides, and nothing else is opened
// or waited for.
TEST_F(FileReader, WhatTheListingShowedIsCheckedAgain) {
  WriteFile("a/file.c", "plain");
  WriteFile("a/target.c", "target");
  MakeDir("a/dir.c");
  fs::create_symlink(Path("a/target.c"), Path("a/link.c"));
  ASSERT_EQ(mkfifo(Path("a/fifo.c").c_str(), 0600), 0);
  PlatformFileReader *reader = platform_reader_new();
  const std::pair<const char *, const char *> cases[] = {
      {"a/file.c", "plain"}, {"a/link.c", "target"}, {"a/fifo.c", "-"},
      {"a/dir.c", "-"},      {"a/gone.c", "-"},      {"a/file.c", "plain"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.first);
    EXPECT_EQ(ReadInPieces(reader, Path(c.first), 64, 1), c.second);
  }
  platform_reader_free(reader);
}
#endif

TEST_F(FileReader, ScratchFileLeavesNothingBehind) {
  std::string beside = Path("out.html");
  FILE *scratch = platform_scratch_file(beside.c_str());
  ASSERT_NE(scratch, nullptr);
  ASSERT_GE(fputs("rows", scratch), 0);
  rewind(scratch);
  char text[8] = {0};
  EXPECT_EQ(fread(text, 1, sizeof text, scratch), 4u);
  EXPECT_STREQ(text, "rows");
  fclose(scratch);
  EXPECT_TRUE(fs::is_empty(root()));
  EXPECT_EQ(platform_scratch_file(Path("no/such/dir/out.html").c_str()),
            nullptr);
}

}  // namespace
