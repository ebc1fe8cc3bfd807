/*
 * Tests Configuration::Load, which reads Config/config.yml from the working folder into the
 * statics Configuration::BF_TavreloConfiguration and Configuration::DebugLog. On success it logs a
 * line to the console; otherwise it throws a Failure. Each test runs in a fresh temporary folder
 * used as the working directory, with logging set up there and the statics cleared before and
 * after. The same settings are written in several byte encodings to show that a byte order mark
 * picks the decoding.
 */
#include "host/configuration.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "host/log.h"
#include "platform/failure.h"
#include "tests/stalled_stdout.h"
#include "tests/temp_dir.h"

namespace BlazeServer {
namespace {

using tavrelo_test::ScopedChdir;
using tavrelo_test::TempDir;

const char kSample[] =
    "BF_TavreloConfiguration:\n  BF4_BlazeIP: 192.168.1.20\n  BF4_BlazeSecure: 0x10\n"
    "DebugLog: y\n";

// Prefixes the byte order mark, then widens each ASCII character with one zero byte, placed before
// it for big-endian and after it for little-endian.
std::string Utf16(const std::string& ascii, bool big_endian) {
  std::string out = big_endian ? "\xFE\xFF" : "\xFF\xFE";
  for (char c : ascii) {
    if (big_endian) out.push_back('\0');
    out.push_back(c);
    if (!big_endian) out.push_back('\0');
  }
  return out;
}

std::string Utf32LittleEndian(const std::string& ascii) {
  // The length is given because the mark holds zero bytes, where the char-pointer constructor
  // would stop.
  std::string out("\xFF\xFE\x00\x00", 4);
  for (char c : ascii) {
    out.push_back(c);
    out.append(3, '\0');
  }
  return out;
}

class ConfigurationTest : public ::testing::Test {
 protected:
  // Writing Logs/.keep creates the Logs folder before logging is set up. The statics are reset
  // because they outlive each test.
  void SetUp() override {
    dir_.Write("Logs/.keep", "");
    Log::Initialize("Tavrelo.log", LogLevel::All, true);
    Configuration::BF_TavreloConfiguration.reset();
    Configuration::DebugLog = false;
  }
  void TearDown() override {
    Configuration::BF_TavreloConfiguration.reset();
    Configuration::DebugLog = false;
  }

  // Loads and returns the message of the failure, or "" on success; the console is captured.
  std::string LoadCapturing(std::string* console = nullptr) {
    // Capturing starts before Load so the success line can be checked, and every failure must be
    // of kind kGeneralFailure.
    tavrelo_test::CaptureConsole();
    std::string message;
    try {
      Configuration::Load("config.yml");
    } catch (const Failure& e) {
      EXPECT_EQ(e.Kind(), kGeneralFailure);
      message = e.Message();
    }
    std::string shown = tavrelo_test::CapturedConsole();
    if (console) *console = shown;
    return message;
  }

  TempDir dir_;
  // This is declared after dir_, so the folder exists before the working directory moves into it,
  // and this member is destroyed first.
  ScopedChdir chdir_{dir_.path()};
};

TEST_F(ConfigurationTest, LoadsTheFileAndLogsSuccess) {
  dir_.Write("Config/config.yml", kSample);
  std::string console;
  EXPECT_EQ(LoadCapturing(&console), "");
  ASSERT_TRUE(Configuration::BF_TavreloConfiguration);
  EXPECT_EQ(Configuration::BF_TavreloConfiguration->BF4_BlazeIP, "192.168.1.20");
  EXPECT_EQ(Configuration::BF_TavreloConfiguration->BF4_BlazeSecure, 16u);
  EXPECT_TRUE(Configuration::DebugLog);
  EXPECT_NE(console.find(" INFO: [CONFIG MNGER] BF_Tavrelo loaded successfully!\n"),
            std::string::npos);
}

TEST_F(ConfigurationTest, ByteOrderMarksSelectTheEncoding) {
  const std::pair<const char*, std::string> files[] = {
      {"UTF-8 with mark", "\xEF\xBB\xBF" + std::string(kSample)},
      {"UTF-16 little-endian", Utf16(kSample, false)},
      {"UTF-16 big-endian", Utf16(kSample, true)},
      {"UTF-32 little-endian", Utf32LittleEndian(kSample)},
  };
  for (const auto& [name, bytes] : files) {
    // The record is cleared each round so that a value left by the previous encoding cannot pass
    // the check.
    Configuration::BF_TavreloConfiguration.reset();
    dir_.Write("Config/config.yml", bytes);
    EXPECT_EQ(LoadCapturing(), "") << name;
    ASSERT_TRUE(Configuration::BF_TavreloConfiguration) << name;
    EXPECT_EQ(Configuration::BF_TavreloConfiguration->BF4_BlazeIP, "192.168.1.20") << name;
  }
}

TEST_F(ConfigurationTest, MissingFileOrFolderOfThatNameIsNotFound) {
  std::string console;
  EXPECT_EQ(LoadCapturing(&console),
            "[CONFIG MNGER] Settings file not found in Configuration.Load()");
  EXPECT_EQ(console.find("loaded successfully"), std::string::npos);
  // A folder at the file's path is reported as not found too.
  std::filesystem::create_directories(dir_.path() / "Config/config.yml");
  EXPECT_EQ(LoadCapturing(), "[CONFIG MNGER] Settings file not found in Configuration.Load()");
}

TEST_F(ConfigurationTest, FailureLeavesTheEarlierValuesAndLogsNothing) {
  dir_.Write("Config/config.yml",
             "BF_TavreloConfiguration:\n  BF4_BlazeIP: 1.1.1.1\n"
             "DebugLog: true\nBogus: 1\n");
  std::string console;
  EXPECT_EQ(LoadCapturing(&console),
            "Unknown key 'Bogus' in the configuration file at line 4, column 1.");
  // The valid lines before the bad key are not kept: a failed Load stores nothing and prints
  // nothing.
  EXPECT_FALSE(Configuration::BF_TavreloConfiguration);
  EXPECT_FALSE(Configuration::DebugLog);
  EXPECT_EQ(console, "");
}

TEST_F(ConfigurationTest, BadUtf16IsAFailure) {
  // The little-endian mark and one odd byte cannot form whole UTF-16 units.
  dir_.Write("Config/config.yml", std::string("\xFF\xFE\x41", 3));
  EXPECT_EQ(LoadCapturing(), "The configuration file is not valid UTF-16.");
}

}  // namespace
}  // namespace BlazeServer
