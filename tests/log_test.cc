/*
 * Tests of Log, each run by the LogTest fixture in a fresh temporary folder that is made the
 * working directory, so the relative Logs/Tavrelo.log lands there. A test calls Log::Initialize
 * with a file name, a level mask and whether to delete earlier logs, then logs while the console
 * is captured and reads the file back. Console lines end in LF and file lines in CR LF; where the
 * mask lets a line into the file, both hold the same text. Configuration::DebugLog is global state
 * that gates Debug lines, so the fixture resets it before and after each test.
 */
#include "host/log.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>
#include <vector>

#include "host/configuration.h"
#include "platform/failure.h"
#include "tests/log_lines.h"
#include "tests/stalled_stdout.h"
#include "tests/temp_dir.h"

namespace BlazeServer {
namespace {

using tavrelo_test::ScopedChdir;
using tavrelo_test::TempDir;

// Splits on the given line end and drops it; text after the last line end is not returned but
// fails the test, so "a\r\nb" gives {"a"} and a failure.
std::vector<std::string> SplitLines(const std::string& text, const std::string& end) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t at; (at = text.find(end, start)) != std::string::npos; start = at + end.size()) {
    lines.push_back(text.substr(start, at - start));
  }
  EXPECT_EQ(start, text.size()) << "text does not end with a line end";
  return lines;
}

// Each test runs in a fresh folder with a Logs folder and an initialised log.
class LogTest : public ::testing::Test {
 protected:
  // The Logs folder exists because a file is written into it; DebugLog is global, so each test
  // starts with Debug lines off.
  void SetUp() override {
    dir_.Write("Logs/.keep", "");
    Configuration::DebugLog = false;
  }
  // Reset again so that a test which turned DebugLog on leaves no trace for the next one.
  void TearDown() override { Configuration::DebugLog = false; }

  // Always deletes earlier logs; InitializeWithoutClearKeepsThePreviousLog calls Log::Initialize
  // itself with false.
  void Initialize(LogLevel mask) { Log::Initialize("Tavrelo.log", mask, true); }
  std::string LogFile() const { return dir_.Read("Logs/Tavrelo.log"); }

  TempDir dir_;
  // Declared after dir_, so the working directory changes only once the folder exists and is
  // changed back before dir_ is destroyed.
  ScopedChdir chdir_{dir_.path()};
};

TEST_F(LogTest, EachLevelHasItsPrefixOnConsoleAndInFile) {
  Initialize(LogLevel::All);
  struct Case {
    void (*log)(std::string_view);
    const char* prefix;
  };
  const Case cases[] = {
      {Log::Data, " DATA: "},  {Log::Info, " INFO: "},  {Log::Warn, " WARN: "},
      {Log::Error, "ERROR: "}, {Log::Debug, "DEBUG: "},
  };
  // Set after Initialize, as Debug lines are dropped otherwise; the braces in the message show
  // that it is written as given, not read as a format.
  Configuration::DebugLog = true;
  tavrelo_test::CaptureConsole();
  for (const Case& c : cases) c.log("message {0} and a lone {");
  std::string console = tavrelo_test::CapturedConsole();

  std::vector<std::string> shown = SplitLines(console, "\n");
  std::vector<std::string> filed = SplitLines(LogFile(), "\r\n");
  ASSERT_EQ(shown.size(), std::size(cases));
  // The file gets the same lines in the same order; only the line end differs.
  EXPECT_EQ(filed, shown);
  for (size_t i = 0; i < shown.size(); ++i) {
    const std::string& line = shown[i];
    // 19 for the time stamp, 3 for " - ", 7 for a prefix such as " DATA: " or "ERROR: ", whose
    // level names are padded to five characters, and 24 for the message.
    ASSERT_EQ(line.size(), 19 + 3 + 7 + 24u) << line;
    EXPECT_TRUE(tavrelo_test::IsTimeStamp(line.substr(0, 19))) << line;
    EXPECT_EQ(line.substr(19), std::string(" - ") + cases[i].prefix + "message {0} and a lone {");
  }
}

TEST_F(LogTest, DebugWritesNothingAnywhereWhileDebugLogIsOff) {
  Initialize(LogLevel::All);
  tavrelo_test::CaptureConsole();
  Log::Debug("hidden");
  EXPECT_EQ(tavrelo_test::CapturedConsole(), "");
  // Initialize leaves no file, and the dropped Debug line creates none.
  EXPECT_FALSE(dir_.Exists("Logs/Tavrelo.log"));
}

