// More idle TLS sessions than the soft limit of open files that a login shell or systemd gives
// (1024), on a server started with that soft limit below a higher hard limit: the server holds
// one descriptor per session, and a real client beside them is answered all the same, with the
// connection line of every session in the log file.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/log_lines.h"
#include "tests/server_harness.h"
#include "tests/worked_example.h"

namespace tavrelo_test {
namespace {

constexpr size_t kIdleSessions = 1100;
constexpr rlim_t kUsualSoftLimit = 1024;
// This process's own descriptors beside the sessions: the server's pipes, the real client,
// the log file as it is read, what OpenSSL and gtest open.
constexpr rlim_t kOwnDescriptors = 100;
const char kConnected[] = "[BLHUB SERVER] Client connected from ";
const char kLogFile[] = "Logs/Tavrelo.log";

// This process's soft limit of open files raised to `wanted` for the life of the object, where
// the hard limit allows it; the limit as it was is put back at the end.
class RaisedOpenFileLimit {
 public:
  explicit RaisedOpenFileLimit(rlim_t wanted) {
    if (::getrlimit(RLIMIT_NOFILE, &saved_) != 0) return;
    if (saved_.rlim_cur >= wanted) {
      raised_ = true;
      return;
    }
    rlimit raised = saved_;
    raised.rlim_cur = wanted;
    raised_ = wanted <= saved_.rlim_max && ::setrlimit(RLIMIT_NOFILE, &raised) == 0;
  }
  ~RaisedOpenFileLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
  RaisedOpenFileLimit(const RaisedOpenFileLimit&) = delete;
  RaisedOpenFileLimit& operator=(const RaisedOpenFileLimit&) = delete;

  bool raised() const { return raised_; }
  rlim_t hard() const { return saved_.rlim_max; }

 private:
  rlimit saved_{};
  bool raised_ = false;
};

TEST(IdleSessionsTest, MoreIdleSessionsThanTheUsualSoftLimitLeaveARealClientAnsweredAndLogged) {
  // The server starts with this process's hard limit, which must leave it room for them all.
  const rlim_t needed = kIdleSessions + kOwnDescriptors;
  RaisedOpenFileLimit limit(needed);
  if (!limit.raised()) {
    GTEST_SKIP() << "this test needs " << needed << " open files, and the hard limit is "
                 << limit.hard();
  }
  ServerUnderTest::Options options;
  options.openFileLimit = kUsualSoftLimit;
  ServerUnderTest server(options);
  ASSERT_TRUE(server.WaitListening()) << server.Output();

  // Each session sends nothing after its handshake; the server keeps its descriptor and thread.
  std::vector<std::unique_ptr<TlsClient>> idle;
  for (size_t i = 1; i <= kIdleSessions; ++i) {
    idle.push_back(std::make_unique<TlsClient>(kBlazePort));
    ASSERT_TRUE(idle.back()->Handshake())
        << "idle session " << i << " of " << kIdleSessions << " had no handshake within "
        << kDeadline.count() << " ms; the console shows " << server.Count(kConnected)
        << " connections";
  }

  TlsClient real(kBlazePort);
  ASSERT_TRUE(real.Handshake()) << "the real client had no handshake beside " << kIdleSessions
                                << " idle sessions";
  ASSERT_TRUE(real.Send(HexBytes(kExampleRequest)));
  EXPECT_EQ(ToHex(ReadReply(real)), ToHex(HexBytes(kExampleReply)));

  // Each line opens the log file for itself: none may be lost for want of a descriptor.
  const size_t sessions = kIdleSessions + 1;
  const auto end = std::chrono::steady_clock::now() + kDeadline;
  size_t logged = CountOf(server.dir().Read(kLogFile), kConnected);
  while (logged < sessions && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    logged = CountOf(server.dir().Read(kLogFile), kConnected);
  }
  EXPECT_EQ(logged, sessions) << "connection lines in " << kLogFile;
  EXPECT_EQ(server.Count("Log file not written"), 0u);
}

}  // namespace
}  // namespace tavrelo_test
