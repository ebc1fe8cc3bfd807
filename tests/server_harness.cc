/*
 * Test harness that runs the server binary as a child process in a folder of its own, talks TLS to
 * it and builds the Blaze packets that tests send. ServerUnderTest writes Config/config.yml from
 * ServerSettings::Yaml and the PKCS#12 files from MakePkcs12, then starts the binary; tests call
 * WaitListening before a TlsClient connects. A TlsClient needs a successful Handshake before Send,
 * Seal or Read do anything: without a session they return false or nothing. The OpenSSL providers
 * are loaded once per process and RSA keys are cached per size under a mutex. A global test
 * environment checks before the first test that the fixed ports are free.
 */
#include "tests/server_harness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/rsa.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "tests/hex_text.h"
#include "tests/log_lines.h"

namespace tavrelo_test {
namespace {

using Clock = std::chrono::steady_clock;

// MakePkcs12 and the TlsClient constructor both call this before any other OpenSSL use; call_once
// makes later calls return at once.
void InitOpenSsl() {
  static std::once_flag once;
  std::call_once(once, [] {
    // The legacy provider is needed to write RC2-encrypted files.
    // Unloaded again at exit, before OpenSSL's own clean-up, so that leak checkers see
    // nothing of them.
    struct Providers {
      // The default provider is loaded by hand because, once any provider is loaded explicitly,
      // OpenSSL no longer loads the default one on its own, and the ordinary algorithms would then
      // be missing.
      OSSL_PROVIDER* base = OSSL_PROVIDER_load(nullptr, "default");
      OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(nullptr, "legacy");
      ~Providers() {
        if (legacy) OSSL_PROVIDER_unload(legacy);
        if (base) OSSL_PROVIDER_unload(base);
      }
    };
    static Providers providers;
  });
}

// RSA key generation is slow; one key per size serves every certificate of a test run.
EVP_PKEY* KeyOfSize(int bits) {
  // The keys live until the program exits. Callers borrow the returned pointer and must not free
  // it.
  static std::mutex mutex;
  static std::map<int, std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>> keys;
  std::lock_guard<std::mutex> lock(mutex);
  auto found = keys.find(bits);
  if (found == keys.end()) {
    // When generation fails the exception leaves the map unchanged, so the next call for that size
    // tries again.
    EVP_PKEY* key = EVP_RSA_gen(static_cast<unsigned>(bits));
    if (key == nullptr) throw std::runtime_error("RSA key generation failed");
    found =
        keys.emplace(bits, std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>(key, EVP_PKEY_free))
            .first;
  }
  return found->second.get();
}

// Example: 100 gives 0xA4 (100 & 0x3F is 0x24, plus 0x80 because 100 >> 6 is 1 and more follows),
// then 0x01. Values below 64 take one byte. The 0x40 bit is never set here because the value is
// unsigned.
void AppendVarint(std::vector<uint8_t>& out, uint64_t value) {
  // TDF varint: 6 bits in the first byte (0x40 is the sign), 7 in each further byte.
  uint8_t first = static_cast<uint8_t>(value & 0x3F);
  value >>= 6;
  if (value != 0) first |= 0x80;
  out.push_back(first);
  while (value != 0) {
    uint8_t next = static_cast<uint8_t>(value & 0x7F);
    value >>= 7;
    if (value != 0) next |= 0x80;
    out.push_back(next);
  }
}

// Why `port` cannot be listened on here (the text of bind's or listen's error), or "" when
// it can. SO_REUSEADDR, as the server sets it: connections that earlier tests left in
// TIME_WAIT do not count, a listener does.
std::string PortInUse(uint16_t port) {
  // A socket error is reported as text as well, so FixedPortsFree fails rather than going on
  // blind.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::string("socket: ") + std::strerror(errno);
  int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  std::string why;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    why = std::string("bind: ") + std::strerror(errno);
  } else if (::listen(fd, 1) != 0) {
    why = std::string("listen: ") + std::strerror(errno);
  }
  ::close(fd);
  return why;
}

// The command line of this test program, as a shell takes it back: each argument as it is, or
// in single quotes where it holds anything but letters, digits and ./_-=:,+@%.
std::string ThisCommandLine() {
  // /proc/self/cmdline ends each argument with a NUL. Example: --gtest_filter=A* holds a '*', so
  // it comes back as '--gtest_filter=A*'; an empty argument comes back as ''.
  std::ifstream file("/proc/self/cmdline", std::ios::binary);
  const std::string all((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::string line;
  size_t start = 0;
  while (start < all.size()) {
    size_t end = all.find('\0', start);
    // This also covers a last argument that has no NUL after it.
    if (end == std::string::npos) end = all.size();
    const std::string word = all.substr(start, end - start);
    start = end + 1;
    const bool plain = !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
      return std::isalnum(static_cast<unsigned char>(c)) || std::strchr("./_-=:,+@%", c);
    });
    if (!line.empty()) line += ' ';
    if (plain) {
      line += word;
      continue;
    }
    line += '\'';
    // A single quote inside the word closes the quoting, adds an escaped quote and reopens it:
    // it's becomes 'it'\''s'.
    for (char c : word) line += c == '\'' ? std::string("'\\''") : std::string(1, c);
    line += '\'';
  }
  return line;
}

// tests/in_private_netns.sh, as a path from the current folder where it lies below it.
std::string Launcher() {
  // TAVRELO_SOURCE_DIR comes from the build. Run from the source folder the result is
  // tests/in_private_netns.sh; from a folder outside it, or where the current folder cannot be
  // read, it is the full path.
  const std::filesystem::path launcher =
      std::filesystem::path(TAVRELO_SOURCE_DIR) / "tests" / "in_private_netns.sh";
  std::error_code error;
  const std::filesystem::path here = std::filesystem::current_path(error);
  if (!error) {
    const std::filesystem::path below = launcher.lexically_relative(here);
    // A relative path that begins with ".." leads out of the current folder, so the full path is
    // printed instead.
    if (!below.empty() && *below.begin() != "..") return below.string();
  }
  return launcher.string();
}

// The tests' servers listen on the fixed ports. Where the tests share the network namespace of
// a program that holds one (a server that the user runs, and no private namespace could be
// made for the tests), each test's server would fail to listen and its clients would reach
// that program instead: the test program stops before its first test, naming the command that
// runs it in a namespace of its own.
class FixedPortsFree : public ::testing::Environment {
 public:
  void SetUp() override {
    // FAIL returns from SetUp, so only the first port that is in use is reported.
    for (uint16_t port : {kBlazePort, kHttpPort}) {
      const std::string why = PortInUse(port);
      if (!why.empty()) {
        FAIL() << "port " << port << " is in use by another program (" << why
               << "), and these tests share its network namespace.\nRun them in a namespace "
                  "of their own:\n  "
               << Launcher() << " " << ThisCommandLine()
               << "\nor, where none can be made (the launcher says so: it needs root or "
                  "unprivileged user namespaces), stop what holds the port.";
      }
    }
  }
};
// gtest owns the environment from here on. The variable exists only so that the registration runs
// during static initialisation.
[[maybe_unused]] ::testing::Environment* const kFixedPortsFree =
    ::testing::AddGlobalTestEnvironment(new FixedPortsFree);

}  // namespace

