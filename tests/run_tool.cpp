// SPDX-License-Identifier: MIT
#include "tests/run_tool.h"

#include <fcntl.h>
#include <grp.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <thread>

#include "tests/test_util.h"

// Runs a program in a forked child under the conditions a ToolRun sets, and gathers its console
// output, exit status and peak memory into a ToolResult. The child redirects its descriptors,
// drops rights, applies limits and then execs. Meanwhile the parent polls: it drains a pipe or
// terminal, checks whether the child has ended and decides whether to kill it. Other console text
// goes through files that are read once the child is reaped. ToolDirTest supplies the two
// directories such a run needs and fills in a ToolRun for them.
extern char **environ;

namespace {

constexpr uid_t kNobody = 65534;

// Writes `text` to standard error and ends the child. Between fork() and
// exec() only async-signal-safe calls are allowed.
[[noreturn]] void ChildFail(const char *text, int code) {
  ssize_t ignored = write(2, text, strlen(text));
  (void)ignored;
  // Unlike exit(), _exit() runs no atexit handlers and flushes no stdio buffers copied from the
  // parent.
  _exit(code);
}

// The result points into the strings' own storage, so `strings` must outlive it and stay unchanged
// until execve(). The closing null pointer is the end mark execve() needs.
std::vector<char *> Pointers(std::vector<std::string> &strings) {
  std::vector<char *> pointers;
  for (std::string &text : strings) {
    pointers.push_back(&text[0]);
  }
  pointers.push_back(nullptr);
  return pointers;
}

// Returns the path of `command` as the shell would find it on PATH, or
// `command` itself when it holds a '/' or is found nowhere.
std::string FindOnPath(const std::string &command) {
  const char *path = getenv("PATH");
  if (command.find('/') != std::string::npos || path == nullptr) {
    return command;
  }
  std::istringstream dirs(path);
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    // An empty PATH entry means the current directory: "/bin::/opt" tries "/bin/", then "./", then
    // "/opt/".
    const std::string candidate = (dir.empty() ? "." : dir) + "/" + command;
    if (access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return command;
}

// Lets the calling process run on only the first `count` processors of those
// it may use now. Returns false when it cannot.
bool KeepProcessors(int count) {
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) {
    return false;
  }
  cpu_set_t kept;
  CPU_ZERO(&kept);
  // Takes the lowest-numbered allowed processors: with 2, 3 and 6 allowed and a count of 2, it
  // keeps 2 and 3. A count above what is allowed keeps them all.
  for (int cpu = 0; cpu < CPU_SETSIZE && count > 0; ++cpu) {
    if (CPU_ISSET(cpu, &allowed)) {
      CPU_SET(cpu, &kept);
      --count;
    }
  }
  return sched_setaffinity(0, sizeof kept, &kept) == 0;
}

}  // namespace

