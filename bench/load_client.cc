// tavrelo_load: a TLS load client for the redirector's two listeners and for a peer server
// measured with the same work. It opens real connections on this machine's loopback (or any
// host the operator names) and measures full TLS handshakes, request-to-reply times and how
// the server holds many idle connections. Results go to standard output as key=value lines,
// a human summary to standard error.
//
// Every handshake is a full one: the client keeps no session, asks for no ticket and never
// offers a session to resume.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <latch>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/load_stats.h"
#include "bench/load_wire.h"

namespace tavrelo_load {
namespace {

using Clock = std::chrono::steady_clock;

// Printed to standard output for -h or --help and after every usage error to standard error; it is
// the only place the defaults are spelled out, so it must change together with Options and
// ParseOptions.
const char kUsage[] =
    "usage: tavrelo_load --port PORT [options]\n"
    "  --host HOST          server address (default 127.0.0.1)\n"
    "  --port PORT          server port (required)\n"
    "  --mode MODE          handshake | blaze | http (default handshake)\n"
    "                         handshake: full TLS handshakes, one new connection each\n"
    "                         blaze: getServerInstance requests on open connections\n"
    "                         http: HTTP GET requests on open connections\n"
    "  --tls VERSION        tls1 | tls12 | tls13 | default (default: default, every version\n"
    "                       the TLS library offers)\n"
    "  --clients N          parallel clients, one thread and one connection at a time each\n"
    "                       (default 1); in --hold mode, the threads that open connections\n"
    "  --duration SECONDS   run for this long (default 10)\n"
    "  --count N            run N operations in all instead of a duration\n"
    "  --hold N             capacity: open N connections, hold them idle, then send each one\n"
    "                       request (blaze or http mode) and check every reply\n"
    "  --idle SECONDS       how long --hold keeps the connections idle (default 10)\n"
    "  --gap-ms MS          blaze and http mode: pause between a reply and the next request\n"
    "                       on the same connection (default 0)\n"
    "  --spread-ms MS       blaze and http mode: spread the clients' first requests evenly\n"
    "                       over this time instead of sending them all at once (default 0)\n"
    "  --window-ms MS       the server's silence window before it answers, subtracted in the\n"
    "                       after_window figures (default 100 in blaze and http mode)\n"
    "  --expect WHAT        the reply each request must get, byte for byte:\n"
    "                         bench: the server's reply under bench/run_bench.sh's\n"
    "                                configuration (default in blaze mode)\n"
    "                         none: only a whole, well-framed reply (default in http mode)\n"
    "                         hex:HEX: these bytes\n"
    "  --pid PID            the server's process: its CPU time (and in --hold mode its\n"
    "                       memory) over the run is read from /proc/PID\n"
    "  --timeout SECONDS    limit on each connect, handshake and reply (default 5)\n"
    "  --label TEXT         copied to the output as label=TEXT\n"
    "Exit status: 0 when every operation succeeded, 2 when some failed or a reply did not\n"
    "match, 1 on a usage error.\n";

// The mode picks the worker that RunLoad starts (HandshakeWorker or RequestWorker) and, through
// MakeExchange, the framing and the request bytes; the Handshake mode never sends application
// data.
enum class Mode { Handshake, Blaze, Http };
// Default leaves the protocol bounds as the TLS library sets them; each other value pins
// MakeContext's minimum and maximum to one version.
enum class TlsVersion { Tls1, Tls12, Tls13, Default };

// Filled by ParseOptions, which replaces the -1 and empty sentinels of windowMs and expect with
// the mode's defaults before anything reads them; from then on every thread reads the struct
// through Shared and none writes it.
struct Options {
  std::string host = "127.0.0.1";
  int port = 0;
  Mode mode = Mode::Handshake;
  TlsVersion tls = TlsVersion::Default;
  // The text as typed, kept for the report and the summary, since TlsVersion has no name function.
  std::string tlsName = "default";
  int clients = 1;
  double durationS = 10;
  int64_t count = 0;  // 0: run for durationS
  // Zero means a load run; any positive value makes Main call RunHold, where clients counts the
  // threads that open connections.
  int hold = 0;
  double idleS = 10;
  double gapMs = 0;
  double spreadMs = 0;
  double windowMs = -1;  // -1: the mode's default
  std::string expect;    // empty: the mode's default
  int pid = 0;
  double timeoutS = 5;
  std::string label;
};

// The switch covers all three enumerators; the final return is reached only by a value cast in
// from outside them.
const char* ModeName(Mode mode) {
  switch (mode) {
    case Mode::Handshake:
      return "handshake";
    case Mode::Blaze:
      return "blaze";
    case Mode::Http:
      return "http";
  }
  return "?";
}

// Never returns, so ParseNumber, ParseHex and ParseOptions can use a call as their whole failure
// branch; exit status 1 is the documented usage-error status.
[[noreturn]] void UsageError(const std::string& message) {
  std::fprintf(stderr, "tavrelo_load: %s\n%s", message.c_str(), kUsage);
  std::exit(1);
}

// The whole text must be one strtod number within [low, high]. The negated range test also refuses
// NaN, since every comparison with NaN is false: "nan" fails, "8080x" fails on the leftover
// character, and "--clients 5000" fails the bound of 4096. Integer options truncate the result, so
// "--clients 2.7" gives 2.
double ParseNumber(const std::string& name, const std::string& text, double low, double high) {
  char* end = nullptr;
  errno = 0;
  double value = std::strtod(text.c_str(), &end);
  if (text.empty() || *end != '\0' || errno != 0 || !(value >= low && value <= high)) {
    UsageError("bad value for --" + name + ": '" + text + "'");
  }
  return value;
}

// Two hex digits make each byte, high nibble first. Blanks and colons are skipped wherever they
// are, even between the two digits of one byte, so "1d:00" and "1 d00" both give the bytes 0x1d,
// 0x00.
std::vector<uint8_t> ParseHex(const std::string& text) {
  std::vector<uint8_t> bytes;
  int high = -1;
  for (char c : text) {
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else if (c == ' ' || c == ':') {
      continue;
    } else {
      UsageError("bad hex digit in --expect");
    }
    // high holds the pending first nibble, or -1 when none is pending.
    if (high < 0) {
      high = digit;
    } else {
      // For "a5": high is 10, digit is 5, and 10 << 4 | 5 gives 0xa5.
      bytes.push_back(static_cast<uint8_t>(high << 4 | digit));
      high = -1;
    }
  }
  // An odd number of digits leaves a nibble pending. An empty result is refused as well, because
  // an empty expected reply means that any well-framed reply is accepted.
  if (high >= 0 || bytes.empty()) UsageError("--expect hex: needs whole bytes");
  return bytes;
}

// Both "--name value" and "--name=value" are accepted, and a later occurrence of an option
// overwrites an earlier one. The checks that combine options run after the loop, so the order of
// the options does not matter.
Options ParseOptions(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      std::fputs(kUsage, stdout);
      std::exit(0);
    }
    // rfind with position 0 matches only at the start, so this is a prefix test for "--".
    if (arg.rfind("--", 0) != 0) UsageError("unexpected argument '" + arg + "'");
    std::string name = arg.substr(2);
    std::string value;
    size_t eq = name.find('=');
    if (eq != std::string::npos) {
      // With '=' the value may be empty, as in "--label=".
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    } else {
      // Without '=' the next argument is always taken as the value, even when it starts with "--".
      if (i + 1 >= argc) UsageError("--" + name + " needs a value");
      value = argv[++i];
    }
    if (name == "host") {
      o.host = value;
    } else if (name == "port") {
      o.port = static_cast<int>(ParseNumber(name, value, 1, 65535));
    } else if (name == "mode") {
      if (value == "handshake") {
        o.mode = Mode::Handshake;
      } else if (value == "blaze") {
        o.mode = Mode::Blaze;
      } else if (value == "http") {
        o.mode = Mode::Http;
      } else {
        UsageError("--mode is handshake, blaze or http");
      }
    } else if (name == "tls") {
      if (value == "tls1") {
        o.tls = TlsVersion::Tls1;
      } else if (value == "tls12") {
        o.tls = TlsVersion::Tls12;
      } else if (value == "tls13") {
        o.tls = TlsVersion::Tls13;
      } else if (value == "default") {
        o.tls = TlsVersion::Default;
      } else {
        UsageError("--tls is tls1, tls12, tls13 or default");
      }
      // Reached only when the value was one of the four names, because UsageError exits.
      o.tlsName = value;
    } else if (name == "clients") {
      o.clients = static_cast<int>(ParseNumber(name, value, 1, 4096));
    } else if (name == "duration") {
      o.durationS = ParseNumber(name, value, 0.001, 86400);
    } else if (name == "count") {
      // Up to 1e12 fits in int64_t; Shared::Next compares its tickets against this count.
      o.count = static_cast<int64_t>(ParseNumber(name, value, 1, 1e12));
    } else if (name == "hold") {
      o.hold = static_cast<int>(ParseNumber(name, value, 1, 1000000));
    } else if (name == "idle") {
      o.idleS = ParseNumber(name, value, 0, 86400);
    } else if (name == "gap-ms") {
      o.gapMs = ParseNumber(name, value, 0, 1e6);
    } else if (name == "spread-ms") {
      o.spreadMs = ParseNumber(name, value, 0, 1e6);
    } else if (name == "window-ms") {
      o.windowMs = ParseNumber(name, value, 0, 1e6);
    } else if (name == "expect") {
      if (value != "bench" && value != "none" && value.rfind("hex:", 0) != 0) {
        UsageError("--expect is bench, none or hex:HEX");
      }
      o.expect = value;
    } else if (name == "pid") {
      o.pid = static_cast<int>(ParseNumber(name, value, 1, 1 << 30));
    } else if (name == "timeout") {
      o.timeoutS = ParseNumber(name, value, 0.001, 3600);
    } else if (name == "label") {
      o.label = value;
    } else {
      UsageError("unknown option --" + name);
    }
  }
  // ParseNumber's lower bound of 1 keeps 0 out of reach, so 0 here means that --port was never
  // given.
  if (o.port == 0) UsageError("--port is required");
  // Holding idle connections needs a request to check each one with at the end, so the handshake
  // mode is refused.
  if (o.hold > 0 && o.mode == Mode::Handshake) UsageError("--hold needs --mode blaze or http");
  if (o.hold > 0 && o.count > 0) UsageError("--hold and --count do not go together");
  if (o.mode == Mode::Handshake && (o.gapMs > 0 || o.spreadMs > 0)) {
    UsageError("--gap-ms and --spread-ms need a request mode");
  }
  // Handshake mode gets 0, so AddLatencies writes no after_window lines; the request modes get 100
  // ms.
  if (o.windowMs < 0) o.windowMs = o.mode == Mode::Handshake ? 0 : 100;
  if (o.expect.empty()) o.expect = o.mode == Mode::Blaze ? "bench" : "none";
  // Runs after the defaulting above, so a handshake run fails here only when bench or hex was
  // given explicitly.
  if (o.mode == Mode::Handshake && o.expect != "none") UsageError("--expect needs a request mode");
  return o;
}