// Builds a self-signed certificate (its subject is also its issuer) for the cached key of
// options.bits, valid from an hour back to a year ahead. It is signed with SHA-1 or SHA-256 and
// packed with the key under the name "server". The result is the DER bytes as a string.
std::string MakePkcs12(const CertificateOptions& options) {
  InitOpenSsl();
  EVP_PKEY* key = KeyOfSize(options.bits);
  std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), X509_free);
  // Version numbers count from zero: 2 makes an X.509 v3 certificate.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600L * 24 * 365);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("redirector.tavrelo.invalid"),
                             -1, -1, 0);
  X509_set_issuer_name(cert.get(), name);
  if (X509_sign(cert.get(), key, options.sha1 ? EVP_sha1() : EVP_sha256()) == 0) {
    throw std::runtime_error("X509_sign failed");
  }
  // With legacy, the key is sealed with 3DES and the certificate with 40-bit RC2, which needs the
  // legacy provider. A NID of 0 lets OpenSSL choose its defaults.
  int keyNid = options.legacy ? NID_pbe_WithSHA1And3_Key_TripleDES_CBC : 0;
  int certNid = options.legacy ? NID_pbe_WithSHA1And40BitRC2_CBC : 0;
  std::unique_ptr<PKCS12, decltype(&PKCS12_free)> p12(
      PKCS12_create(options.password.c_str(), "server", key, cert.get(), nullptr, keyNid, certNid,
                    2048, options.legacy ? -1 : 0, 0),
      PKCS12_free);
  if (!p12) throw std::runtime_error("PKCS12_create failed");
  if (options.legacy &&
      PKCS12_set_mac(p12.get(), options.password.c_str(), -1, nullptr, 0, 2048, EVP_sha1()) != 1) {
    throw std::runtime_error("PKCS12_set_mac failed");
  }
  unsigned char* der = nullptr;
  // Given a null pointer, i2d_PKCS12 allocates the buffer itself, which is why it is copied and
  // then freed with OPENSSL_free.
  int length = i2d_PKCS12(p12.get(), &der);
  if (length <= 0) throw std::runtime_error("i2d_PKCS12 failed");
  std::string bytes(reinterpret_cast<char*>(der), static_cast<size_t>(length));
  OPENSSL_free(der);
  return bytes;
}

