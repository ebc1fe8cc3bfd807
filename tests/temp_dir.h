// A temporary working folder for a test, removed with everything in it at the end.
#pragma once

#include <filesystem>
#include <string>

namespace tavrelo_test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Writes `content` to the file at `relative` (folders made as needed).
  void Write(const std::string& relative, const std::string& content) const;
  // The whole file at `relative`, or "" when it does not exist.
  std::string Read(const std::string& relative) const;
  bool Exists(const std::string& relative) const;

 private:
  std::filesystem::path path_;
};

// Makes the current directory `dir` for the life of the object, then restores it.
class ScopedChdir {
 public:
  explicit ScopedChdir(const std::filesystem::path& dir);
  ~ScopedChdir();

 private:
  std::filesystem::path previous_;
};

}  // namespace tavrelo_test
