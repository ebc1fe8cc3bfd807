// The one place where interrupted system calls are retried. Internal to platform/.
#pragma once

#include <cerrno>

namespace platform {

// Calls `call` again for as long as it fails with EINTR; returns its last result. Meant for
// calls that report failure as -1 with errno set.
template <typename Call>
auto RetryOnEintr(Call&& call) {
  for (;;) {
    auto result = call();
    if (result == -1 && errno == EINTR) continue;
    return result;
  }
}

}  // namespace platform