// ---- The server's process, read from /proc ----

// User plus system time of the whole process, threads that have ended included, in seconds;
// negative when the process cannot be read.
double ProcessCpuSeconds(int pid) {
  // A process that has gone leaves the stream failed and the text empty, so rfind finds nothing
  // and the function returns -1.
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // The command name in parentheses may hold blanks and parentheses: fields are counted from
  // the last closing one. utime and stime are fields 14 and 15, the 12th and 13th after it.
  size_t close = text.rfind(')');
  if (close == std::string::npos) return -1;
  // The first token after the parenthesis is field 3, the state, so the loop reads fields 3 to 15,
  // which is 13 tokens.
  std::istringstream fields(text.substr(close + 1));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  // When the file has fewer fields the extraction fails, and the check after the loop then returns
  // -1 instead of a partial sum.
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::strtoull(field.c_str(), nullptr, 10);
    if (i == 15) stime = std::strtoull(field.c_str(), nullptr, 10);
  }
  if (!fields) return -1;
  // The fields are in clock ticks: a utime of 250 and an stime of 50 at 100 ticks per second give
  // 3.0 seconds.
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// A number field of /proc/PID/status ("VmRSS", "Threads"), or -1.
long long ProcessStatus(int pid, const std::string& key) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(file, line)) {
    if (line.compare(0, key.size() + 1, key + ":") == 0) {
      return std::strtoll(line.c_str() + key.size() + 1, nullptr, 10);
    }
  }
  return -1;
}

