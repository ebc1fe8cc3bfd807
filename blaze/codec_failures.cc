#include "blaze/codec_failures.h"

namespace BlazeServer {

void ThrowEndOfStream() { throw Failure(kEndOfStreamFailure, kEndOfStreamMessage); }

void ThrowOverflow() { throw Failure(kOverflowFailure, kOverflowMessage); }

}  // namespace BlazeServer