ToolResult RunTool(const std::string &binary, const ToolRun &run) {
  ToolResult result;
  const std::string in = run.io_dir + "/in";
  const std::string out =
      run.out_file.empty() ? run.io_dir + "/out" : run.out_file;
  const std::string err = run.io_dir + "/err";
  WriteFileBytes(in, run.input);

  std::vector<std::string> args;
  const char *wrapper = getenv("SRCSEARCH_WRAPPER");
  if (wrapper != nullptr) {
    std::istringstream words(wrapper);
    std::string word;
    while (words >> word) {
      args.push_back(word);
    }
  }
  args.push_back(binary);
  args.insert(args.end(), run.args.begin(), run.args.end());
  // The variables of `run.env` replace inherited ones of the same name.
  std::vector<std::string> env = run.env;
  for (char **entry = environ; *entry != nullptr; ++entry) {
    const std::string inherited = *entry;
    // The '=' stays in the name, so that an extra "PATHX=1" does not replace an inherited
    // "PATH=/bin".
    const std::string name = inherited.substr(0, inherited.find('=') + 1);
    bool replaced = false;
    for (const std::string &extra : run.env) {
      replaced = replaced || extra.compare(0, name.size(), name) == 0;
    }
    if (!replaced) {
      env.push_back(inherited);
    }
  }
  // Everything the child needs is made before fork().
  std::vector<char *> argv = Pointers(args);
  std::vector<char *> envp = Pointers(env);
  // With a wrapper set, args[0] is the wrapper's first word and the binary is only one of its
  // arguments. execve() does no PATH search itself, so it is done here.
  const std::string program = FindOnPath(args[0]);

  int pipe_fds[2] = {-1, -1};
  if (run.stdout_pipe_lines >= 0 && pipe(pipe_fds) != 0) {
    result.err = "pipe failed";
    return result;
  }
  // A terminal that passes every byte as it is, without turning LF into
  // CR LF.
  int terminal = -1;
  int terminal_side = -1;
  if (run.stdout_terminal || run.stderr_terminal) {
    termios raw = {};
    cfmakeraw(&raw);
    if (openpty(&terminal, &terminal_side, nullptr, &raw, nullptr) != 0) {
      result.err = "openpty failed";
      return result;
    }
  }
  fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    // A terminal wins over a pipe, and a pipe over a file.
    const int out_fd =
        run.stdout_terminal ? terminal_side
        : pipe_fds[1] >= 0
            ? pipe_fds[1]
            : open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err_fd =
        run.stderr_terminal
            ? terminal_side
            : open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int in_fd = open(in.c_str(), O_RDONLY);
    if (out_fd < 0 || err_fd < 0 || in_fd < 0 || dup2(out_fd, 1) < 0 ||
        dup2(err_fd, 2) < 0 || dup2(in_fd, 0) < 0) {
      // Ends without a message, since descriptor 2 may not be redirected yet.
      _exit(kCannotRedirect);
    }
    close(out_fd);
    if (err_fd != out_fd) {
      close(err_fd);
    }
    close(in_fd);
    // If the child kept the read end, the pipe would still have a reader after the parent closes
    // its own, and the tool's writes would not fail.
    if (pipe_fds[0] >= 0) {
      close(pipe_fds[0]);
    }
    if (terminal >= 0) {
      close(terminal);
    }
    // Closed only after the redirections; earlier, an open() above could have been given the freed
    // number.
    if (run.close_stdin) {
      close(0);
    }
    if (run.close_stdout) {
      close(1);
    }
    if (run.close_stderr) {
      close(2);
    }
    // An ignored signal stays ignored across execve(), whereas a handler would be reset.
    for (int ignored : run.ignored_signals) {
      signal(ignored, SIG_IGN);
    }
    // The groups go first, because after setuid() the process no longer has the right to change
    // them. The console files are already open, so the unprivileged user needs no access to their
    // directory.
    if (run.as_nobody && (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 ||
                          setuid(kNobody) != 0)) {
      ChildFail("cannot drop to an unprivileged user\n", kCannotDropRights);
    }
    if (run.open_file_limit > 0) {
      const rlim_t limit = static_cast<rlim_t>(run.open_file_limit);
      const rlimit limits = {limit, limit};
      if (setrlimit(RLIMIT_NOFILE, &limits) != 0) {
        ChildFail("cannot limit the open files\n", kCannotLimit);
      }
    }
    if (run.file_size_limit > 0) {
      const rlim_t limit = static_cast<rlim_t>(run.file_size_limit);
      const rlimit limits = {limit, limit};
      if (setrlimit(RLIMIT_FSIZE, &limits) != 0) {
        ChildFail("cannot limit the file size\n", kCannotLimit);
      }
    }
    if (run.processors > 0 && !KeepProcessors(run.processors)) {
      ChildFail("cannot choose the processors\n", kCannotPin);
    }
    if (chdir(run.dir.c_str()) != 0) {
      ChildFail("cannot enter the working directory\n", kCannotEnterDir);
    }
    execve(program.c_str(), argv.data(), envp.data());
    ChildFail("cannot start the program\n", kCannotExec);
  }
  // While the parent held the write end, read_pipe() would never see end of file. Non-blocking
  // reads keep the polling loop free to check the time limit.
  if (pipe_fds[1] >= 0) {
    close(pipe_fds[1]);
    fcntl(pipe_fds[0], F_SETFL, fcntl(pipe_fds[0], F_GETFL) | O_NONBLOCK);
  }
  if (terminal >= 0) {
    close(terminal_side);
    fcntl(terminal, F_SETFL, fcntl(terminal, F_GETFL) | O_NONBLOCK);
  }
  // What the terminal shows, read as it comes so that the run never waits
  // for room in it. Once the run has ended, the read fails (EIO) after the
  // last byte.
  std::string shown;
  auto read_terminal = [&] {
    char block[4096];
    ssize_t got;
    while (terminal >= 0 && (got = read(terminal, block, sizeof block)) > 0) {
      shown.append(block, static_cast<size_t>(got));
    }
  };
  if (child < 0) {
    result.err = "fork failed";
    return result;
  }
  // The reader of a pipe: takes the lines it wants, then closes its end.
  int reader = pipe_fds[0];
  std::string piped;
  auto read_pipe = [&] {
    char block[4096];
    ssize_t got;
    while (reader >= 0 && (got = read(reader, block, sizeof block)) > 0) {
      piped.append(block, static_cast<size_t>(got));
      size_t end = 0;
      int lines = 0;
      // Counts again from the start of `piped` after each block. For 2 lines of "a\nb\nc", `end`
      // goes to 2, then 4, and the text is cut to "a\nb\n".
      while (lines < run.stdout_pipe_lines &&
             (end = piped.find('\n', end)) != std::string::npos) {
        ++end;
        ++lines;
      }
      if (lines == run.stdout_pipe_lines) {
        piped.resize(lines == 0 ? 0 : end);
        close(reader);
        reader = -1;
      }
    }
  };
  if (run.stdout_pipe_lines == 0) {
    close(reader);
    reader = -1;
  }
  const auto started = std::chrono::steady_clock::now();

  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::seconds(run.time_limit_seconds);
  int raw = 0;
  rusage usage = {};
  for (;;) {
    read_pipe();
    read_terminal();
    // WNOHANG makes this return 0 while the child runs. Only this exit from the loop sets `ended`.
    if (wait4(child, &raw, WNOHANG, &usage) == child) {
      result.ended = true;
      break;
    }
    const bool kill_now =
        (!run.kill_on_file.empty() &&
         access(run.kill_on_file.c_str(), F_OK) == 0) ||
        (run.kill_after_ms >= 0 &&
         std::chrono::steady_clock::now() >=
             started + std::chrono::milliseconds(run.kill_after_ms));
    if (kill_now && run.kill_signal != SIGKILL) {
      kill(child, run.kill_signal);
      // A signal that the run may catch or ignore leaves it to end by
      // itself, within the time limit; past it, it is killed below.
      bool reaped = false;
      // Keeps draining during the wait, or a tool blocked on a full pipe or terminal could not
      // finish in response to the signal.
      while (!reaped && std::chrono::steady_clock::now() <= deadline) {
        read_pipe();
        read_terminal();
        reaped = wait4(child, &raw, WNOHANG, &usage) == child;
        if (!reaped) {
          std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
      }
      // `ended` stays false even if the tool caught the signal and exited normally; `status` then
      // still holds its exit code.
      if (reaped) {
        break;
      }
    }
    if (kill_now || std::chrono::steady_clock::now() > deadline) {
      kill(child, SIGKILL);
      // This wait may block, since SIGKILL cannot be caught or ignored. It also reaps the child
      // and fills in `usage`.
      wait4(child, &raw, 0, &usage);
      break;
    }
    // Polls every 200 microseconds instead of 2000 when a kill is requested, so that the signal
    // lands close to the chosen moment.
    std::this_thread::sleep_for(std::chrono::microseconds(
        run.kill_after_ms >= 0 || !run.kill_on_file.empty() ? 200 : 2000));
  }
  // Picks up what the tool wrote between the last poll and its end. If the reader already closed
  // early, `reader` is -1 and nothing is closed twice.
  if (reader >= 0) {
    read_pipe();
    close(reader);
  }
  if (terminal >= 0) {
    read_terminal();
    close(terminal);
  }
  if (WIFEXITED(raw)) {
    result.status = WEXITSTATUS(raw);
  } else if (WIFSIGNALED(raw)) {
    result.signal = WTERMSIG(raw);
  }
  result.max_rss_kb = usage.ru_maxrss;
  // Tests pipe_fds[0] rather than `reader`, which is -1 once the wanted lines were taken.
  result.out = run.stdout_terminal     ? shown
               : pipe_fds[0] >= 0      ? piped
               : !run.out_file.empty() ? std::string()
                                       : ReadFileBytes(out);
  // With both streams on the one terminal their bytes arrive mixed and cannot be told apart, so
  // all of them go to `out` and `err` stays empty.
  result.err = run.stderr_terminal && !run.stdout_terminal ? shown
               : run.stderr_terminal                       ? std::string()
                                                           : ReadFileBytes(err);
  unlink(in.c_str());
  if (run.out_file.empty()) {
    unlink(out.c_str());
  }
  unlink(err.c_str());
  return result;
}