TEST_F(LogTest, MaskKeepsLinesOutOfTheFileButNotOffTheConsole) {
  // The mask picks what goes to the file: Info is outside it, yet it still shows on the console.
  Initialize(LogLevel::Error | LogLevel::Data);
  tavrelo_test::CaptureConsole();
  Log::Info("to the console only");
  Log::Error("to both");
  std::string console = tavrelo_test::CapturedConsole();
  EXPECT_NE(console.find("to the console only"), std::string::npos);
  EXPECT_NE(console.find("to both"), std::string::npos);
  std::vector<std::string> filed = SplitLines(LogFile(), "\r\n");
  ASSERT_EQ(filed.size(), 1u);
  EXPECT_NE(filed[0].find("ERROR: to both"), std::string::npos);
}

TEST_F(LogTest, InitializeDeletesThePreviousLogAndThePacketLog) {
  dir_.Write("Logs/Tavrelo.log", "old run\r\n");
  dir_.Write("Logs/PacketLog.log", "packets\r\n");
  Initialize(LogLevel::All);
  // Both files are gone right after Initialize, before any line is logged.
  EXPECT_FALSE(dir_.Exists("Logs/Tavrelo.log"));
  EXPECT_FALSE(dir_.Exists("Logs/PacketLog.log"));
}

TEST_F(LogTest, InitializeWithoutClearKeepsThePreviousLog) {
  dir_.Write("Logs/Tavrelo.log", "old run\r\n");
  Log::Initialize("Tavrelo.log", LogLevel::All, false);
  EXPECT_EQ(LogFile(), "old run\r\n");
}

TEST_F(LogTest, InitializeFailsWithoutTheLogsFolder) {
  std::filesystem::remove_all(dir_.path() / "Logs");
  try {
    Initialize(LogLevel::All);
    // Reached only if Initialize returns normally; the expected path names the log file, not the
    // folder.
    FAIL() << "Initialize did not fail";
  } catch (const Failure& e) {
    EXPECT_EQ(e.Kind(), kFileNotFound);
    std::string expected = "Logfile couldn't be deleted: Could not find a part of the path '" +
                           (std::filesystem::current_path() / "Logs/Tavrelo.log").string() + "'.";
    EXPECT_EQ(e.Message(), expected);
  }
  // A failed Initialize does not create the Logs folder either.
  EXPECT_FALSE(dir_.Exists("Logs"));
}

TEST_F(LogTest, FileDeletedWhileRunningIsCreatedAnewWithoutByteOrderMark) {
  Initialize(LogLevel::All);
  tavrelo_test::CaptureConsole();
  Log::Info("first");
  std::filesystem::remove(dir_.path() / "Logs/Tavrelo.log");
  Log::Info("caf\xC3\xA9");
  tavrelo_test::CapturedConsole();
  std::string file = LogFile();
  // Only the line after the removal is in the new file; "first" went with the old one.
  EXPECT_EQ(file.find("first"), std::string::npos);
  ASSERT_GE(file.size(), 3u);
  EXPECT_NE(file.substr(0, 3), "\xEF\xBB\xBF");
  // The message's five bytes and CR LF are the last seven bytes, written as they were given.
  EXPECT_EQ(file.substr(file.size() - 7), "caf\xC3\xA9\r\n");
}

TEST_F(LogTest, LineThatCannotBeFiledStillShowsAndIsReportedOnce) {
  Initialize(LogLevel::All);
  std::filesystem::remove_all(dir_.path() / "Logs");
  tavrelo_test::CaptureConsole();
  testing::internal::CaptureStderr();
  // Filing fails for want of the folder, yet logging throws nothing and the lines still reach the
  // console.
  EXPECT_NO_THROW(Log::Info("lost one"));
  EXPECT_NO_THROW(Log::Info("lost two"));
  std::string errors = testing::internal::GetCapturedStderr();
  std::string console = tavrelo_test::CapturedConsole();
  EXPECT_NE(console.find("lost one"), std::string::npos);
  EXPECT_NE(console.find("lost two"), std::string::npos);
  // Two lost lines, and a single line on standard error about them.
  EXPECT_EQ(SplitLines(errors, "\n").size(), 1u) << errors;

  // Once the folder is back, the next line is filed and the dropped ones stay dropped.
  std::filesystem::create_directory(dir_.path() / "Logs");
  tavrelo_test::CaptureConsole();
  // With the folder back the file is made anew and holds this line only; "lost one" and "lost two"
  // are not written late.
  Log::Info("filed again");
  tavrelo_test::CapturedConsole();
  std::vector<std::string> filed = SplitLines(LogFile(), "\r\n");
  ASSERT_EQ(filed.size(), 1u);
  EXPECT_NE(filed[0].find("filed again"), std::string::npos);
}

