#include "platform/console.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/stalled_stdout.h"
#include "tests/thread_waits.h"

namespace platform {
namespace {

using tavrelo_test::StalledStdout;
using tavrelo_test::WithoutColours;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Lines of 100 bytes with their line end, each told apart by its number.
std::string NumberedLine(int n) {
  std::string line = "line " + std::to_string(n) + " ";
  line.resize(99, 'x');
  return line;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text.append(line).append("\n");
  return text;
}

// What one stalled console did, gathered with standard output still on the stream, so that
// nothing of the test's own reaches it.
struct Stall {
  std::vector<std::string> taken;  // the lines written whole before the first loss
  std::string lost;                // the first line not taken
  milliseconds firstLoss{};        // how long the first lost line held its caller
  int droppedAfter = 0;            // later lines of the same size, all of them lost...
  milliseconds dropping{};         // ...in this time together
  std::string before;              // what the stream held when it flowed again
  bool resumed = false;            // whether the first line after that was taken
  std::string after;               // what the stream got from then on
};

constexpr int kLaterLines = 100;

Stall StallAndResume(StalledStdout::Kind kind) {
  Stall stall;
  StalledStdout out(kind);
  for (int n = 2 * kLaterLines; n < 10000; ++n) {
    std::string line = NumberedLine(n);
    Clock::time_point start = Clock::now();
    if (!Console::WriteColoredLine(ConsoleColor::White, line)) {
      stall.firstLoss = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
      stall.lost = line;
      break;
    }
    stall.taken.push_back(line);
  }
  Clock::time_point start = Clock::now();
  for (int n = 0; n < kLaterLines; ++n) {
    if (!Console::WriteColoredLine(ConsoleColor::DarkRed, NumberedLine(kLaterLines + n))) {
      ++stall.droppedAfter;
    }
  }
  stall.dropping = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
  stall.before = WithoutColours(out.Take());
  stall.resumed = Console::WriteColoredLine(ConsoleColor::DarkGreen, "flowing again");
  stall.after = WithoutColours(out.Take());
  return stall;
}

class StalledConsoleTest : public ::testing::TestWithParam<StalledStdout::Kind> {};

TEST_P(StalledConsoleTest, LosesLinesInsteadOfWaitingAndTakesOutputAgainLater) {
  Stall stall = StallAndResume(GetParam());
  ASSERT_FALSE(stall.lost.empty()) << "the stream never filled";
  // The line that did not fit held its caller for the bound, not for good.
  EXPECT_GE(stall.firstLoss, milliseconds(80));
  EXPECT_LT(stall.firstLoss, milliseconds(2000));
  // While the stream stays full, each line is lost at once: 100 waits would take 10 s.
  EXPECT_EQ(stall.droppedAfter, kLaterLines);
  EXPECT_LT(stall.dropping, milliseconds(1000));
  EXPECT_TRUE(stall.resumed);

  // The lines taken came whole and in order. A stream that took part of the lost line (a
  // terminal takes what it has room for) gets a line end before the next line.
  std::string shown = stall.before + stall.after;
  std::string whole = Joined(stall.taken);
  ASSERT_EQ(shown.substr(0, whole.size()), whole);
  std::string rest = shown.substr(whole.size());
  const std::string last = "flowing again\n";
  ASSERT_GE(rest.size(), last.size()) << rest;
  EXPECT_EQ(rest.substr(rest.size() - last.size()), last);
  std::string cut = rest.substr(0, rest.size() - last.size());
  if (!cut.empty()) {
    EXPECT_EQ(cut.back(), '\n');
    EXPECT_LE(cut.size(), stall.lost.size() + 1);
    EXPECT_EQ(stall.lost.substr(0, cut.size() - 1), cut.substr(0, cut.size() - 1));
  }
}

INSTANTIATE_TEST_SUITE_P(Streams, StalledConsoleTest,
                         ::testing::Values(StalledStdout::Kind::Pipe, StalledStdout::Kind::Terminal,
                                           StalledStdout::Kind::Socket),
                         [](const ::testing::TestParamInfo<StalledStdout::Kind>& kind) {
                           switch (kind.param) {
                             case StalledStdout::Kind::Pipe:
                               return "Pipe";
                             case StalledStdout::Kind::Terminal:
                               return "Terminal";
                             case StalledStdout::Kind::Socket:
                               return "Socket";
                           }
                           return "";
                         });

TEST(ConsoleTest, LineCutShortIsEndedBeforeTheNextLine) {
  // Longer than the one page the pipe holds: the pipe takes the first part of it.
  std::string longLine(6000, 'y');
  bool longTaken;
  bool nextTaken;
  std::string first;
  std::string then;
  {
    StalledStdout out(StalledStdout::Kind::Pipe);
    longTaken = Console::WriteColoredLine(ConsoleColor::White, longLine);
    first = WithoutColours(out.Take());
    nextTaken = Console::WriteColoredLine(ConsoleColor::White, "next");
    then = WithoutColours(out.Take());
  }
  EXPECT_FALSE(longTaken);
  EXPECT_TRUE(nextTaken);
  EXPECT_GT(first.size(), 0u);
  EXPECT_LT(first.size(), longLine.size());
  EXPECT_EQ(first, longLine.substr(0, first.size()));
  EXPECT_EQ(then, "\nnext\n");
}

TEST(ConsoleTest, SlowReaderSeesEveryLine) {
  constexpr int kLines = 400;  // 40 KB through a pipe of 4 KB
  std::vector<std::string> lines;
  int taken = 0;
  std::string shown;
  {
    StalledStdout out(StalledStdout::Kind::Pipe);
    std::atomic<bool> writing{true};
    std::thread reader([&] {
      // Reads what there is every 5 ms, about a page at a time.
      while (writing) {
        std::this_thread::sleep_for(milliseconds(5));
        shown += out.Take();
      }
    });
    for (int n = 0; n < kLines; ++n) {
      lines.push_back(NumberedLine(n));
      if (Console::WriteColoredLine(ConsoleColor::White, lines.back())) ++taken;
    }
    writing = false;
    reader.join();
    shown += out.Take();
  }
  EXPECT_EQ(taken, kLines);
  EXPECT_EQ(WithoutColours(shown), Joined(lines));
}

// Standard input on a pipe that gets `blocks` one at a time, each once the console has read
// all before it, so that each read returns one block; then the end of input. On a pipe whose
// read end is non-blocking, each block (and the end) waits also for the thread that made the
// object to sleep waiting for input, so that the console finds the pipe empty before each; a
// console that stops reading instead lets the rest go in at once, unread.
class BlockedStdin {
 public:
  explicit BlockedStdin(std::vector<std::string> blocks, bool nonBlocking = false) {
    int ends[2];
    EXPECT_EQ(::pipe(ends), 0);
    reader_ = ends[0];
    if (nonBlocking) {
      EXPECT_EQ(::fcntl(reader_, F_SETFL, O_NONBLOCK), 0);
    }
    saved_ = ::dup(STDIN_FILENO);
    ::dup2(reader_, STDIN_FILENO);
    const pid_t console = nonBlocking ? ::gettid() : 0;
    writer_ = std::thread([this, blocks = std::move(blocks), fd = ends[1], console] {
      for (const std::string& block : blocks) {
        WaitForConsole(console);
        EXPECT_EQ(::write(fd, block.data(), block.size()), static_cast<ssize_t>(block.size()));
      }
      WaitForConsole(console);
      ::close(fd);
    });
  }
  ~BlockedStdin() {
    stop_ = true;
    writer_.join();
    // What a console that stopped early left unread is not the next test's.
    char rest[256];
    while (::read(reader_, rest, sizeof rest) > 0) {
    }
    ::dup2(saved_, STDIN_FILENO);
    ::close(saved_);
    ::close(reader_);
  }

