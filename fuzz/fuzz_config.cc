// Fuzzes the configuration loader: file bytes (any encoding mark) to the configuration record.
// Every input must either load or fail with the loader's own failure; anything else (another
// exception, a sanitizer report) is a crash.
#include <cstdint>
#include <string>

#include "host/config_yaml.h"
#include "host/text_encoding.h"
#include "platform/failure.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  try {
    BlazeServer::Configuration::Config config =
        BlazeServer::ConfigYaml::Parse(BlazeServer::DecodeTextFile(bytes));
    (void)config;
  } catch (const BlazeServer::Failure&) {
  }
  return 0;
}
