// The TDF value model: one item is a label, a type code and a value. Items form a tree; each
// container owns its members, and the caller owns the top-level items.
//
// The family has no virtual operations: the decoder and the encoder dispatch on `type`. The
// virtual destructor only lets a std::unique_ptr<Tdf> own any item.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "blaze/tdf_base_type.h"

namespace BlazeServer {

struct TdfStruct;
struct TdfVector3;
struct TdfList;
struct TdfIntegerList;

// One element of a TdfList, or one key or value of a TdfMap.
// - List elements, as read: integers, texts, structs or three-integer vectors, all of the
//   kind that the list's element type gives.
// - Map keys and values, as read: integers, texts, structs, integer-only lists or floats;
//   as written: integers, texts, structs or integer lists.
// - std::monostate is the absent value: a map value whose type the decoder does not read.
//   The encoder refuses it everywhere.
using TdfValue = std::variant<std::monostate, uint64_t, std::string, float,
                              std::unique_ptr<TdfStruct>, std::unique_ptr<TdfVector3>,
                              std::unique_ptr<TdfList>, std::unique_ptr<TdfIntegerList>>;

// A map's pairs in the order in which they were added. The decoder keeps keys unique.
using TdfMapEntries = std::vector<std::pair<TdfValue, TdfValue>>;

struct Tdf {
  // At most four characters count on the wire; a decoded label holds only A to Z.
  std::string label;
  TdfBaseType type = TdfBaseType::TDF_TYPE_INTEGER;

  // No label and type 0: the placeholder member of a union that has no member item.
  Tdf() = default;
  Tdf(std::string label, TdfBaseType type);
  virtual ~Tdf();

 protected:
  // Only whole items are copied or moved, never their base part alone.
  Tdf(const Tdf&) = default;
  Tdf(Tdf&&) = default;
  Tdf& operator=(const Tdf&) = default;
  Tdf& operator=(Tdf&&) = default;
};

struct TdfInteger : Tdf {
  uint64_t value;
  TdfInteger(std::string label, uint64_t value);
};

struct TdfString : Tdf {
  std::string value;  // UTF-8; see blaze/wire_text.h
  TdfString(std::string label, std::string value);
};

struct TdfBlob : Tdf {
  std::vector<uint8_t> data;
  TdfBlob(std::string label, std::vector<uint8_t> data);
};

struct TdfStruct : Tdf {
  bool has2 = false;  // the value carries the 0x02 marker byte
  std::vector<std::unique_ptr<Tdf>> data;

  // No label and type 0: a struct element, key or value of a list or map, which is written
  // without tag and type byte.
  TdfStruct();
  TdfStruct(std::string label, std::vector<std::unique_ptr<Tdf>> data, bool with2 = false);
  ~TdfStruct() override;
  TdfStruct(TdfStruct&&) = default;
  TdfStruct& operator=(TdfStruct&&) = default;
};

struct TdfVector2 : Tdf {
  uint64_t value1, value2;
  TdfVector2(std::string label, uint64_t value1, uint64_t value2);
};

struct TdfVector3 : Tdf {
  uint64_t value1, value2, value3;
  TdfVector3(std::string label, uint64_t value1, uint64_t value2, uint64_t value3);
};

struct TdfIntegerList : Tdf {
  std::vector<uint64_t> data;
  TdfIntegerList(std::string label, std::vector<uint64_t> data);
};

struct TdfFloat : Tdf {
  float value;
  TdfFloat(std::string label, float value);
};

// The end marker: written as the single byte 0x00, never made by the decoder.
struct TdfEnd : Tdf {
  explicit TdfEnd(std::string label);
};

struct TdfUnion : Tdf {
  // A Blaze::NetworkAddressMember value; the decoder keeps any byte 0 to 255 as it came.
  uint16_t activeMember;
  // The member item; a bare Tdf placeholder when the decoder found none.
  std::unique_ptr<Tdf> data;
  TdfUnion(std::string label, uint16_t value, std::unique_ptr<Tdf> data);
  ~TdfUnion() override;
  TdfUnion(TdfUnion&&) = default;
  TdfUnion& operator=(TdfUnion&&) = default;
};

struct TdfList : Tdf {
  TdfBaseType listType;
  std::vector<TdfValue> list;
  TdfList(std::string label, TdfBaseType listType, std::vector<TdfValue> list);
  ~TdfList() override;
  TdfList(TdfList&&) = default;
  TdfList& operator=(TdfList&&) = default;
};

struct TdfMap : Tdf {
  TdfBaseType type1;  // key type
  TdfBaseType type2;  // value type
  TdfMapEntries map;
  TdfMap(std::string label, TdfBaseType type1, TdfBaseType type2, TdfMapEntries map);
  ~TdfMap() override;
  TdfMap(TdfMap&&) = default;
  TdfMap& operator=(TdfMap&&) = default;
};

}  // namespace BlazeServer
