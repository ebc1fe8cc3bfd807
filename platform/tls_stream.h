// The server side of one TLS connection.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "platform/socket.h"
#include "platform/tls_context.h"

struct ssl_st;

namespace platform {

// Owns the connection beneath it: closing the stream closes the socket. Not thread safe:
// the accept thread runs the handshake, then the connection's handler thread alone uses it.
class TlsStream {
 public:
  enum class ReadStatus {
    Data,      // `size` bytes were read
    Closed,    // the peer ended the TLS session or the connection
    TimedOut,  // no data within the read time-out
    Failed,    // the session is broken, or the stream is not authenticated
  };
  struct ReadResult {
    ReadStatus status;
    size_t size;
  };

  // Takes ownership of `socket`, which the stream switches to non-blocking mode. REQUIRES:
  // `socket` is not null.
  explicit TlsStream(std::unique_ptr<Socket> socket);
  ~TlsStream();
  TlsStream(const TlsStream&) = delete;
  TlsStream& operator=(const TlsStream&) = delete;

  // Runs the server side of a handshake with `context`, for at most `timeout` in all, and
  // for at most `firstByteTimeout` while the peer has sent nothing. Each call starts a new TLS
  // session on the same connection, so a second attempt after a failed one reads whatever the
  // peer sends next. Throws a Failure when the handshake fails or either time runs out.
  void AuthenticateAsServer(const TlsContext& context, std::chrono::milliseconds timeout,
                            std::chrono::milliseconds firstByteTimeout);

  // True from a successful handshake until the stream is closed, the peer ends the session,
  // or the session breaks.
  bool IsAuthenticated() const;
  // The connection beneath the stream, for looking at: its peer, its readability. It lives
  // as long as the stream; once the stream is closed it reports itself closed.
  const Socket& Connection() const { return *socket_; }
  // The negotiated protocol version ("TLSv1", "TLSv1.3", ...), or "" before a handshake.
  std::string Protocol() const;

  // Every later Read waits at most `timeout` for each arrival of data: bytes that come in
  // time start a new wait, so a record whose pieces arrive less than `timeout` apart is read
  // whole, and `timeout` of silence ends the Read.
  void SetReadTimeout(std::chrono::milliseconds timeout) { readTimeout_ = timeout; }
  // Every later Write gives up when not all of its data has gone onto the connection within
  // `timeout`: one deadline for the whole write, however the peer takes the data meanwhile.
  void SetWriteTimeout(std::chrono::milliseconds timeout) { writeTimeout_ = timeout; }

  // Reads up to `buffer.size()` bytes. Data that the TLS layer already holds is returned
  // without waiting on the socket.
  ReadResult Read(std::span<uint8_t> buffer);
  // Blocks, without a time limit, until a whole record's data is there to read, the peer
  // ends the session or the session breaks, so that an idle connection costs nothing: a
  // connection that holds only part of a record sleeps until the rest comes. Returns at once
  // when the stream is not authenticated: after the peer's close notification or a broken
  // session no data can come, even while the TCP connection stays.
  void WaitForData();
  // Writes all of `data`. Throws a Failure when the session is not authenticated, the peer
  // has gone, or the write time-out passes.
  void Write(std::span<const uint8_t> data);
  // Writes as above, holding `sendLock` around each attempt to hand data to TLS, never while
  // waiting for the peer to take data: a peer that reads nothing holds up no other writer
  // that shares the lock. REQUIRES: the caller does not hold `sendLock`.
  void Write(std::span<const uint8_t> data, std::mutex& sendLock);
  // Records go to the socket as they are written; there is nothing to flush.
  void Flush() {}
  // Sends a close notification when the session is intact, then closes the session and the
  // socket. Later calls do nothing.
  void Close();

 private:
  enum class Outcome { Done, WantRead, WantWrite, Closed, Fatal };
  Outcome Map(int result);
  bool WaitFor(short events, std::chrono::steady_clock::time_point deadline) const;
  void WriteAll(std::span<const uint8_t> data, std::mutex* sendLock);
  Outcome WriteAttempt(std::span<const uint8_t>& data, std::mutex* sendLock);
  void FreeSession();

  std::unique_ptr<Socket> socket_;
  ssl_st* ssl_ = nullptr;
  bool handshakeDone_ = false;
  bool peerClosed_ = false;  // the peer ended the session: nothing more can be read
  bool broken_ = false;      // a fatal error: the session can be neither read nor written
  std::string lastError_;
  std::chrono::milliseconds readTimeout_ = std::chrono::milliseconds::max();
  std::chrono::milliseconds writeTimeout_ = std::chrono::milliseconds::max();
};

}  // namespace platform
