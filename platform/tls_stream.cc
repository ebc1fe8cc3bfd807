#include "platform/tls_stream.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/failure.h"
#include "platform/posix_call.h"

namespace platform {
namespace {

using BlazeServer::Failure;
using Clock = std::chrono::steady_clock;

constexpr const char* kAuthenticationFailure = "AuthenticationFailure";

Clock::time_point DeadlineAfter(std::chrono::milliseconds timeout) {
  if (timeout == std::chrono::milliseconds::max()) return Clock::time_point::max();
  return Clock::now() + timeout;
}

}  // namespace

TlsStream::TlsStream(std::unique_ptr<Socket> socket) : socket_(std::move(socket)) {
  socket_->SetNonBlocking();
}

TlsStream::~TlsStream() { Close(); }

void TlsStream::FreeSession() {
  SSL_free(ssl_);
  ssl_ = nullptr;
  handshakeDone_ = false;
  peerClosed_ = false;
  broken_ = false;
}

// The one place where OpenSSL's results are interpreted. errno is read first, before any
// other call can change it.
TlsStream::Outcome TlsStream::Map(int result) {
  int systemError = errno;
  switch (SSL_get_error(ssl_, result)) {
    case SSL_ERROR_NONE:
      return Outcome::Done;
    case SSL_ERROR_WANT_READ:
      return Outcome::WantRead;
    case SSL_ERROR_WANT_WRITE:
      return Outcome::WantWrite;
    case SSL_ERROR_ZERO_RETURN:
      return Outcome::Closed;
    case SSL_ERROR_SYSCALL:
      ERR_clear_error();
      if (systemError == 0) return Outcome::Closed;  // end of stream without close_notify
      lastError_ = std::strerror(systemError);
      return Outcome::Fatal;
    default: {
      unsigned long code = ERR_peek_last_error();
      if (ERR_GET_REASON(code) == SSL_R_UNEXPECTED_EOF_WHILE_READING) {
        ERR_clear_error();
        return Outcome::Closed;
      }
      char text[256] = "TLS failure";
      if (code != 0) ERR_error_string_n(code, text, sizeof text);
      ERR_clear_error();
      lastError_ = text;
      return Outcome::Fatal;
    }
  }
}

bool TlsStream::WaitFor(short events, Clock::time_point deadline) const {
  for (;;) {
    int timeoutMs = -1;
    if (deadline != Clock::time_point::max()) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return false;
      timeoutMs = left.count() > INT32_MAX ? INT32_MAX : static_cast<int>(left.count());
    }
    struct pollfd entry {};
    entry.fd = socket_->Fd();
    entry.events = events;
    int ready = RetryOnEintr([&] { return ::poll(&entry, 1, timeoutMs); });
    // An error of poll itself is left to the next TLS call, which reports it.
    if (ready != 0) return true;
  }
}

void TlsStream::AuthenticateAsServer(const TlsContext& context, std::chrono::milliseconds timeout,
                                     std::chrono::milliseconds firstByteTimeout) {
  FreeSession();
  if (!socket_->IsOpen()) throw Failure(kAuthenticationFailure, "The connection is closed.");
  ERR_clear_error();
  ssl_ = SSL_new(context.context_);
  if (ssl_ == nullptr || SSL_set_fd(ssl_, socket_->Fd()) != 1) {
    FreeSession();
    ERR_clear_error();
    throw Failure(kAuthenticationFailure, "Could not start a TLS session.");
  }
  SSL_set_accept_state(ssl_);
  const Clock::time_point deadline = DeadlineAfter(timeout);
  // The peer speaks first; until its first byte comes, the shorter bound holds. A first byte
  // that is there already is read at once, with no wait before it.
  const Clock::time_point firstByteDeadline = std::min(deadline, DeadlineAfter(firstByteTimeout));
  std::string reason;
  for (;;) {
    ERR_clear_error();
    errno = 0;
    int result = SSL_accept(ssl_);
    if (result == 1) {
      handshakeDone_ = true;
      return;
    }
    Outcome outcome = Map(result);
    if (outcome == Outcome::WantRead || outcome == Outcome::WantWrite) {
      const bool nothingYet = BIO_number_read(SSL_get_rbio(ssl_)) == 0;
      if (WaitFor(outcome == Outcome::WantRead ? POLLIN : POLLOUT,
                  nothingYet ? firstByteDeadline : deadline)) {
        continue;
      }
      reason =
          nothingYet ? "The peer sent nothing in time." : "The handshake did not complete in time.";
    } else if (outcome == Outcome::Closed) {
      reason = "The peer closed the connection during the handshake.";
    } else {
      reason = "The handshake failed: " + lastError_;
    }
    break;
  }
  // Whatever OpenSSL had to tell the peer (an alert) is sent; the session is dropped
  // without a close notification.
  FreeSession();
  throw Failure(kAuthenticationFailure, reason);
}

bool TlsStream::IsAuthenticated() const {
  return ssl_ != nullptr && handshakeDone_ && !peerClosed_ && !broken_;
}