// An existing key keeps its place and only its value is replaced, so the keys appear in the YAML
// in the order in which they were first set. Setting nullopt keeps the entry, but Yaml leaves it
// out. Returns *this so that calls can be chained.
ServerSettings& ServerSettings::Set(const std::string& key, std::optional<std::string> value) {
  for (auto& field : fields) {
    if (field.first == key) {
      field.second = std::move(value);
      return *this;
    }
  }
  fields.emplace_back(key, std::move(value));
  return *this;
}

// Example: one field BF4_BlazeClientPort = "10041" with debugLog false gives
// "BF_TavreloConfiguration:\n  BF4_BlazeClientPort: 10041\nDebugLog: false\n". Values are written
// as they stand, without quoting.
std::string ServerSettings::Yaml() const {
  std::string yaml = "BF_TavreloConfiguration:\n";
  for (const auto& [key, value] : fields) {
    if (value) yaml += "  " + key + ": " + *value + "\n";
  }
  yaml += std::string("DebugLog: ") + (debugLog ? "true" : "false") + "\n";
  return yaml;
}

ServerUnderTest::ServerUnderTest(Options options) : debugLog_(options.settings.debugLog) {
  // The two .keep files are written so that Logs and Data/certs exist, even when no certificate is
  // written.
  dir_.Write("Config/config.yml", options.settings.Yaml());
  dir_.Write("Logs/.keep", "");
  dir_.Write("Data/certs/.keep", "");
  if (options.blazeCertificateFile) {
    dir_.Write("Data/certs/certRedirector.pfx", MakePkcs12(options.blazeCertificate));
  }
  if (options.httpCertificateFile) {
    dir_.Write("Data/certs/spring14.pfx", MakePkcs12(options.httpCertificate));
  }
  ChildProcess::Options run;
  run.binary = TAVRELO_SERVER_BINARY;
  run.cwd = dir_.path();
  run.closedOutput = options.closedOutput;
  run.stalledOutput = options.stalledOutput;
  run.openFileLimit = options.openFileLimit;
  // The HTTP password is always set, taken from httpPassword or else from the certificate's own
  // password.
  run.env = {
      {"TAVRELO_HTTP_CERT_PASSWORD",
       options.httpPassword.value_or(options.httpCertificate.password)},
  };
  // Both variables are removed from what the child would inherit, so that only the options below
  // decide whether they are set.
  run.unset = {"TAVRELO_BLAZE_CERT_PASSWORD", "TAVRELO_CERT_PASSWORD"};
  if (options.blazePasswordSet) {
    run.env.emplace_back("TAVRELO_BLAZE_CERT_PASSWORD",
                         options.blazePassword.value_or(options.blazeCertificate.password));
  }
  if (options.sharedPassword) {
    run.env.emplace_back("TAVRELO_CERT_PASSWORD", *options.sharedPassword);
  }
  process_ = std::make_unique<ChildProcess>(run);
}

