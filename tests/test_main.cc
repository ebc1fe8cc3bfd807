// The main of every test binary. As in the server, SIGPIPE is ignored before any test runs: a
// test, or the code under test, that writes to a peer or a child that has gone gets EPIPE
// instead of ending the run.
#include <gtest/gtest.h>

#include <cstdio>

#include "platform/process.h"

int main(int argc, char** argv) {
  platform::Process::IgnoreBrokenPipes();
  ::testing::InitGoogleTest(&argc, argv);
  const int status = RUN_ALL_TESTS();
  // A failure outside every test (the set-up before the first one) leaves GoogleTest's summary
  // at "0 FAILED TESTS", its tests skipped: the last line says that the run failed.
  const ::testing::UnitTest& run = *::testing::UnitTest::GetInstance();
  if (run.ad_hoc_test_result().Failed()) {
    if (run.successful_test_count() + run.failed_test_count() == 0) {
      std::printf("[  FAILED  ] the run: its set-up failed (above), so no test ran\n");
    } else {
      std::printf("[  FAILED  ] the run: a failure outside its tests (above)\n");
    }
    std::fflush(stdout);
  }
  return status;
}