// Covers every thread of this process, the workers and the main thread alike. getrusage's result
// is not checked, and the zeroed struct stands when it fails.
double OwnCpuSeconds() {
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// ---- Connections ----

struct Target {
  // Holds only the first address that getaddrinfo returns.
  sockaddr_storage address{};
  socklen_t length = 0;
  int family = AF_INET;
};

// AF_UNSPEC lets the host resolve to IPv4 or IPv6. Only the first result is used and no other
// address is tried; a failure exits with status 1, like a usage error.
Target Resolve(const std::string& host, int port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  int rc = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
  if (rc != 0 || found == nullptr) {
    std::fprintf(stderr, "tavrelo_load: cannot resolve %s: %s\n", host.c_str(), gai_strerror(rc));
    std::exit(1);
  }
  Target target;
  std::memcpy(&target.address, found->ai_addr, found->ai_addrlen);
  target.length = found->ai_addrlen;
  target.family = found->ai_family;
  freeaddrinfo(found);
  return target;
}

// The kinds of failure that the output counts apart.
enum Failure { kConnect, kHandshake, kWrite, kRead, kMalformed, kFailureKinds };
// Indexed by Failure, so these names must stay in the enum's order; kFailureKinds both counts the
// kinds and sizes the arrays.
const char* const kFailureNames[kFailureKinds] = {"connect", "handshake", "write", "read",
                                                  "malformed"};

// Times of the handshake messages, taken as OpenSSL writes or takes them in.
struct HandshakeTimes {
  // A default-constructed time_point means "not seen yet": the callback fills a field only while
  // it still holds that value, and AddPhases skips a handshake that lacks either hello.
  Clock::time_point start, connected, clientHello, serverHello, clientFinished, done;
};

// Where a handshake's time goes: TCP connect; the client building its hello; from the hello
// to the server's first answer (the server accepting the connection and computing its whole
// first flight, the signature included); the client's own work on that flight up to its
// Finished; and the wait for the server's last flight (TLS 1.2 and older).
enum Phase { kTcp, kHello, kServerFlight, kClientWork, kServerFinish, kPhases };
// Indexed by Phase, in the same order as the enum; kPhases sizes Tally::phaseNs.
const char* const kPhaseNames[kPhases] = {"tcp", "hello", "server_flight", "client_work",
                                          "server_finish"};

// OpenSSL calls this for every protocol message of each connection made from the context, record
// headers and other content types included, which the first check skips. arg is set only while
// Open runs SSL_connect, so messages outside the handshake are ignored too. The first byte of a
// handshake message is its type, and once() keeps the first time seen, so a second ClientHello or
// ServerHello in a retried handshake does not move the times.
void OnHandshakeMessage(int writing, int, int contentType, const void* data, size_t size, SSL*,
                        void* arg) {
  if (contentType != SSL3_RT_HANDSHAKE || size == 0 || arg == nullptr) return;
  auto* times = static_cast<HandshakeTimes*>(arg);
  const int type = static_cast<const uint8_t*>(data)[0];
  const Clock::time_point now = Clock::now();
  auto once = [now](Clock::time_point& t) {
    if (t == Clock::time_point()) t = now;
  };
  if (writing) {
    if (type == SSL3_MT_CLIENT_HELLO) once(times->clientHello);
    if (type == SSL3_MT_FINISHED) once(times->clientFinished);
  } else if (type == SSL3_MT_SERVER_HELLO) {
    once(times->serverHello);
  }
}

// Deleter for a unique_ptr that owns one SSL object.
struct SslFree {
  void operator()(SSL* ssl) const { SSL_free(ssl); }
};
// Lets Main's unique_ptr free the context when Main returns, after both kinds of run have joined
// their threads.
struct SslCtxFree {
  void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};

// A single context is built here before any thread starts and all workers share it. Certificates
// are not verified, the session cache is off and tickets are refused, so no SSL object made from
// it can resume a session and every SSL_connect is a full handshake. The return values of the set
// calls are not checked.
std::unique_ptr<SSL_CTX, SslCtxFree> MakeContext(TlsVersion version) {
  std::unique_ptr<SSL_CTX, SslCtxFree> ctx(SSL_CTX_new(TLS_client_method()));
  if (!ctx) {
    std::fprintf(stderr, "tavrelo_load: cannot make a TLS context\n");
    std::exit(1);
  }
  // Level 0 lets the client speak TLS 1.0 and accept whatever certificate the server has.
  SSL_CTX_set_security_level(ctx.get(), 0);
  // The "@SECLEVEL=0" suffix keeps the security level at 0 while the cipher choice stays the
  // library's default.
  SSL_CTX_set_cipher_list(ctx.get(), "DEFAULT@SECLEVEL=0");
  int fixed = 0;
  if (version == TlsVersion::Tls1) fixed = TLS1_VERSION;
  if (version == TlsVersion::Tls12) fixed = TLS1_2_VERSION;
  if (version == TlsVersion::Tls13) fixed = TLS1_3_VERSION;
  // Pinning the minimum and the maximum to the same version makes the handshake fail, instead of
  // settling on another version, when the server does not offer it.
  if (fixed != 0) {
    SSL_CTX_set_min_proto_version(ctx.get(), fixed);
    SSL_CTX_set_max_proto_version(ctx.get(), fixed);
  }
  SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_NONE, nullptr);
  SSL_CTX_set_session_cache_mode(ctx.get(), SSL_SESS_CACHE_OFF);
  SSL_CTX_set_options(ctx.get(), SSL_OP_NO_TICKET);
  // A callback on the context applies to every SSL object made from it; the per-connection
  // argument decides which HandshakeTimes it writes into.
  SSL_CTX_set_msg_callback(ctx.get(), OnHandshakeMessage);
  return ctx;
}

// What went wrong in the last TLS call, in a few words.
std::string DescribeSslError(SSL* ssl, int result, int systemError) {
  switch (SSL_get_error(ssl, result)) {
    case SSL_ERROR_ZERO_RETURN:
      return "the server ended the TLS session";
    case SSL_ERROR_WANT_READ:
    case SSL_ERROR_WANT_WRITE:
      return "timed out";
    case SSL_ERROR_SYSCALL:
      if (systemError == EAGAIN || systemError == EWOULDBLOCK) return "timed out";
      if (systemError == 0) return "the server closed the connection";
      return std::strerror(systemError);
    default: {
      unsigned long code = ERR_peek_last_error();
      // Stays as the fallback text when OpenSSL's error queue holds nothing.
      char text[256] = "TLS failure";
      if (code != 0) ERR_error_string_n(code, text, sizeof text);
      return text;
    }
  }
}

// Owns one socket and one SSL object. Declaring the move operations deletes the copy ones, which
// keeps each descriptor with a single owner; std::vector<Connection> in RunHold relies on the
// moves.
class Connection {
 public:
  Connection() = default;
  // The default member initializers run before the body, so the swap leaves other empty, with fd_
  // at -1 and ssl_ null.
  Connection(Connection&& other) noexcept { *this = std::move(other); }
  // Swapping hands this object's previous connection to other, whose destructor then closes it.
  Connection& operator=(Connection&& other) noexcept {
    std::swap(fd_, other.fd_);
    std::swap(ssl_, other.ssl_);
    return *this;
  }
  ~Connection() { Close(); }