ServerUnderTest::~ServerUnderTest() {
  // A server built with a sanitizer reports on its standard error, which is gathered here.
  const std::string output = process_->Output();
  for (const char* report : {"WARNING: ThreadSanitizer", "ERROR: AddressSanitizer",
                             "ERROR: LeakSanitizer", "runtime error:"}) {
    if (output.find(report) != std::string::npos) {
      ADD_FAILURE() << "the server's sanitizer reported:\n" << output;
      break;
    }
  }
  process_.reset();
}

bool ServerUnderTest::WaitFor(std::string_view needle, std::chrono::milliseconds deadline) {
  return process_->WaitForOutput(needle, deadline);
}

size_t ServerUnderTest::Count(std::string_view needle) {
  return CountOf(process_->Output(), needle);
}

// Polls every 10 ms. The last check comes after the deadline or the end of output, so a count
// reached at that moment still counts.
bool ServerUnderTest::WaitForCount(std::string_view needle, size_t count,
                                   std::chrono::milliseconds deadline) {
  const auto end = Clock::now() + deadline;
  while (Count(needle) < count) {
    // An output that has ended grows no more (checked before the count that follows).
    if (Clock::now() >= end || process_->OutputEnded()) return Count(needle) >= count;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// The three lines are awaited in turn, each with WaitFor's own deadline. The timer line is awaited
// only when DebugLog was written as true.
bool ServerUnderTest::WaitListening() {
  return WaitFor("[BLHUB SERVER] Started listening on 0.0.0.0:42127") &&
         WaitFor("[BLHUB SERVER] Started listening on 0.0.0.0:42230") &&
         (!debugLog_ || WaitFor("[INIT  SERVER] Timmer run"));
}

void ServerUnderTest::Command(std::string_view line) {
  process_->WriteStdin(std::string(line) + "\n");
}

std::vector<std::string> ServerUnderTest::Messages() {
  return tavrelo_test::Messages(process_->Output());
}

// SO_RCVBUF is set before connect so that it is in force while the connection is set up. The
// socket becomes nonblocking only after connect, so connect itself blocks.
TlsClient::TlsClient(uint16_t port, int receiveBuffer) {
  InitOpenSsl();
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ >= 0 && receiveBuffer > 0) {
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    throw std::runtime_error("connect to port " + std::to_string(port) + " failed");
  }
  ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
  // Security level 0, every cipher and no verification let the client accept old protocol
  // versions, SHA-1 signatures and the self-signed certificates that MakePkcs12 makes.
  ctx_ = SSL_CTX_new(TLS_client_method());
  SSL_CTX_set_security_level(ctx_, 0);
  SSL_CTX_set_cipher_list(ctx_, "DEFAULT@SECLEVEL=0");
  SSL_CTX_set_verify(ctx_, SSL_VERIFY_NONE, nullptr);
}

TlsClient::~TlsClient() {
  Close();
  SSL_CTX_free(ctx_);
}

// SSL_free accepts null, so this may also be called when no session exists.
void TlsClient::FreeSession() {
  SSL_free(ssl_);
  ssl_ = nullptr;
}

void TlsClient::Close() {
  FreeSession();
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// Returns false once the deadline has passed, when poll times out or when poll fails. Less than a
// millisecond left counts as passed. After EINTR the same timeout is used again.
bool TlsClient::Wait(short events, Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  if (left.count() <= 0) return false;
  pollfd entry{fd_, events, 0};
  int ready;
  do {
    ready = ::poll(&entry, 1, static_cast<int>(left.count()));
  } while (ready < 0 && errno == EINTR);
  return ready > 0;
}

// Any earlier session is replaced. A version of 0 leaves that bound open. On failure or timeout
// the session is freed, so later Send and Read calls fail at once.
bool TlsClient::Handshake(Options options) {
  FreeSession();
  ssl_ = SSL_new(ctx_);
  SSL_set_fd(ssl_, fd_);
  if (options.minVersion) SSL_set_min_proto_version(ssl_, options.minVersion);
  if (options.maxVersion) SSL_set_max_proto_version(ssl_, options.maxVersion);
  if (options.helloPause.count() > 0 &&
      !SendFirstFlightInTwo(options.helloHead, options.helloPause)) {
    FreeSession();
    return false;
  }
  const auto deadline = Clock::now() + kDeadline;
  for (;;) {
    ERR_clear_error();
    int result = SSL_connect(ssl_);
    if (result == 1) return true;
    int error = SSL_get_error(ssl_, result);
    if (error == SSL_ERROR_WANT_READ && Wait(POLLIN, deadline)) continue;
    if (error == SSL_ERROR_WANT_WRITE && Wait(POLLOUT, deadline)) continue;
    ERR_clear_error();
    FreeSession();
    return false;
  }
}

// The first flight is made into a memory BIO, then sent by hand in two pieces; the socket's BIO
// is put back for the rest of the handshake.
bool TlsClient::SendFirstFlightInTwo(size_t head, std::chrono::milliseconds pause) {
  BIO* socketBio = SSL_get_wbio(ssl_);
  BIO_up_ref(socketBio);
  BIO* memory = BIO_new(BIO_s_mem());
  SSL_set0_wbio(ssl_, memory);
  ERR_clear_error();
  int result = SSL_connect(ssl_);
  bool waiting = result != 1 && SSL_get_error(ssl_, result) == SSL_ERROR_WANT_READ;
  char* data = nullptr;
  long size = BIO_get_mem_data(memory, &data);
  std::string flight = size > 0 ? std::string(data, size) : std::string();
  SSL_set0_wbio(ssl_, socketBio);  // frees the memory BIO
  ERR_clear_error();
  if (!waiting || flight.size() <= head) return false;
  if (!SendRaw(std::string_view(flight).substr(0, head))) return false;
  std::this_thread::sleep_for(pause);
  return SendRaw(std::string_view(flight).substr(head));
}

std::string TlsClient::Version() const { return ssl_ ? SSL_get_version(ssl_) : ""; }

// The port that the kernel chose for this end of the connection, 0 when getsockname fails.
uint16_t TlsClient::LocalPort() const {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin_port);
}

// Returns false on an error or once the deadline passes. Bytes already written stay sent.
// WANT_READ can occur while the session handles messages from the peer.
bool TlsClient::Send(const std::vector<uint8_t>& bytes, std::chrono::milliseconds deadlineAfter) {
  if (!ssl_) return false;
  const auto deadline = Clock::now() + deadlineAfter;
  size_t done = 0;
  while (done < bytes.size()) {
    size_t written = 0;
    ERR_clear_error();
    int result = SSL_write_ex(ssl_, bytes.data() + done, bytes.size() - done, &written);
    if (result == 1) {
      done += written;
      continue;
    }
    int error = SSL_get_error(ssl_, result);
    if (error == SSL_ERROR_WANT_WRITE && Wait(POLLOUT, deadline)) continue;
    if (error == SSL_ERROR_WANT_READ && Wait(POLLIN, deadline)) continue;
    return false;
  }
  return true;
}

bool TlsClient::Send(std::string_view text) {
  return Send(std::vector<uint8_t>(text.begin(), text.end()));
}

// The whole buffer is sealed into records first, so that one send can pass them all to the kernel.
// SO_SNDBUFFORCE needs privilege; SO_SNDBUF is then tried, which the kernel caps at its maximum.
bool TlsClient::SendInOneWrite(const std::vector<uint8_t>& bytes) {
  const std::vector<uint8_t> records = Seal(bytes);
  if (records.empty()) return false;
  // The kernel doubles the figure that it is given, for its own bookkeeping; the buffer is
  // only ever made larger.
  const int wanted = static_cast<int>(std::min<size_t>(records.size(), INT_MAX / 2));
  int current = 0;
  socklen_t length = sizeof current;
  // Example: for 100,000 bytes of records nothing changes when the kernel already reports 200,000
  // or more.
  if (::getsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &current, &length) != 0 || current < 2 * wanted) {
    if (::setsockopt(fd_, SOL_SOCKET, SO_SNDBUFFORCE, &wanted, sizeof wanted) != 0) {
      ::setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &wanted, sizeof wanted);
    }
  }
  std::string_view left(reinterpret_cast<const char*>(records.data()), records.size());
  const auto deadline = Clock::now() + kDeadline;
  while (!left.empty()) {
    ssize_t sent = ::send(fd_, left.data(), left.size(), MSG_NOSIGNAL);
    if (sent > 0) {
      left.remove_prefix(static_cast<size_t>(sent));
    } else if (!(sent < 0 && (errno == EINTR || (errno == EAGAIN && Wait(POLLOUT, deadline))))) {
      return false;
    }
  }
  return true;
}

