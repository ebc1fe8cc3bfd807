// A program started by a test: its standard input is a pipe that the test writes, its
// standard output and error are gathered as they come (from a pipe, or from a pseudo-terminal
// so that the program sees a terminal). The process is killed when the object goes. Not
// thread safe: one test thread drives it.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace tavrelo_test {

class ChildProcess {
 public:
  struct Options {
    std::string binary;
    std::vector<std::string> args;
    std::filesystem::path cwd;
    std::vector<std::pair<std::string, std::string>> env;  // added to the test's environment
    bool terminal = false;                                 // standard output on a pseudo-terminal
    std::vector<std::string> unset = {};                   // removed from the test's environment
    // Standard output and error on a pipe whose read end is closed before the program starts,
    // so that its first write finds no reader; Output() stays empty.
    bool closedOutput = false;
    // Standard output and error on a pipe that no one reads until ResumeOutput(), so that the
    // program's writes stop once the pipe is full; Output() is empty until then.
    bool stalledOutput = false;
    // On a terminal: the settings of a shell's terminal instead of raw ones, so that output is
    // processed (LF shown as CR LF) and Ctrl+S and Ctrl+Q typed at it (TypeAtTerminal) stop
    // and restart its output.
    bool shellTerminal = false;
    // Standard output and error closed: the program starts without them.
    bool noOutput = false;
    // Standard input's read end with O_NONBLOCK set, as a program that starts this one may
    // hand it: a read finds nothing to take, where on a blocking pipe it would wait.
    bool nonBlockingInput = false;
    // Above 0: the soft limit of open files that the program starts with; its hard limit stays
    // the test's.
    unsigned long openFileLimit = 0;
    // How long Wait() waits for the end of the output once the process has ended: a process
    // it started may still hold its standard output.
    std::chrono::milliseconds outputDeadline = std::chrono::seconds(10);
  };

  explicit ChildProcess(const Options& options);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  void WriteStdin(std::string_view text);
  void CloseStdin();
  // Types `text` at the terminal (the pseudo-terminal's master end); REQUIRES: terminal.
  void TypeAtTerminal(std::string_view text);
  void Signal(int signal);
  // Starts reading a stalled output: what the pipe holds, then everything that follows.
  void ResumeOutput();

  // Everything written to standard output and error so far.
  std::string Output();
  // Waits until the output holds `needle` (true), or the deadline passes or the output ends
  // without it (false).
  bool WaitForOutput(std::string_view needle,
                     std::chrono::milliseconds deadline = std::chrono::seconds(20));
  // Whether the output has ended: everything that held it open has closed it.
  bool OutputEnded();
  // Waits for the process to end, then for the end of its output, so that Output() holds all
  // of it. Returns the exit status (128 + signal when killed by one), or -1 when the process
  // still runs at the deadline. An output still open after `outputDeadline` fails the test.
  int Wait(std::chrono::milliseconds deadline = std::chrono::seconds(20));
  bool Running();
  // Waits until the program's main thread sleeps in one of `calls` (tests/thread_waits.h):
  // true, or false when the process ends or the deadline passes first. `seen` gets what /proc
  // showed last of the thread's system call.
  bool WaitUntilSleepingIn(const std::vector<long>& calls,
                           std::chrono::milliseconds deadline = std::chrono::seconds(20),
                           std::string* seen = nullptr);
  pid_t pid() const { return pid_; }

 private:
  void Gather(int fd);
  // Waits until the output has ended or `until` passes; true when it has ended.
  bool WaitForEndOfOutput(std::chrono::steady_clock::time_point until);

  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  int status_ = -1;
  int held_output_fd_ = -1;  // the unread end of a stalled output
  int terminal_fd_ = -1;     // the terminal's master end, for typing at it
  std::mutex mutex_;
  std::condition_variable grew_;
  std::string output_;
  bool output_ended_ = false;
  std::chrono::milliseconds output_deadline_;
  std::atomic<bool> stop_reading_{false};
  std::thread reader_;
};

}  // namespace tavrelo_test
