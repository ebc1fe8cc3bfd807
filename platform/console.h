// The operator's console: standard output and standard input.
//
// The console is a mirror of the log, and may stop taking output (a terminal paused with
// Ctrl+S, a pipe that no one reads, a log collector that has fallen behind). So no write
// waits for it longer than kConsoleLineBound: a line it cannot take in that time is lost, and
// while it stays unable, later lines are lost at once, without a new wait each. A line cut
// short that way is ended, before the next line, with its line end (and the rest of a colour
// sequence that was begun), so that no two lines run together. Standard output is left as it
// is for the other processes that share it: the writes go through a non-blocking descriptor
// of the console's own.
//
// Thread safe: each stream (standard output, standard error) takes its lines one at a time;
// the log still serialises its lines so that they keep its order.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace platform {

// How long one line may wait for a console that takes no output.
inline constexpr std::chrono::milliseconds kConsoleLineBound{100};

// The most of one line of standard input that is kept: a longer line is read to its end, and
// the rest dropped, so that no input can take memory without bound.
inline constexpr size_t kMaxConsoleLineBytes = 4096;

// Standard input is read a block of this size at a time.
inline constexpr size_t kConsoleInputBlockBytes = 64 * 1024;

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
  // True when the console took the whole line; false when the line was lost, wholly or in
  // part (the console took no more within the bound, or cannot be written at all).
  static bool WriteColoredLine(ConsoleColor color, std::string_view line);
  // Writes `text` and a line end with no colour at all; true as above.
  static bool WritePlainLine(std::string_view text);
  // Writes `text` and a line end to standard error; true as above.
  static bool WriteErrorLine(std::string_view text);
  // Standard output is opened for the console at its first line, and kept: each line costs
  // no system call but its write. This closes what was opened, so that the next line opens
  // standard output anew: call it after moving standard output (dup2), as tests do.
  static void ForgetStandardOutput();
  // Reads one line of standard input without its line end (LF or CR LF) into `line`, which
  // keeps only its first kMaxConsoleLineBytes bytes. `onPiece` is called with all of the line's
  // bytes, the dropped rest included, in order and in pieces as they are read (a piece lasts
  // for the call only). Returns false at the end of standard input when nothing was read.
  // Standard input is read a block at a time, and what follows the line is kept for the next
  // read; one with O_NONBLOCK set is waited for all the same, and its flags are left as they
  // are. REQUIRES: `onPiece` holds a function. Main thread only.
  static bool ReadLine(std::string& line, const std::function<void(std::string_view)>& onPiece);
  // Waits for one key: takes one byte of standard input; returns at once at its end.
  static void WaitForKey();
  // True when standard output is a terminal.
  static bool IsTerminal();
  // Writes a reset of the terminal's colours when the terminal takes it at once; safe to call
  // from a signal handler, and never waits.
  static void ResetColorsFromSignal() noexcept;
};

}  // namespace platform