// One send call with no waiting: a short send, or EAGAIN on the nonblocking socket, counts as
// failure.
bool TlsClient::SendRaw(std::string_view bytes) {
  return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
         static_cast<ssize_t>(bytes.size());
}

// The session counts these records as written, so they must reach the socket before anything
// written later through the session. Returns nothing when the write is incomplete.
std::vector<uint8_t> TlsClient::Seal(const std::vector<uint8_t>& bytes) {
  if (!ssl_) return {};
  // The records go to a memory BIO for the length of this call; the socket's BIO is put back.
  BIO* socketBio = SSL_get_wbio(ssl_);
  BIO_up_ref(socketBio);
  BIO* memory = BIO_new(BIO_s_mem());
  SSL_set0_wbio(ssl_, memory);
  size_t written = 0;
  ERR_clear_error();
  bool sealed =
      SSL_write_ex(ssl_, bytes.data(), bytes.size(), &written) == 1 && written == bytes.size();
  std::vector<uint8_t> records;
  char* data = nullptr;
  long size = BIO_get_mem_data(memory, &data);
  if (sealed && size > 0) records.assign(data, data + size);
  SSL_set0_wbio(ssl_, socketBio);  // frees the memory BIO
  ERR_clear_error();
  return records;
}

// SSL_shutdown returns 0 once its close_notify is sent but none has come from the peer yet, and 1
// when both have, so any result of 0 or more means it was sent.
bool TlsClient::SendCloseNotify() {
  if (!ssl_) return false;
  ERR_clear_error();
  int result = SSL_shutdown(ssl_);
  ERR_clear_error();
  return result >= 0;
}