  // Connects and runs a full handshake, blocking for at most `timeoutS` on each step.
  // On failure returns false with `failure` and `error` set.
  bool Open(SSL_CTX* ctx, const Target& target, double timeoutS, HandshakeTimes* times,
            Failure* failure, std::string* error) {
    // Closes any previous connection first, so a reused Connection never keeps a stale socket;
    // start is taken before socket(), so the tcp phase includes creating the socket.
    Close();
    times->start = Clock::now();
    fd_ = ::socket(target.family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) {
      *failure = kConnect;
      *error = std::string("socket: ") + std::strerror(errno);
      return false;
    }
    int one = 1;
    // TCP_NODELAY keeps the small request from waiting on Nagle's algorithm; the setsockopt
    // results are not checked.
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    timeval limit{};
    // Splits the limit into whole seconds and microseconds: 2.5 s gives tv_sec 2 and tv_usec
    // 500000.
    limit.tv_sec = static_cast<time_t>(timeoutS);
    limit.tv_usec = static_cast<suseconds_t>((timeoutS - static_cast<double>(limit.tv_sec)) * 1e6);
    // These limits make each blocking read and write give up after timeoutS; on Linux the send
    // limit also bounds connect.
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    int rc;
    do {
      rc = ::connect(fd_, reinterpret_cast<const sockaddr*>(&target.address), target.length);
    } while (rc < 0 && errno == EINTR);
    if (rc < 0) {
      *failure = kConnect;
      *error = std::string("connect: ") + std::strerror(errno);
      Close();
      return false;
    }
    times->connected = Clock::now();
    // OpenSSL's error queue is per thread; clearing it lets SSL_get_error and DescribeSslError see
    // only what this handshake left.
    ERR_clear_error();
    ssl_ = SSL_new(ctx);
    if (ssl_ == nullptr || SSL_set_fd(ssl_, fd_) != 1) {
      *failure = kHandshake;
      *error = "cannot start a TLS session";
      Close();
      return false;
    }
    // times is usually a local of the caller, so the argument is cleared right after the
    // handshake, before any later message could write into an object that no longer exists.
    SSL_set_msg_callback_arg(ssl_, times);
    errno = 0;
    rc = SSL_connect(ssl_);
    // Captured at once, before Clock::now or any other call can change errno.
    int systemError = errno;
    // Taken before the result is checked, so failed handshakes also get a done time, though only
    // successful ones are counted.
    times->done = Clock::now();
    SSL_set_msg_callback_arg(ssl_, nullptr);
    if (rc != 1) {
      *failure = kHandshake;
      *error = "handshake: " + DescribeSslError(ssl_, rc, systemError);
      ERR_clear_error();
      Close();
      return false;
    }
    // ssl_ stays set only on this path; every failure above calls Close, which IsOpen relies on.
    return true;
  }

  // Sends all of `data`. The request is small: one TLS record, one TCP segment.
  bool Write(const std::vector<uint8_t>& data, std::string* error) {
    ERR_clear_error();
    errno = 0;
    size_t written = 0;
    int rc = SSL_write_ex(ssl_, data.data(), data.size(), &written);
    if (rc != 1 || written != data.size()) {
      *error = "write: " + DescribeSslError(ssl_, rc, errno);
      ERR_clear_error();
      return false;
    }
    return true;
  }

  // Reads once into `reply`. Returns false at the end of the stream, on a failure or, on a
  // non-blocking connection, when nothing more is there (then `wouldBlock` is set).
  bool ReadSome(std::vector<uint8_t>* reply, bool* wouldBlock, std::string* error) {
    // 16384 bytes is the largest plaintext one TLS record can carry.
    uint8_t buffer[16384];
    ERR_clear_error();
    errno = 0;
    size_t got = 0;
    int rc = SSL_read_ex(ssl_, buffer, sizeof buffer, &got);
    if (rc == 1) {
      reply->insert(reply->end(), buffer, buffer + got);
      return true;
    }
    int systemError = errno;
    *wouldBlock = SSL_get_error(ssl_, rc) == SSL_ERROR_WANT_READ && nonBlocking_;
    if (!*wouldBlock) *error = "read: " + DescribeSslError(ssl_, rc, systemError);
    ERR_clear_error();
    return false;
  }

  // Only RunHold calls this, after the handshakes, so every handshake runs blocking. The flag lets
  // ReadSome tell an empty non-blocking read from a timeout; the fcntl results are not checked.
  void SetNonBlocking() {
    int flags = fcntl(fd_, F_GETFL, 0);
    fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
    nonBlocking_ = true;
  }

  // Sends the close notification without waiting for the server's, then closes.
  void Close() {
    if (ssl_ != nullptr) {
      ERR_clear_error();
      SSL_shutdown(ssl_);
      ERR_clear_error();
      SSL_free(ssl_);
      ssl_ = nullptr;
    }
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    nonBlocking_ = false;
  }

  // Tied to ssl_ because Open leaves it set only after a successful handshake.
  bool IsOpen() const { return ssl_ != nullptr; }
  int Fd() const { return fd_; }
  SSL* Ssl() const { return ssl_; }

 private:
  int fd_ = -1;
  SSL* ssl_ = nullptr;
  bool nonBlocking_ = false;
};

// ---- Results ----

struct Tally {
  LatencySamples latency;     // per operation: a handshake, or a request to its reply
  LatencySamples handshakes;  // in the request modes: the connections' handshakes
  // Handshakes that succeeded, or replies that matched or were not checked against expected bytes.
  int64_t ok = 0;
  int64_t mismatches = 0;
  // One counter per Failure kind, indexed by the enum.
  int64_t failures[kFailureKinds] = {};
  // Sums per phase in nanoseconds; the report divides them by phased to give the mean of each
  // phase.
  double phaseNs[kPhases] = {};
  int64_t phased = 0;
  // The first session's protocol and cipher and the first failure's text; later ones are not kept.
  std::string protocol, cipher, firstError;

  // Only the first failure's text is kept, while every failure is counted.
  void Fail(Failure kind, const std::string& error) {
    ++failures[kind];
    if (firstError.empty()) firstError = error;
  }
  int64_t Failures() const {
    int64_t sum = 0;
    for (int64_t f : failures) sum += f;
    return sum;
  }
  // Counters add up; for each text the first non-empty one wins. RunLoad merges in thread order,
  // so thread 0's first error is reported even when another thread failed earlier in time.
  void Merge(const Tally& other) {
    latency.Merge(other.latency);
    handshakes.Merge(other.handshakes);
    ok += other.ok;
    mismatches += other.mismatches;
    for (int i = 0; i < kFailureKinds; ++i) failures[i] += other.failures[i];
    for (int i = 0; i < kPhases; ++i) phaseNs[i] += other.phaseNs[i];
    phased += other.phased;
    if (protocol.empty()) protocol = other.protocol;
    if (cipher.empty()) cipher = other.cipher;
    if (firstError.empty()) firstError = other.firstError;
  }
  // Records the version and cipher of the first session this tally sees; later sessions are
  // assumed to agree.
  void NoteSession(SSL* ssl) {
    if (protocol.empty()) protocol = SSL_get_version(ssl);
    if (cipher.empty()) cipher = SSL_get_cipher_name(ssl);
  }
  // Example: start at 0, connected at 0.1 ms, ClientHello written at 0.3 ms, ServerHello read at
  // 1.5 ms, client Finished at 2.0 ms and done at 2.6 ms give tcp 100 µs, hello 200 µs,
  // server_flight 1200 µs, client_work 500 µs and server_finish 600 µs.
  void AddPhases(const HandshakeTimes& t) {
    auto ns = [](Clock::time_point a, Clock::time_point b) {
      return static_cast<double>(
          std::chrono::duration_cast<std::chrono::nanoseconds>(b - a).count());
    };
    // A handshake without both hello times adds nothing and is left out of phased, so the means
    // cover only complete records.
    if (t.clientHello == Clock::time_point() || t.serverHello == Clock::time_point()) return;
    // TLS 1.3 ends at the client's Finished; older versions wait for the server's.
    Clock::time_point finished =
        t.clientFinished == Clock::time_point() ? t.done : t.clientFinished;
    // With no client Finished seen, finished falls back to done: client_work then runs to the end
    // and server_finish is zero.
    phaseNs[kTcp] += ns(t.start, t.connected);
    phaseNs[kHello] += ns(t.connected, t.clientHello);
    phaseNs[kServerFlight] += ns(t.clientHello, t.serverHello);
    phaseNs[kClientWork] += ns(t.serverHello, finished);
    phaseNs[kServerFinish] += ns(finished, t.done);
    ++phased;
  }
};

