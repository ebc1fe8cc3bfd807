// The certificate password that a hub takes from the environment, and where it came from.
#include "service/hub_connection.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace tavrelo_test {
namespace {

using BlazeServer::HubConnection::CertificatePassword;
using BlazeServer::HubConnection::SuppliedPassword;

// Sets or unsets one variable for the life of the object, then restores it.
class ScopedVariable {
 public:
  // The old value is copied into old_ before setenv or unsetenv, since a later change to the
  // environment may overwrite what getenv's pointer shows; an unset variable leaves old_ empty.
  ScopedVariable(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  // Puts back the old value, or unsets the variable if it was unset before, whatever the test did
  // meanwhile.
  ~ScopedVariable() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  // Copying is deleted so that no two objects restore the same variable.
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  // Not owned: the tests pass string literals, which outlive the object.
  const char* name_;
  std::optional<std::string> old_;
};

TEST(CertificatePasswordTest, ComesWithTheVariableItWasReadFrom) {
  struct Case {
    std::optional<std::string> specific;
    std::optional<std::string> shared;
    std::string password;
    std::string source;
  };
  // The specific variable wins whenever it is set, even to the empty string; the shared one is
  // read only when the specific one is unset.
  const Case cases[] = {
      {"Pq7-own", "Pq7-shared", "Pq7-own",
       "The password was read from TAVRELO_BLAZE_CERT_PASSWORD, which is set."},
      {"", "Pq7-shared", "",
       "The password was read from TAVRELO_BLAZE_CERT_PASSWORD, which is set."},
      {std::nullopt, "Pq7-shared", "Pq7-shared",
       "TAVRELO_BLAZE_CERT_PASSWORD is not set; the password was read from "
       "TAVRELO_CERT_PASSWORD, which is set."},
      {std::nullopt, std::nullopt, "",
       "Neither TAVRELO_BLAZE_CERT_PASSWORD nor TAVRELO_CERT_PASSWORD is set, so the empty "
       "password was used."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source + " / " + c.password);
    ScopedVariable specific("TAVRELO_BLAZE_CERT_PASSWORD", c.specific);
    ScopedVariable shared("TAVRELO_CERT_PASSWORD", c.shared);
    SuppliedPassword supplied = CertificatePassword("TAVRELO_BLAZE_CERT_PASSWORD");
    EXPECT_EQ(supplied.password, c.password);
    EXPECT_EQ(supplied.source, c.source);
    // Every password here starts with Pq7, so this checks that the source text never quotes the
    // password.
    EXPECT_EQ(supplied.source.find("Pq7"), std::string::npos);
  }
}

}  // namespace
}  // namespace tavrelo_test
