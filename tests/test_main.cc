// The main of every test binary. As in the server, SIGPIPE is ignored before any test runs: a
// test, or the code under test, that writes to a peer or a child that has gone gets EPIPE
// instead of ending the run.
#include <gtest/gtest.h>

#include "platform/process.h"

int main(int argc, char** argv) {
  platform::Process::IgnoreBrokenPipes();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