// Converts a steady_clock duration to whole nanoseconds for LatencySamples and the phase sums.
int64_t Nanoseconds(Clock::duration d) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
}

// Key=value lines on standard output, in the order written.
class Report {
 public:
  // Line breaks in a value, such as an OpenSSL error text, become blanks so that each key keeps to
  // one line.
  void Add(const std::string& key, const std::string& value) {
    std::string clean = value;
    for (char& c : clean) {
      if (c == '\n' || c == '\r') c = ' ';
    }
    lines_ += key + "=" + clean + "\n";
  }
  void Add(const std::string& key, int64_t value) { Add(key, std::to_string(value)); }
  // Takes the int options, port, clients and hold, without a conversion to choose between
  // overloads.
  void Add(const std::string& key, int value) { Add(key, std::to_string(value)); }
  // "%.*f" takes its precision from decimals: 1.23456 with 3 decimals prints 1.235.
  void Add(const std::string& key, double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    Add(key, std::string(text));
  }
  void Print() const { std::fputs(lines_.c_str(), stdout); }

 private:
  std::string lines_;
};

// Converts the samples from nanoseconds to milliseconds. The after_window keys carry no prefix, so
// each report calls this with a positive window at most once; RunHold passes 0 for its handshakes.
// Example: a p50 of 101.2 ms with a 100 ms window gives after_window_p50_ms=1.200.
void AddLatencies(Report& report, const std::string& prefix, LatencySamples& samples,
                  double windowMs) {
  auto ms = [](int64_t ns) { return static_cast<double>(ns) / 1e6; };
  report.Add(prefix + "_p50_ms", ms(samples.Percentile(50)), 3);
  report.Add(prefix + "_p99_ms", ms(samples.Percentile(99)), 3);
  report.Add(prefix + "_max_ms", ms(samples.Max()), 3);
  report.Add(prefix + "_mean_ms", samples.Mean() / 1e6, 3);
  if (windowMs > 0) {
    report.Add("after_window_p50_ms", ms(samples.Percentile(50)) - windowMs, 3);
    report.Add("after_window_p99_ms", ms(samples.Percentile(99)) - windowMs, 3);
    report.Add("after_window_max_ms", ms(samples.Max()) - windowMs, 3);
  }
}

// A failure kind gets its own errors_ line only when it occurred; protocol and cipher read "none"
// when no handshake succeeded.
void AddTally(Report& report, Tally& tally) {
  report.Add("ok", tally.ok);
  report.Add("mismatches", tally.mismatches);
  report.Add("errors", tally.Failures());
  for (int i = 0; i < kFailureKinds; ++i) {
    if (tally.failures[i] > 0)
      report.Add(std::string("errors_") + kFailureNames[i], tally.failures[i]);
  }
  if (!tally.firstError.empty()) report.Add("first_error", tally.firstError);
  report.Add("protocol", tally.protocol.empty() ? "none" : tally.protocol);
  report.Add("cipher", tally.cipher.empty() ? "none" : tally.cipher);
}

// ---- Requests ----

struct Exchange {
  // Built once in Main and only read afterwards, by every thread.
  Framing framing;
  std::vector<uint8_t> request;
  std::vector<uint8_t> expected;  // empty: any well-framed reply
};

// In the handshake mode a Blaze request is built but no worker sends it, and expect is "none"
// there, so expected stays empty.
Exchange MakeExchange(const Options& o) {
  Exchange e;
  e.framing = o.mode == Mode::Http ? Framing::Http : Framing::Blaze;
  e.request = o.mode == Mode::Http ? HttpRequest(o.host) : BlazeRequest();
  if (o.expect == "bench") {
    e.expected = o.mode == Mode::Http ? HttpBenchReply() : BlazeBenchReply();
  } else if (o.expect.rfind("hex:", 0) == 0) {
    // substr(4) drops the "hex:" prefix before the digits are parsed.
    e.expected = ParseHex(o.expect.substr(4));
  }
  return e;
}

// Waiting: more bytes are needed; Complete: exactly one framed reply; Malformed: the framing is
// broken or bytes beyond it arrived.
enum class ReplyState { Waiting, Complete, Malformed };

// Where the reply read so far stands; a reply with more bytes than its framing says is
// malformed, since the server sent something that no request asked for.
ReplyState Judge(const Exchange& e, const std::vector<uint8_t>& reply) {
  int64_t size = ReplySize(e.framing, reply);
  if (size < 0) return ReplyState::Malformed;
  if (size == 0 || reply.size() < static_cast<size_t>(size)) return ReplyState::Waiting;
  return reply.size() == static_cast<size_t>(size) ? ReplyState::Complete : ReplyState::Malformed;
}

// Counts a complete reply as a success or a mismatch.
void CountReply(const Exchange& e, const std::vector<uint8_t>& reply, int64_t latencyNs,
                Tally& tally) {
  tally.latency.Add(latencyNs);
  if (!e.expected.empty() && reply != e.expected) {
    ++tally.mismatches;
    if (tally.firstError.empty()) {
      tally.firstError = "reply of " + std::to_string(reply.size()) +
                         " bytes differs from the expected " + std::to_string(e.expected.size());
    }
  } else {
    ++tally.ok;
  }
}

// One request and its reply on a blocking connection; false when the connection failed.
bool RoundTrip(Connection& c, const Exchange& e, Tally& tally) {
  std::string error;
  std::vector<uint8_t> reply;
  Clock::time_point sent;
  if (!c.Write(e.request, &error)) {
    tally.Fail(kWrite, error);
    return false;
  }
  sent = Clock::now();
  for (;;) {
    // Judged before every read, so a reply that is already complete is never read past.
    switch (Judge(e, reply)) {
      case ReplyState::Complete:
        CountReply(e, reply, Nanoseconds(Clock::now() - sent), tally);
        return true;
      case ReplyState::Malformed:
        tally.Fail(kMalformed, "malformed reply of " + std::to_string(reply.size()) + " bytes");
        return false;
      case ReplyState::Waiting:
        break;
    }
    bool wouldBlock = false;
    if (!c.ReadSome(&reply, &wouldBlock, &error)) {
      tally.Fail(kRead, error + " after " + std::to_string(reply.size()) + " bytes");
      return false;
    }
  }
}

