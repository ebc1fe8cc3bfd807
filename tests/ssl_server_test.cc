// SSLServer in this process: how it reads its port text, certificate failures at Start, and a
// handler that writes to a client that has gone.
#include "service/ssl_server.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "host/configuration.h"
#include "host/log.h"
#include "platform/failure.h"
#include "tests/server_harness.h"
#include "tests/temp_dir.h"

namespace tavrelo_test {
namespace {

using BlazeServer::SSLServer;
using platform::SslProtocols;

class SslServerInProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.Write("Logs/.keep", "");
    dir_.Write("cert.pfx", MakePkcs12({}));
    BlazeServer::Configuration::DebugLog = false;
    BlazeServer::Log::Initialize("Tavrelo.log", BlazeServer::LogLevel::All, true);
  }

  std::unique_ptr<SSLServer> Make(const std::string& port, const std::string& certFile = "cert.pfx",
                                  const std::string& password = CertificateOptions{}.password) {
    return std::make_unique<SSLServer>(
        "[TEST  SERVER]", "127.0.0.1", port, (dir_.path() / certFile).string(), password,
        SslProtocols::Tls, SslProtocols::None, [](SSLServer::RedirectorHandlerStruct) {});
  }

  // Waits until the log file holds `needle`.
  bool Logged(const std::string& needle) {
    const auto end = std::chrono::steady_clock::now() + kDeadline;
    while (dir_.Read("Logs/Tavrelo.log").find(needle) == std::string::npos) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

  TempDir dir_;
  ScopedChdir chdir_{dir_.path()};
};

TEST_F(SslServerInProcessTest, PortTextsWithBlanksOrASignListen) {
  // Port 0: the system picks a free port; the listening line shows the text as given.
  for (const std::string port : {" +0 ", "\t0\n", "-0"}) {
    SCOPED_TRACE(port);
    auto server = Make(port);
    server->Start();
    EXPECT_TRUE(Logged(" INFO: [TEST  SERVER] Started listening on 127.0.0.1:" + port));
    server.reset();  // stops the listener and joins the accept thread
  }
  EXPECT_EQ(dir_.Read("Logs/Tavrelo.log").find("Server Crashed"), std::string::npos);
}

TEST_F(SslServerInProcessTest, OtherPortTextsCrashTheListener) {
  struct Case {
    const char* port;
    const char* description;
  };
  const Case cases[] = {
      {"abc", "FormatFailure: Input string was not in a correct format."},
      {"", "FormatFailure: Input string was not in a correct format."},
      {"70000",
       "ArgumentOutOfRange: Specified argument was out of the range of valid values. "
       "(Parameter 'port')"},
      {"-1",
       "ArgumentOutOfRange: Specified argument was out of the range of valid values. "
       "(Parameter 'port')"},
      {"4294967296", "OverflowFailure: Value was either too large or too small for an Int32."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.port);
    auto server = Make(c.port);
    server->Start();
    EXPECT_TRUE(Logged(std::string("ERROR: [TEST  SERVER] Server Crashed: ") + c.description));
    server->tServer.join();  // the crash ends the accept thread by itself
    EXPECT_TRUE(server->isExit());
  }
  EXPECT_EQ(dir_.Read("Logs/Tavrelo.log").find("Started listening"), std::string::npos);
}

TEST_F(SslServerInProcessTest, CertificateFailuresSurfaceFromStartBeforeAnyThread) {
  struct Case {
    const char* file;
    const char* password;
    const char* ending;
  };
  const Case cases[] = {
      {"missing.pfx", "", "missing.pfx' was not found."},
      {"cert.pfx", "Zq9-not-it",
       "cert.pfx' could not be opened: the password is wrong or the file is "
       "damaged."},
      {"Logs/.keep", "", ".keep' is no PKCS#12 file."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    auto server = Make("0", c.file, c.password);
    try {
      server->Start();
      ADD_FAILURE() << "Start did not fail";
    } catch (const BlazeServer::Failure& e) {
      std::string message = e.what();
      EXPECT_EQ(message.substr(message.size() - std::string(c.ending).size()), c.ending);
      EXPECT_EQ(message.find("Zq9-not-it"), std::string::npos);
    }
    EXPECT_FALSE(server->tServer.joinable());
  }
}

// The client closes its socket while the handler has nothing to read; the handler's writes
// then meet a connection that the peer has reset. They fail, and the process serves on.
TEST_F(SslServerInProcessTest, WritesToAClientThatHasGoneFailWithoutEndingTheProcess) {
  // Shared with the handler's thread, which may still be returning when the test ends.
  auto outcome = std::make_shared<std::promise<std::string>>();
  std::future<std::string> written = outcome->get_future();
  auto handler = [outcome](SSLServer::RedirectorHandlerStruct connection) {
    const std::vector<uint8_t> record(1024, 0x5A);
    connection.stream->WaitForData();  // the client's close
    try {
      for (int attempt = 0; attempt < 1000; ++attempt) {
        connection.stream->Write(record);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      outcome->set_value("every write succeeded");
    } catch (const BlazeServer::Failure& e) {
      outcome->set_value(e.Kind());
    }
  };
  SSLServer server("[TEST  SERVER]", "127.0.0.1", std::to_string(kBlazePort),
                   (dir_.path() / "cert.pfx").string(), CertificateOptions{}.password,
                   SslProtocols::Tls, SslProtocols::None, handler);
  server.Start();
  ASSERT_TRUE(Logged("Started listening on 127.0.0.1:" + std::to_string(kBlazePort)));
  {
    TlsClient client(kBlazePort);
    ASSERT_TRUE(client.Handshake());
  }
  ASSERT_EQ(written.wait_for(kDeadline), std::future_status::ready);
  EXPECT_NE(written.get(), "every write succeeded");
}

}  // namespace
}  // namespace tavrelo_test
