/*
 * Wraps POSIX file calls for Files and turns each failure into an IOFailure whose message carries
 * the path and the strerror text. Descriptors are held by Fd, so a thrown exception still closes
 * them. Append closes explicitly so that a failed close is reported. Reads and writes retry on
 * EINTR and loop until all the content has been read or written.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/failure.h"

namespace platform {
namespace {

using BlazeServer::Failure;

std::string Reason(int error) { return std::strerror(error); }

// Gives the directory part of a path: "a/b" gives "a", "/b" gives "/", and a bare name gives ".".
std::string ParentOf(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool IsDirectory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Closes the descriptor when it goes out of scope.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Closes now and reports the result, so that a failed close is not lost.
  int Close() {
    int r = ::close(fd_);
    fd_ = -1;
    return r;
  }

 private:
  int fd_;
};

}  // namespace

// True only for a regular file; a directory, or a path that stat cannot reach, gives false.
bool Files::Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string Files::ReadAll(const std::string& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    throw Failure(BlazeServer::kIoFailure, "Could not read '" + path + "': " + Reason(errno));
  }
  std::string content;
  std::vector<char> buffer(65536);
  for (;;) {
    // Reads in 64 KiB blocks until read returns 0 at the end of the file.
    ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      throw Failure(BlazeServer::kIoFailure, "Could not read '" + path + "': " + Reason(errno));
    }
    if (n == 0) break;
    content.append(buffer.data(), static_cast<size_t>(n));
  }
  return content;
}

void Files::Delete(const std::string& path) {
  if (::unlink(path.c_str()) == 0) return;
  int error = errno;
  // A missing file whose directory exists counts as deleted; a missing directory is an error.
  if (error == ENOENT) {
    if (IsDirectory(ParentOf(path))) return;
    throw Failure(BlazeServer::kIoFailure, "Could not find a part of the path '" + path + "'.");
  }
  throw Failure(BlazeServer::kIoFailure, "Could not delete '" + path + "': " + Reason(error) + ".");
}

void Files::Append(const std::string& path, std::string_view bytes) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
  if (fd.get() < 0) {
    throw Failure(BlazeServer::kIoFailure, "Could not open '" + path + "': " + Reason(errno));
  }
  while (!bytes.empty()) {
    ssize_t n = ::write(fd.get(), bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      throw Failure(BlazeServer::kIoFailure, "Could not write '" + path + "': " + Reason(errno));
    }
    // A short write drops only the bytes it took, and the loop writes the rest.
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  if (fd.Close() != 0) {
    throw Failure(BlazeServer::kIoFailure, "Could not close '" + path + "': " + Reason(errno));
  }
}

std::string Files::CurrentDirectory() {
  std::vector<char> buffer(4096);
  // getcwd fails with ERANGE while the buffer is too small; the buffer doubles from 4096 to 8192,
  // 16384 and on until the path fits.
  while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) {
      throw Failure(BlazeServer::kIoFailure,
                    "Could not read the current directory: " + Reason(errno));
    }
    buffer.resize(buffer.size() * 2);
  }
  return buffer.data();
}

}  // namespace platform
