// Limits of the network layer.
#pragma once

#include <chrono>
#include <climits>

namespace platform {

// The backlog asked of listen(); the kernel clamps it to its own maximum (somaxconn).
inline constexpr int kListenBacklog = INT_MAX;

// How long accept() waits before trying again when the process or the system has run out of
// descriptors or buffers: the shortage is usually over once a few connections have closed.
inline constexpr std::chrono::milliseconds kAcceptRetryPause{100};

}  // namespace platform
