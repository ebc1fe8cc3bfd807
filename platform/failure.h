// The system's failures: every failure is an exception that carries a kind and a one-line
// message. Its full description, written by the boundaries that log it, is "kind: message".
#pragma once

#include <exception>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>

namespace BlazeServer {

class Failure : public std::runtime_error {
 public:
  Failure(std::string kind, const std::string& message)
      : std::runtime_error(message), kind_(std::move(kind)) {}

  const std::string& Kind() const noexcept { return kind_; }
  std::string Message() const { return what(); }
  std::string FullDescription() const { return kind_ + ": " + what(); }

 private:
  std::string kind_;
};

// Kind names, one per family of failure.
inline constexpr const char* kGeneralFailure = "Failure";
inline constexpr const char* kFileNotFound = "FileNotFound";
inline constexpr const char* kIoFailure = "IOFailure";
inline constexpr const char* kFormatFailure = "FormatFailure";

// The kind of any exception: ours carry theirs, others are named by their standard family.
inline std::string KindOf(const std::exception& e) {
  if (auto* failure = dynamic_cast<const Failure*>(&e)) return failure->Kind();
  if (dynamic_cast<const std::bad_alloc*>(&e)) return "OutOfMemory";
  return "Exception";
}

// The full description of any exception: "kind: message".
inline std::string FullDescription(const std::exception& e) { return KindOf(e) + ": " + e.what(); }

}  // namespace BlazeServer
