// Start-up checks of the settings that the replies read as text at request time.
#pragma once

#include "host/configuration.h"

namespace BlazeServer {

// Logs one Warning line for each address or port setting given in `settings` whose value the
// reply that reads it can never use: an address that the replies' parser takes for no IP
// address literal, a port of the Blaze hub that is no signed 32-bit decimal number. Each
// value is tried with the very conversion that the reply applies, so the check and the
// requests never disagree. An absent setting (left out, or given no value) is not checked;
// BFH_BlazeServerPort, copied into the HTTP answer as written, and BFH_BlazeClientPort, read
// by nothing, are never warned about. Nothing stops: each request still fails as before.
// Main thread, at start-up.
void WarnAboutUnusableSettings(const BF_TavreloConfiguration& settings);

}  // namespace BlazeServer
