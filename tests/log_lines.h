// Reading the log's lines back in tests: "yyyy-MM-dd HH:mm:ss - PREFIX: message".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrelo_test {

// "yyyy-MM-dd HH:mm:ss - " is 22 characters.
inline constexpr size_t kStampAndSeparator = 22;

// True when `text` is a time stamp "yyyy-MM-dd HH:mm:ss".
inline bool IsTimeStamp(std::string_view text) {
  static constexpr std::string_view kShape = "dddd-dd-dd dd:dd:dd";
  if (text.size() != kShape.size()) return false;
  for (size_t i = 0; i < kShape.size(); ++i) {
    bool digit = text[i] >= '0' && text[i] <= '9';
    if (kShape[i] == 'd' ? !digit : text[i] != kShape[i]) return false;
  }
  return true;
}

// How many times `needle` occurs in `text`, the occurrences apart.
inline size_t CountOf(std::string_view text, std::string_view needle) {
  size_t count = 0;
  for (size_t at = text.find(needle); at != std::string_view::npos;
       at = text.find(needle, at + needle.size())) {
    ++count;
  }
  return count;
}

// The count of a console line "yyyy-MM-dd HH:mm:ss -  WARN: [INIT  SERVER] Console lines lost: N";
// nullopt for any other line.
inline std::optional<uint64_t> LinesLostNotice(std::string_view line) {
  static constexpr std::string_view kText = " -  WARN: [INIT  SERVER] Console lines lost: ";
  if (line.size() <= 19 + kText.size() || !IsTimeStamp(line.substr(0, 19)) ||
      line.substr(19, kText.size()) != kText) {
    return std::nullopt;
  }
  uint64_t count = 0;
  for (char c : line.substr(19 + kText.size())) {
    if (c < '0' || c > '9') return std::nullopt;
    count = count * 10 + static_cast<uint64_t>(c - '0');
  }
  return count;
}

// The messages of the log lines in `text` ("PREFIX: message"), in order; lines that are no
// log lines (a failure printed before the log exists) are skipped. Accepts LF and CR LF.
inline std::vector<std::string> Messages(const std::string& text) {
  std::vector<std::string> messages;
  size_t start = 0;
  for (size_t at; (at = text.find('\n', start)) != std::string::npos; start = at + 1) {
    std::string_view line(text.data() + start, at - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() >= kStampAndSeparator && IsTimeStamp(line.substr(0, 19)) &&
        line.substr(19, 3) == " - ") {
      messages.emplace_back(line.substr(kStampAndSeparator));
    }
  }
  return messages;
}

}  // namespace tavrelo_test
