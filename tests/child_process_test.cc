// The test's own child-process runner: what a test reads after Wait() is the whole output.
#include "tests/child_process.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <chrono>

namespace tavrelo_test {
namespace {

ChildProcess::Options Shell(const char* script, bool terminal = false) {
  ChildProcess::Options options{"/bin/sh", {"-c", script}, {}, {}, terminal};
  return options;
}

// The output of a process that has ended may still be on its way: in the pipe, or written
// later by a process it started that shares its standard output.
TEST(ChildProcessTest, WaitReturnsOnceTheOutputHasEnded) {
  struct Case {
    const char* name;
    const char* script;
    bool terminal;
    int status;
    std::string output;
  };
  const Case cases[] = {
      {"written by a child after the end", "(sleep 0.5; echo late) & echo early; exit 3", false, 3,
       "early\nlate\n"},
      {"on a terminal, after the end", "(sleep 0.5; echo late) & exit 4", true, 4, "late\n"},
  };
  for (const Case& c : cases) {
    ChildProcess child(Shell(c.script, c.terminal));
    EXPECT_EQ(child.Wait(), c.status) << c.name;
    EXPECT_EQ(child.Output(), c.output) << c.name;
  }
}

// A text that is not there when the output ends never comes: the wait ends with the output,
// whatever its deadline. Text written after the process has ended, while the output is still
// open, is still waited for.
TEST(ChildProcessTest, AWaitForTextEndsWithTheOutput) {
  for (bool terminal : {false, true}) {
    SCOPED_TRACE(terminal ? "terminal" : "pipe");
    ChildProcess child(Shell("echo early; (sleep 0.3; echo late) & exit 1", terminal));
    EXPECT_TRUE(child.WaitForOutput("late", std::chrono::hours(1)));
    EXPECT_FALSE(child.WaitForOutput("never written", std::chrono::hours(1)));
    EXPECT_TRUE(child.OutputEnded());
    EXPECT_EQ(child.Wait(), 1);
  }
}

TEST(ChildProcessTest, AnOutputHeldOpenPastTheDeadlineFailsTheTestInsteadOfHanging) {
  ChildProcess::Options options = Shell("sleep 5 & echo started; exit 5");
  options.outputDeadline = std::chrono::milliseconds(300);
  ChildProcess child(options);
  int status = 0;
  auto start = std::chrono::steady_clock::now();
  EXPECT_NONFATAL_FAILURE(status = child.Wait(), "its output was still open");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(status, 5);
  EXPECT_EQ(child.Output(), "started\n");
}

}  // namespace
}  // namespace tavrelo_test
