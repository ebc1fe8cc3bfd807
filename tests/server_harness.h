// What end-to-end tests of the redirector need: certificates made with OpenSSL, a working
// folder with config.yml, the real server running in it, and a TLS client.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/child_process.h"
#include "tests/temp_dir.h"

struct ssl_st;
struct ssl_ctx_st;

namespace tavrelo_test {

inline constexpr uint16_t kBlazePort = 42127;
inline constexpr uint16_t kHttpPort = 42230;
// Generous: the tests wait for events, they never time them.
inline constexpr std::chrono::milliseconds kDeadline{60000};

// A self-signed server certificate with its key, as the bytes of a PKCS#12 file.
struct CertificateOptions {
  std::string password = "s3cr3t pass";
  int bits = 2048;
  bool sha1 = false;    // sign with SHA-1 instead of SHA-256
  bool legacy = false;  // encrypt with RC2 and 3DES, as older tools did
};
std::string MakePkcs12(const CertificateOptions& options);

// config.yml: the settings as key and value text; a value without content leaves the key out.
struct ServerSettings {
  std::vector<std::pair<std::string, std::optional<std::string>>> fields = {
      {"UseBF3_BF4Redirector", "true"}, {"UseBFHRedirector", "true"},
      {"BF3_BlazeIP", "10.0.0.3"},      {"BF3_BlazeServerPort", "3001"},
      {"BF3_BlazeClientPort", "3002"},  {"BF3_BlazeSecure", "3"},
      {"BF4_BlazeIP", "192.168.1.20"},  {"BF4_BlazeServerPort", "10040"},
      {"BF4_BlazeClientPort", "10041"}, {"BF4_BlazeSecure", "1"},
      {"MOHW_BlazeIP", "10.0.0.6"},     {"MOHW_BlazeServerPort", "6001"},
      {"MOHW_BlazeClientPort", "6002"}, {"MOHW_BlazeSecure", "6"},
      {"BFH_BlazeIP", "10.0.0.5"},      {"BFH_BlazeServerPort", "10041"},
      {"BFH_BlazeClientPort", "10042"}, {"BFH_BlazeSecure", "0"},
  };
  bool debugLog = true;
  // Replaces (or, with nullopt, removes) one field.
  ServerSettings& Set(const std::string& key, std::optional<std::string> value);
  std::string Yaml() const;
};

// The server in a temporary working folder (Config/config.yml, Logs/, Data/certs/), with its
// standard input and output on pipes. A test program with this harness checks, before its
// first test, that ports 42127 and 42230 are free, and fails at once where they are not.
class ServerUnderTest {
 public:
  struct Options {
    ServerSettings settings;
    CertificateOptions blazeCertificate;
    CertificateOptions httpCertificate;
    // The passwords handed to the server; by default each file's own.
    std::optional<std::string> blazePassword;
    std::optional<std::string> httpPassword;
    bool blazePasswordSet = true;  // false: TAVRELO_BLAZE_CERT_PASSWORD is left unset
    // TAVRELO_CERT_PASSWORD, the password of both files; unset by default.
    std::optional<std::string> sharedPassword;
    // Whether the certificate files are written at all.
    bool blazeCertificateFile = true;
    bool httpCertificateFile = true;
    // Standard output and error on a pipe that no one reads (ChildProcess::Options).
    bool closedOutput = false;
    // Standard output and error on a pipe that no one reads until ResumeOutput().
    bool stalledOutput = false;
    // Above 0: the soft limit of open files that the server starts with (ChildProcess::Options).
    unsigned long openFileLimit = 0;
  };

  // Writes the folder and starts the server; waits for nothing.
  explicit ServerUnderTest(Options options);
  ServerUnderTest() : ServerUnderTest(Options{}) {}
  ~ServerUnderTest();

  // Waits until the console shows `needle` (true), or the deadline passes or the console's
  // output ends without it (false).
  bool WaitFor(std::string_view needle, std::chrono::milliseconds deadline = kDeadline);
  // Waits until the console shows `needle` at least `count` times.
  bool WaitForCount(std::string_view needle, size_t count,
                    std::chrono::milliseconds deadline = kDeadline);
  // Waits for the listening lines of both hubs and, with DebugLog on, for the end of start-up
  // (the timer's line), so that no start-up line comes between a test's later lines.
  bool WaitListening();
  size_t Count(std::string_view needle);
  std::string Output() { return process_->Output(); }
  void ResumeOutput() { process_->ResumeOutput(); }
  // The log messages in order, each without its time stamp (" INFO: ...", "DEBUG: ...").
  std::vector<std::string> Messages();
  // Waits for the process to end; its exit status, or -1 when it still runs.
  int Wait(std::chrono::milliseconds deadline = kDeadline) { return process_->Wait(deadline); }
  const TempDir& dir() const { return dir_; }
  pid_t pid() const { return process_->pid(); }
  // Types one console command line (the text and a line break).
  void Command(std::string_view line);

