// SPDX-License-Identifier: MIT
// Running the built srcsearch as a child process for the fault suites: in
// a given working directory, with standard input from a string or closed,
// standard output and error closed, on a terminal, or output into a pipe
// that closes early or into a file left for the caller,
// extra environment variables, optionally as an unprivileged user, and
// with a limit on open files and a time limit after which it is killed;
// or killed on request, at a time or once a file appears; with a limit on
// the size of the files it writes. POSIX only.
#ifndef SRCSEARCH_TESTS_RUN_TOOL_H_
#define SRCSEARCH_TESTS_RUN_TOOL_H_

#include <csignal>
#include <string>
#include <vector>

#include "tests/test_util.h"

// Defined where these tests, and so the tool they run, are built with
// AddressSanitizer, whose runtime slows every run and adds memory and
// descriptors of its own.
#if defined(__SANITIZE_ADDRESS__)
#define SRCSEARCH_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SRCSEARCH_TEST_SANITIZED 1
#endif
#endif

struct ToolRun {
  std::string dir;                   // working directory of the run
  std::string io_dir;                // where the console files go
  std::vector<std::string> args;     // the words after the program name
  std::string input;                 // standard input, unless closed
  bool close_stdin = false;          // start with descriptor 0 closed
  bool close_stdout = false;         // start with descriptor 1 closed
  bool close_stderr = false;         // start with descriptor 2 closed
  int stdout_pipe_lines = -1;        // if >= 0: standard output is a pipe whose
                                     // reader takes this many lines, then
                                     // closes it
  bool stdout_terminal = false;      // standard output is a terminal (a pseudo-
                                     // terminal passing bytes as they are),
                                     // whose output is the result's `out`
  bool stderr_terminal = false;      // standard error is a terminal: the same
                                     // one as standard output's, if that is
                                     // one, else one whose output is `err`
  std::string kill_on_file;          // SIGKILL the run once this file exists
  int kill_after_ms = -1;            // SIGKILL the run after this, if >= 0
  int kill_signal = SIGKILL;         // the signal the two above send; after
                                     // another, the run is awaited, and
                                     // killed at the time limit
  std::vector<int> ignored_signals;  // signals the run starts with ignored,
                                     // as nohup ignores SIGHUP
  bool as_nobody = false;            // drop to uid and gid 65534 first
  std::vector<std::string> env;      // NAME=VALUE, replacing any inherited NAME
  int open_file_limit = 0;           // RLIMIT_NOFILE for the run, if not 0
  long long file_size_limit = 0;     // RLIMIT_FSIZE for the run in bytes (the
                                     // largest file it may write), if not 0
  int processors = 0;                // processors the run may use, if not 0
  std::string out_file;              // if not empty: standard output goes to
                                     // this file, left for the caller to read
                                     // (a console too large to hold), and the
                                     // result's `out` stays empty
  int time_limit_seconds = 120;      // killed with SIGKILL after this
};

struct ToolResult {
  bool ended = false;   // false: killed at the time limit or on request
  int status = -1;      // exit status, or -1 after a signal
  int signal = 0;       // the signal that ended it, if any
  long max_rss_kb = 0;  // the run's peak resident memory
  std::string out;      // standard output
  std::string err;      // standard error
};

// Exit statuses of a child that never got to run the tool.
constexpr int kCannotRedirect = 120;
constexpr int kCannotDropRights = 121;
constexpr int kCannotEnterDir = 122;
constexpr int kCannotExec = 123;
constexpr int kCannotLimit = 124;
constexpr int kCannotPin = 125;

// Runs the program at `binary` (SRCSEARCH_BINARY) as `run` says. A
// SRCSEARCH_WRAPPER in the environment (a command and its options,
// separated by spaces, such as a memory checker) goes in front of it.
ToolResult RunTool(const std::string &binary, const ToolRun &run);

// ASAN_OPTIONS as inherited, with `extra` options added.
std::string AsanOptionsWith(const std::string &extra);

// Checks that `run` ended by itself, and not by a signal or at the time
// limit.
void ExpectEnded(const ToolResult &run);

// A fixture for the suites that run the tool: the temporary directory is
// its working directory, and a sibling directory `io_` takes its console,
// so the working directory holds only what a test puts there.
class ToolDirTest : public TempDirTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Returns a run of the tool in this directory, its console going to
  // `io_`, with the words `args`; every other field as ToolRun has it.
  ToolRun Options(const std::vector<std::string> &args = {}) const;

  std::string io_;  // root() + "-io", made by SetUp() and removed after
};

#endif  // SRCSEARCH_TESTS_RUN_TOOL_H_
