#include "platform/console.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <mutex>

#include "platform/posix_call.h"

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

const bool kStdoutIsTerminal = ::isatty(STDOUT_FILENO) == 1;

const char* SgrFor(ConsoleColor color) {
  switch (color) {
    case ConsoleColor::DarkGreen:
      return "\x1b[32m";
    case ConsoleColor::DarkRed:
      return "\x1b[31m";
    case ConsoleColor::DarkYellow:
      return "\x1b[33m";
    case ConsoleColor::DarkGray:
      return "\x1b[90m";
    case ConsoleColor::White:
      return "\x1b[97m";
  }
  return "";
}

// One line as written: a leading escape sequence, the text, and the line end with whatever
// follows it. An escape sequence, once begun, is always finished; the text may be cut.
struct Line {
  std::string_view head;
  std::string_view text;
  std::string_view tail;
};

extern "C" void OnWriteDeadline(int) {}

// The signal that cuts a blocking write short: its handler does nothing, and it is set without
// SA_RESTART, so that the write returns what it took so far, or fails with EINTR.
int WriteDeadlineSignal() {
  static const int number = [] {
    const int signal = SIGRTMIN + 1;
    struct sigaction action {};
    action.sa_handler = OnWriteDeadline;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
    return signal;
  }();
  return number;
}

// Signals the thread that makes it from `deadline` on, and every 10 ms after that until it goes,
// so that a write that began just after one signal is cut short by the next.
class WriteDeadline {
 public:
  explicit WriteDeadline(Clock::time_point deadline) {
    sigevent event{};
    event.sigev_notify = SIGEV_THREAD_ID;
    event.sigev_signo = WriteDeadlineSignal();
    event._sigev_un._tid = ::gettid();
    if (::timer_create(CLOCK_MONOTONIC, &event, &timer_) != 0) return;
    auto left = std::max(deadline - Clock::now(), Clock::duration(std::chrono::microseconds(1)));
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
    itimerspec when{};
    when.it_value.tv_sec = seconds.count();
    when.it_value.tv_nsec = std::chrono::nanoseconds(left - seconds).count();
    when.it_interval.tv_nsec = 10'000'000;
    armed_ = ::timer_settime(timer_, 0, &when, nullptr) == 0;
    if (!armed_) ::timer_delete(timer_);
  }
  // Deleting the timer also takes back a signal of it that has not come yet.
  ~WriteDeadline() {
    if (armed_) ::timer_delete(timer_);
  }
  WriteDeadline(const WriteDeadline&) = delete;
  WriteDeadline& operator=(const WriteDeadline&) = delete;

  bool armed() const { return armed_; }

 private:
  timer_t timer_{};
  bool armed_ = false;
};

// Writes a stream without blocking and without touching the flags of its descriptor, which
// other processes share (a shell's terminal). A pipe or terminal is opened anew, non-blocking,
// through /proc; a socket takes MSG_DONTWAIT; a regular file never keeps a writer waiting.
// Where /proc cannot open it, the shared descriptor is written as it is, blocking: a write
// starts only once the stream says it takes more, and is cut short at the line's deadline, as
// a terminal that takes output may still have less room than the line needs. Where no
// deadline can be armed (no timer can be had, as when the pending-signal limit is reached),
// nothing is written to it.
class NonBlockingWriter {
 public:
  explicit NonBlockingWriter(int shared) : shared_(shared), fd_(shared) {}
  ~NonBlockingWriter() { Forget(); }
  NonBlockingWriter(const NonBlockingWriter&) = delete;
  NonBlockingWriter& operator=(const NonBlockingWriter&) = delete;

