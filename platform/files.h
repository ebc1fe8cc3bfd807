// The file system, by path. Failures are BlazeServer::Failure with a message that names the
// path and the operating system's reason.
#pragma once

#include <string>
#include <string_view>

namespace platform {

class Files {
 public:
  // True when `path` names a regular file (a folder of that name counts as none).
  static bool Exists(const std::string& path);
  // The whole content of the file as bytes.
  static std::string ReadAll(const std::string& path);
  // Deletes the file. A file that does not exist is no failure; a folder on the path that
  // does not exist is one ("Could not find a part of the path ..."), as is any other refusal.
  static void Delete(const std::string& path);
  // Opens the file for appending (creating it with mode 0644), writes `bytes` whole and
  // closes it again.
  static void Append(const std::string& path, std::string_view bytes);
  // The process's current working directory, read anew at each call.
  static std::string CurrentDirectory();
};

}  // namespace platform