// ---- The runs ----

struct Shared {
  const Options& options;
  const Target& target;
  SSL_CTX* ctx;
  const Exchange& exchange;
  Clock::time_point deadline;
  std::atomic<int64_t> tickets{0};

  // Whether a worker may start one more operation.
  bool Next() {
    if (options.count > 0) return tickets.fetch_add(1, std::memory_order_relaxed) < options.count;
    return Clock::now() < deadline;
  }
};

// Each pass makes a fresh connection and handshake, timed from before socket() to the end of
// SSL_connect, so the latency includes the TCP connect.
void HandshakeWorker(Shared& shared, std::latch& ready, std::latch& go, Tally& tally) {
  ready.count_down();
  go.wait();
  Connection c;
  while (shared.Next()) {
    HandshakeTimes times;
    Failure failure;
    std::string error;
    if (c.Open(shared.ctx, shared.target, shared.options.timeoutS, &times, &failure, &error)) {
      tally.latency.Add(Nanoseconds(times.done - times.start));
      tally.AddPhases(times);
      tally.NoteSession(c.Ssl());
      ++tally.ok;
    } else {
      tally.Fail(failure, error);
    }
    c.Close();
  }
}

// The handshake goes into handshakes, not latency, so in the request modes latency times only
// requests; the count of handshakes is later reported as the connections opened.
bool OpenForRequests(Shared& shared, Connection& c, Tally& tally) {
  HandshakeTimes times;
  Failure failure;
  std::string error;
  if (!c.Open(shared.ctx, shared.target, shared.options.timeoutS, &times, &failure, &error)) {
    tally.Fail(failure, error);
    return false;
  }
  tally.handshakes.Add(Nanoseconds(times.done - times.start));
  tally.NoteSession(c.Ssl());
  return true;
}

