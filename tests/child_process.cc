/*
 * Starts a program with fork and execv, with its standard input on a pipe the test writes and its
 * output on a pipe or pseudo-terminal. A reader thread drains that output into a shared string.
 * Gather runs on that thread: under the mutex it appends each chunk and wakes the waiters on
 * grew_, and it sets output_ended_ when the read reports end or error. Running reaps the child
 * with a non-blocking waitpid and caches its status, which Wait, Signal and the destructor rely
 * on. Wait polls Running, then waits for the output to end and joins the reader.
 */
#include "tests/child_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

#include "tests/thread_waits.h"

namespace tavrelo_test {

ChildProcess::ChildProcess(const Options& options) : output_deadline_(options.outputDeadline) {
  int in[2];
  // O_CLOEXEC keeps both ends out of the exec. The child's standard input comes from dup2, which
  // clears that flag on the new descriptor.
  if (::pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  // Room for what a test types at once, so that typing never waits for a program that has
  // stopped reading.
  ::fcntl(in[1], F_SETPIPE_SZ, 1 << 20);
  // Only the child's read end gets O_NONBLOCK; the test's write end stays blocking.
  if (options.nonBlockingInput) ::fcntl(in[0], F_SETFL, O_NONBLOCK);
  int out_read = -1;
  int out_write = -1;
  if (options.terminal) {
    struct termios raw {};
    ::cfmakeraw(&raw);
    // Without settings of its own, a new pseudo-terminal has the system's defaults.
    if (::openpty(&out_read, &out_write, nullptr, options.shellTerminal ? nullptr : &raw,
                  nullptr) != 0) {
      throw std::runtime_error("openpty failed");
    }
    ::fcntl(out_read, F_SETFD, FD_CLOEXEC);
    ::fcntl(out_write, F_SETFD, FD_CLOEXEC);
    // A separate descriptor for typing. Gather closes out_read when the output ends, while this
    // one stays open until the destructor.
    terminal_fd_ = ::fcntl(out_read, F_DUPFD_CLOEXEC, 0);
  } else {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    out_read = out[0];
    out_write = out[1];
    // Closing the read end now means the child's writes meet no reader, and no reader thread
    // starts below.
    if (options.closedOutput) {
      ::close(out_read);
      out_read = -1;
    }
  }

  std::vector<std::string> argv_storage{options.binary};
  argv_storage.insert(argv_storage.end(), options.args.begin(), options.args.end());
  std::vector<char*> argv;
  // argv points into argv_storage's strings, so argv_storage must outlive execv; the null entry
  // ends the list.
  for (auto& arg : argv_storage) argv.push_back(arg.data());
  argv.push_back(nullptr);

  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // The program starts as from a shell: the test ignores SIGPIPE, the program may not.
    ::signal(SIGPIPE, SIG_DFL);
    ::dup2(in[0], STDIN_FILENO);
    ::dup2(out_write, STDOUT_FILENO);
    ::dup2(out_write, STDERR_FILENO);
    // Closed after dup2, so descriptors 1 and 2 are absent when the program starts.
    if (options.noOutput) {
      ::close(STDOUT_FILENO);
      ::close(STDERR_FILENO);
    }
    // Only the soft limit changes; rlim_max keeps what getrlimit returned.
    if (options.openFileLimit > 0) {
      rlimit files{};
      ::getrlimit(RLIMIT_NOFILE, &files);
      files.rlim_cur = options.openFileLimit;
      // The child reports a failed setup as exit status 126 and a failed exec as 127, which Wait
      // returns like any other status.
      if (::setrlimit(RLIMIT_NOFILE, &files) != 0) ::_exit(126);
    }
    if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0) ::_exit(126);
    // unset runs before env, so a name in both ends up set to its env value.
    for (const std::string& name : options.unset) ::unsetenv(name.c_str());
    for (const auto& [name, value] : options.env) ::setenv(name.c_str(), value.c_str(), 1);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out_write);
  stdin_fd_ = in[1];
  // No reader starts, so the pipe fills and the program's writes block until ResumeOutput hands
  // this descriptor to a reader thread.
  if (options.stalledOutput) {
    held_output_fd_ = out_read;
  } else if (out_read >= 0) {
    reader_ = std::thread([this, out_read] { Gather(out_read); });
  } else {
    // With no read end there is nothing to gather, so waits on the output return at once.
    output_ended_ = true;
  }
}

void ChildProcess::ResumeOutput() {
  if (held_output_fd_ < 0) return;
  int fd = held_output_fd_;
  // Cleared before the thread starts, so the destructor won't close the descriptor Gather now
  // owns, and a second call does nothing.
  held_output_fd_ = -1;
  reader_ = std::thread([this, fd] { Gather(fd); });
}