  // Opens the stream at its first line and at the first line after Forget (which a test that
  // moves standard output calls); otherwise keeps what it has, with no system call.
  void EnsureOpen() {
    if (known_) return;
    struct stat status {};
    if (::fstat(shared_, &status) != 0) status = {};
    known_ = true;
    fd_ = shared_;
    socket_ = S_ISSOCK(status.st_mode);
    blocking_ = false;
    if (S_ISREG(status.st_mode) || socket_ || status.st_mode == 0) return;
    std::string path = "/proc/self/fd/" + std::to_string(shared_);
    own_ = RetryOnEintr(
        [&] { return ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC); });
    if (own_ >= 0) {
      fd_ = own_;
    } else {
      blocking_ = true;
    }
  }

  // Waits until the stream may take more (or would fail at once); false when `deadline`
  // passes first.
  bool WaitUntil(Clock::time_point deadline) const {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    pollfd entry{fd_, POLLOUT, 0};
    int timeout = static_cast<int>(std::max<int64_t>(left.count(), 0));
    return RetryOnEintr([&] { return ::poll(&entry, 1, timeout); }) > 0;
  }

  // Some of `text`, waiting for no more than `deadline` (and, past it, hardly at all): the
  // number of bytes written, or -1 with errno set (EAGAIN when the stream takes nothing now,
  // EINTR when the deadline cut the write short, ECANCELED when a write might block and no
  // deadline can be armed).
  ssize_t WriteSome(std::string_view text, Clock::time_point deadline) const {
    if (socket_) return ::send(fd_, text.data(), text.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (!blocking_) return ::write(fd_, text.data(), text.size());
    if (!WaitUntil(Clock::now())) {
      errno = EAGAIN;
      return -1;
    }
    WriteDeadline cut(std::max(deadline, Clock::now() + std::chrono::milliseconds(1)));
    if (!cut.armed()) {
      // A terminal that says it takes output may have room for less than any size asked.
      errno = ECANCELED;
      return -1;
    }
    return ::write(fd_, text.data(), text.size());
  }

  // Closes what EnsureOpen opened; the next EnsureOpen opens it again.
  void Forget() {
    if (own_ >= 0) ::close(own_);
    own_ = -1;
    known_ = false;
  }

 private:
  const int shared_;
  int fd_;
  int own_ = -1;
  bool known_ = false;  // whether EnsureOpen has opened the stream since the last Forget
  bool socket_ = false;
  bool blocking_ = false;  // the shared descriptor itself, which may block
};

// A standard stream and what one line leaves behind for the next.
struct OutputStream {
  OutputStream(int fd, bool keepsWriter) : writer(fd), keepsWriter(keepsWriter) {}
  std::mutex mutex;
  NonBlockingWriter writer;
  const bool keepsWriter;  // false: the stream is opened anew for each of its rare lines
  bool stalled = false;    // the last line was not taken whole
  std::string owed;        // the end of a line cut short, written before the next line
};

OutputStream& StandardOutput() {
  static OutputStream stream(STDOUT_FILENO, true);
  return stream;
}

OutputStream& StandardError() {
  // Only a log file that cannot be written to is reported here.
  static OutputStream stream(STDERR_FILENO, false);
  return stream;
}

// Writes as much of `text` as the stream takes before `deadline`; returns how much that was.
// A stream that fails (a pipe whose reader has gone) takes no more.
size_t WriteUntil(const NonBlockingWriter& writer, std::string_view text,
                  Clock::time_point deadline) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = writer.WriteSome(text.substr(done), deadline);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    bool full = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
    if (!full || Clock::now() >= deadline || !writer.WaitUntil(deadline)) break;
  }
  return done;
}

// What still ends a line of which the stream took the first `taken` bytes: the rest of the
// leading sequence if it was begun, and the line end with what follows it.
std::string EndOfCutLine(const Line& line, size_t taken) {
  const size_t textEnd = line.head.size() + line.text.size();
  if (taken >= textEnd) return std::string(line.tail.substr(taken - textEnd));
  std::string end(line.head.substr(std::min(taken, line.head.size())));
  end.append(line.tail);
  return end;
}

// Writes one line, after what an earlier line left owed, within the bound; true when the
// stream took all of the line. REQUIRES: stream.mutex held.
bool WriteOwedAndLine(OutputStream& stream, const Line& line) {
  const NonBlockingWriter& writer = stream.writer;
  std::string out = stream.owed;
  const size_t owedSize = out.size();
  out.append(line.head).append(line.text).append(line.tail);
  size_t taken = 0;
  if (stream.stalled) {
    // A stream that took no more at the last line gets no new wait until it takes a byte.
    taken = WriteUntil(writer, out, Clock::now());
    if (taken == 0) return false;
  }
  taken +=
      WriteUntil(writer, std::string_view(out).substr(taken), Clock::now() + kConsoleLineBound);
  stream.stalled = taken < out.size();
  if (taken < owedSize) {
    stream.owed.erase(0, taken);
    return false;
  }
  const size_t lineTaken = taken - owedSize;
  stream.owed = stream.stalled && lineTaken > 0 ? EndOfCutLine(line, lineTaken) : "";
  return !stream.stalled;
}

bool WriteLine(OutputStream& stream, const Line& line) {
  std::lock_guard<std::mutex> lock(stream.mutex);
  stream.writer.EnsureOpen();
  bool taken = WriteOwedAndLine(stream, line);
  if (!stream.keepsWriter) stream.writer.Forget();
  return taken;
}

