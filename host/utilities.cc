/*
 * Gives the working directory with a trailing slash, as base path.
 */
#include "host/utilities.h"

#include "platform/files.h"

namespace BlazeServer::Utilities {

std::string ProgramPatch() { return platform::Files::CurrentDirectory() + "/"; }

}  // namespace BlazeServer::Utilities
