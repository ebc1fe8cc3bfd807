#include "tests/thread_waits.h"

#include <sys/syscall.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

namespace tavrelo_test {
namespace {

std::string ReadProcFile(const std::string& path) {
  std::ifstream file(path);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

}  // namespace

const std::vector<long>& InputWaits() {
  static const std::vector<long> calls = {
      SYS_read,   SYS_ppoll, SYS_pselect6,
#ifdef SYS_poll
      SYS_poll,
#endif
#ifdef SYS_select
      SYS_select,
#endif
  };
  return calls;
}

const std::vector<long>& SignalWaits() {
  static const std::vector<long> calls = {
      SYS_rt_sigsuspend,
#ifdef SYS_pause
      SYS_pause,
#endif
  };
  return calls;
}

bool CanSeeSystemCalls() { return !ReadProcFile("/proc/self/syscall").empty(); }

bool SleepsIn(pid_t tid, const std::vector<long>& calls, std::string* seen) {
  // Two looks at the system call, its arguments and the caller's stack and program counter,
  // with the state between them: alike both times, the thread slept in that one call.
  const std::string dir = "/proc/" + std::to_string(tid);
  const std::string before = ReadProcFile(dir + "/syscall");
  const std::string stat = ReadProcFile(dir + "/stat");
  const std::string after = ReadProcFile(dir + "/syscall");
  if (seen) *seen = after;
  if (before.empty() || before != after) return false;
  // "tid (name) S ...": the name may hold blanks and parentheses of its own.
  const size_t nameEnd = stat.rfind(')');
  if (nameEnd == std::string::npos || nameEnd + 2 >= stat.size() || stat[nameEnd + 2] != 'S') {
    return false;
  }
  // "running", or -1 outside a system call, names none of `calls`.
  char* end = nullptr;
  const long number = std::strtol(before.c_str(), &end, 10);
  return end != before.c_str() && std::find(calls.begin(), calls.end(), number) != calls.end();
}

bool WaitUntilSleepingIn(pid_t tid, const std::vector<long>& calls,
                         const std::function<bool()>& gone, std::chrono::milliseconds deadline,
                         std::string* seen) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  while (!SleepsIn(tid, calls, seen)) {
    if (gone() || std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace tavrelo_test