// Returns fewer than n bytes when the session ends, an error occurs or the deadline passes.
std::vector<uint8_t> TlsClient::Read(size_t n, std::chrono::milliseconds deadlineAfter) {
  std::vector<uint8_t> bytes(n);
  size_t done = 0;
  const auto deadline = Clock::now() + deadlineAfter;
  while (ssl_ && done < n) {
    size_t read = 0;
    ERR_clear_error();
    int result = SSL_read_ex(ssl_, bytes.data() + done, n - done, &read);
    if (result == 1) {
      done += read;
      continue;
    }
    int error = SSL_get_error(ssl_, result);
    if (error == SSL_ERROR_WANT_READ && Wait(POLLIN, deadline)) continue;
    if (error == SSL_ERROR_WANT_WRITE && Wait(POLLOUT, deadline)) continue;
    ERR_clear_error();
    break;
  }
  bytes.resize(done);
  return bytes;
}

// The wait is one deadline for the whole call, not a gap between pieces. Everything read until
// then is returned.
std::vector<uint8_t> TlsClient::ReadAvailable(std::chrono::milliseconds wait) {
  std::vector<uint8_t> bytes;
  const auto deadline = Clock::now() + wait;
  uint8_t buffer[4096];
  while (ssl_) {
    size_t read = 0;
    ERR_clear_error();
    int result = SSL_read_ex(ssl_, buffer, sizeof buffer, &read);
    if (result == 1) {
      bytes.insert(bytes.end(), buffer, buffer + read);
      continue;
    }
    int error = SSL_get_error(ssl_, result);
    if (error == SSL_ERROR_WANT_READ && Wait(POLLIN, deadline)) continue;
    ERR_clear_error();
    break;
  }
  return bytes;
}

