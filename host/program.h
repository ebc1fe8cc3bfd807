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
  static void RunCommand(const std::string& line);
};

}  // namespace BF_Tavrelo
