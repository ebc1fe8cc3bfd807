// The process itself: broken pipes, its limit of open files, its end on an interrupt, waiting
// without end, and leaving at once.
#pragma once

namespace platform {

class Process {
 public:
  // Opens /dev/null on each of standard input, output and error that the process was started
  // without, so that no file or connection opened later takes one of their numbers and gets
  // the console's lines. Call first thing in main, before anything is opened.
  static void OpenMissingStandardStreams();
  // SIGPIPE is ignored from here on, so that a write to a pipe or connection whose reader has
  // gone fails with EPIPE instead of ending the process. The console, Socket and TlsStream
  // rely on it and do not set it themselves. Call first thing in main, on the main thread,
  // before the first write.
  static void IgnoreBrokenPipes();
  // Raises the soft limit of open files to the hard limit, as the server holds a descriptor for
  // each connection: a login shell and systemd start it with 1024, which a thousand idle
  // connections use up. Where the limit cannot be raised it stays as it was, silently. Call at
  // start-up, before the first thread starts.
  static void RaiseOpenFileLimit();
  // SIGINT and SIGTERM end the process at once with exit status 0, whatever standard output
  // is doing (the terminal's colours are reset first where the terminal takes that at once).
  // Call once, on the main thread, before any other thread starts.
  static void ExitOnInterrupt();
  // Blocks the calling thread for the rest of the process's life.
  [[noreturn]] static void WaitForever();
  // Ends the process with `status` without running static destructors, which other threads
  // may still be using. Standard output is flushed first.
  [[noreturn]] static void Exit(int status);
};

}  // namespace platform
