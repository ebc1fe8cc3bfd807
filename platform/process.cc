#include "platform/process.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "platform/console.h"

namespace platform {
namespace {

extern "C" void OnInterrupt(int) {
  Console::ResetColorsFromSignal();
  ::_exit(0);
}

}  // namespace

void Process::IgnoreBrokenPipes() { ::signal(SIGPIPE, SIG_IGN); }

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
  std::_Exit(status);
}

}  // namespace platform
