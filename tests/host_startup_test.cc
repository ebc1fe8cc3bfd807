// Start-up paths of the real server binary in a temporary working folder.
#include <gtest/gtest.h>
#include <signal.h>

#include "tests/child_process.h"
#include "tests/log_lines.h"
#include "tests/temp_dir.h"

namespace {

using tavrelo_test::ChildProcess;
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

}  // namespace