 private:
  // Until the pipe is empty and, where `console` names a thread, it sleeps waiting for input.
  // A console that reads all and never sleeps so fails the test, which then goes on without
  // waiting for it again.
  void WaitForConsole(pid_t console) {
    int unread = 1;
    while (!stop_ && ::ioctl(reader_, FIONREAD, &unread) == 0 && unread > 0) {
      std::this_thread::sleep_for(milliseconds(1));
    }
    const auto until = Clock::now() + std::chrono::seconds(20);
    std::string seen;
    while (console != 0 && !stop_ && !spun_ &&
           !tavrelo_test::SleepsIn(console, tavrelo_test::InputWaits(), &seen)) {
      if (Clock::now() >= until) {
        ADD_FAILURE() << "the console never slept waiting for input: " << seen;
        spun_ = true;
        return;
      }
      std::this_thread::sleep_for(milliseconds(1));
    }
  }

  int reader_ = -1;
  int saved_ = -1;
  std::atomic<bool> stop_{false};
  bool spun_ = false;  // the console was not seen to wait: the writer waits no more for it
  std::thread writer_;
};

TEST(ConsoleTest, ReadsLinesInBlocksAndHandsOnEveryPieceOfALine) {
  const std::string long5000(5000, 'w');
  BlockedStdin input({"gc\r", "\n", "ab\r", "cd\n", "one\r\ntwo\n\n", long5000 + "\r", "\n", "\xc3",
                      "\xa9 x\n", "end\r"});
  // Each line as kept, and all its pieces joined.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"gc", "gc"},          // CR LF split between two reads
      {"ab\rcd", "ab\rcd"},  // a CR that no LF follows is the line's
      {"one", "one"},        // two lines and an empty one in one read
      {"two", "two"},
      {"", ""},
      {long5000.substr(0, kMaxConsoleLineBytes), long5000},  // the pieces go on past the cut
      {"\xc3\xa9 x", "\xc3\xa9 x"},
      {"end\r", "end\r"},  // the last line, without its line end
  };
  std::vector<std::pair<std::string, std::string>> read;
  std::string line;
  std::string pieces;
  while (Console::ReadLine(line, [&](std::string_view piece) { pieces.append(piece); })) {
    read.emplace_back(line, pieces);
    pieces.clear();
  }
  EXPECT_EQ(read, expected);
  EXPECT_EQ(pieces, "");
}

// A process that starts the server may hand it a standard input with O_NONBLOCK set.
TEST(ConsoleTest, OnANonBlockingInputWaitsForAKeyAndForEachLineUntilTheEndOfInput) {
  if (!tavrelo_test::CanSeeSystemCalls()) GTEST_SKIP() << "/proc shows no system calls";
  BlockedStdin input({"k", "he", "lp\r", "\ngc\n", "end"}, /*nonBlocking=*/true);
  Console::WaitForKey();
  // The key is taken alone; a line and its CR LF are whole across the waits.
  std::string line;
  std::string pieces;
  auto onPiece = [&](std::string_view piece) { pieces.append(piece); };
  for (const std::string expected : {"help", "gc", "end"}) {
    pieces.clear();
    ASSERT_TRUE(Console::ReadLine(line, onPiece)) << "before " << expected;
    EXPECT_EQ(line, expected);
    EXPECT_EQ(pieces, expected);
  }
  EXPECT_FALSE(Console::ReadLine(line, onPiece));
  // Standard input's flags are left as they were, for the other processes that share it.
  EXPECT_NE(::fcntl(STDIN_FILENO, F_GETFL) & O_NONBLOCK, 0);
}

}  // namespace
}  // namespace platform
