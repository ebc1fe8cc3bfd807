/*
 * Hands the arguments after the program name to Program::Main and exits with its status.
 */
#include <string>
#include <vector>

#include "host/program.h"
#include "platform/process.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  platform::Process::Exit(BF_Tavrelo::Program::Main(args));
}
