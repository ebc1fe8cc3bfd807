/*
 * Sets process-wide state through plain POSIX calls: the standard descriptors, SIGPIPE, the
 * open-file limit and the SIGINT/SIGTERM handler. It also offers an endless wait and an immediate
 * exit.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/console.h"

namespace platform {
namespace {

// Runs as a signal handler, so it leaves through _exit, which neither flushes streams nor runs
// atexit handlers.
extern "C" void OnInterrupt(int) {
  Console::ResetColorsFromSignal();
  ::_exit(0);
}

}  // namespace

void Process::OpenMissingStandardStreams() {
  for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    // A stream counts as missing only when fcntl fails with EBADF; any other result leaves it
    // alone.
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number is `fd` itself, as those below it are open.
    int opened = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (opened != fd && opened >= 0) ::close(opened);
  }
}

void Process::IgnoreBrokenPipes() { ::signal(SIGPIPE, SIG_IGN); }

void Process::RaiseOpenFileLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

void Process::ExitOnInterrupt() {
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
}

void Process::WaitForever() {
  for (;;) ::pause();
}

void Process::Exit(int status) {
  std::fflush(nullptr);
  // _Exit skips atexit handlers and static destructors, so fflush(nullptr) first flushes every C
  // output stream.
  std::_Exit(status);
}

}  // namespace platform
