// Helpers for the codec tests: bytes from hex text, and the log lines that a piece of code
// writes, captured from the console.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "blaze/byte_reader.h"
#include "blaze/byte_writer.h"
#include "blaze/tdf.h"
#include "blaze/tdf_encoder.h"
#include "host/configuration.h"
#include "host/log.h"
#include "tests/hex_text.h"
#include "tests/stalled_stdout.h"
#include "tests/temp_dir.h"

namespace tavrelo_test {

inline std::vector<uint8_t> Concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Each codec test runs with a fresh log in a temporary folder, debug lines off.
class CodecTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.Write("Logs/.keep", "");
    BlazeServer::Configuration::DebugLog = false;
    BlazeServer::Log::Initialize("Tavrelo.log", BlazeServer::LogLevel::All, true);
  }
  void TearDown() override { BlazeServer::Configuration::DebugLog = false; }

  // Starts capturing the console; Logged() ends it and returns the lines without their
  // time stamps: " WARN: message", " INFO: message", "ERROR: message", "DEBUG: message".
  void Capture() { CaptureConsole(); }
  std::vector<std::string> Logged() {
    std::string text = CapturedConsole();
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t at; (at = text.find('\n', start)) != std::string::npos; start = at + 1) {
      std::string line = text.substr(start, at - start);
      // "yyyy-MM-dd HH:mm:ss - " is 22 characters.
      lines.push_back(line.size() >= 22 ? line.substr(22) : line);
    }
    return lines;
  }

  TempDir dir_;
  ScopedChdir chdir_{dir_.path()};
};

// The bytes of one encoded item.
inline std::vector<uint8_t> Encode(const BlazeServer::Tdf& item) {
  BlazeServer::ByteWriter out;
  BlazeServer::TdfEncoder::WriteTdf(item, out);
  return out.Release();
}

template <class... Owned>
std::vector<std::unique_ptr<BlazeServer::Tdf>> Items(Owned&&... items) {
  std::vector<std::unique_ptr<BlazeServer::Tdf>> list;
  (list.push_back(std::forward<Owned>(items)), ...);
  return list;
}

}  // namespace tavrelo_test

namespace tavrelo_test {

// The full description of the Failure that `f` throws, or "no failure".
template <class F>
std::string FailureOf(F&& f) {
  try {
    f();
  } catch (const BlazeServer::Failure& e) {
    return e.FullDescription();
  }
  return "no failure";
}

}  // namespace tavrelo_test
