// The log's level bits: a line carries exactly one level; the file mask is any combination.
#pragma once

#include <cstdint>

namespace BlazeServer {

enum class LogLevel : int32_t {
  None = 0,
  Debug = 1,
  Info = 2,
  Warning = 4,
  Error = 8,
  Data = 16,
  All = 31,
};

constexpr LogLevel operator&(LogLevel a, LogLevel b) {
  return static_cast<LogLevel>(static_cast<int32_t>(a) & static_cast<int32_t>(b));
}
constexpr LogLevel operator|(LogLevel a, LogLevel b) {
  return static_cast<LogLevel>(static_cast<int32_t>(a) | static_cast<int32_t>(b));
}

}  // namespace BlazeServer
