// Utilities::FixSocketLeftovers: a leading TLS application-data record header is dropped.
#include "service/read_content.h"

#include <gtest/gtest.h>

#include "tests/codec_test_util.h"

namespace tavrelo_test {
namespace {

using BlazeServer::Utilities::FixSocketLeftovers;

TEST(FixSocketLeftoversTest, DropsOnlyAFiveByteHeaderThatBeginsWith17_03) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"17 03 01 00 02 41 42", "41 42"},
      {"17 03 03 00 00", ""},
      {"17 03 ff ff ff 41", "41"},     // bytes 2 to 4 are not looked at
      {"17 03 01 00", "17 03 01 00"},  // fewer than 5 bytes
      {"17 02 00 00 05 41", "17 02 00 00 05 41"},
      {"16 03 01 00 05 41", "16 03 01 00 05 41"},
      {"00 1d 17 03 01 00 02", "00 1d 17 03 01 00 02"},  // only at the start
      {"", ""},
      {"17 03 01 00 02 17 03 01 00 02", "17 03 01 00 02"},  // one header only
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(FixSocketLeftovers(Hex(c.in)), Hex(c.out));
  }
}

}  // namespace
}  // namespace tavrelo_test
