#include "platform/console.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace platform {
namespace {

const bool kStdoutIsTerminal = ::isatty(STDOUT_FILENO) == 1;

const char* SgrFor(ConsoleColor color) {
  switch (color) {
    case ConsoleColor::DarkGreen: return "\x1b[32m";
    case ConsoleColor::DarkRed: return "\x1b[31m";
    case ConsoleColor::DarkYellow: return "\x1b[33m";
    case ConsoleColor::DarkGray: return "\x1b[90m";
    case ConsoleColor::White: return "\x1b[97m";
  }
  return "";
}

// Writes the whole text, retrying on interruption and short writes. A console that cannot
// be written to (a closed pipe) loses the text; the server goes on.
void WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

void Console::SetOutputEncodingUtf8() {}

bool Console::IsTerminal() { return kStdoutIsTerminal; }

void Console::SetTitle(std::string_view title) {
  if (!kStdoutIsTerminal) return;
  std::string sequence = "\x1b]0;";
  sequence.append(title);
  sequence.push_back('\a');
  WriteAll(STDOUT_FILENO, sequence);
}

void Console::WriteColoredLine(ConsoleColor color, std::string_view line) {
  std::string out;
  out.reserve(line.size() + 16);
  if (kStdoutIsTerminal) out.append(SgrFor(color));
  out.append(line);
  out.push_back('\n');
  if (kStdoutIsTerminal) out.append(SgrFor(ConsoleColor::White));
  WriteAll(STDOUT_FILENO, out);
}

void Console::WritePlainLine(std::string_view text) {
  std::string out(text);
  out.push_back('\n');
  WriteAll(STDOUT_FILENO, out);
}

void Console::WriteErrorLine(std::string_view text) {
  std::string out(text);
  out.push_back('\n');
  WriteAll(STDERR_FILENO, out);
}

bool Console::ReadLine(std::string& line) {
  line.clear();
  bool any = false;
  for (;;) {
    char c;
    ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return any;
    any = true;
    if (c == '\n') break;
    line.push_back(c);
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

void Console::WaitForKey() {
  char c;
  while (::read(STDIN_FILENO, &c, 1) < 0 && errno == EINTR) {
  }
}

void Console::ResetColorsFromSignal() noexcept {
  if (!kStdoutIsTerminal) return;
  static const char kReset[] = "\x1b[0m";
  ssize_t ignored = ::write(STDOUT_FILENO, kReset, sizeof kReset - 1);
  (void)ignored;
}

}  // namespace platform
