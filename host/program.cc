#include "host/program.h"

#include <array>
#include <chrono>
#include <string>
#include <string_view>

#include "host/configuration.h"
#include "host/log.h"
#include "platform/console.h"
#include "platform/failure.h"
#include "platform/memory.h"
#include "platform/process.h"
#include "platform/timer.h"
#include "service/blaze_hub_server.h"
#include "service/blaze_hub_server_http.h"
#include "service/setting_checks.h"
#include "service/text_conversions.h"

namespace BF_Tavrelo {
namespace {

using BlazeServer::Configuration;
using BlazeServer::Log;
using BlazeServer::LogLevel;
using platform::Console;

constexpr std::chrono::milliseconds kMemoryReclaimInterval{30000};
constexpr int kStartFailed = 1;

constexpr std::array<const char*, 7> kBanner = {
    "======================================================================",
    "     ####  #####       #####  ###  #   # ####  ##### #      ###       ",
    "     #   # #             #   #   # #   # #   # #     #     #   #      ",
    "     ####  ####          #   ##### #   # ####  ####  #     #   #      ",
    "     #   # #             #   #   #  # #  #  #  #     #     #   #      ",
    "     ####  #     #####   #   #   #   #   #   # ##### #####  ###       ",
    "======================================================================",
};

// The first word of a console line: everything before the first blank. Only the blank
// separates words; a tab belongs to the word.
std::string FirstWord(const std::string& line) { return line.substr(0, line.find(' ')); }

// The first word of a console line as the log shows it, escaped and bounded, taken from every
// piece of the line as the console reads it: its count of what is left out goes on past the
// line's cut, in bounded memory.
class TypedWord {
 public:
  void Take(std::string_view piece) {
    if (ended_) return;
    size_t blank = piece.find(' ');
    text_.Append(piece.substr(0, blank));
    ended_ = blank != std::string_view::npos;
  }
  // Call once, after the line's last piece.
  std::string ForLog() {
    std::string kept = text_.Finish();
    return kept + text_.LeftOutMark();
  }

 private:
  BlazeServer::BoundedLogText text_{BlazeServer::kTypedTextEscaping};
  bool ended_ = false;
};

std::string LowerCase(std::string word) {
  for (char& c : word) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return word;
}

// Starts the hub servers that the configuration enables. Any failure reaches the caller.
void StartHubServers(const BlazeServer::BF_TavreloConfiguration& settings) {
  // The hub servers for ports 42127 and 42230 join here.
  if (settings.UseBF3_BF4Redirector) {
    BlazeServer::BlazeHubServer::Init();
    BlazeServer::BlazeHubServer::Start();
  }
  if (settings.UseBFHRedirector) {
    BlazeServer::BlazeHubServerHttp::Init();
    BlazeServer::BlazeHubServerHttp::Start();
  }
}

}  // namespace

int Program::Main(const std::vector<std::string>&) {
  platform::Process::OpenMissingStandardStreams();
  // A console whose reader has gone loses its lines; the server goes on.
  platform::Process::IgnoreBrokenPipes();
  // One descriptor per connection: the limit a shell or systemd gives is reached soon.
  platform::Process::RaiseOpenFileLimit();
  platform::Process::ExitOnInterrupt();
  platform::Memory::UseOneHeap();
  Console::SetOutputEncodingUtf8();
  Console::SetTitle("BF_Tavrelo by ORVELAN");
  try {
    Log::Initialize("Tavrelo.log", LogLevel::All, true);
  } catch (const std::exception& e) {
    Console::WritePlainLine(BlazeServer::FullDescription(e));
    Console::WaitForKey();
    return kStartFailed;
  }
  for (const char* line : kBanner) Log::Data(line);
  Log::Data("Build 22-08-2020");

  try {
    Configuration::Load("config.yml");
    if (!Configuration::BF_TavreloConfiguration) {
      throw BlazeServer::Failure(
          BlazeServer::kGeneralFailure,
          "[CONFIG MNGER] The settings file has no BF_TavreloConfiguration record");
    }
    // Values that only a request reads are warned about here, and start-up goes on.
    BlazeServer::WarnAboutUnusableSettings(*Configuration::BF_TavreloConfiguration);
    StartHubServers(*Configuration::BF_TavreloConfiguration);
  } catch (const std::exception& e) {
    Log::Error(std::string("[INIT  SERVER] Failed to start BF_Tavrelo: ") + e.what());
    return kStartFailed;
  }

  Log::Debug("[INIT  SERVER] Timmer run");
  platform::PeriodicTimer timer(kMemoryReclaimInterval, TimeEvent);
  timer.Start();

  std::string line;
  for (;;) {
    TypedWord word;
    if (!Console::ReadLine(line, [&](std::string_view piece) { word.Take(piece); })) break;
    RunCommand(line, word.ForLog());
  }
  // Standard input has ended (a server started without a terminal): serve on until the
  // process is interrupted.
  platform::Process::WaitForever();
}

void Program::TimeEvent() { platform::Memory::FullCollect(); }

void Program::RunCommand(const std::string& line, const std::string& typedWord) {
  std::string command = LowerCase(FirstWord(line));
  if (command == "gc") {
    platform::Memory::FullCollect();
    Log::Info("[INIT  SERVER] Run gc clear");
  } else if (command == "help") {
    Log::Info("[INIT  SERVER] Commands available: ");
  } else {
    // What was typed or pasted is outside text: escaped and bounded as a client's is, the tab
    // as typed, and each byte outside UTF-8 escaped too (see TypedWord).
    Log::Warn("[INIT  SERVER] Unknow command: " + typedWord);
  }
}

}  // namespace BF_Tavrelo