// True when the peer closes the connection or it fails. False when the deadline passes first, or
// when there is neither a session nor a socket. Data that arrives meanwhile is read and discarded.
bool TlsClient::WaitForClose(std::chrono::milliseconds deadlineAfter) {
  const auto deadline = Clock::now() + deadlineAfter;
  uint8_t buffer[4096];
  while (!ssl_ && fd_ >= 0) {  // no TLS session: watch the socket itself
    ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    // An orderly end (0 bytes) and any error other than EAGAIN or EINTR both count as closed.
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return true;
    if (n < 0 && errno == EAGAIN && !Wait(POLLIN, deadline)) return false;
  }
  while (ssl_) {
    size_t read = 0;
    ERR_clear_error();
    int result = SSL_read_ex(ssl_, buffer, sizeof buffer, &read);
    if (result == 1) continue;
    int error = SSL_get_error(ssl_, result);
    if (error == SSL_ERROR_WANT_READ) {
      if (Wait(POLLIN, deadline)) continue;
      return false;
    }
    // Any error other than WANT_READ counts as closed, such as a close_notify or the end of the
    // stream.
    ERR_clear_error();
    return true;
  }
  return false;
}

// The body is `before`, a CLNT string item, then `after`, sent as component 5, command 1. The
// string's length counts a closing NUL: "warsaw client" gives the length byte 0x0e, 13 letters,
// then 0x00.
std::vector<uint8_t> GetServerInstanceRequest(uint16_t msgNum, std::string_view clientType,
                                              const std::vector<uint8_t>& before,
                                              const std::vector<uint8_t>& after) {
  std::vector<uint8_t> body = before;
  for (uint8_t b : HexBytes("8e cb b4 01")) body.push_back(b);  // CLNT, string
  AppendVarint(body, clientType.size() + 1);
  body.insert(body.end(), clientType.begin(), clientType.end());
  body.push_back(0);
  body.insert(body.end(), after.begin(), after.end());
  return Packet(static_cast<uint16_t>(body.size()), 5, 1, 0, 0, msgNum, body);
}

// The six header fields are written big-endian, in that order. The length is passed separately, so
// a test can declare more bytes than the body holds.
std::vector<uint8_t> Packet(uint16_t length, uint16_t component, uint16_t command, uint16_t error,
                            uint16_t type, uint16_t msgNum, const std::vector<uint8_t>& body) {
  std::vector<uint8_t> packet;
  for (uint16_t field : {length, component, command, error, type, msgNum}) {
    packet.push_back(static_cast<uint8_t>(field >> 8));
    packet.push_back(static_cast<uint8_t>(field & 0xFF));
  }
  packet.insert(packet.end(), body.begin(), body.end());
  return packet;
}

// The body length is the first two header bytes, big-endian: 00 2a gives 42. Both reads share one
// deadline. A header of fewer than 12 bytes is returned as it came.
std::vector<uint8_t> ReadReply(TlsClient& client, std::chrono::milliseconds deadline) {
  const auto end = Clock::now() + deadline;
  std::vector<uint8_t> reply = client.Read(12, deadline);
  if (reply.size() < 12) return reply;
  size_t length = size_t{reply[0]} << 8 | reply[1];
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
  std::vector<uint8_t> body = client.Read(length, std::max(left, std::chrono::milliseconds(0)));
  reply.insert(reply.end(), body.begin(), body.end());
  return reply;
}

std::vector<uint8_t> HexBytes(std::string_view hex) { return Hex(hex); }

// Lowercase digits with one space between bytes: {0x0e, 0xA4} gives "0e a4".
std::string ToHex(const std::vector<uint8_t>& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i) text.push_back(' ');
    text.push_back(kDigits[bytes[i] >> 4]);
    text.push_back(kDigits[bytes[i] & 15]);
  }
  return text;
}

}  // namespace tavrelo_test
