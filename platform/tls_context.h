// TLS server settings: the server certificate from a PKCS#12 file, and one OpenSSL context per
// set of protocol versions. OpenSSL stays behind these types and TlsStream.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

struct ssl_ctx_st;
struct x509_st;
struct evp_pkey_st;
struct stack_st_X509;

namespace platform {

// A set of SSL/TLS protocol versions as bit flags. The empty set stands for the system's
// default: every version the TLS library offers.
enum class SslProtocols : uint32_t {
  None = 0,
  Ssl3 = 0x30,
  Tls = 0xC0,  // TLS 1.0
  Tls11 = 0x300,
  Tls12 = 0xC00,
  Tls13 = 0x3000,
};

constexpr SslProtocols operator|(SslProtocols a, SslProtocols b) {
  return static_cast<SslProtocols>(static_cast<uint32_t>(a) | static_cast<uint32_t>(b));
}
constexpr bool HasAny(SslProtocols set, SslProtocols flags) {
  return (static_cast<uint32_t>(set) & static_cast<uint32_t>(flags)) != 0;
}

// The kind of the Failure thrown when a password does not open a PKCS#12 file.
inline constexpr const char* kWrongPasswordFailure = "WrongPasswordFailure";

// The server certificate with its private key and any chain certificates. Immutable after
// loading; any number of contexts may share it.
class TlsCertificate {
 public:
  // Loads the PKCS#12 file at `path`, opened with `password` (empty for none). Files
  // protected with older ciphers (RC2, 3DES) open as well as modern ones. Throws a Failure
  // when the file is missing or unreadable, the password is wrong (kWrongPasswordFailure), or
  // the file holds no certificate with its key. The password never appears in a message.
  static std::shared_ptr<const TlsCertificate> LoadPkcs12(const std::string& path,
                                                          const std::string& password);
  ~TlsCertificate();
  TlsCertificate(const TlsCertificate&) = delete;
  TlsCertificate& operator=(const TlsCertificate&) = delete;

 private:
  TlsCertificate() = default;
  friend class TlsContext;

  x509_st* certificate_ = nullptr;
  evp_pkey_st* key_ = nullptr;
  stack_st_X509* chain_ = nullptr;
};

// An OpenSSL server context for one protocol set: the certificate, no client certificate,
// security level 0 with the library's default ciphers at that level, so that TLS 1.0 and old
// 1024-bit, SHA-1 signed certificates work. Made once per listener and protocol set;
// thread safe once made (handshakes on many threads may share it).
class TlsContext {
 public:
  // Throws a Failure when the context cannot be made, the certificate does not match its key,
  // or the linked library offers none of the versions in `protocols`.
  TlsContext(const TlsCertificate& certificate, SslProtocols protocols);
  ~TlsContext();
  TlsContext(const TlsContext&) = delete;
  TlsContext& operator=(const TlsContext&) = delete;

 private:
  friend class TlsStream;
  ssl_ctx_st* context_ = nullptr;
};

}  // namespace platform
