// The one logger of the system. Each line is "yyyy-MM-dd HH:mm:ss - PREFIX: message": shown
// on the console in its level's colour and, when its level is in the mask, appended to the
// log file (UTF-8, CR LF), which is opened and closed for every line.
//
// The console is a mirror that may lose lines (one that takes no output, see Console); the
// file still gets every line. Once the console takes output again, the line
// "[INIT  SERVER] Console lines lost: N" is shown there, at the Warning level, before the next
// line; it is not filed, as the file has the lines it counts.
//
// Thread safe: `_sync` serialises each whole line, from building it to its append.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "host/log_level.h"

namespace BlazeServer {

class Log {
 public:
  // Taken around each whole line; recursive, because WriteAway takes it again.
  static std::recursive_mutex _sync;

  // Sets the log up: the mask, the path "Logs/<filename>" under the current directory.
  // Deletes "Logs/PacketLog.log" (ignoring any failure) and, when `clear` is true, the previous
  // log file; if that deletion fails, throws a FileNotFound failure with the message
  // "Logfile couldn't be deleted: <reason>". Called once, before any line is logged.
  static void Initialize(const std::string& filename, LogLevel logLevel, bool clear);

  static void Data(std::string_view message);
  static void Error(std::string_view message);
  static void Warn(std::string_view message);
  static void Info(std::string_view message);
  // Writes only while Configuration::DebugLog is true.
  static void Debug(std::string_view message);

  // Appends the buffered text to the log file and empties the buffer. A file that cannot be
  // appended to loses the line: the failure is reported once on standard error (again only
  // after an append has succeeded), and never reaches the caller.
  static void WriteAway();

 private:
  static void Write(std::string_view message, LogLevel level);
  static bool MayWriteType(LogLevel level);
  // Shows `line` on the console, after the count of lines it lost, if any.
  static void ShowOnConsole(LogLevel level, const std::string& line);

  static LogLevel _logLevel;
  static std::string _writeString;
  static std::string _logPatch;
  static bool _appendFailing;
  static uint64_t _consoleLinesLost;  // lines the console lost since it last took one
};

}  // namespace BlazeServer