TEST_F(LogTest, LinesOfConcurrentThreadsStayWholeAndInTheSameOrder) {
  Initialize(LogLevel::All);
  constexpr int kThreads = 4;
  constexpr int kLines = 200;
  tavrelo_test::CaptureConsole();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) {
        if (t % 2 == 0) {
          Log::Info("thread " + std::to_string(t) + " line " + std::to_string(i));
        } else {
          Log::Warn("thread " + std::to_string(t) + " line " + std::to_string(i));
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  std::vector<std::string> shown = SplitLines(tavrelo_test::CapturedConsole(), "\n");
  std::vector<std::string> filed = SplitLines(LogFile(), "\r\n");
  // 4 threads of 200 lines each make 800 lines, none lost or merged.
  ASSERT_EQ(shown.size(), size_t{kThreads * kLines});
  // Equal in order too, so the console and the file are written in one order across the threads.
  EXPECT_EQ(filed, shown);
  for (const auto& line : shown) {
    // 29 is 19 for the stamp and 10 for " -  INFO: " or " -  WARN: "; "thread " starts at 29 and "
    // line " comes after 36.
    ASSERT_GT(line.size(), 29u) << line;
    EXPECT_TRUE(tavrelo_test::IsTimeStamp(line.substr(0, 19))) << line;
    std::string prefix = line.substr(19, 10);
    EXPECT_TRUE(prefix == " -  INFO: " || prefix == " -  WARN: ") << line;
    EXPECT_EQ(line.substr(29, 7), "thread ") << line;
    EXPECT_NE(line.find(" line ", 36), std::string::npos) << line;
  }
}

// A console that takes no more output (a paused terminal, a pipe no one reads) loses lines
// instead of holding up the threads that log; the file gets every line, and once the console
// flows again one line there says how many it lost.
TEST_F(LogTest, StalledConsoleLosesLinesButNotTheFileAndSaysHowMany) {
  Initialize(LogLevel::All);
  constexpr int kLines = 300;  // about 12 KB through a pipe of 4 KB
  // Measures only the 300 lines written while the console is stalled.
  std::chrono::steady_clock::duration logging;
  std::string console;
  {
    tavrelo_test::StalledStdout out(tavrelo_test::StalledStdout::Kind::Pipe);
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kLines; ++i) Log::Info("[INIT  SERVER] line " + std::to_string(i));
    logging = std::chrono::steady_clock::now() - start;
    console = out.Take();
    // Written after Take has drained the pipe, so the console flows again; the notice of lost
    // lines comes just before this line.
    Log::Warn("flowing again");
    Log::Info("and on");
    console += out.Take();
  }
  // One wait of the console's bound, not one per lost line (that would be tens of seconds).
  EXPECT_LT(logging, std::chrono::seconds(3));

  std::vector<std::string> filed = SplitLines(LogFile(), "\r\n");
  // Every line is filed, the two after the stall included.
  ASSERT_EQ(filed.size(), size_t{kLines + 2});
  for (int i = 0; i < kLines; ++i) {
    EXPECT_EQ(filed[i].substr(19), " -  INFO: [INIT  SERVER] line " + std::to_string(i));
  }
  // Colour codes are removed first so that console lines compare equal to filed ones.
  std::vector<std::string> shown = SplitLines(tavrelo_test::WithoutColours(console), "\n");
  ASSERT_GE(shown.size(), 3u);
  // The console holds some whole lines, then the notice and the two later lines; with 100 whole
  // lines, for example, the notice at shown[100] must say 200.
  size_t whole = shown.size() - 3;
  ASSERT_LT(whole, size_t{kLines});
  for (size_t i = 0; i < whole; ++i) EXPECT_EQ(shown[i], filed[i]);
  EXPECT_EQ(tavrelo_test::LinesLostNotice(shown[whole]), kLines - whole) << shown[whole];
  EXPECT_EQ(shown[whole + 1], filed[kLines]);
  EXPECT_EQ(shown[whole + 2], filed[kLines + 1]);
}

}  // namespace
}  // namespace BlazeServer
