// The start-up warnings about settings that no reply can use.
#include "service/setting_checks.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "host/configuration.h"
#include "service/service_limits.h"
#include "tests/codec_test_util.h"

namespace tavrelo_test {
namespace {

using BlazeServer::BF_TavreloConfiguration;
using BlazeServer::Configuration;
using Text = std::optional<std::string> BF_TavreloConfiguration::*;
using C = BF_TavreloConfiguration;

// These three texts are the reasons that end each warning, compared verbatim; every failing case
// below picks one of them as its why.
const std::string kFormat = "Input string was not in a correct format.";
const std::string kOverflow = "Value was either too large or too small for an Int32.";
const std::string kNoAddress = "An invalid IP address was specified.";

// Builds the whole expected log line from the setting's name, its value already quoted and escaped
// by the caller, and the reason. For example, Warning("BF3_BlazeIP", "'10.0.0'", kNoAddress) gives
// " WARN: [CONFIG MNGER] BF3_BlazeIP '10.0.0' cannot be used: An invalid IP address was specified.
// Requests that need it get no reply."
std::string Warning(const std::string& setting, const std::string& quoted, const std::string& why) {
  return " WARN: [CONFIG MNGER] " + setting + " " + quoted + " cannot be used: " + why +
         " Requests that need it get no reply.";
}

// Every setting given, each with a value that its reply can use.
BF_TavreloConfiguration Sound() {
  // Each test starts from this record and changes only the fields it tests, so any warning can
  // come only from those fields.
  BF_TavreloConfiguration s;
  s.UseBF3_BF4Redirector = true;
  s.UseBFHRedirector = true;
  s.BF3_BlazeIP = "10.0.0.3";
  s.BF3_BlazeServerPort = "3001";
  s.BF3_BlazeClientPort = "3002";
  s.BF4_BlazeIP = "192.168.1.20";
  s.BF4_BlazeServerPort = "10040";
  s.BF4_BlazeClientPort = "10041";
  s.MOHW_BlazeIP = "10.0.0.6";
  s.MOHW_BlazeServerPort = "6001";
  s.MOHW_BlazeClientPort = "6002";
  s.BFH_BlazeIP = "10.0.0.5";
  s.BFH_BlazeServerPort = "10041";
  s.BFH_BlazeClientPort = "10042";
  return s;
}

class SettingChecksTest : public CodecTest {
 protected:
  // Capture() comes before the check, so Logged() returns only the lines that
  // WarnAboutUnusableSettings wrote for this record.
  std::vector<std::string> Warnings(const BF_TavreloConfiguration& settings) {
    Capture();
    BlazeServer::WarnAboutUnusableSettings(settings);
    return Logged();
  }
};

TEST_F(SettingChecksTest, EachSettingThatNoReplyCanUseGetsOneWarning) {
  // field is a pointer to a member, so one loop can set any text setting of the record.
  struct Case {
    const char* setting;
    Text field;
    std::optional<std::string> value;
    std::string shown;  // the value as the warning shows it
    std::string why;    // empty: no warning
  };
  // With the "x" appended below, the value is kMaxLoggedTextCharacters + 45 characters long. The
  // warning shows the first kMaxLoggedTextCharacters of them in quotes, then "... (45 more
  // characters)" for the 44 sevens and the x that are cut.
  const std::string longPort(BlazeServer::kMaxLoggedTextCharacters + 44, '7');
  std::string longShown = "'";
  longShown.append(longPort, 0, BlazeServer::kMaxLoggedTextCharacters);
  longShown += "'... (45 more characters)";
  const Case cases[] = {
      // Each checked setting, with a value that its reply cannot read.
      {"BF3_BlazeIP", &C::BF3_BlazeIP, "10.0.0", "'10.0.0'", kNoAddress},
      {"BF3_BlazeServerPort", &C::BF3_BlazeServerPort, "ten", "'ten'", kFormat},
      {"BF3_BlazeClientPort", &C::BF3_BlazeClientPort, "20_032x", "'20_032x'", kFormat},
      {"BF4_BlazeIP", &C::BF4_BlazeIP, "localhost", "'localhost'", kNoAddress},
      {"BF4_BlazeServerPort", &C::BF4_BlazeServerPort, "2147483648", "'2147483648'", kOverflow},
      {"BF4_BlazeClientPort", &C::BF4_BlazeClientPort, "ten", "'ten'", kFormat},
      {"MOHW_BlazeIP", &C::MOHW_BlazeIP, "mohw.invalid", "'mohw.invalid'", kNoAddress},
      {"MOHW_BlazeServerPort", &C::MOHW_BlazeServerPort, "1.5", "'1.5'", kFormat},
      {"MOHW_BlazeClientPort", &C::MOHW_BlazeClientPort, "0x10", "'0x10'", kFormat},
      {"BFH_BlazeIP", &C::BFH_BlazeIP, "10.0.0", "'10.0.0'", kNoAddress},
      // An empty text is given, and is neither a port nor an address.
      {"BF4_BlazeClientPort", &C::BF4_BlazeClientPort, "", "''", kFormat},
      {"BF4_BlazeIP", &C::BF4_BlazeIP, "", "''", kNoAddress},
      // The value shows as client text does: escaped and bounded.
      {"BF3_BlazeIP", &C::BF3_BlazeIP, "1.2.3.4\n", "'1.2.3.4\\x0A'", kNoAddress},
      {"BF3_BlazeServerPort", &C::BF3_BlazeServerPort, longPort + "x", longShown, kFormat},
      // Values that the replies read as they stand: no warning.
      {"BF4_BlazeClientPort", &C::BF4_BlazeClientPort, " 10041 ", "", ""},
      {"BF4_BlazeClientPort", &C::BF4_BlazeClientPort, "-1", "", ""},
      {"BF4_BlazeClientPort", &C::BF4_BlazeClientPort, "70000", "", ""},
      {"BF4_BlazeClientPort", &C::BF4_BlazeClientPort, "+0", "", ""},
      {"BF4_BlazeIP", &C::BF4_BlazeIP, "2001:db8::1", "", ""},
      {"BFH_BlazeIP", &C::BFH_BlazeIP, "::ffff:10.0.0.1", "", ""},
      // No reply reads these as a number: never warned about.
      {"BFH_BlazeServerPort", &C::BFH_BlazeServerPort, "ten", "", ""},
      {"BFH_BlazeClientPort", &C::BFH_BlazeClientPort, "ten", "", ""},
      // Left out of the file, or given no value: not checked.
      {"BF3_BlazeClientPort", &C::BF3_BlazeClientPort, std::nullopt, "", ""},
      {"MOHW_BlazeIP", &C::MOHW_BlazeIP, std::nullopt, "", ""},
  };
  // Each case gets a fresh Sound() record with one field replaced, and expects either no warning
  // or exactly one.
  for (const Case& c : cases) {
    // On failure the trace names the case; a nullopt value shows as "(absent)".
    SCOPED_TRACE(std::string(c.setting) + ": " + c.value.value_or("(absent)"));
    BF_TavreloConfiguration settings = Sound();
    // Assigns through the member pointer; nullopt removes the setting, as if it were missing from
    // the file.
    settings.*c.field = c.value;
    std::vector<std::string> expected;
    // An empty why means the expected list stays empty.
    if (!c.why.empty()) expected.push_back(Warning(c.setting, c.shown, c.why));
    EXPECT_EQ(Warnings(settings), expected);
  }
}

// The fields are set here in the reverse of the record's order, so the expected list checks that
// warnings follow the record (BF3, BF4, BFH), not the order of assignment.
TEST_F(SettingChecksTest, SeveralWarningsComeInTheOrderOfTheRecord) {
  BF_TavreloConfiguration settings = Sound();
  settings.BFH_BlazeIP = "bfh.invalid";
  settings.BF4_BlazeClientPort = "ten";
  settings.BF3_BlazeIP = "10.0.0";
  // Checked whether or not a hub runs.
  settings.UseBF3_BF4Redirector = false;
  settings.UseBFHRedirector = false;
  EXPECT_EQ(Warnings(settings), (std::vector<std::string>{
                                    Warning("BF3_BlazeIP", "'10.0.0'", kNoAddress),
                                    Warning("BF4_BlazeClientPort", "'ten'", kFormat),
                                    Warning("BFH_BlazeIP", "'bfh.invalid'", kNoAddress),
                                }));
}

// A default record has every text setting absent, and absent settings are not checked, so it gives
// no warnings either.
TEST_F(SettingChecksTest, SoundConfigurationsGiveNoWarning) {
  EXPECT_EQ(Warnings(Sound()), std::vector<std::string>{});
  EXPECT_EQ(Warnings(BF_TavreloConfiguration{}), std::vector<std::string>{});

  // The sample configuration from the source tree, read whole, must load and pass the checks
  // without a warning.
  std::ifstream sample(TAVRELO_SOURCE_DIR "/scripts/config.sample.yml");
  ASSERT_TRUE(sample) << "the sample configuration";
  std::stringstream text;
  text << sample.rdbuf();
  // The file goes under Config/ in the test folder, while Load is given only the bare file name.
  dir_.Write("Config/config.yml", text.str());
  Capture();
  // Load's own log lines are captured and thrown away, so the Warnings call below sees only the
  // check's lines.
  Configuration::Load("config.yml");
  Logged();
  // Load leaves the parsed settings in this static; the test stops here if the sample did not
  // parse.
  ASSERT_TRUE(Configuration::BF_TavreloConfiguration);
  EXPECT_EQ(Warnings(*Configuration::BF_TavreloConfiguration), std::vector<std::string>{});
  // Clears the static, so the loaded sample does not carry over into later tests.
  Configuration::BF_TavreloConfiguration.reset();
}

}  // namespace
}  // namespace tavrelo_test
