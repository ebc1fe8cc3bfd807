// The entry point: start-up, the memory-reclaim timer and the console command loop.
#pragma once

#include <string>
#include <vector>

namespace BF_Tavrelo {

class Program {
 public:
  // Runs start-up on the main thread, then serves console commands while standard input
  // lasts, then goes on serving without a console. Returns only when start-up fails, with
  // the process's exit status (1).
  static int Main(const std::vector<std::string>& args);

 private:
  static void TimeEvent();
  // Runs the command of a console line; `typedWord` is its first word as the log shows it.
  static void RunCommand(const std::string& line, const std::string& typedWord);
};

}  // namespace BF_Tavrelo