// Returns a whole NAME=VALUE entry, fit for ToolRun::env: inherited "a=1" with extra "b=2" gives
// "ASAN_OPTIONS=a=1:b=2".
std::string AsanOptionsWith(const std::string &extra) {
  const char *inherited = getenv("ASAN_OPTIONS");
  return std::string("ASAN_OPTIONS=") +
         (inherited != nullptr ? inherited : "") + ":" + extra;
}

void ToolDirTest::SetUp() {
  TempDirTest::SetUp();
  io_ = root() + "-io";
  ASSERT_EQ(mkdir(io_.c_str(), 0700), 0);
}

// rmdir() removes only an empty directory, which relies on RunTool() unlinking its console files.
// An `out_file` placed in `io_` must be deleted by the test first.
void ToolDirTest::TearDown() {
  rmdir(io_.c_str());
  TempDirTest::TearDown();
}

ToolRun ToolDirTest::Options(const std::vector<std::string> &args) const {
  ToolRun run;
  run.dir = root();
  run.io_dir = io_;
  run.args = args;
  return run;
}

// Both checks are non-fatal, so a run killed at the time limit reports both. The exit status is
// not looked at: a child that never started the tool, ending with kCannotExec for example, passes
// here.
void ExpectEnded(const ToolResult &run) {
  EXPECT_TRUE(run.ended) << "still running at the time limit";
  EXPECT_EQ(run.signal, 0) << "ended by a signal";
}
