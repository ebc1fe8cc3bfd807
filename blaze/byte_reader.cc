#include "blaze/byte_reader.h"

namespace BlazeServer {

void ByteReader::StepBack() {
  // The decoder only steps back over a byte it has just read; anything else is a codec bug.
  if (position_ == 0)
    throw Failure(kGeneralFailure, "ByteReader cannot step back before its start.");
  --position_;
}

}  // namespace BlazeServer
