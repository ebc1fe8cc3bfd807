// Standard output of the test process moved onto a stream that takes little and that no one
// reads until the test asks: a pipe of one page, a pseudo-terminal whose output is stopped (as
// by Ctrl+S), or a local socket with a small send buffer.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/console.h"

namespace tavrelo_test {

class StalledStdout {
 public:
  enum class Kind { Pipe, Terminal, Socket };

  // REQUIRES: nothing else in the process writes to standard output while the object lives.
  explicit StalledStdout(Kind kind);
  // Puts the process's own standard output back.
  ~StalledStdout();
  StalledStdout(const StalledStdout&) = delete;
  StalledStdout& operator=(const StalledStdout&) = delete;

  // Lets output flow again and returns everything the stream has taken so far.
  std::string Take();

 private:
  Kind kind_;
  int saved_ = -1;   // the process's own standard output
  int reader_ = -1;  // the end the test reads: the pipe's, the terminal's master, the peer socket
  int writer_ = -1;  // the end on standard output
};

// gtest's capture of standard output, which the console then opens anew (see
// platform::Console::ForgetStandardOutput), and what it captured, with the console back on the
// process's own standard output.
inline void CaptureConsole() {
  testing::internal::CaptureStdout();
  platform::Console::ForgetStandardOutput();
}
inline std::string CapturedConsole() {
  std::string captured = testing::internal::GetCapturedStdout();
  platform::Console::ForgetStandardOutput();
  return captured;
}

// `text` without the colour sequences ("ESC [ ... m") that a terminal gets.
std::string WithoutColours(const std::string& text);

}  // namespace tavrelo_test
