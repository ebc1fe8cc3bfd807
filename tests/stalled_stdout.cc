/*
 * Moves the process's standard output onto a small stream that no one drains, so writes to it fill
 * it and stall, and lets the test collect what got through. The constructor builds a pipe, a
 * pseudo-terminal or a socket pair, sets the reading end non-blocking, and puts the writing end on
 * descriptor 1. Take drains the reading end; the destructor restores the saved descriptor. After
 * each swap the console forgets its standard output, so its next write goes to the current
 * descriptor 1.
 */
#include "tests/stalled_stdout.h"

#include <fcntl.h>
#include <pty.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <stdexcept>

#include "platform/console.h"

namespace tavrelo_test {
namespace {

constexpr int kOnePage = 4096;

void Check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string(what) + " failed");
}

}  // namespace

StalledStdout::StalledStdout(Kind kind) : kind_(kind) {
  switch (kind) {
    case Kind::Pipe: {
      int ends[2];
      Check(::pipe2(ends, O_CLOEXEC) == 0, "pipe");
      reader_ = ends[0];
      writer_ = ends[1];
      Check(::fcntl(writer_, F_SETPIPE_SZ, kOnePage) >= 0, "F_SETPIPE_SZ");
      break;
    }
    case Kind::Terminal: {
      termios raw{};
      ::cfmakeraw(&raw);
      Check(::openpty(&reader_, &writer_, nullptr, &raw, nullptr) == 0, "openpty");
      // Suspends output on the terminal end, so written bytes pile up until Take resumes it.
      Check(::tcflow(writer_, TCOOFF) == 0, "tcflow");
      break;
    }
    case Kind::Socket: {
      int ends[2];
      Check(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) == 0, "socketpair");
      reader_ = ends[0];
      writer_ = ends[1];
      int size = kOnePage;
      ::setsockopt(writer_, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
      break;
    }
  }
  ::fcntl(reader_, F_SETFL, ::fcntl(reader_, F_GETFL) | O_NONBLOCK);
  // Flushes pending stdio output to the old standard output before the swap.
  std::fflush(stdout);
  saved_ = ::dup(STDOUT_FILENO);
  Check(saved_ >= 0 && ::dup2(writer_, STDOUT_FILENO) == STDOUT_FILENO, "dup2");
  platform::Console::ForgetStandardOutput();
}

StalledStdout::~StalledStdout() {
  ::dup2(saved_, STDOUT_FILENO);
  platform::Console::ForgetStandardOutput();
  for (int fd : {saved_, reader_, writer_}) ::close(fd);
}

std::string StalledStdout::Take() {
  if (kind_ == Kind::Terminal) ::tcflow(writer_, TCOON);
  std::string taken;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(reader_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // The reading end is non-blocking, so once it is drained, read fails with EAGAIN and the loop
    // ends as it would at end of file.
    if (n <= 0) break;
    taken.append(buffer, static_cast<size_t>(n));
  }
  return taken;
}

std::string WithoutColours(const std::string& text) {
  std::string plain;
  for (size_t i = 0; i < text.size(); ++i) {
    // Skips from ESC [ through the next 'm': "\x1b[31mhi" gives "hi". Without a later 'm', the ESC
    // is kept.
    if (text[i] == '\x1b' && i + 1 < text.size() && text[i + 1] == '[') {
      size_t end = text.find('m', i);
      if (end != std::string::npos) {
        i = end;
        continue;
      }
    }
    plain.push_back(text[i]);
  }
  return plain;
}

}  // namespace tavrelo_test
