// Where a thread of this process or of a child sleeps, as /proc shows it: lets a test act once
// a program has nothing left to do (it waits for input, or for a signal) rather than after a
// guessed time.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace tavrelo_test {

// The system calls in which a thread waits for input on a descriptor.
const std::vector<long>& InputWaits();
// The system calls in which a thread waits for a signal and nothing else.
const std::vector<long>& SignalWaits();

// Whether /proc shows the system call that a thread sleeps in (it may not in a sandbox).
bool CanSeeSystemCalls();

// Whether thread `tid` sleeps (state S) in one of `calls`. `seen`, when given, gets what /proc
// showed of its system call.
bool SleepsIn(pid_t tid, const std::vector<long>& calls, std::string* seen = nullptr);

// Waits until thread `tid` sleeps in one of `calls` (true), or `gone` says it never will or
// `deadline` passes (false). `seen` as above, for a failure's message.
bool WaitUntilSleepingIn(pid_t tid, const std::vector<long>& calls,
                         const std::function<bool()>& gone, std::chrono::milliseconds deadline,
                         std::string* seen = nullptr);

}  // namespace tavrelo_test
