// The process's environment variables.
#pragma once

#include <optional>
#include <string>

namespace platform {

class Environment {
 public:
  // The value of the variable `name`, or nothing when it is not set. An empty value is a
  // value. Safe to call from any thread as long as nothing changes the environment.
  static std::optional<std::string> Get(const std::string& name);
};

}  // namespace platform
