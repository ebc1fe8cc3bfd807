// Shared helpers of the host.
#pragma once

#include <string>

namespace BlazeServer::Utilities {

// The current working directory followed by "/", read anew at each call; every file path of
// the system is built on it.
std::string ProgramPatch();

}  // namespace BlazeServer::Utilities
