/*
 * TempDir creates a new, uniquely named folder under the system's temporary directory when it is
 * constructed, and deletes it with all of its contents when it is destroyed. Write, Read and
 * Exists resolve their relative paths against that folder. ScopedChdir switches the process-wide
 * current directory and switches it back on destruction.
 */
#include "tests/temp_dir.h"

#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tavrelo_test {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tavrelo-XXXXXX").string();
  // mkdtemp replaces the trailing XXXXXX in the buffer itself, so afterwards `pattern` holds the
  // path of the folder it created.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Owner rights are added back first so that a folder whose permissions a test removed can still
  // be deleted; errors go into `ignored`, so the destructor does not throw.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path_, ignored);
}

void TempDir::Write(const std::string& relative, const std::string& content) const {
  auto file = path_ / relative;
  std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << content;
}

std::string TempDir::Read(const std::string& relative) const {
  std::ifstream in(path_ / relative, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

bool TempDir::Exists(const std::string& relative) const {
  return std::filesystem::exists(path_ / relative);
}

ScopedChdir::ScopedChdir(const std::filesystem::path& dir)
    : previous_(std::filesystem::current_path()) {
  std::filesystem::current_path(dir);
}

ScopedChdir::~ScopedChdir() { std::filesystem::current_path(previous_); }

}  // namespace tavrelo_test
