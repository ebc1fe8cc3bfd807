/*
 * Throws the codec's failures as BlazeServer::Failure, each with its fixed kind and message.
 */
#include "blaze/codec_failures.h"

#include "blaze/codec_limits.h"

namespace BlazeServer {

void ThrowEndOfStream() { throw Failure(kEndOfStreamFailure, kEndOfStreamMessage); }

void ThrowOverflow() { throw Failure(kOverflowFailure, kOverflowMessage); }

std::string OverBudgetMessage() {
  // The limit is written in decimal bytes, 3145728 for the 3 MiB bound.
  return "The Tdf items of one body would take more than " +
         std::to_string(kMaxDecodedBytesPerBody) + " bytes in TdfDecoder.";
}

void ThrowOverBudget() { throw Failure(kFormatFailure, OverBudgetMessage()); }

}  // namespace BlazeServer
