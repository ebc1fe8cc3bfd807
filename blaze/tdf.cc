/*
 * Defines the constructors of the TDF item family and the type-name lookup. Each typed constructor
 * passes its label and a fixed type code to the Tdf base, so an item's type follows from its
 * class: TdfVector2 gets TDF_TYPE_BLAZE_OBJECT_TYPE, for example, and TdfIntegerList gets
 * TDF_TYPE_VARIABLE. The container destructors are defaulted here, out of line, where every type
 * their owned members hold is complete.
 */
#include "blaze/tdf.h"

namespace BlazeServer {

std::string TdfBaseTypeName(TdfBaseType type) {
  // The names as a table, in code order.
  // clang-format off
  static constexpr const char* kNames[] = {
      "TDF_TYPE_INTEGER",           "TDF_TYPE_STRING",         "TDF_TYPE_BINARY",
      "TDF_TYPE_STRUCT",            "TDF_TYPE_LIST",           "TDF_TYPE_MAP",
      "TDF_TYPE_UNION",             "TDF_TYPE_VARIABLE",       "TDF_TYPE_BLAZE_OBJECT_TYPE",
      "TDF_TYPE_BLAZE_OBJECT_ID",   "TDF_TYPE_FLOAT",          "TDF_TYPE_TIMEVALUE",
      "TDF_TYPE_MAX",               "TDF_TYPE_END",
  };
  // clang-format on
  auto code = static_cast<size_t>(type);
  // The table has 14 names for the codes 0 to 13, so std::size bounds the lookup, and code 14
  // falls through to "14".
  if (code < std::size(kNames)) return kNames[code];
  return std::to_string(code);
}

Tdf::Tdf(std::string label, TdfBaseType type) : label(std::move(label)), type(type) {}
Tdf::~Tdf() = default;

TdfInteger::TdfInteger(std::string label, uint64_t value)
    : Tdf(std::move(label), TdfBaseType::TDF_TYPE_INTEGER), value(value) {}

TdfString::TdfString(std::string label, std::string value)
    : Tdf(std::move(label), TdfBaseType::TDF_TYPE_STRING), value(std::move(value)) {}

TdfBlob::TdfBlob(std::string label, std::vector<uint8_t> data)
    : Tdf(std::move(label), TdfBaseType::TDF_TYPE_BINARY), data(std::move(data)) {}

// The default struct keeps the base's empty label and type 0, not TDF_TYPE_STRUCT.
TdfStruct::TdfStruct() = default;
TdfStruct::TdfStruct(std::string label, std::vector<std::unique_ptr<Tdf>> data, bool with2)
    : Tdf(std::move(label), TdfBaseType::TDF_TYPE_STRUCT), has2(with2), data(std::move(data)) {}
TdfStruct::~TdfStruct() = default;

TdfVector2::TdfVector2(std::string label, uint64_t value1, uint64_t value2)
    : Tdf(std::move(label), TdfBaseType::TDF_TYPE_BLAZE_OBJECT_TYPE),
      value1(value1),
      value2(value2) {}

TdfVector3::TdfVector3(std::string label, uint64_t value1, uint64_t value2, uint64_t value3)
    : Tdf(std::move(label), TdfBaseType::TDF_TYPE_BLAZE_OBJECT_ID),
      value1(value1),
      value2(value2),
      value3(value3) {}

TdfIntegerList::TdfIntegerList(std::string label, std::vector<uint64_t> data)
    : Tdf(std::move(label), TdfBaseType::TDF_TYPE_VARIABLE), data(std::move(data)) {}

TdfFloat::TdfFloat(std::string label, float value)
    : Tdf(std::move(label), TdfBaseType::TDF_TYPE_FLOAT), value(value) {}

TdfEnd::TdfEnd(std::string label) : Tdf(std::move(label), TdfBaseType::TDF_TYPE_END) {}

// The member byte becomes activeMember, and data owns the member item, which the decoder sets to a
// bare Tdf when it reads none.
TdfUnion::TdfUnion(std::string label, uint16_t value, std::unique_ptr<Tdf> data)
    : Tdf(std::move(label), TdfBaseType::TDF_TYPE_UNION),
      activeMember(value),
      data(std::move(data)) {}
TdfUnion::~TdfUnion() = default;

// listType is the element type, separate from the item's own type, which is always TDF_TYPE_LIST.
TdfList::TdfList(std::string label, TdfBaseType listType, std::vector<TdfValue> list)
    : Tdf(std::move(label), TdfBaseType::TDF_TYPE_LIST),
      listType(listType),
      list(std::move(list)) {}
TdfList::~TdfList() = default;

TdfMap::TdfMap(std::string label, TdfBaseType type1, TdfBaseType type2, TdfMapEntries map)
    : Tdf(std::move(label), TdfBaseType::TDF_TYPE_MAP),
      type1(type1),
      type2(type2),
      map(std::move(map)) {}
TdfMap::~TdfMap() = default;

}  // namespace BlazeServer
