/*
 * Tests the YAML reader of the configuration. ParseBoolean and ParseUnsigned64 are checked on
 * single scalars first. Parse is then checked on whole documents, whose keys fill
 * Configuration::Config and its optional BF_TavreloConfiguration record. Each table pairs an input
 * with the value it must give or, for failures, with the exact message of the Failure that Parse
 * throws, line and column included. Every input is an in-memory string, so no file is read.
 */
#include "host/config_yaml.h"

#include <gtest/gtest.h>

#include "platform/failure.h"

namespace BlazeServer::ConfigYaml {
namespace {

TEST(ConfigYamlScalars, BooleansInAnyLetterCase) {
  // An empty optional marks text that must be rejected, not read as false.
  struct Case {
    const char* text;
    std::optional<bool> value;
  };
  // Only whole listed words count, in any letter case. Digits, a prefix such as "t", a lengthened
  // word such as "yess" and the empty text all give no value.
  const Case cases[] = {
      {"true", true},   {"Yes", true}, {"ON", true},   {"y", true},  {"Y", true},
      {"false", false}, {"No", false}, {"off", false}, {"n", false}, {"FALSE", false},
      {"1", {}},        {"0", {}},     {"yess", {}},   {"", {}},     {"t", {}},
  };
  // Streaming the text after each check names the failing case, since the whole table runs as one
  // test.
  for (const Case& c : cases) EXPECT_EQ(ParseBoolean(c.text), c.value) << c.text;
}

TEST(ConfigYamlScalars, UnsignedNumbersInTheIntegerForms) {
  struct Case {
    const char* text;
    std::optional<uint64_t> value;
  };
  // Each accepted form of 16 shows one rule: an optional '+', a 0x, 0b or leading-zero octal
  // prefix, and underscores between digits. Colon groups count in base 60, so "1:30" is 1*60+30 =
  // 90 and "1:0:0" is 3600. Rejected are a minus on anything but zero, one past UINT64_MAX in
  // decimal or hex, digits outside the base, an uppercase "0X", a leading underscore, trailing
  // space, fractions, exponents, a zero first group and later groups above 59.
  const Case cases[] = {
      {"16", 16},
      {"+16", 16},
      {"0x10", 16},
      {"0b10000", 16},
      {"020", 16},
      {"1_6", 16},
      {"0x1_0", 16},
      {"0", 0},
      {"00", 0},
      {"-0", 0},
      {"1:30", 90},
      {"1:0:0", 3600},
      {"+1:05", 65},
      {"18446744073709551615", UINT64_MAX},
      {"0xFFFFFFFFFFFFFFFF", UINT64_MAX},
      {"0xffffffffffffffff", UINT64_MAX},
      {"01777777777777777777777", UINT64_MAX},
      {"-1", {}},
      {"-0x10", {}},
      {"18446744073709551616", {}},
      {"0x10000000000000000", {}},
      {"abc", {}},
      {"", {}},
      {"+", {}},
      {"0x", {}},
      {"0b", {}},
      {"0b102", {}},
      {"08", {}},
      {"0X10", {}},
      {"_16", {}},
      {"16 ", {}},
      {"1.5", {}},
      {"1e3", {}},
      {"1:60", {}},
      {"0:30", {}},
      {"1:", {}},
      {"1:123", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseUnsigned64(c.text), c.value) << c.text;
}

TEST(ConfigYamlDocument, MapsEveryFieldOfTheRecord) {
  // IP and port fields keep their scalar text as written, quoted or not, even "-1" and "0x10". The
  // _BlazeSecure fields follow the unsigned number rules, and the Use flags and DebugLog follow
  // the boolean ones. Whole-line and trailing '#' comments are skipped.
  Configuration::Config config = Parse(R"(# redirect targets
BF_TavreloConfiguration:
  UseBF3_BF4Redirector: true
  BF3_BlazeIP: 10.0.0.3
  BF3_BlazeServerPort: 10003
  BF3_BlazeClientPort: "10004"
  BF3_BlazeSecure: 1
  BF4_BlazeIP: '192.168.1.20'
  BF4_BlazeServerPort: 0x10
  BF4_BlazeClientPort: 10041
  BF4_BlazeSecure: 0x10
  MOHW_BlazeIP: ::1
  MOHW_BlazeServerPort: ""
  MOHW_BlazeClientPort: -1
  MOHW_BlazeSecure: 18446744073709551615
  UseBFHRedirector: on   # the HTTP hub
  BFH_BlazeIP: 10.0.0.5
  BFH_BlazeServerPort: 10041
  BFH_BlazeClientPort: 10042
  BFH_BlazeSecure: 0
DebugLog: Yes
)");
  // This is an ASSERT because the record is dereferenced next, and dereferencing an empty optional
  // is undefined behaviour.
  ASSERT_TRUE(config.BF_TavreloConfiguration);
  const auto& r = *config.BF_TavreloConfiguration;
  EXPECT_TRUE(config.DebugLog);
  EXPECT_TRUE(r.UseBF3_BF4Redirector);
  EXPECT_EQ(r.BF3_BlazeIP, "10.0.0.3");
  EXPECT_EQ(r.BF3_BlazeServerPort, "10003");
  EXPECT_EQ(r.BF3_BlazeClientPort, "10004");
  EXPECT_EQ(r.BF3_BlazeSecure, 1u);
  EXPECT_EQ(r.BF4_BlazeIP, "192.168.1.20");
  EXPECT_EQ(r.BF4_BlazeServerPort, "0x10");  // ports are held as written
  EXPECT_EQ(r.BF4_BlazeClientPort, "10041");
  EXPECT_EQ(r.BF4_BlazeSecure, 16u);
  EXPECT_EQ(r.MOHW_BlazeIP, "::1");
  // A quoted empty text is a value, unlike the bare null forms tested below, so the field holds ""
  // instead of staying empty.
  EXPECT_EQ(r.MOHW_BlazeServerPort, "");
  EXPECT_EQ(r.MOHW_BlazeClientPort, "-1");
  EXPECT_EQ(r.MOHW_BlazeSecure, UINT64_MAX);
  EXPECT_TRUE(r.UseBFHRedirector);
  EXPECT_EQ(r.BFH_BlazeIP, "10.0.0.5");
  EXPECT_EQ(r.BFH_BlazeServerPort, "10041");
  EXPECT_EQ(r.BFH_BlazeClientPort, "10042");
  EXPECT_EQ(r.BFH_BlazeSecure, 0u);
}

TEST(ConfigYamlDocument, NullFormsLeaveTheEmptyDefaults) {
  // Each null form, including nothing after the colon, leaves a text field empty, a number at 0
  // and a flag false, as if the key were absent.
  for (const char* null_form : {"", "~", "null", "Null", "NULL"}) {
    std::string text = std::string("BF_TavreloConfiguration:\n  BF4_BlazeIP: ") + null_form +
                       "\n  BF4_BlazeSecure: " + null_form + "\n  UseBFHRedirector: " + null_form +
                       "\nDebugLog: " + null_form + "\n";
    Configuration::Config config = Parse(text);
    ASSERT_TRUE(config.BF_TavreloConfiguration) << null_form;
    EXPECT_FALSE(config.BF_TavreloConfiguration->BF4_BlazeIP) << null_form;
    EXPECT_EQ(config.BF_TavreloConfiguration->BF4_BlazeSecure, 0u);
    EXPECT_FALSE(config.BF_TavreloConfiguration->UseBFHRedirector);
    EXPECT_FALSE(config.DebugLog);

    // A null record leaves the record unset, and the key after it is still read.
    Configuration::Config without =
        Parse(std::string("BF_TavreloConfiguration: ") + null_form + "\nDebugLog: true\n");
    EXPECT_FALSE(without.BF_TavreloConfiguration) << null_form;
    EXPECT_TRUE(without.DebugLog);
  }
  // Quoted, the same words are texts.
  Configuration::Config quoted = Parse("BF_TavreloConfiguration:\n  BF4_BlazeIP: \"null\"\n");
  EXPECT_EQ(quoted.BF_TavreloConfiguration->BF4_BlazeIP, "null");
}

TEST(ConfigYamlDocument, MissingKeysKeepTheirDefaults) {
  // An absent record stays unset. A record with one key leaves its other fields at their defaults.
  Configuration::Config config = Parse("DebugLog: off\n");
  EXPECT_FALSE(config.BF_TavreloConfiguration);
  EXPECT_FALSE(config.DebugLog);
  Configuration::Config record = Parse("BF_TavreloConfiguration:\n  BF4_BlazeIP: 1.2.3.4\n");
  EXPECT_FALSE(record.BF_TavreloConfiguration->BF4_BlazeClientPort);
  EXPECT_FALSE(record.BF_TavreloConfiguration->UseBF3_BF4Redirector);
  EXPECT_FALSE(record.DebugLog);
}

TEST(ConfigYamlDocument, FailuresSayWhatAndWhere) {
  struct Case {
    const char* name;
    const char* text;
    const char* message;
  };
  // Positions are 1-based and point at the offending node. For "  BF3_BlazeSecure: -1", two
  // spaces, the 15-letter key, the colon and a space put the value at column 20. Keys match
  // case-sensitively. The last case shows that a second document is reported at its "---" before
  // the invalid text after it is looked at.
  const Case cases[] = {
      {"key in other letter case", "debuglog: true\n",
       "Unknown key 'debuglog' in the configuration file at line 1, column 1."},
      {"unknown record key", "BF_TavreloConfiguration:\n  BF4_BlazeIP: a\n  BF5_BlazeIP: b\n",
       "Unknown key 'BF5_BlazeIP' in BF_TavreloConfiguration at line 3, column 3."},
      {"negative number", "BF_TavreloConfiguration:\n  BF3_BlazeSecure: -1\n",
       "'BF3_BlazeSecure' takes a number from 0 to 18446744073709551615, not '-1', at line 2, "
       "column 20."},
      {"number above 64 bits",
       "BF_TavreloConfiguration:\n  BF3_BlazeSecure: 18446744073709551616\n",
       "'BF3_BlazeSecure' takes a number from 0 to 18446744073709551615, not "
       "'18446744073709551616', at line 2, column 20."},
      {"letters for a number", "BF_TavreloConfiguration:\n  BF3_BlazeSecure: abc\n",
       "'BF3_BlazeSecure' takes a number from 0 to 18446744073709551615, not 'abc', at line 2, "
       "column 20."},
      {"word for a boolean", "DebugLog: maybe\n",
       "'DebugLog' takes true or false, not 'maybe', at line 1, column 11."},
      {"mapping for a value", "BF_TavreloConfiguration:\n  BF4_BlazeIP:\n    a: 1\n",
       "'BF4_BlazeIP' takes a single value, not a mapping, at line 3, column 5."},
      {"sequence for a value", "DebugLog: [true]\n",
       "'DebugLog' takes a single value, not a sequence, at line 1, column 11."},
      {"value for the record", "BF_TavreloConfiguration: yes\n",
       "'BF_TavreloConfiguration' must be a mapping of settings, at line 1, column 26."},
      {"duplicate key", "DebugLog: true\nDebugLog: false\n",
       "Duplicate key 'DebugLog' at line 2, column 1."},
      {"duplicate record key", "BF_TavreloConfiguration:\n  BF4_BlazeIP: a\n  BF4_BlazeIP: b\n",
       "Duplicate key 'BF4_BlazeIP' at line 3, column 3."},
      {"empty text", "", "The configuration file holds no settings: it must be a YAML mapping."},
      {"comments only", "# nothing here\n  # at all\n",
       "The configuration file holds no settings: it must be a YAML mapping."},
      {"second document", "DebugLog: true\n---\nDebugLog: false\n",
       "The configuration file holds a second YAML document at line 2, column 1; it must hold "
       "one."},
      {"top level not a mapping", "- DebugLog\n",
       "The top level of the configuration file must be a mapping, at line 1, column 1."},
      {"not YAML", "DebugLog: [true\n",
       "Invalid YAML at line 2, column 1: end of sequence flow not found."},
      {"key that is no name", "? [a]\n: 1\n", "A key must be a name, at line 1, column 3."},
      {"stray comma", ",a\n", "Invalid YAML at line 1, column 1: unexpected text."},
      {"stray comma after a mapping", "DebugLog: true\n---\n,\n",
       "The configuration file holds a second YAML document at line 2, column 1; it must hold "
       "one."},
  };
  // Parse must throw a Failure. A normal return is recorded as a failure, and an exception of
  // another type fails the test through gtest.
  for (const Case& c : cases) {
    try {
      Parse(c.text);
      ADD_FAILURE() << c.name << ": no failure";
    } catch (const Failure& e) {
      EXPECT_EQ(e.Message(), c.message) << c.name;
    }
  }
}

}  // namespace
}  // namespace BlazeServer::ConfigYaml
