// SPDX-License-Identifier: MIT
// Allocation failure, for a build whose allocator fails on request
// (SRCSEARCH_ALLOC_FAULTS): the tool runs once normally, then once for each
// N = 1, 2, ... with SRCSEARCH_FAIL_ALLOC=N, which makes the N-th request
// to platform_xmalloc() or platform_xrealloc() fail. Every such run must end
// with exit status 1, the one out-of-memory message on standard error and a
// console output that is a beginning of the normal one; never with a signal, a
// hang or another message. Once N lies past the run's last allocation, the run
// must give the normal result again.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include "tests/run_tool.h"
#include "tests/test_util.h"

namespace {

// Far more than a small run makes; a bound for the loop, not a budget.
constexpr int kMaxAllocations = 100000;

class AllocationFailure : public ToolDirTest {
 protected:
  ToolRun Options(const std::vector<std::string> &args,
                  const std::string &input) const {
    ToolRun run = ToolDirTest::Options(args);
    run.input = input;
    run.time_limit_seconds = 30;
    return run;
  }

  // Runs the tool for N = 1, 2, ... until a run gets past its last
  // allocation, checking every run on the way. Returns that N.
  int FailEachAllocation(const std::vector<std::string> &args,
                         const std::string &input) {
    const ToolResult normal = RunTool(SRCSEARCH_BINARY, Options(args, input));
    EXPECT_EQ(normal.status, 0) << normal.err;
    EXPECT_EQ(normal.err, "");
    const std::string page = ReadFileBytes(Path("out.html"));
    const std::regex message(
        "srcsearch: out of memory \\(a block of [0-9]+ bytes\\)\n");
    for (int n = 1; n <= kMaxAllocations; ++n) {
      SCOPED_TRACE("allocation " + std::to_string(n) + " fails");
      std::remove(Path("out.html").c_str());
      ToolRun run = Options(args, input);
      run.env = {"SRCSEARCH_FAIL_ALLOC=" + std::to_string(n)};
      const ToolResult failed = RunTool(SRCSEARCH_BINARY, run);
      EXPECT_TRUE(failed.ended) << "still running at the time limit";
      EXPECT_EQ(failed.signal, 0) << "ended by a signal";
      if (failed.status == 0) {
        EXPECT_EQ(failed.err, "");
        EXPECT_EQ(failed.out, normal.out);
        EXPECT_TRUE(ReadFileBytes(Path("out.html")) == page)
            << "a run past the last allocation wrote another page";
        return n;
      }
      EXPECT_EQ(failed.status, 1);
      EXPECT_TRUE(std::regex_match(failed.err, message)) << failed.err;
      EXPECT_EQ(normal.out.compare(0, failed.out.size(), failed.out), 0)
          << "console output that the normal run does not begin with:\n"
          << failed.out;
      if (testing::Test::HasFailure()) {
        return n;
      }
    }
    ADD_FAILURE() << "every run failed";
    return kMaxAllocations;
  }

 private:
};

TEST_F(AllocationFailure, WordsFromTheCommandLine) {
  WriteFile("config.txt", "Search roots: src, lib\n");
  WriteFile("src/a.c", "int foo;\n<bar> & foo\r\nnone\n");
  WriteFile("src/sub/b.c", "BAR\n");
  WriteFile("lib/c.c", "foo bar\n");
  WriteFile("lib/notes.txt", "foo\n");
  const int allocations = FailEachAllocation({"foo", "bar"}, "");
  // A run that failed nothing would make this 1: the hook must have bitten.
  EXPECT_GT(allocations, 10);
}

TEST_F(AllocationFailure, WordFromThePromptWithoutSettings) {
  WriteFile("a.c", "foo\n");
  const int allocations = FailEachAllocation({}, "foo\n");
  EXPECT_GT(allocations, 5);
}

}  // namespace