std::string TlsStream::Protocol() const {
  if (ssl_ == nullptr || !handshakeDone_) return "";
  return SSL_get_version(ssl_);
}

TlsStream::ReadResult TlsStream::Read(std::span<uint8_t> buffer) {
  if (!IsAuthenticated()) return {ReadStatus::Failed, 0};
  if (buffer.empty()) return {ReadStatus::Data, 0};
  for (;;) {
    // SSL_read_ex comes before any wait: a record that the TLS layer holds already must not
    // wait for the socket to become readable again.
    ERR_clear_error();
    errno = 0;
    size_t size = 0;
    int result = SSL_read_ex(ssl_, buffer.data(), buffer.size(), &size);
    if (result == 1) return {ReadStatus::Data, size};
    switch (Map(result)) {
      case Outcome::Done:
        return {ReadStatus::Data, size};
      // Each wait has the whole time-out: bytes that come in time start a new one, so a
      // record that arrives in pieces is read whole however long it takes in all.
      case Outcome::WantRead:
        if (!WaitFor(POLLIN, DeadlineAfter(readTimeout_))) return {ReadStatus::TimedOut, 0};
        break;
      case Outcome::WantWrite:
        if (!WaitFor(POLLOUT, DeadlineAfter(readTimeout_))) return {ReadStatus::TimedOut, 0};
        break;
      case Outcome::Closed:
        peerClosed_ = true;
        return {ReadStatus::Closed, 0};
      case Outcome::Fatal:
        broken_ = true;
        return {ReadStatus::Failed, 0};
    }
  }
}

void TlsStream::WaitForData() {
  // A session that is closed, ended by the peer or broken gives no more data: nothing to wait
  // for, whatever the socket still does.
  while (IsAuthenticated()) {
    // Buffered bytes may be only part of a record, which gives nothing to read until the rest
    // comes: a peek decrypts what is complete and says which it is.
    ERR_clear_error();
    errno = 0;
    uint8_t byte = 0;
    size_t size = 0;
    int result = SSL_peek_ex(ssl_, &byte, 1, &size);
    switch (result == 1 ? Outcome::Done : Map(result)) {
      case Outcome::Done:
        return;
      case Outcome::WantRead:
        WaitFor(POLLIN, Clock::time_point::max());
        break;
      case Outcome::WantWrite:
        WaitFor(POLLOUT, Clock::time_point::max());
        break;
      case Outcome::Closed:
        peerClosed_ = true;
        return;
      case Outcome::Fatal:
        broken_ = true;
        return;
    }
  }
}

void TlsStream::Write(std::span<const uint8_t> data) { WriteAll(data, nullptr); }

void TlsStream::Write(std::span<const uint8_t> data, std::mutex& sendLock) {
  WriteAll(data, &sendLock);
}

void TlsStream::WriteAll(std::span<const uint8_t> data, std::mutex* sendLock) {
  // A peer that has sent its close notification may still read what is owed to it.
  if (ssl_ == nullptr || !handshakeDone_ || broken_) {
    throw Failure(BlazeServer::kIoFailure, "The TLS session is not open for writing.");
  }
  const Clock::time_point deadline = DeadlineAfter(writeTimeout_);
  while (!data.empty()) {
    Outcome outcome = WriteAttempt(data, sendLock);
    if (outcome == Outcome::Done) continue;
    // The lock is free again here: the wait for the peer holds up no other writer.
    if (outcome == Outcome::WantRead || outcome == Outcome::WantWrite) {
      if (WaitFor(outcome == Outcome::WantRead ? POLLIN : POLLOUT, deadline)) continue;
      broken_ = true;
      throw Failure(BlazeServer::kIoFailure, "The peer took no data in time.");
    }
    broken_ = true;
    throw Failure(BlazeServer::kIoFailure,
                  "Unable to write data to the transport connection: " +
                      (outcome == Outcome::Closed ? std::string("the peer has gone") : lastError_));
  }
}

// One non-blocking SSL_write_ex, under `sendLock` when there is one; `data` loses what TLS
// took. After a want-read or want-write the next attempt passes the same `data` again, as
// OpenSSL requires.
TlsStream::Outcome TlsStream::WriteAttempt(std::span<const uint8_t>& data, std::mutex* sendLock) {
  std::unique_lock<std::mutex> lock;
  if (sendLock != nullptr) lock = std::unique_lock<std::mutex>(*sendLock);
  ERR_clear_error();
  errno = 0;
  size_t written = 0;
  int result = SSL_write_ex(ssl_, data.data(), data.size(), &written);
  if (result != 1) return Map(result);
  data = data.subspan(written);
  return Outcome::Done;
}

void TlsStream::Close() {
  if (ssl_ != nullptr && handshakeDone_ && !broken_ && socket_->IsOpen()) {
    // One non-blocking attempt at the close notification; the peer may be gone already.
    ERR_clear_error();
    SSL_shutdown(ssl_);
    ERR_clear_error();
  }
  FreeSession();
  socket_->Close();
}

}  // namespace platform