// index spaces out the first requests: with 4 clients and --spread-ms 100 the workers wait 0, 25,
// 50 and 75 ms after go. A failed first connect is only counted, and the loop makes a new
// connection.
void RequestWorker(Shared& shared, int index, std::latch& ready, std::latch& go, Tally& tally) {
  using Ms = std::chrono::duration<double, std::milli>;
  const Options& o = shared.options;
  // The connection is made before the clock starts: only requests are timed.
  Connection c;
  OpenForRequests(shared, c, tally);
  ready.count_down();
  go.wait();
  if (o.spreadMs > 0) std::this_thread::sleep_for(Ms(o.spreadMs * index / o.clients));
  bool first = true;
  while (shared.Next()) {
    // The gap is skipped before the first request, so every worker sends as soon as its spread
    // delay has passed.
    if (!first && o.gapMs > 0) std::this_thread::sleep_for(Ms(o.gapMs));
    first = false;
    if (!c.IsOpen() && !OpenForRequests(shared, c, tally)) {
      // A server that refuses connections must not turn this loop into a busy one.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    // After a failure the connection is closed, and the next pass makes a new one inside the
    // measured time; that handshake is counted in handshakes, not in latency.
    if (!RoundTrip(c, shared.exchange, tally)) c.Close();
  }
}

// Each worker counts down ready after its setup, which in the request modes includes the first
// connect, and then waits on go. The main thread waits for all of them, reads the CPU figures,
// sets the deadline and only then opens go, so connection setup stays outside the measured time.
int RunLoad(const Options& o, const Target& target, SSL_CTX* ctx, const Exchange& exchange) {
  Shared shared{o, target, ctx, exchange, Clock::time_point::max(), {}};
  // Sized before any thread starts and never resized, so the reference each thread holds to its
  // tally stays valid.
  std::vector<Tally> tallies(static_cast<size_t>(o.clients));
  std::latch ready(o.clients);
  std::latch go(1);
  std::vector<std::thread> workers;
  for (int i = 0; i < o.clients; ++i) {
    Tally& tally = tallies[static_cast<size_t>(i)];
    if (o.mode == Mode::Handshake) {
      workers.emplace_back(
          [&shared, &ready, &go, &tally] { HandshakeWorker(shared, ready, go, tally); });
    } else {
      workers.emplace_back(
          [&shared, i, &ready, &go, &tally] { RequestWorker(shared, i, ready, go, tally); });
    }
  }
  // Deadline and the starting CPU readings are taken only after every worker is ready, so the
  // server's work on the first connections is left out of server_cpu_s.
  ready.wait();
  const double serverCpu0 = o.pid ? ProcessCpuSeconds(o.pid) : -1;
  const double ownCpu0 = OwnCpuSeconds();
  const Clock::time_point start = Clock::now();
  shared.deadline = start + std::chrono::duration_cast<Clock::duration>(
                                std::chrono::duration<double>(o.durationS));
  go.count_down();
  for (std::thread& t : workers) t.join();
  // Measured until the last join, so elapsed can exceed --duration by the last operation in
  // flight.
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  const double serverCpu1 = o.pid ? ProcessCpuSeconds(o.pid) : -1;
  const double ownCpu = OwnCpuSeconds() - ownCpu0;

  Tally all;
  for (const Tally& t : tallies) all.Merge(t);

  Report report;
  if (!o.label.empty()) report.Add("label", o.label);
  report.Add("mode", std::string(ModeName(o.mode)));
  report.Add("target", o.host + ":" + std::to_string(o.port));
  report.Add("tls", o.tlsName);
  report.Add("clients", o.clients);
  if (o.mode != Mode::Handshake) {
    report.Add("gap_ms", o.gapMs, 1);
    report.Add("spread_ms", o.spreadMs, 1);
  }
  AddTally(report, all);
  report.Add("elapsed_s", elapsed, 3);
  // Failures are left out of the rate: 20000 completed replies in 10.0 s give 2000.0 per second.
  report.Add("rate_per_s", static_cast<double>(all.ok + all.mismatches) / elapsed, 1);
  AddLatencies(report, "latency", all.latency, o.windowMs);
  // Mean per phase in microseconds: a sum of 5,000,000 ns over 10 handshakes gives 500.0.
  if (o.mode == Mode::Handshake && all.phased > 0) {
    for (int i = 0; i < kPhases; ++i) {
      report.Add(std::string("phase_") + kPhaseNames[i] + "_us",
                 all.phaseNs[i] / static_cast<double>(all.phased) / 1e3, 1);
    }
  }
  // Counts every handshake made in the request modes, reconnections after failures included.
  if (o.mode != Mode::Handshake)
    report.Add("connections", static_cast<int64_t>(all.handshakes.Count()));
  const int64_t ops = all.ok + all.mismatches;
  report.Add("client_cpu_s", ownCpu, 3);
  // Client CPU spread over completed operations: 2.0 s over 40000 operations gives 50.0 µs each.
  if (ops > 0) report.Add("client_cpu_us_per_op", ownCpu / static_cast<double>(ops) * 1e6, 1);
  if (o.pid) {
    report.Add("server_pid", o.pid);
    if (serverCpu0 >= 0 && serverCpu1 >= 0) {
      const double cpu = serverCpu1 - serverCpu0;
      report.Add("server_cpu_s", cpu, 2);
      // Relative to one core, so a multi-threaded server can exceed 100: 15 s of CPU in 10 s reads
      // 150.0.
      report.Add("server_cpu_pct", cpu / elapsed * 100, 1);
      if (ops > 0) report.Add("server_cpu_us_per_op", cpu / static_cast<double>(ops) * 1e6, 1);
    } else {
      report.Add("server_cpu_s", "unreadable");
    }
  }
  report.Print();

  auto ms = [](int64_t ns) { return static_cast<double>(ns) / 1e6; };
  std::fprintf(stderr,
               "%s %s:%d tls=%s clients=%d: %lld ok, %lld mismatched, %lld failed in %.1f s "
               "(%.1f/s); latency p50 %.3f ms, p99 %.3f ms; %s %s\n",
               ModeName(o.mode), o.host.c_str(), o.port, o.tlsName.c_str(), o.clients,
               static_cast<long long>(all.ok), static_cast<long long>(all.mismatches),
               static_cast<long long>(all.Failures()), elapsed, static_cast<double>(ops) / elapsed,
               ms(all.latency.Percentile(50)), ms(all.latency.Percentile(99)), all.protocol.c_str(),
               all.cipher.c_str());
  if (!all.firstError.empty())
    std::fprintf(stderr, "  first failure: %s\n", all.firstError.c_str());
  // Status 0 needs at least one success and no failure or mismatch; a run that completed nothing
  // returns 2.
  return (all.ok > 0 && all.mismatches == 0 && all.Failures() == 0) ? 0 : 2;
}

// Capacity: N connections opened, held idle while the server's CPU and memory are read, then
// every one sent its request at once and its reply checked.
int RunHold(const Options& o, const Target& target, SSL_CTX* ctx, const Exchange& exchange) {
  const size_t n = static_cast<size_t>(o.hold);
  // Sized in advance, so opener threads fill slots by index without a lock and no Connection moves
  // while they work.
  std::vector<Connection> connections(n);
  std::vector<Tally> tallies(static_cast<size_t>(o.clients));
  // Taken before any connection is opened, as the baseline for the per-connection memory figure.
  const long long rssBefore = o.pid ? ProcessStatus(o.pid, "VmRSS") : -1;
  const long long threadsBefore = o.pid ? ProcessStatus(o.pid, "Threads") : -1;

  Shared shared{o, target, ctx, exchange, Clock::time_point::max(), {}};
  std::atomic<size_t> nextIndex{0};
  const Clock::time_point openStart = Clock::now();
  {
    std::vector<std::thread> openers;
    for (int t = 0; t < o.clients; ++t) {
      Tally& tally = tallies[static_cast<size_t>(t)];
      // The init-capture binds each thread to its own tally; everything else is captured by
      // reference and outlives the join below.
      openers.emplace_back([&, &tally = tally] {
        // The atomic post-increment hands each slot to exactly one thread, and a thread stops at
        // its first index at or past n. A failed open leaves its slot closed, and later steps skip
        // it.
        for (size_t i = nextIndex++; i < n; i = nextIndex++)
          OpenForRequests(shared, connections[i], tally);
      });
    }
    for (std::thread& t : openers) t.join();
  }
  const double openSeconds = std::chrono::duration<double>(Clock::now() - openStart).count();
  Tally opened;
  for (const Tally& t : tallies) opened.Merge(t);

  // Idle: the first part lets the server's handler threads settle after the handshakes; the
  // CPU is read over the rest.
  const double settle = std::min(1.0, o.idleS / 2);
  std::this_thread::sleep_for(std::chrono::duration<double>(settle));
  const double cpu0 = o.pid ? ProcessCpuSeconds(o.pid) : -1;
  const Clock::time_point idleStart = Clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(o.idleS - settle));
  const double idleSeconds = std::chrono::duration<double>(Clock::now() - idleStart).count();
  const double cpu1 = o.pid ? ProcessCpuSeconds(o.pid) : -1;
  const long long rssIdle = o.pid ? ProcessStatus(o.pid, "VmRSS") : -1;
  const long long threadsIdle = o.pid ? ProcessStatus(o.pid, "Threads") : -1;

  // A held connection must have stayed silent: anything readable now is data nobody asked
  // for, or the server closing it.
  int64_t disturbed = 0;
  {
    std::vector<pollfd> entries;
    for (Connection& c : connections) {
      // POLLRDHUP reports the server shutting its side; poll also reports errors and hangups
      // without being asked, and any of them counts.
      if (c.IsOpen()) entries.push_back({c.Fd(), POLLIN | POLLRDHUP, 0});
    }
    // A zero timeout makes this a single check that does not wait; a disturbed connection still
    // gets its request below.
    if (!entries.empty() && poll(entries.data(), entries.size(), 0) > 0) {
      for (const pollfd& p : entries) disturbed += p.revents != 0;
    }
  }

  // Every open connection gets its request, as close together as one thread can send them;
  // then the replies are read as they come.
  Tally replies;
  std::vector<Clock::time_point> sent(n);
  std::vector<std::vector<uint8_t>> received(n);
  std::vector<size_t> pending;
  // Every request goes out before any reply is read, so no connection waits on another's reply;
  // each one is made non-blocking first so that the later reads never stall.
  for (size_t i = 0; i < n; ++i) {
    Connection& c = connections[i];
    if (!c.IsOpen()) continue;
    c.SetNonBlocking();
    std::string error;
    if (!c.Write(exchange.request, &error)) {
      replies.Fail(kWrite, error);
      c.Close();
      continue;
    }
    // Each connection's latency runs from its own send, not from the start of the burst.
    sent[i] = Clock::now();
    pending.push_back(i);
  }
  // The server stays silent for its window before answering, so the window is added to the limit:
  // --timeout 5 with a 100 ms window gives 5.1 s.
  const Clock::time_point replyDeadline =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(
                         std::chrono::duration<double>(o.timeoutS + o.windowMs / 1e3));
  std::vector<pollfd> entries;
  while (!pending.empty()) {
    // Truncated to whole milliseconds, so less than 1 ms left counts as 0 and ends the wait.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(replyDeadline - Clock::now());
    if (left.count() <= 0) break;
    entries.clear();
    // Rebuilt in pending's order each round, so entries[k] always belongs to pending[k].
    for (size_t i : pending) entries.push_back({connections[i].Fd(), POLLIN, 0});
    // Waits at most 100 ms at a time; no readiness or a poll error only loops back to check the
    // deadline.
    int ready = poll(entries.data(), entries.size(),
                     static_cast<int>(std::min<int64_t>(left.count(), 100)));
    if (ready <= 0) continue;
    std::vector<size_t> still;
    for (size_t k = 0; k < pending.size(); ++k) {
      const size_t i = pending[k];
      if (entries[k].revents == 0) {
        still.push_back(i);
        continue;
      }
      Connection& c = connections[i];
      std::string error;
      bool done = false, failed = false;
      // Reads until the reply is judged complete or malformed, or the socket has nothing more.
      // Draining matters because bytes already taken into OpenSSL's buffer would not make poll
      // report the socket readable again.
      for (;;) {
        ReplyState state = Judge(exchange, received[i]);
        if (state == ReplyState::Complete) {
          CountReply(exchange, received[i], Nanoseconds(Clock::now() - sent[i]), replies);
          done = true;
          break;
        }
        if (state == ReplyState::Malformed) {
          replies.Fail(kMalformed,
                       "malformed reply of " + std::to_string(received[i].size()) + " bytes");
          failed = true;
          break;
        }
        bool wouldBlock = false;
        if (!c.ReadSome(&received[i], &wouldBlock, &error)) {
          if (!wouldBlock) {
            replies.Fail(kRead, error);
            failed = true;
          }
          break;
        }
      }
      // Neither complete nor failed: the connection stays pending for the next poll. A failed
      // connection stays open until the closing loop below.
      if (!done && !failed) still.push_back(i);
    }
    pending.swap(still);
  }
  // Every connection still pending at the deadline counts as one read failure.
  for (size_t i : pending) {
    (void)i;
    replies.Fail(kRead, "no whole reply in time");
  }
  // Read before the connections are closed, so it shows the server's memory with all of them still
  // open after the burst.
  const long long rssAfter = o.pid ? ProcessStatus(o.pid, "VmRSS") : -1;
  for (Connection& c : connections) c.Close();

  Report report;
  if (!o.label.empty()) report.Add("label", o.label);
  report.Add("mode", std::string(ModeName(o.mode)) + "-hold");
  report.Add("target", o.host + ":" + std::to_string(o.port));
  report.Add("tls", o.tlsName);
  report.Add("hold", o.hold);
  // Connections whose handshake succeeded, counted from the openers' merged tallies.
  report.Add("opened", static_cast<int64_t>(opened.handshakes.Count()));
  report.Add("open_errors", opened.Failures());
  if (!opened.firstError.empty()) report.Add("open_first_error", opened.firstError);
  report.Add("open_s", openSeconds, 3);
  // Successful opens per second of the whole opening step: 1000 connections in 2.0 s give 500.0.
  report.Add("open_rate_per_s", static_cast<double>(opened.handshakes.Count()) / openSeconds, 1);
  AddLatencies(report, "handshake", opened.handshakes, 0);
  report.Add("idle_disturbed", disturbed);
  // The reply tally never saw a handshake, so it takes the session details from the opening step.
  replies.protocol = opened.protocol;
  replies.cipher = opened.cipher;
  AddTally(report, replies);
  AddLatencies(report, "latency", replies.latency, o.windowMs);
  if (o.pid) {
    report.Add("server_pid", o.pid);
    report.Add("server_rss_before_kb", static_cast<int64_t>(rssBefore));
    report.Add("server_rss_idle_kb", static_cast<int64_t>(rssIdle));
    report.Add("server_rss_after_kb", static_cast<int64_t>(rssAfter));
    // Memory growth from before opening to the idle reading, divided by the connections opened:
    // 20480 kB over 1000 connections gives 20.5 kB; any other growth in the server is counted in
    // too.
    if (rssBefore >= 0 && rssIdle >= 0 && opened.handshakes.Count() > 0) {
      report.Add(
          "server_rss_per_connection_kb",
          static_cast<double>(rssIdle - rssBefore) / static_cast<double>(opened.handshakes.Count()),
          1);
    }
    report.Add("server_threads_before", static_cast<int64_t>(threadsBefore));
    report.Add("server_threads_idle", static_cast<int64_t>(threadsIdle));
    report.Add("idle_measured_s", idleSeconds, 3);
    if (cpu0 >= 0 && cpu1 >= 0 && idleSeconds > 0) {
      report.Add("server_idle_cpu_s", cpu1 - cpu0, 2);
      report.Add("server_idle_cpu_pct", (cpu1 - cpu0) / idleSeconds * 100, 2);
    }
  }
  report.Print();

  std::fprintf(
      stderr,
      "hold %d on %s:%d: %zu opened in %.2f s, %lld disturbed while idle; replies: %lld ok, "
      "%lld mismatched, %lld failed; latency p99 %.3f ms\n",
      o.hold, o.host.c_str(), o.port, opened.handshakes.Count(), openSeconds,
      static_cast<long long>(disturbed), static_cast<long long>(replies.ok),
      static_cast<long long>(replies.mismatches), static_cast<long long>(replies.Failures()),
      static_cast<double>(replies.latency.Percentile(99)) / 1e6);
  if (o.pid && cpu0 >= 0 && cpu1 >= 0) {
    std::fprintf(stderr,
                 "  server while idle: VmRSS %lld kB (%lld kB before), %lld threads, CPU %.2f%% of "
                 "one core\n",
                 rssIdle, rssBefore, threadsIdle, (cpu1 - cpu0) / idleSeconds * 100);
  }
  if (!opened.firstError.empty())
    std::fprintf(stderr, "  first open failure: %s\n", opened.firstError.c_str());
  if (!replies.firstError.empty())
    std::fprintf(stderr, "  first reply failure: %s\n", replies.firstError.c_str());
  // replies.ok equal to hold means every slot opened and every reply matched, since only open
  // connections get a request.
  const bool clean = opened.Failures() == 0 && disturbed == 0 && replies.Failures() == 0 &&
                     replies.mismatches == 0 && replies.ok == o.hold;
  return clean ? 0 : 2;
}

}  // namespace

// Options are parsed first, so a usage error exits before anything touches the network.
int Main(int argc, char** argv) {
  const Options options = ParseOptions(argc, argv);
  // A server that closes a connection must not end the client through SIGPIPE.
  std::signal(SIGPIPE, SIG_IGN);
  // Held connections need descriptors: take all that the hard limit allows.
  rlimit files{};
  // Raises the soft limit on open descriptors to the hard limit when it is lower; a failure is
  // ignored, and opening the connections then reports descriptor errors.
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
  }
  const Target target = Resolve(options.host, options.port);
  // Owned here and freed when Main returns, after either run has joined all its threads.
  auto ctx = MakeContext(options.tls);
  const Exchange exchange = MakeExchange(options);
  // --hold chooses the capacity run; every other run is RunLoad.
  if (options.hold > 0) return RunHold(options, target, ctx.get(), exchange);
  return RunLoad(options, target, ctx.get(), exchange);
}

}  // namespace tavrelo_load

// The process exit status is Main's: 0, 1 or 2 as the usage text describes.
int main(int argc, char** argv) { return tavrelo_load::Main(argc, argv); }