 private:
  TempDir dir_;
  bool debugLog_;
  std::unique_ptr<ChildProcess> process_;
};

// The client side of one TLS connection to the server, with OpenSSL. Every wait is bounded
// by kDeadline.
class TlsClient {
 public:
  struct Options {
    int minVersion = 0;  // TLS1_VERSION and the like; 0 for the library's bound
    int maxVersion = 0;
    // With a pause above 0, the first `helloHead` bytes of the client's first flight go out at
    // once and the rest only after `helloPause`, as on a slow link.
    size_t helloHead = 0;
    std::chrono::milliseconds helloPause{0};
  };
  // Connects over TCP to 127.0.0.1:`port`; the handshake is separate. A `receiveBuffer` above
  // 0 sets the socket's receive buffer (SO_RCVBUF) before it connects.
  explicit TlsClient(uint16_t port, int receiveBuffer = 0);
  ~TlsClient();
  TlsClient(const TlsClient&) = delete;
  TlsClient& operator=(const TlsClient&) = delete;

  // Runs a client handshake on the connection: each call is a new TLS session on the same
  // socket. Security level 0, so that TLS 1.0 and small keys are accepted.
  bool Handshake(Options options);
  bool Handshake() { return Handshake({}); }
  std::string Version() const;  // "TLSv1", "TLSv1.2", ...
  // The local port of the connection, as the server sees it.
  uint16_t LocalPort() const;

  // False when the bytes are not all taken within `deadline`; a later Send of the same
  // vector, unchanged, goes on with what is left.
  bool Send(const std::vector<uint8_t>& bytes, std::chrono::milliseconds deadline = kDeadline);
  bool Send(std::string_view text);
  // Sends `bytes` as their TLS records handed to the kernel in one write, with a send buffer
  // made to hold them all: once that write returns they reach the server however long this
  // process is then kept from running, so that a request of more than one record (16 KiB of
  // data) arrives as one chunk, as the 100 ms of silence that ends a chunk never comes between
  // its records. Where the buffer cannot be made that large (SO_SNDBUFFORCE needs the network
  // namespace's CAP_NET_ADMIN), what the kernel does not take at once follows as it takes it.
  bool SendInOneWrite(const std::vector<uint8_t>& bytes);
  // Bytes straight onto the socket, outside TLS.
  bool SendRaw(std::string_view bytes);
  // The TLS records that Send would put on the socket for `bytes`, held back instead, so that
  // a test can send them with SendRaw in pieces of its own choosing. Empty on failure.
  std::vector<uint8_t> Seal(const std::vector<uint8_t>& bytes);
  // Sends a close notification and leaves the TCP connection open.
  bool SendCloseNotify();
  // Exactly `n` bytes; fewer when the connection ends or the deadline passes.
  std::vector<uint8_t> Read(size_t n, std::chrono::milliseconds deadline = kDeadline);
  std::string ReadText(size_t n) {
    auto bytes = Read(n);
    return std::string(bytes.begin(), bytes.end());
  }
  // Whatever application data arrives within `wait` (empty for none).
  std::vector<uint8_t> ReadAvailable(std::chrono::milliseconds wait);
  // True when the server ends the connection (close notification or end of stream) before
  // the deadline.
  bool WaitForClose(std::chrono::milliseconds deadline = kDeadline);
  // Closes the TCP connection without a close notification.
  void Close();

 private:
  bool Wait(short events, std::chrono::steady_clock::time_point deadline);
  bool SendFirstFlightInTwo(size_t head, std::chrono::milliseconds pause);
  void FreeSession();

  int fd_ = -1;
  ssl_ctx_st* ctx_ = nullptr;
  ssl_st* ssl_ = nullptr;
};

// A getServerInstance request: component 5, command 1, message number `msgNum`, a body of the
// items `before`, the CLNT string `clientType`, and `after` (raw item bytes).
std::vector<uint8_t> GetServerInstanceRequest(uint16_t msgNum, std::string_view clientType,
                                              const std::vector<uint8_t>& before = {},
                                              const std::vector<uint8_t>& after = {});
// A packet header with the body length, component, command, error, type and number given,
// followed by `body`.
std::vector<uint8_t> Packet(uint16_t length, uint16_t component, uint16_t command, uint16_t error,
                            uint16_t type, uint16_t msgNum, const std::vector<uint8_t>& body);
// One whole Blaze reply packet: the 12-byte header, then the body length it declares.
std::vector<uint8_t> ReadReply(TlsClient& client, std::chrono::milliseconds deadline = kDeadline);
std::vector<uint8_t> HexBytes(std::string_view hex);
std::string ToHex(const std::vector<uint8_t>& bytes);

}  // namespace tavrelo_test
