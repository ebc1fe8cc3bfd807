#include "platform/tls_context.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/failure.h"

namespace platform {
namespace {

using BlazeServer::Failure;

constexpr const char* kCertificateFailure = "CertificateFailure";

struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct Pkcs12Free {
  void operator()(PKCS12* p12) const { PKCS12_free(p12); }
};
struct SslCtxFree {
  void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};

// The text of the most recent OpenSSL error of this thread, and the queue emptied.
std::string TakeOpenSslError() {
  unsigned long code = ERR_peek_last_error();
  std::string text = "unknown error";
  if (code != 0) {
    char buffer[256];
    ERR_error_string_n(code, buffer, sizeof buffer);
    text = buffer;
  }
  ERR_clear_error();
  return text;
}

// Older PKCS#12 files are encrypted with RC2 or 3DES, which OpenSSL 3 keeps in its "legacy"
// provider. Loading a provider explicitly stops the automatic loading of "default", so both
// are loaded, once for the process. A system without the legacy module still opens modern
// files.
void LoadProviders() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Kept loaded for the life of the process.
    static OSSL_PROVIDER* providers[] = {OSSL_PROVIDER_load(nullptr, "default"),
                                         OSSL_PROVIDER_load(nullptr, "legacy")};
    (void)providers;
    ERR_clear_error();
  });
}

struct VersionFlag {
  SslProtocols flag;
  int version;
  uint64_t exclude;  // the option that leaves this version out of a range
};

// The versions that the linked library offers, oldest first.
std::vector<VersionFlag> AvailableVersions() {
  std::vector<VersionFlag> versions;
#ifndef OPENSSL_NO_SSL3
  versions.push_back({SslProtocols::Ssl3, SSL3_VERSION, SSL_OP_NO_SSLv3});
#endif
  versions.push_back({SslProtocols::Tls, TLS1_VERSION, SSL_OP_NO_TLSv1});
  versions.push_back({SslProtocols::Tls11, TLS1_1_VERSION, SSL_OP_NO_TLSv1_1});
  versions.push_back({SslProtocols::Tls12, TLS1_2_VERSION, SSL_OP_NO_TLSv1_2});
  versions.push_back({SslProtocols::Tls13, TLS1_3_VERSION, SSL_OP_NO_TLSv1_3});
  return versions;
}

// Sets the versions of `protocols` on `ctx`; the empty set means every version from TLS 1.0 up.
void SetVersions(SSL_CTX* ctx, SslProtocols protocols) {
  std::vector<VersionFlag> offered;
  for (const VersionFlag& v : AvailableVersions()) {
    if (protocols == SslProtocols::None ? v.version >= TLS1_VERSION : HasAny(protocols, v.flag)) {
      offered.push_back(v);
    }
  }
  if (offered.empty()) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%X", static_cast<unsigned>(protocols));
    throw Failure(kCertificateFailure,
                  std::string("The TLS library offers none of the protocol versions ") + hex + ".");
  }
  int minimum = offered.front().version;
  int maximum = offered.back().version;
  // OpenSSL takes a range; versions inside it that the set leaves out are switched off.
  for (const VersionFlag& v : AvailableVersions()) {
    bool wanted = false;
    for (const VersionFlag& o : offered) wanted = wanted || o.version == v.version;
    if (!wanted && v.version > minimum && v.version < maximum) SSL_CTX_set_options(ctx, v.exclude);
  }
  if (!SSL_CTX_set_min_proto_version(ctx, minimum) ||
      !SSL_CTX_set_max_proto_version(ctx, maximum)) {
    throw Failure(kCertificateFailure, "Could not set the TLS versions: " + TakeOpenSslError());
  }
}

}  // namespace

std::shared_ptr<const TlsCertificate> TlsCertificate::LoadPkcs12(const std::string& path,
                                                                 const std::string& password) {
  LoadProviders();
  ERR_clear_error();
  const std::string where = "The certificate file '" + path + "' ";
  errno = 0;
  std::unique_ptr<BIO, BioFree> file(BIO_new_file(path.c_str(), "rb"));
  if (!file) {
    int error = errno;
    ERR_clear_error();
    if (error == ENOENT) throw Failure(BlazeServer::kFileNotFound, where + "was not found.");
    throw Failure(kCertificateFailure,
                  where + "could not be read: " + (error ? std::strerror(error) : "unknown error"));
  }
  std::unique_ptr<PKCS12, Pkcs12Free> p12(d2i_PKCS12_bio(file.get(), nullptr));
  if (!p12) {
    ERR_clear_error();
    throw Failure(kCertificateFailure, where + "is no PKCS#12 file.");
  }
  std::shared_ptr<TlsCertificate> loaded(new TlsCertificate());
  if (!PKCS12_parse(p12.get(), password.c_str(), &loaded->key_, &loaded->certificate_,
                    &loaded->chain_)) {
    unsigned long code = ERR_peek_last_error();
    std::string reason = TakeOpenSslError();
    if (ERR_GET_LIB(code) == ERR_LIB_PKCS12 &&
        ERR_GET_REASON(code) == PKCS12_R_MAC_VERIFY_FAILURE) {
      throw Failure(kWrongPasswordFailure,
                    where + "could not be opened: the password is wrong or the file is damaged.");
    }
    throw Failure(kCertificateFailure, where + "could not be decrypted: " + reason);
  }
  if (loaded->certificate_ == nullptr || loaded->key_ == nullptr) {
    throw Failure(kCertificateFailure, where + "holds no certificate with its private key.");
  }
  return loaded;
}

TlsCertificate::~TlsCertificate() {
  X509_free(certificate_);
  EVP_PKEY_free(key_);
  sk_X509_pop_free(chain_, X509_free);
}

TlsContext::TlsContext(const TlsCertificate& certificate, SslProtocols protocols) {
  LoadProviders();
  ERR_clear_error();
  std::unique_ptr<SSL_CTX, SslCtxFree> ctx(SSL_CTX_new(TLS_server_method()));
  if (!ctx) {
    throw Failure(kCertificateFailure, "Could not make a TLS context: " + TakeOpenSslError());
  }
  // Level 0 admits TLS 1.0 and the 1024-bit, SHA-1 signed certificates of older deployments.
  SSL_CTX_set_security_level(ctx.get(), 0);
  SetVersions(ctx.get(), protocols);
  SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_NONE, nullptr);
  if (SSL_CTX_use_certificate(ctx.get(), certificate.certificate_) != 1 ||
      SSL_CTX_use_PrivateKey(ctx.get(), certificate.key_) != 1 ||
      SSL_CTX_check_private_key(ctx.get()) != 1) {
    throw Failure(kCertificateFailure,
                  "The server certificate cannot be used: " + TakeOpenSslError());
  }
  for (int i = 0; i < sk_X509_num(certificate.chain_); ++i) {
    if (SSL_CTX_add1_chain_cert(ctx.get(), sk_X509_value(certificate.chain_, i)) != 1) {
      throw Failure(kCertificateFailure,
                    "The certificate chain cannot be used: " + TakeOpenSslError());
    }
  }
  context_ = ctx.release();
}

TlsContext::~TlsContext() { SSL_CTX_free(context_); }

}  // namespace platform