// Reads some of standard input into `data`, waiting for it: the number of bytes read, 0 at its
// end, or -1 with errno set. A standard input with O_NONBLOCK set (a pipe so handed to the
// server, a terminal shared with a program that set it) is waited for with poll until it is
// readable; its flags stay as they are, for the other processes that share it.
ssize_t ReadStandardInput(char* data, size_t size) {
  for (;;) {
    ssize_t n = RetryOnEintr([&] { return ::read(STDIN_FILENO, data, size); });
    if (n >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return n;
    // Readable, or ended (POLLHUP), so that the next read takes the input or finds its end.
    pollfd entry{STDIN_FILENO, POLLIN, 0};
    if (RetryOnEintr([&] { return ::poll(&entry, 1, -1); }) < 0) return -1;
  }
}

// Standard input, read a block at a time: a paste costs a system call a block, not a byte.
class ConsoleInput {
 public:
  // What was read and not yet taken; when nothing is, reads a block, and waits for it. Empty
  // at the end of standard input (or where it cannot be read).
  std::string_view Available() {
    if (begin_ == end_) {
      ssize_t n = ReadStandardInput(data_, sizeof data_);
      begin_ = 0;
      end_ = n > 0 ? static_cast<size_t>(n) : 0;
    }
    return std::string_view(data_ + begin_, end_ - begin_);
  }
  // REQUIRES: count <= Available().size().
  void Take(size_t count) { begin_ += count; }

 private:
  char data_[kConsoleInputBlockBytes];
  size_t begin_ = 0;
  size_t end_ = 0;
};

ConsoleInput& StandardInput() {
  static ConsoleInput input;
  return input;
}

}  // namespace

void Console::SetOutputEncodingUtf8() {}

bool Console::IsTerminal() { return kStdoutIsTerminal; }

void Console::SetTitle(std::string_view title) {
  if (!kStdoutIsTerminal) return;
  std::string sequence = "\x1b]0;";
  sequence.append(title);
  sequence.push_back('\a');
  WriteLine(StandardOutput(), {sequence, "", ""});
}

bool Console::WriteColoredLine(ConsoleColor color, std::string_view line) {
  if (!kStdoutIsTerminal) return WriteLine(StandardOutput(), {"", line, "\n"});
  std::string tail = "\n";
  tail.append(SgrFor(ConsoleColor::White));
  return WriteLine(StandardOutput(), {SgrFor(color), line, tail});
}

bool Console::WritePlainLine(std::string_view text) {
  return WriteLine(StandardOutput(), {"", text, "\n"});
}

bool Console::WriteErrorLine(std::string_view text) {
  return WriteLine(StandardError(), {"", text, "\n"});
}

void Console::ForgetStandardOutput() {
  OutputStream& stream = StandardOutput();
  std::lock_guard<std::mutex> lock(stream.mutex);
  stream.writer.Forget();
}

bool Console::ReadLine(std::string& line, const std::function<void(std::string_view)>& onPiece) {
  ConsoleInput& input = StandardInput();
  line.clear();
  bool any = false;
  bool cut = false;
  bool heldCr = false;  // a CR that ended the last piece: the line end's when LF follows
  for (;;) {
    std::string_view block = input.Available();
    if (block.empty()) {
      if (heldCr) onPiece("\r");
      return any;
    }
    any = true;
    const size_t lineEnd = block.find('\n');
    const bool ends = lineEnd != std::string_view::npos;
    std::string_view part = block.substr(0, ends ? lineEnd : block.size());
    const size_t room = kMaxConsoleLineBytes - line.size();
    cut = cut || part.size() > room;
    line.append(part.substr(0, room));
    if (heldCr && !(ends && part.empty())) onPiece("\r");
    heldCr = !part.empty() && part.back() == '\r';
    if (heldCr) part.remove_suffix(1);
    if (!part.empty()) onPiece(part);
    input.Take(part.size() + (heldCr ? 1 : 0) + (ends ? 1 : 0));
    if (ends) break;
  }
  if (!cut && !line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

void Console::WaitForKey() {
  ConsoleInput& input = StandardInput();
  input.Take(std::min<size_t>(input.Available().size(), 1));
}

void Console::ResetColorsFromSignal() noexcept {
  if (!kStdoutIsTerminal) return;
  // A terminal stopped with Ctrl+S, or full, must not hold up the end: the reset goes through
  // a non-blocking descriptor of its own, and is left out where none can be had.
  static const char kReset[] = "\x1b[0m";
  int fd = ::open("/proc/self/fd/1", O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return;
  ssize_t ignored = ::write(fd, kReset, sizeof kReset - 1);
  (void)ignored;
  ::close(fd);
}

}  // namespace platform