ChildProcess::~ChildProcess() {
  if (Running()) {
    ::kill(pid_, SIGKILL);
    Wait(std::chrono::seconds(10));
  }
  CloseStdin();
  if (terminal_fd_ >= 0) ::close(terminal_fd_);
  if (held_output_fd_ >= 0) ::close(held_output_fd_);
  // A process the child started may hold the output open for longer than the test lasts.
  stop_reading_ = true;
  // Gather checks stop_reading_ after each poll of at most 100 ms, so this join returns even while
  // another process holds the output open.
  if (reader_.joinable()) reader_.join();
}

void ChildProcess::Gather(int fd) {
  char buffer[4096];
  while (!stop_reading_) {
    struct pollfd readable = {fd, POLLIN, 0};
    int ready = ::poll(&readable, 1, 100);
    // EINTR is retried; any other poll error ends the gathering as if the output had ended.
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the end of output (a pseudo-terminal reports EIO)
    // Each chunk is appended and announced under the mutex, so a waiter sees all of it or none.
    std::lock_guard<std::mutex> lock(mutex_);
    output_.append(buffer, static_cast<size_t>(n));
    grew_.notify_all();
  }
  ::close(fd);
  std::lock_guard<std::mutex> lock(mutex_);
  output_ended_ = true;
  grew_.notify_all();
}

void ChildProcess::WriteStdin(std::string_view text) {
  while (!text.empty() && stdin_fd_ >= 0) {
    ssize_t n = ::write(stdin_fd_, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    // A failed write returns with the rest of the text unwritten instead of throwing.
    if (n <= 0) return;
    text.remove_prefix(static_cast<size_t>(n));
  }
}

void ChildProcess::TypeAtTerminal(std::string_view text) {
  if (terminal_fd_ < 0) throw std::logic_error("TypeAtTerminal needs a terminal");
  while (!text.empty()) {
    ssize_t n = ::write(terminal_fd_, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<size_t>(n));
  }
}

void ChildProcess::CloseStdin() {
  // Setting -1 makes later calls, including the destructor's, do nothing.
  if (stdin_fd_ >= 0) ::close(stdin_fd_);
  stdin_fd_ = -1;
}

void ChildProcess::Signal(int signal) {
  // Once the child is reaped, Running returns false, so a pid that may no longer be this child's
  // is never signalled.
  if (Running()) ::kill(pid_, signal);
}

std::string ChildProcess::Output() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Returns a copy, so the caller's string does not change as more output arrives.
  return output_;
}

bool ChildProcess::WaitForOutput(std::string_view needle, std::chrono::milliseconds deadline) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Once the output has ended (the process and whatever it started have closed it), no more
  // text can come: a needle not there by then never will be.
  grew_.wait_for(lock, deadline,
                 [&] { return output_ended_ || output_.find(needle) != std::string::npos; });
  // Checked again because wait_for also returns when the deadline passes or the output ends
  // without the needle.
  return output_.find(needle) != std::string::npos;
}

bool ChildProcess::OutputEnded() {
  std::lock_guard<std::mutex> lock(mutex_);
  return output_ended_;
}

bool ChildProcess::Running() {
  // status_ stays -1 until the child is reaped; once it is set, waitpid is not called again.
  if (status_ != -1) return false;
  int raw;
  pid_t r = ::waitpid(pid_, &raw, WNOHANG);
  if (r == 0) return true;
  // A child killed by SIGKILL (9) gets status 137. If waitpid fails, status_ stays -1 and false is
  // still returned.
  if (r == pid_) status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  return false;
}

bool ChildProcess::WaitUntilSleepingIn(const std::vector<long>& calls,
                                       std::chrono::milliseconds deadline, std::string* seen) {
  return tavrelo_test::WaitUntilSleepingIn(
      pid_, calls, [this] { return !Running(); }, deadline, seen);
}

int ChildProcess::Wait(std::chrono::milliseconds deadline) {
  auto until = std::chrono::steady_clock::now() + deadline;
  while (Running()) {
    // Returns -1 with the child still running, so the destructor has to kill it.
    if (std::chrono::steady_clock::now() >= until) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // An output that no one reads yet has no end to wait for.
  if (held_output_fd_ < 0 &&
      !WaitForEndOfOutput(std::chrono::steady_clock::now() + output_deadline_)) {
    // A non-fatal failure, so Wait still returns the exit status.
    ADD_FAILURE() << "process " << pid_ << " ended with status " << status_
                  << ", but its output was still open " << output_deadline_.count()
                  << " ms later: a process it started holds it";
  }
  return status_;
}

bool ChildProcess::WaitForEndOfOutput(std::chrono::steady_clock::time_point until) {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    // wait_until returns the predicate's value, which is false when until passes first.
    if (!grew_.wait_until(lock, until, [this] { return output_ended_; })) return false;
  }
  // output_ended_ is Gather's last step, so the join returns at once.
  if (reader_.joinable()) reader_.join();
  return true;
}

}  // namespace tavrelo_test
