// The operator's console: standard output and standard input.
// Thread safe: every call writes with one system call, so lines never mix; the log still
// serialises its lines so that a line and its colours stay together.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// Codes of the standard 16-colour console palette that the log uses.
enum class ConsoleColor { DarkGreen = 2, DarkRed = 4, DarkYellow = 6, DarkGray = 8, White = 15 };

class Console {
 public:
  // Output is UTF-8 on this platform: texts are UTF-8 throughout, so there is nothing to change.
  static void SetOutputEncodingUtf8();
  // Sets the terminal's title (an OSC sequence), only when standard output is a terminal.
  static void SetTitle(std::string_view title);
  // Writes `line` and a line end in `color`, then sets the foreground back to white. When
  // standard output is no terminal the colours are left out and the plain line is written.
  static void WriteColoredLine(ConsoleColor color, std::string_view line);
  // Writes `text` and a line end with no colour at all.
  static void WritePlainLine(std::string_view text);
  // Writes `text` and a line end to standard error.
  static void WriteErrorLine(std::string_view text);
  // Reads one line of standard input without its line end (LF or CR LF). Returns false at
  // the end of standard input when nothing was read.
  static bool ReadLine(std::string& line);
  // Waits for one key: reads one byte of standard input; returns at once at its end.
  static void WaitForKey();
  // True when standard output is a terminal.
  static bool IsTerminal();
  // Writes a reset of the terminal's colours; safe to call from a signal handler.
  static void ResetColorsFromSignal() noexcept;
};

}  // namespace platform
