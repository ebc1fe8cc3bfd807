// Start-up paths of the real server binary in a temporary working folder.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>
#include <thread>

#include "blaze/text_scan.h"
#include "tests/child_process.h"
#include "tests/log_lines.h"
#include "tests/temp_dir.h"
#include "tests/thread_waits.h"

namespace {

using tavrelo_test::ChildProcess;
using tavrelo_test::CountOf;
using tavrelo_test::Messages;
using tavrelo_test::TempDir;

const char kQuietConfig[] =
    "BF_TavreloConfiguration:\n"
    "  UseBF3_BF4Redirector: false\n"
    "  UseBFHRedirector: false\n";

constexpr int kBannerAndBuildLines = 8;

class StartupTest : public ::testing::Test {
 protected:
  std::unique_ptr<ChildProcess> Start(bool terminal = false) {
    return std::make_unique<ChildProcess>(
        ChildProcess::Options{TAVRELO_SERVER_BINARY, {}, dir_.path(), {}, terminal});
  }
  TempDir dir_;
};

TEST_F(StartupTest, WithoutLogsFolderShowsTheFailureWaitsForAKeyAndFails) {
  auto server = Start();
  std::string expected =
      "FileNotFound: Logfile couldn't be deleted: Could not find a part of "
      "the path '" +
      (dir_.path() / "Logs/Tavrelo.log").string() + "'.\n";
  ASSERT_TRUE(server->WaitForOutput(expected)) << server->Output();
  EXPECT_EQ(server->Wait(std::chrono::milliseconds(300)), -1) << "did not wait for a key";
  server->WriteStdin("x");
  EXPECT_EQ(server->Wait(), 1);
  EXPECT_EQ(server->Output(), expected);
  EXPECT_FALSE(dir_.Exists("Logs"));
}

TEST_F(StartupTest, ConfigurationFailuresEndStartUpWithStatusOne) {
  struct Case {
    const char* name;
    const char* config;  // nullptr: no file
    std::vector<std::string> after_banner;
  };
  const Case cases[] = {
      {"no config file",
       nullptr,
       {"ERROR: [INIT  SERVER] Failed to start BF_Tavrelo: [CONFIG MNGER] Settings file not "
        "found in Configuration.Load()"}},
      {"malformed config",
       "BF_TavreloConfiguration:\n  UseBFHRedirector: maybe\n",
       {"ERROR: [INIT  SERVER] Failed to start BF_Tavrelo: 'UseBFHRedirector' takes true or "
        "false, not 'maybe', at line 2, column 21."}},
      {"no record",
       "DebugLog: true\n",
       {" INFO: [CONFIG MNGER] BF_Tavrelo loaded successfully!",
        "ERROR: [INIT  SERVER] Failed to start BF_Tavrelo: [CONFIG MNGER] The settings file has "
        "no BF_TavreloConfiguration record"}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    dir.Write("Logs/.keep", "");
    if (c.config) dir.Write("Config/config.yml", c.config);
    ChildProcess server({TAVRELO_SERVER_BINARY, {}, dir.path(), {}, false});
    EXPECT_EQ(server.Wait(), 1) << c.name;  // without waiting for a key: stdin stays open

    std::vector<std::string> filed = Messages(dir.Read("Logs/Tavrelo.log"));
    EXPECT_EQ(Messages(server.Output()), filed) << c.name;
    ASSERT_EQ(filed.size(), kBannerAndBuildLines + c.after_banner.size()) << c.name;
    for (int i = 0; i < kBannerAndBuildLines - 1; ++i) {
      EXPECT_EQ(filed[i].size(), 7u + 70u) << c.name;
      EXPECT_EQ(filed[i].substr(0, 7), " DATA: ");
    }
    EXPECT_EQ(filed[7], " DATA: Build 22-08-2020");
    std::vector<std::string> rest(filed.begin() + kBannerAndBuildLines, filed.end());
    EXPECT_EQ(rest, c.after_banner) << c.name;
  }
}

TEST_F(StartupTest, ConsoleCommandsAreAnsweredAndTheServerOutlivesStandardInput) {
  dir_.Write("Logs/.keep", "");
  dir_.Write("Logs/Tavrelo.log", "previous run\r\n");
  dir_.Write("Logs/PacketLog.log", "packets\r\n");
  dir_.Write("Config/config.yml", std::string(kQuietConfig) + "DebugLog: true\n");
  auto server = Start();
  const std::pair<const char*, const char*> commands[] = {
      {"gc", " INFO: [INIT  SERVER] Run gc clear"},
      {"GC", " INFO: [INIT  SERVER] Run gc clear"},
      {"Gc and more words", " INFO: [INIT  SERVER] Run gc clear"},
      {"HELP", " INFO: [INIT  SERVER] Commands available: "},
      {"help me", " INFO: [INIT  SERVER] Commands available: "},
      {"", " WARN: [INIT  SERVER] Unknow command: "},
      {" gc", " WARN: [INIT  SERVER] Unknow command: "},
      {"Foo bar", " WARN: [INIT  SERVER] Unknow command: Foo"},
      {"{0}", " WARN: [INIT  SERVER] Unknow command: {0}"},
      {"{", " WARN: [INIT  SERVER] Unknow command: {"},
      {"gc\tx", " WARN: [INIT  SERVER] Unknow command: gc\tx"},
      {"gc\r", " INFO: [INIT  SERVER] Run gc clear"},
  };
  std::vector<std::string> expected = {" INFO: [CONFIG MNGER] BF_Tavrelo loaded successfully!",
                                       "DEBUG: [INIT  SERVER] Timmer run"};
  for (const auto& [typed, line] : commands) {
    server->WriteStdin(std::string(typed) + "\n");
    expected.push_back(line);
  }
  server->WriteStdin("help");  // a last line without its line end
  expected.push_back(" INFO: [INIT  SERVER] Commands available: ");
  server->CloseStdin();
  ASSERT_TRUE(server->WaitForOutput("Commands available: \n", std::chrono::seconds(20)));
  ASSERT_TRUE(server->WaitForOutput("Run gc clear\n"));

  // Every command was answered, then the end of input left the server running.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (Messages(server->Output()).size() < kBannerAndBuildLines + expected.size() &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::vector<std::string> shown = Messages(server->Output());
  ASSERT_GE(shown.size(), size_t{kBannerAndBuildLines});
  std::vector<std::string> rest(shown.begin() + kBannerAndBuildLines, shown.end());
  EXPECT_EQ(rest, expected);
  EXPECT_EQ(Messages(dir_.Read("Logs/Tavrelo.log")), shown);
  EXPECT_FALSE(dir_.Exists("Logs/PacketLog.log"));
  EXPECT_TRUE(server->Running());

  server->Signal(SIGTERM);
  EXPECT_EQ(server->Wait(), 0);
}

// A program that starts the server may hand it a standard input with O_NONBLOCK set, where a
// read finds nothing to take until something is typed. The command is typed only once the
// console has read the empty pipe and settled, whether it waits for input or has given up.
TEST_F(StartupTest, OnANonBlockingInputTheConsoleWaitsForCommandsUntilTheEndOfInput) {
  if (!tavrelo_test::CanSeeSystemCalls()) GTEST_SKIP() << "/proc shows no system calls";
  dir_.Write("Logs/.keep", "");
  dir_.Write("Config/config.yml", std::string(kQuietConfig) + "DebugLog: true\n");
  ChildProcess::Options run{TAVRELO_SERVER_BINARY, {}, dir_.path(), {}, false};
  run.nonBlockingInput = true;
  ChildProcess server(run);
  ASSERT_TRUE(server.WaitForOutput("Timmer run\n")) << server.Output();
  std::vector<long> settled = tavrelo_test::InputWaits();
  for (long call : tavrelo_test::SignalWaits()) settled.push_back(call);
  std::string seen;
  ASSERT_TRUE(server.WaitUntilSleepingIn(settled, std::chrono::seconds(20), &seen))
      << "the console did not settle; /proc shows its system call as " << seen;
  server.WriteStdin("help\n");
  ASSERT_TRUE(server.WaitForOutput("Commands available: \n")) << server.Output();

  // The end of input ends the console, as on a blocking pipe, with no later command: the
  // server waits for the signal that ends it.
  server.CloseStdin();
  EXPECT_TRUE(
      server.WaitUntilSleepingIn(tavrelo_test::SignalWaits(), std::chrono::seconds(20), &seen))
      << "the console did not end; /proc shows its system call as " << seen;
  EXPECT_TRUE(server.Running());
  server.Signal(SIGTERM);
  EXPECT_EQ(server.Wait(), 0);
  std::vector<std::string> shown = Messages(server.Output());
  ASSERT_GE(shown.size(), size_t{kBannerAndBuildLines});
  EXPECT_EQ(std::vector<std::string>(shown.begin() + kBannerAndBuildLines, shown.end()),
            (std::vector<std::string>{" INFO: [CONFIG MNGER] BF_Tavrelo loaded successfully!",
                                      "DEBUG: [INIT  SERVER] Timmer run",
                                      " INFO: [INIT  SERVER] Commands available: "}));
}

TEST_F(StartupTest, SettingsThatNoRequestCanUseAreWarnedAboutAndTheServerRuns) {
  dir_.Write("Logs/.keep", "");
  dir_.Write("Config/config.yml", std::string(kQuietConfig) +
                                      "  BF4_BlazeClientPort: ten\n"
                                      "  BF4_BlazeServerPort: 10040\n"
                                      "  BFH_BlazeIP: 10.0.0\n"
                                      "  BFH_BlazeClientPort: ten\n");
  auto server = Start();
  server->WriteStdin("help\n");
  ASSERT_TRUE(server->WaitForOutput("Commands available: \n")) << server->Output();
  std::vector<std::string> shown = Messages(server->Output());
  ASSERT_GE(shown.size(), size_t{kBannerAndBuildLines});
  std::vector<std::string> rest(shown.begin() + kBannerAndBuildLines, shown.end());
  EXPECT_EQ(rest, (std::vector<std::string>{
                      " INFO: [CONFIG MNGER] BF_Tavrelo loaded successfully!",
                      " WARN: [CONFIG MNGER] BF4_BlazeClientPort 'ten' cannot be used: Input "
                      "string was not in a correct format. Requests that need it get no reply.",
                      " WARN: [CONFIG MNGER] BFH_BlazeIP '10.0.0' cannot be used: An invalid IP "
                      "address was specified. Requests that need it get no reply.",
                      " INFO: [INIT  SERVER] Commands available: ",
                  }));
  EXPECT_TRUE(server->Running());
  server->Signal(SIGTERM);
  EXPECT_EQ(server->Wait(), 0);
}

TEST_F(StartupTest, WithoutDebugLogThereIsNoTimerLineAndInterruptEndsWithStatusZero) {
  dir_.Write("Logs/.keep", "");
  dir_.Write("Config/config.yml", kQuietConfig);
  auto server = Start();
  server->WriteStdin("help\n");
  ASSERT_TRUE(server->WaitForOutput("Commands available: \n"));
  EXPECT_EQ(server->Output().find("Timmer run"), std::string::npos);
  server->Signal(SIGINT);
  EXPECT_EQ(server->Wait(), 0);
}

TEST_F(StartupTest, OnATerminalLinesAreColouredAndTheColourReturnsToWhite) {
  dir_.Write("Logs/.keep", "");
  dir_.Write("Config/config.yml", kQuietConfig);
  auto server = Start(/*terminal=*/true);
  server->WriteStdin("Foo bar\n");
  const std::string warn = "\x1b[33m";
  const std::string white = "\x1b[97m";
  ASSERT_TRUE(server->WaitForOutput("Unknow command: Foo\n" + white)) << server->Output();
  std::string output = server->Output();
  EXPECT_EQ(output.find("\x1b]0;BF_Tavrelo by ORVELAN\a"), 0u);
  EXPECT_NE(output.find("\x1b[32m"), std::string::npos);  // banner in dark green
  size_t warning = output.find(" -  WARN: [INIT  SERVER] Unknow command: Foo\n");
  ASSERT_NE(warning, std::string::npos);
  size_t line_start = output.rfind(warn, warning);
  ASSERT_NE(line_start, std::string::npos);
  EXPECT_EQ(warning - line_start, warn.size() + 19) << "colour right before the time stamp";
  // The file never holds colours.
  EXPECT_EQ(dir_.Read("Logs/Tavrelo.log").find('\x1b'), std::string::npos);
}

// Far more console lines than a pipe or a pseudo-terminal holds: each answer is some 360 bytes,
// more than a terminal that says it takes output may have room for.
constexpr size_t kManyLines = 1000;

// Types kManyLines unknown commands of 100 euro signs and waits until the log file has every
// answer: the server went on however its console fared.
::testing::AssertionResult AnswersManyCommands(ChildProcess& server, const TempDir& dir) {
  std::string word;
  for (int i = 0; i < 100; ++i) word += "\xe2\x82\xac";
  std::string typed;
  for (size_t i = 0; i < kManyLines; ++i) typed += word + "\n";
  server.WriteStdin(typed);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  size_t filed = 0;
  while ((filed = CountOf(dir.Read("Logs/Tavrelo.log"), "Unknow command")) < kManyLines) {
    if (std::chrono::steady_clock::now() >= deadline) {
      return ::testing::AssertionFailure()
             << "only " << filed << " of " << kManyLines << " commands answered in the file";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return ::testing::AssertionSuccess();
}

// Runs the program where /proc shows it none of its descriptors (an empty folder is mounted
// there in a mount namespace of its own), so that it cannot open them anew.
void WithoutItsOwnDescriptors(ChildProcess::Options& run) {
  std::vector<std::string> args = {::getuid() == 0 ? "-m" : "-rm", "/bin/sh", "-c",
                                   "mount -t tmpfs tmpfs /proc/$$/fd && exec \"$0\" \"$@\"",
                                   run.binary};
  args.insert(args.end(), run.args.begin(), run.args.end());
  run.args = args;
  run.binary = "/usr/bin/unshare";
}

// Runs the program with a pending-signal limit of 0, so that it can create no timer.
void WithoutTimers(ChildProcess::Options& run) {
  std::vector<std::string> args = {"--sigpending=0", "--", run.binary};
  args.insert(args.end(), run.args.begin(), run.args.end());
  run.args = args;
  run.binary = "/usr/bin/prlimit";
}

bool CanMakeMountNamespaces() {
  return std::system(::getuid() == 0 ? "unshare -m true 2>/dev/null"
                                     : "unshare -rm true 2>/dev/null") == 0;
}

TEST_F(StartupTest, AnInterruptEndsTheServerAtOnceWhateverHoldsUpItsOutput) {
  struct Case {
    const char* name;
    ChildProcess::Options run;
    bool stopWithCtrlS = false;
  };
  auto options = [](auto change) {
    // ThreadSanitizer waits a second at the end of a process for other threads' reports: time
    // of its own, not the server's.
    const char* tsan = std::getenv("TSAN_OPTIONS");
    ChildProcess::Options run{TAVRELO_SERVER_BINARY, {}, {}, {}, false};
    run.env = {{"TSAN_OPTIONS", std::string(tsan ? tsan : "") + " atexit_sleep_ms=0"}};
    change(run);
    return run;
  };
  const Case cases[] = {
      {"a terminal stopped by Ctrl+S", options([](auto& run) {
         run.terminal = true;
         run.shellTerminal = true;
       }),
       true},
      {"a terminal that no one reads", options([](auto& run) {
         run.terminal = true;
         run.shellTerminal = true;
         run.stalledOutput = true;
       })},
      // Where the terminal cannot be opened anew, the server writes the descriptor it shares.
      {"a terminal that no one reads nor may open anew", options([](auto& run) {
         run.terminal = true;
         run.shellTerminal = true;
         run.stalledOutput = true;
         WithoutItsOwnDescriptors(run);
       })},
      // ... and where no deadline can be armed for a write, writes nothing that may block.
      {"a terminal that no one reads nor may open anew, without timers", options([](auto& run) {
         run.terminal = true;
         run.shellTerminal = true;
         run.stalledOutput = true;
         WithoutTimers(run);
         WithoutItsOwnDescriptors(run);
       })},
      {"a pipe that no one reads", options([](auto& run) { run.stalledOutput = true; })},
      {"a pipe whose reader has gone", options([](auto& run) { run.closedOutput = true; })},
      {"no standard output at all", options([](auto& run) { run.noOutput = true; })},
  };
  for (const Case& c : cases) {
    if (c.run.binary != TAVRELO_SERVER_BINARY && !CanMakeMountNamespaces()) {
      std::cout << "skipped \"" << c.name << "\": no mount namespace can be made here\n";
      continue;
    }
    for (int signal : {SIGTERM, SIGINT}) {
      SCOPED_TRACE(std::string(c.name) + ", " + (signal == SIGTERM ? "SIGTERM" : "SIGINT"));
      TempDir dir;
      dir.Write("Logs/.keep", "");
      dir.Write("Config/config.yml", std::string(kQuietConfig) + "DebugLog: true\n");
      ChildProcess::Options run = c.run;
      run.cwd = dir.path();
      ChildProcess server(run);
      if (c.stopWithCtrlS) server.TypeAtTerminal("\x13");
      ASSERT_TRUE(AnswersManyCommands(server, dir));
      server.Signal(signal);
      EXPECT_EQ(server.Wait(std::chrono::seconds(1)), 0);
    }
  }
}

bool IsUtf8(std::string_view text) {
  uint32_t code = 0;
  for (size_t at = 0; at < text.size();) {
    size_t length = BlazeServer::DecodeUtf8(text, at, code);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

TEST_F(StartupTest, ConsoleLinesAreBoundedAndTheUnknownWordIsLoggedEscaped) {
  dir_.Write("Logs/.keep", "");
  dir_.Write("Config/config.yml", kQuietConfig);
  auto server = Start();
  const std::string huge(1 << 20, 'w');
  const std::string shownHuge = std::string(256, 'w') + "... (1048320 more characters)";
  std::string letters;  // 5,000 two-byte letters
  for (int i = 0; i < 5000; ++i) letters += "\xc3\xa9";
  const std::string unknown = " WARN: [INIT  SERVER] Unknow command: ";
  struct Case {
    std::string typed;
    std::string logged;
  };
  const Case cases[] = {
      // The count of what is left out goes on past the line's cut.
      {huge, unknown + shownHuge},
      // A line cut at the bound ends at its line end: the next line is a command again.
      {huge + " and more words", unknown + shownHuge},
      {huge + "\r", unknown + shownHuge},  // the CR of a CR LF line end is no character
      {letters, unknown + letters.substr(0, 512) + "... (4744 more characters)"},
      // A letter across the line's cut, at byte 4,096, counts once.
      {"x" + letters, unknown + "x" + letters.substr(0, 510) + "... (4745 more characters)"},
      {"gc " + std::string(10000, 'x'), " INFO: [INIT  SERVER] Run gc clear"},
      {"\x1b]0;pwned\a\x1b[2J", unknown + "\\x1B]0;pwned\\x07\\x1B[2J"},
      {"forged\r2026-01-01 00:00:00 -  INFO: ok", unknown + "forged\\x0D2026-01-01"},
      {std::string(255, 'a') + "\x01", unknown + std::string(255, 'a') + "... (4 more characters)"},
      {"caf\xc3\xa9", unknown + "caf\xc3\xa9"},
      // A tab stays as typed; a byte that is no UTF-8 (0x9B is CSI to an 8-bit terminal) does not.
      {"tab\tbed", unknown + "tab\tbed"},
      {"\x9b"
       "31mRED\x9b"
       "2J",
       unknown + "\\x9B31mRED\\x9B2J"},
      {"\x85\x90\x9d\xc0\x9b\xed\xa0\x80\xe2\x82",
       unknown + "\\x85\\x90\\x9D\\xC0\\x9B\\xED\\xA0\\x80\\xE2\\x82"},
      {"Stop", unknown + "Stop"},
  };
  for (const Case& c : cases) server->WriteStdin(c.typed + "\n");
  server->WriteStdin("help\n");
  // The file has every line (the console may lose some when the machine is busy), each once
  // its line has been shown.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (dir_.Read("Logs/Tavrelo.log").find("Commands available") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const std::string file = dir_.Read("Logs/Tavrelo.log");
  std::vector<std::string> filed = Messages(file);
  ASSERT_GE(filed.size(), size_t{kBannerAndBuildLines + 1});
  std::vector<std::string> rest(filed.begin() + kBannerAndBuildLines + 1, filed.end());
  std::vector<std::string> expected;
  for (const Case& c : cases) expected.push_back(c.logged);
  expected.push_back(" INFO: [INIT  SERVER] Commands available: ");
  ASSERT_EQ(rest.size(), expected.size());
  for (size_t i = 0; i < rest.size(); ++i) {
    // A line that was not bounded is shown by its start and its size.
    EXPECT_EQ(rest[i].substr(0, 700), expected[i])
        << "line " << i << ": " << rest[i].size() << " bytes";
  }
  EXPECT_TRUE(IsUtf8(file));
  server->Signal(SIGTERM);
  EXPECT_EQ(server->Wait(), 0);
}

TEST_F(StartupTest, StandardStreamsStartedClosedAreOpenedOnNothing) {
  dir_.Write("Logs/.keep", "");
  dir_.Write("Config/config.yml", std::string(kQuietConfig) + "DebugLog: true\n");
  ChildProcess::Options run{TAVRELO_SERVER_BINARY, {}, dir_.path(), {}, false};
  run.noOutput = true;
  ChildProcess server(run);
  server.WriteStdin("help\n");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (dir_.Read("Logs/Tavrelo.log").find("Commands available") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Neither the log file nor anything else took the numbers of standard output and error.
  for (int fd : {1, 2}) {
    std::error_code error;
    auto target = std::filesystem::read_symlink(
        "/proc/" + std::to_string(server.pid()) + "/fd/" + std::to_string(fd), error);
    EXPECT_EQ(target, "/dev/null") << "descriptor " << fd << ": " << error.message();
  }
  server.Signal(SIGTERM);
  EXPECT_EQ(server.Wait(), 0);
}

}  // namespace
