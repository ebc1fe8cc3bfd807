/*
 * Turns Tdf items into TDF wire bytes on a ByteWriter. WriteTdf writes the tag from Label2Tag and
 * the type byte, then picks a writer by type code, after As checks that the item's class matches
 * that code. Structs and unions call back into WriteTdf for their member items, and lists and maps
 * send each element, key and value through WriteElement, whose ElementForm sets which forms that
 * container accepts. Bytes go straight to the writer as they are made, so a failure deep inside a
 * nested item leaves the outer item half written.
 */
#include "blaze/tdf_encoder.h"

#include <typeinfo>

#include "blaze/codec_failures.h"
#include "blaze/tdf_format.h"
#include "blaze/text_scan.h"
#include "blaze/wire_text.h"
#include "host/log.h"

namespace BlazeServer {
namespace {

// The item as the class that its type code names. The class must match exactly, since the
// type code alone decides the value's form.
template <class T>
const T& As(const Tdf& tdf, const char* className) {
  // typeid compares dynamic types, so a class derived from T fails here just as an unrelated one
  // does.
  if (typeid(tdf) != typeid(T)) {
    throw Failure(kFormatFailure, "Unable to write the item '" + tdf.label + "' of type " +
                                      TdfBaseTypeName(tdf.type) + ": it is not a " + className +
                                      ".");
  }
  return static_cast<const T&>(tdf);
}

[[noreturn]] void ThrowWrongKind(const char* what, TdfBaseType type) {
  throw Failure(kFormatFailure, std::string(what) + " of type " + TdfBaseTypeName(type) +
                                    " is absent or not of the kind its type needs.");
}

// The decimal text of an unsigned 64-bit number, as a list element of type 0 may carry it:
// white space around it and one leading sign are allowed ("-0" is 0).
bool ParseUnsignedDecimal(std::string_view text, uint64_t& value) {
  std::optional<DecimalText> number = ParseDecimal(text);
  // ParseDecimal has already trimmed white space and taken the sign, so " 42 " gives 42 and "-0"
  // gives 0, while "-5" and anything past UINT64_MAX give false.
  if (!number || number->overflow || (number->negative && number->magnitude != 0)) return false;
  value = number->magnitude;
  return true;
}

const TdfStruct& StructOf(const TdfValue& value, const char* what, TdfBaseType type) {
  auto* element = std::get_if<std::unique_ptr<TdfStruct>>(&value);
  // A variant that holds a null pointer counts as absent, the same as one holding another kind.
  if (!element || !*element) ThrowWrongKind(what, type);
  return **element;
}

const std::string& TextOf(const TdfValue& value, const char* what, TdfBaseType type) {
  auto* text = std::get_if<std::string>(&value);
  if (!text) ThrowWrongKind(what, type);
  return *text;
}

}  // namespace

std::array<uint8_t, 3> TdfEncoder::Label2Tag(std::string_view Label) {
  uint8_t c[4] = {0, 0, 0, 0};  // missing characters are U+0000
  size_t n = 0;
  // Labels are nearly always ASCII, whose bytes are their code units.
  while (n < 4 && n < Label.size() && static_cast<uint8_t>(Label[n]) < 0x80) {
    c[n] = static_cast<uint8_t>(Label[n]);
    ++n;
  }
  if (n < 4 && n < Label.size()) {
    WireText::ForEachCodeUnit(Label.substr(n), [&](uint16_t unit) {
      // Only the first four characters count, and each code unit keeps just its low 8 bits; units
      // after the fourth are ignored.
      if (n < 4) c[n++] = static_cast<uint8_t>(unit);
    });
  }
  // Bit 6 of each character becomes bit 5 of its code, bits 4 to 0 stay.
  uint32_t packed = 0;
  // Bits 7 and 5 are dropped, so 'a' (0x61) and 'A' (0x41) both give 0x21 and '0' (0x30) gives
  // 0x10. For "ABCD" the codes 0x21, 0x22, 0x23, 0x24 pack to 0x8628E4.
  for (uint8_t character : c)
    packed = (packed << 6) | ((character & 0x40) >> 1) | (character & 0x1F);
  // Four 6-bit codes fill only the low 24 bits, so these three bytes hold the whole tag.
  std::array<uint8_t, 3> tag = {static_cast<uint8_t>(packed >> 16),
                                static_cast<uint8_t>(packed >> 8), static_cast<uint8_t>(packed)};
  return tag;
}

void TdfEncoder::WriteTdf(const Tdf& tdf, ByteWriter& s) {
  // An END item is the single byte 0x00, with no tag or type byte; it is the same byte that closes
  // a struct.
  if (tdf.type == TdfBaseType::TDF_TYPE_END) {
    Log::Debug("Writing TdfType END (byte 0, required in ResultNotification)");
    s.Put(0x00);
    return;
  }
  std::array<uint8_t, 3> tag = Label2Tag(tdf.label);
  s.Put(tag[0]);
  s.Put(tag[1]);
  s.Put(tag[2]);
  // The tag and type byte are written before the value's type is checked, so an unknown type
  // leaves these four bytes with no value after them.
  s.Put(static_cast<uint8_t>(tdf.type));
  switch (tdf.type) {
    case TdfBaseType::TDF_TYPE_INTEGER:
      WriteInteger(As<TdfInteger>(tdf, "TdfInteger").value, s);
      break;
    case TdfBaseType::TDF_TYPE_STRING:
      WriteString(As<TdfString>(tdf, "TdfString").value, s);
      break;
    case TdfBaseType::TDF_TYPE_BINARY:
      WriteBlob(As<TdfBlob>(tdf, "TdfBlob").data, s);
      break;
    case TdfBaseType::TDF_TYPE_STRUCT:
      WriteStruct(As<TdfStruct>(tdf, "TdfStruct"), s);
      break;
    case TdfBaseType::TDF_TYPE_LIST:
      WriteTdfList(As<TdfList>(tdf, "TdfList"), s);
      break;
    case TdfBaseType::TDF_TYPE_MAP:
      WriteTdfMap(As<TdfMap>(tdf, "TdfMap"), s);
      break;
    case TdfBaseType::TDF_TYPE_UNION:
      WriteTdfUnion(As<TdfUnion>(tdf, "TdfUnion"), s);
      break;
    case TdfBaseType::TDF_TYPE_VARIABLE:
      WriteTdfIntegerList(As<TdfIntegerList>(tdf, "TdfIntegerList"), s);
      break;
    // This type is written as two varints from a TdfVector2, without a count.
    case TdfBaseType::TDF_TYPE_BLAZE_OBJECT_TYPE: {
      const auto& vector = As<TdfVector2>(tdf, "TdfVector2");
      WriteInteger(vector.value1, s);
      WriteInteger(vector.value2, s);
      break;
    }
    case TdfBaseType::TDF_TYPE_BLAZE_OBJECT_ID:
      WriteTdfVector3(As<TdfVector3>(tdf, "TdfVector3"), s);
      break;
    default:
      // Floats among them: nothing in the system sends one, and the tag and type byte stay.
      Log::Warn("Unknown Tdf type: " + TdfBaseTypeName(tdf.type) + ".");
      break;
  }
}

// Values below 0x40 fit in one byte. For 300 (0x12C) the first byte is 0x2C|0x80 = 0xAC, then
// 300>>6 = 4 gives 0x04. A full 64-bit value takes 10 bytes.
void TdfEncoder::WriteInteger(uint64_t value, ByteWriter& s) {
  if (value < 0x40) {
    s.Put(static_cast<uint8_t>(value));
    return;
  }
  s.Put(static_cast<uint8_t>((value & kVarintFirstBits) | kVarintMore));
  value >>= 6;
  while (value >= 0x80) {
    s.Put(static_cast<uint8_t>((value & kVarintNextBits) | kVarintMore));
    value >>= 7;
  }
  s.Put(static_cast<uint8_t>(value));
}

void TdfEncoder::WriteString(std::string_view value, ByteWriter& s) {
  // The length counts UTF-16 code units plus one for the terminator, and each unit is written as
  // its low byte, so "é" gives length 2, then bytes 0xE9 and 0x00.
  WriteInteger(static_cast<uint64_t>(WireText::CountCodeUnits(value)) + 1, s);
  WireText::ForEachCodeUnit(value, [&s](uint16_t unit) { s.Put(static_cast<uint8_t>(unit)); });
  s.Put(0x00);
}

void TdfEncoder::WriteBlob(const std::vector<uint8_t>& data, ByteWriter& s) {
  // A blob's length is its byte count, with no terminator after the data.
  WriteInteger(data.size(), s);
  s.Put(data);
}

void TdfEncoder::WriteStruct(const TdfStruct& tdf, ByteWriter& s) {
  // The marker comes before the first member, where the decoder looks for it to set has2.
  if (tdf.has2) s.Put(kStructMarker);
  for (const std::unique_ptr<Tdf>& member : tdf.data) {
    // The members before the absent one have already been written when this throws.
    if (!member) throw Failure(kFormatFailure, "Unable to write a struct member that is absent.");
    WriteTdf(*member, s);
  }
  s.Put(kStructEnd);
}

void TdfEncoder::WriteTdfUnion(const TdfUnion& tdf, ByteWriter& s) {
  // The member byte is written in every case; only the value 0x7F means that no member item
  // follows it.
  s.Put(static_cast<uint8_t>(tdf.activeMember));
  if (tdf.activeMember == kUnionMemberUnset) return;
  if (!tdf.data) {
    throw Failure(kFormatFailure,
                  "Unable to write the union '" + tdf.label + "': it has no member item.");
  }
  WriteTdf(*tdf.data, s);
}

void TdfEncoder::WriteTdfIntegerList(const TdfIntegerList& tdf, ByteWriter& s) {
  // A count, then one varint for each value, with no element-type byte.
  WriteInteger(tdf.data.size(), s);
  for (uint64_t value : tdf.data) WriteInteger(value, s);
}

void TdfEncoder::WriteTdfVector3(const TdfVector3& tdf, ByteWriter& s) {
  WriteInteger(tdf.value1, s);
  WriteInteger(tdf.value2, s);
  WriteInteger(tdf.value3, s);
}

void TdfEncoder::WriteTdfList(const TdfList& tdf, ByteWriter& s) {
  // A list is its element-type byte, its element count, then the elements in order.
  s.Put(static_cast<uint8_t>(tdf.listType));
  WriteInteger(tdf.list.size(), s);
  WriteList(tdf.listType, tdf.list, s);
}

// How one container writes an element, key or value: the name of the thing in failures, and
// the container, which decides the forms that only one of them writes. A list takes an integer
// from its decimal text and writes type-9 vectors; a map writes integer lists.
struct TdfEncoder::ElementForm {
  enum class Container { List, Map };
  const char* what;
  Container container;
};

bool TdfEncoder::WriteElement(TdfBaseType type, const TdfValue& element, const ElementForm& form,
                              ByteWriter& s) {
  // An integer is taken from uint64_t in either container. A list also takes it from text, so "7"
  // writes 7, while "x" or "18446744073709551616" throws.
  switch (type) {
    case TdfBaseType::TDF_TYPE_INTEGER: {
      uint64_t number = 0;
      if (auto* integer = std::get_if<uint64_t>(&element)) {
        number = *integer;
      } else if (form.container == ElementForm::Container::Map) {
        ThrowWrongKind(form.what, type);
      } else if (auto* text = std::get_if<std::string>(&element);
                 !text || !ParseUnsignedDecimal(*text, number)) {
        // A list element is taken as its decimal text, so a text holding a number counts as
        // that number.
        throw Failure(
            kFormatFailure,
            "A list element of type TDF_TYPE_INTEGER is not an unsigned 64-bit decimal number.");
      }
      WriteInteger(number, s);
      return true;
    }
    case TdfBaseType::TDF_TYPE_STRING:
      WriteString(TextOf(element, form.what, type), s);
      return true;
    case TdfBaseType::TDF_TYPE_STRUCT:
      WriteStruct(StructOf(element, form.what, type), s);
      return true;
    case TdfBaseType::TDF_TYPE_BLAZE_OBJECT_ID: {
      // A map does not write type-9 vectors: this returns false, nothing is written and the caller
      // logs a warning.
      if (form.container == ElementForm::Container::Map) return false;
      auto* vector = std::get_if<std::unique_ptr<TdfVector3>>(&element);
      if (!vector || !*vector) ThrowWrongKind(form.what, type);
      WriteTdfVector3(**vector, s);
      return true;
    }
    case TdfBaseType::TDF_TYPE_VARIABLE: {
      // A list does not write integer lists, so a list of this type writes none of its elements.
      if (form.container == ElementForm::Container::List) return false;
      auto* list = std::get_if<std::unique_ptr<TdfIntegerList>>(&element);
      if (!list || !*list) ThrowWrongKind(form.what, type);
      WriteTdfIntegerList(**list, s);
      return true;
    }
    default:
      return false;
  }
}

void TdfEncoder::WriteList(TdfBaseType type, const std::vector<TdfValue>& list, ByteWriter& s) {
  static constexpr ElementForm kElement = {"A list element", ElementForm::Container::List};
  for (const TdfValue& element : list) {
    // Each element that cannot be written logs its own warning, so a list of N such elements logs
    // N lines.
    if (!WriteElement(type, element, kElement, s)) {
      Log::Warn("Unknown list type: " + TdfBaseTypeName(type) + ".");
    }
  }
}

void TdfEncoder::WriteTdfMap(const TdfMap& tdf, ByteWriter& s) {
  static constexpr ElementForm kKey = {"A map key", ElementForm::Container::Map};
  static constexpr ElementForm kValue = {"A map value", ElementForm::Container::Map};
  // A map is its key type byte, its value type byte and its pair count, then each key followed by
  // its value, in the order that tdf.map iterates.
  s.Put(static_cast<uint8_t>(tdf.type1));
  s.Put(static_cast<uint8_t>(tdf.type2));
  WriteInteger(tdf.map.size(), s);
  auto writeListItem = [&s](TdfBaseType type, const TdfValue& item, const ElementForm& form) {
    if (!WriteElement(type, item, form, s)) {
      Log::Warn("Unknown list item type: " + TdfBaseTypeName(type) + " in WriteTdfMap.");
    }
  };
  for (const auto& [key, value] : tdf.map) {
    writeListItem(tdf.type1, key, kKey);
    writeListItem(tdf.type2, value, kValue);
  }
}

}  // namespace BlazeServer
