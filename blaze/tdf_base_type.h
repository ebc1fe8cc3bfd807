// The one-byte TDF type codes that follow every item's tag on the wire.
#pragma once

#include <cstdint>
#include <string>

namespace BlazeServer {

enum class TdfBaseType : uint8_t {
  TDF_TYPE_INTEGER = 0,
  TDF_TYPE_STRING = 1,
  TDF_TYPE_BINARY = 2,
  TDF_TYPE_STRUCT = 3,
  TDF_TYPE_LIST = 4,
  TDF_TYPE_MAP = 5,
  TDF_TYPE_UNION = 6,
  TDF_TYPE_VARIABLE = 7,           // integer list
  TDF_TYPE_BLAZE_OBJECT_TYPE = 8,  // two-integer vector
  TDF_TYPE_BLAZE_OBJECT_ID = 9,    // three-integer vector
  TDF_TYPE_FLOAT = 10,
  TDF_TYPE_TIMEVALUE = 11,
  TDF_TYPE_MAX = 12,
  TDF_TYPE_END = 13,
};

// How a type code appears in the codec's messages: the member's name for the codes 0 to 13
// ("TDF_TYPE_BINARY"), the code in decimal for any other byte ("14").
std::string TdfBaseTypeName(TdfBaseType type);

}  // namespace BlazeServer
