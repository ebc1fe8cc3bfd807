// The process itself: broken pipes, its end on an interrupt, waiting without end, and leaving
// at once.
#pragma once

namespace platform {

class Process {
 public:
  // SIGPIPE is ignored from here on, so that a write to a pipe or connection whose reader has
  // gone fails with EPIPE instead of ending the process. The console, Socket and TlsStream
  // rely on it and do not set it themselves. Call first thing in main, on the main thread,
  // before the first write.
  static void IgnoreBrokenPipes();
  // SIGINT and SIGTERM end the process at once with exit status 0 (the terminal's colours
  // are reset first). Call once, on the main thread, before any other thread starts.
  static void ExitOnInterrupt();
  // Blocks the calling thread for the rest of the process's life.
  [[noreturn]] static void WaitForever();
  // Ends the process with `status` without running static destructors, which other threads
  // may still be using. Standard output is flushed first.
  [[noreturn]] static void Exit(int status);
};

}  // namespace platform
