/*
 * Implements the logger's path for a line. Each level method calls Write, which takes the lock,
 * builds the timestamped line and shows it on the console. If the mask admits the level, Write
 * also buffers the line and has WriteAway append the buffer to the file. Console losses and file
 * failures are kept in static state instead of being thrown to the caller.
 */
#include "host/log.h"

#include <ctime>

#include "host/configuration.h"
#include "host/utilities.h"
#include "platform/console.h"
#include "platform/failure.h"
#include "platform/files.h"

namespace BlazeServer {

std::recursive_mutex Log::_sync;
// Until Initialize sets a mask, no level passes MayWriteType, so lines are only shown on the
// console.
LogLevel Log::_logLevel = LogLevel::None;
std::string Log::_writeString;
std::string Log::_logPatch;
bool Log::_appendFailing = false;
uint64_t Log::_consoleLinesLost = 0;

namespace {

using platform::ConsoleColor;

struct LevelStyle {
  const char* prefix;
  ConsoleColor color;
};

// The default case covers levels that no public method writes, such as None or All, and gives them
// no prefix.
LevelStyle StyleOf(LogLevel level) {
  switch (level) {
    case LogLevel::Debug:
      return {"DEBUG: ", ConsoleColor::DarkGray};
    case LogLevel::Info:
      return {" INFO: ", ConsoleColor::White};
    case LogLevel::Warning:
      return {" WARN: ", ConsoleColor::DarkYellow};
    case LogLevel::Error:
      return {"ERROR: ", ConsoleColor::DarkRed};
    case LogLevel::Data:
      return {" DATA: ", ConsoleColor::DarkGreen};
    default:
      return {"", ConsoleColor::White};
  }
}

// "yyyy-MM-dd HH:mm:ss" in local time.
std::string LocalTimeStamp() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char text[32];
  // n is the length strftime wrote, without the terminating zero.
  size_t n = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return std::string(text, n);
}

std::string LineOf(LevelStyle style, std::string_view message) {
  std::string line = LocalTimeStamp();
  line.append(" - ").append(style.prefix).append(message);
  return line;
}

}  // namespace

void Log::Initialize(const std::string& filename, LogLevel logLevel, bool clear) {
  _logLevel = logLevel;
  _writeString.clear();
  _logPatch = Utilities::ProgramPatch() + "Logs/" + filename;
  try {
    // This file is removed on every start, whether or not `clear` is set.
    platform::Files::Delete(Utilities::ProgramPatch() + "Logs/PacketLog.log");
  } catch (const std::exception&) {
    // The system never writes that file; a failure to remove it is of no consequence.
  }
  if (!clear) return;
  try {
    platform::Files::Delete(_logPatch);
  } catch (const std::exception& e) {
    throw Failure(kFileNotFound, std::string("Logfile couldn't be deleted: ") + e.what());
  }
}

void Log::Data(std::string_view message) { Write(message, LogLevel::Data); }
void Log::Error(std::string_view message) { Write(message, LogLevel::Error); }
void Log::Warn(std::string_view message) { Write(message, LogLevel::Warning); }
void Log::Info(std::string_view message) { Write(message, LogLevel::Info); }

void Log::Debug(std::string_view message) {
  if (Configuration::DebugLog) Write(message, LogLevel::Debug);
}

// A level passes only when all its bits are in the mask. With All (31), Info gives 2 & 31 = 2 and
// is filed; with Info | Error (10), Data gives 16 & 10 = 0 and is not.
bool Log::MayWriteType(LogLevel level) { return (level & _logLevel) == level; }

void Log::Write(std::string_view message, LogLevel level) {
  std::lock_guard<std::recursive_mutex> lock(_sync);
  std::string line = LineOf(StyleOf(level), message);
  // The console gets every line regardless of the mask; only the file is filtered.
  ShowOnConsole(level, line);
  if (MayWriteType(level)) {
    // CR LF ends each filed line on every platform.
    _writeString.append(line).append("\r\n");
    WriteAway();
  }
}

void Log::ShowOnConsole(LogLevel level, const std::string& line) {
  // The notice must reach the console before the line does. If the notice fails, the line is not
  // tried and counts as one more lost line.
  if (_consoleLinesLost > 0) {
    // While the console stays full this fails at once, and the line is lost with the others.
    LevelStyle warning = StyleOf(LogLevel::Warning);
    std::string notice = "[INIT  SERVER] Console lines lost: " + std::to_string(_consoleLinesLost);
    if (!platform::Console::WriteColoredLine(warning.color, LineOf(warning, notice))) {
      ++_consoleLinesLost;
      return;
    }
    _consoleLinesLost = 0;
  }
  if (!platform::Console::WriteColoredLine(StyleOf(level).color, line)) ++_consoleLinesLost;
}

void Log::WriteAway() {
  std::lock_guard<std::recursive_mutex> lock(_sync);
  std::string text;
  // The buffer is emptied before the append, so text that fails to be appended is dropped rather
  // than retried with the next line.
  text.swap(_writeString);
  try {
    platform::Files::Append(_logPatch, text);
    // A success ends the spell of failures, so the next failure is reported again.
    _appendFailing = false;
  } catch (const std::exception& e) {
    // A full disk or a removed Logs folder must not stop a listener or a connection: the
    // line is dropped, and the operator hears of it once per spell of failures.
    if (!_appendFailing) {
      platform::Console::WriteErrorLine(std::string("Log file not written: ") + e.what());
    }
    _appendFailing = true;
  }
}

}  // namespace BlazeServer
