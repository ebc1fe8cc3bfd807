/*
 * Runs the handler on its own thread on a fixed steady-clock schedule. The destructor sets
 * stopping_ under the mutex, wakes the thread and joins it.
 */
#include "platform/timer.h"

#include <utility>

namespace platform {

PeriodicTimer::PeriodicTimer(std::chrono::milliseconds interval, std::function<void()> handler)
    : interval_(interval), handler_(std::move(handler)) {}

PeriodicTimer::~PeriodicTimer() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void PeriodicTimer::Start() {
  thread_ = std::thread([this] { Run(); });
}

void PeriodicTimer::Run() {
  auto next = std::chrono::steady_clock::now() + interval_;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (wake_.wait_until(lock, next, [this] { return stopping_; })) return;
    // The mutex is unlocked while the handler runs, so a stop is not held up by it.
    lock.unlock();
    handler_();
    lock.lock();
    // Ticks follow the schedule set at Start, so a late handler shortens the next wait.
    next += interval_;
  }
}

}  // namespace platform
