#include "blaze/tdf_decoder.h"

#include <bit>
#include <set>
#include <string_view>
#include <utility>

#include "blaze/codec_limits.h"
#include "blaze/swap_bytes.h"
#include "blaze/tdf_format.h"
#include "blaze/wire_text.h"
#include "host/log.h"

namespace BlazeServer {
namespace {

// Of a count or length only the low 32 bits count, taken as a signed number.
int32_t LowSigned32(uint64_t value) { return static_cast<int32_t>(static_cast<uint32_t>(value)); }

// The nesting level inside a struct or union value (or a struct element) that `level`
// containers enclose; one level too many fails the decoding.
int Enter(int level) {
  if (level >= kMaxNestingDepth) {
    throw Failure(kFormatFailure,
                  "Tdf items nest deeper than " + std::to_string(kMaxNestingDepth) + " levels.");
  }
  return level + 1;
}

// The type warnings of one list or map, at most kMaxTypeWarningsPerContainer of them and
// no more than the body's budget allows.
class TypeWarnings {
 public:
  TypeWarnings(std::string_view before, std::string_view after, TdfDecoder::LogBudget& log)
      : before_(before), after_(after), log_(log) {}

  bool Exhausted() const { return logged_ >= kMaxTypeWarningsPerContainer || log_.Spent(); }

  void Warn(TdfBaseType type) {
    if (logged_ >= kMaxTypeWarningsPerContainer || !log_.Take()) return;
    ++logged_;
    std::string message(before_);
    message.append(TdfBaseTypeName(type)).append(after_);
    Log::Warn(message);
  }

 private:
  std::string_view before_;
  std::string_view after_;
  TdfDecoder::LogBudget& log_;
  int logged_ = 0;
};

bool MapReadsType(TdfBaseType type) {
  switch (type) {
    case TdfBaseType::TDF_TYPE_INTEGER:
    case TdfBaseType::TDF_TYPE_STRING:
    case TdfBaseType::TDF_TYPE_STRUCT:
    case TdfBaseType::TDF_TYPE_LIST:
    case TdfBaseType::TDF_TYPE_FLOAT:
      return true;
    default:
      return false;
  }
}

// The keys that one map already holds. Integers, texts (letter case counts) and floats
// compare by value, with every NaN one key and +0 equal to -0; a struct or list key equals
// only itself. Ordered sets keep a hostile map of many keys at n log n.
class MapKeyIndex {
 public:
  // False when an equal key is already there.
  bool Insert(const TdfValue& key) {
    if (auto* integer = std::get_if<uint64_t>(&key)) return integers_.insert(*integer).second;
    if (auto* text = std::get_if<std::string>(&key)) return texts_.insert(*text).second;
    if (auto* number = std::get_if<float>(&key)) return floats_.insert(FloatKey(*number)).second;
    return true;
  }

 private:
  static uint32_t FloatKey(float value) {
    if (value != value) return 0x7FC00000u;  // every NaN
    if (value == 0.0f) return 0;             // +0 and -0
    return std::bit_cast<uint32_t>(value);
  }

  std::set<uint64_t> integers_;
  std::set<std::string> texts_;
  std::set<uint32_t> floats_;
};

// A fixed-size field: the bytes that are there, the missing ones left at 0.
template <size_t N>
void TakeInto(ByteReader& s, uint8_t (&field)[N]) {
  std::span<const uint8_t> taken = s.Take(N);
  for (size_t i = 0; i < taken.size(); ++i) field[i] = taken[i];
}

std::string HexByte(uint8_t value) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  return {kDigits[value >> 4], kDigits[value & 0x0F]};
}

}  // namespace

std::unique_ptr<Tdf> TdfDecoder::ReadTdf(ByteReader& s) {
  LogBudget log;
  return ReadTdf(s, 0, log);
}

std::unique_ptr<Tdf> TdfDecoder::ReadTdf(ByteReader& s, LogBudget& log) { return ReadTdf(s, 0, log); }

std::vector<std::unique_ptr<Tdf>> TdfDecoder::DecodeStruct(ByteReader& s, bool& has2) {
  LogBudget log;
  return DecodeStruct(s, has2, 0, log);
}

std::vector<TdfValue> TdfDecoder::DecodeList(TdfBaseType type, int32_t count, ByteReader& s) {
  LogBudget log;
  return DecodeList(type, count, s, 0, log);
}

std::unique_ptr<Tdf> TdfDecoder::ReadTdf(ByteReader& s, int level, LogBudget& log) {
  std::string label = ReadLabel(s);
  auto type = static_cast<TdfBaseType>(s.ReadByte());
  // Some clients send two extra values after an item of this label; they belong to no item.
  bool extraValues = label.size() == 4 && label[0] == 'R' && label[1] == 'R' && label[2] == 'S' &&
                     label[3] == 'T';
  std::unique_ptr<Tdf> result;
  switch (type) {
    case TdfBaseType::TDF_TYPE_INTEGER:
      result = DecodeTdfInteger(std::move(label), s);
      break;
    case TdfBaseType::TDF_TYPE_STRING:
      result = std::make_unique<TdfString>(std::move(label), DecodeString(s));
      break;
    case TdfBaseType::TDF_TYPE_BINARY:
      result = DecodeTdfBlob(std::move(label), s);
      break;
    case TdfBaseType::TDF_TYPE_STRUCT: {
      bool has2 = false;
      std::vector<std::unique_ptr<Tdf>> members = DecodeStruct(s, has2, level, log);
      result = std::make_unique<TdfStruct>(std::move(label), std::move(members), has2);
      break;
    }
    case TdfBaseType::TDF_TYPE_LIST:
      result = DecodeTdfList(std::move(label), s, level, log);
      break;
    case TdfBaseType::TDF_TYPE_MAP:
      result = DecodeTdfMap(std::move(label), s, level, log);
      break;
    case TdfBaseType::TDF_TYPE_UNION:
      result = DecodeTdfUnion(std::move(label), s, level, log);
      break;
    case TdfBaseType::TDF_TYPE_VARIABLE:
      result = DecodeTdfIntegerList(std::move(label), s);
      break;
    case TdfBaseType::TDF_TYPE_BLAZE_OBJECT_TYPE:
      result = DecodeTdfVector2(std::move(label), s);
      break;
    case TdfBaseType::TDF_TYPE_BLAZE_OBJECT_ID:
      result = DecodeTdfVector3(std::move(label), s);
      break;
    case TdfBaseType::TDF_TYPE_FLOAT:
      result = DecodeTdfFloat(std::move(label), s);
      break;
    default:
      // No reader: nothing of the value is read, so what follows is read as whatever the
      // enclosing reader expects next.
      if (log.Take()) {
        Log::Warn("Unknown Tdf type: " + TdfBaseTypeName(type) + " in TdfDecoder.ReadTdf()");
      }
      break;
  }
  if (extraValues) {
    uint8_t extraByte = s.ReadByte();
    uint64_t pid = DecodeInteger(s);
    if (log.Take()) {
      Log::Info("PID = " + std::to_string(pid) + ", Byte = " + std::to_string(extraByte) +
                ", Label = RRST");
    }
  }
  return result;
}

std::vector<std::unique_ptr<Tdf>> TdfDecoder::DecodeStruct(ByteReader& s, bool& has2, int level,
                                                           LogBudget& log) {
  int inner = Enter(level);
  has2 = false;
  std::vector<std::unique_ptr<Tdf>> members;
  for (;;) {
    uint8_t first = s.ReadByte();
    if (first == kStructEnd) break;
    // A marker may come before any member; the byte after it always starts a member.
    if (first == kStructMarker) {
      has2 = true;
    } else {
      s.StepBack();
    }
    std::unique_ptr<Tdf> member = ReadTdf(s, inner, log);
    if (!member) {
      if (log.Take()) {
        Log::Error("[TDFDEC CLASS] Tdf is null in DecodeStruct(Stream s, out bool has2, string Label)");
      }
      break;
    }
    members.push_back(std::move(member));
  }
  return members;
}

std::unique_ptr<TdfStruct> TdfDecoder::DecodeStructElement(ByteReader& s, int level,
                                                          LogBudget& log) {
  auto element = std::make_unique<TdfStruct>();
  element->data = DecodeStruct(s, element->has2, level, log);
  return element;
}

uint64_t TdfDecoder::DecodeInteger(ByteReader& s) {
  uint8_t byte = s.ReadByte();
  uint64_t result = byte & kVarintFirstBits;
  // Longer forms than needed are accepted: past bit 63 the groups wrap to the low bits.
  unsigned shift = 6;
  while (byte & kVarintMore) {
    byte = s.ReadByte();
    result |= static_cast<uint64_t>(byte & kVarintNextBits) << shift;
    shift = (shift + 7) % 64;
  }
  return result;
}

std::string TdfDecoder::ReadLabel(ByteReader& s) {
  uint8_t tag[kTagSize] = {0, 0, 0};
  TakeInto(s, tag);
  // The three bytes and a zero as a little-endian word, reversed: the 24-bit tag, first
  // byte most significant.
  uint32_t word = tag[0] | (uint32_t{tag[1]} << 8) | (uint32_t{tag[2]} << 16);
  uint32_t packed = Utilities::SwapBytes(word) >> 8;
  std::string label;
  for (int i = 0; i < 4; ++i) {
    uint32_t code = (packed >> (18 - 6 * i)) & 0x3F;
    char c = static_cast<char>((code & 0x1F) | 0x40);
    // Only A to Z survive: padding, blanks and signs vanish, wherever they stand.
    if (c >= 'A' && c <= 'Z') label.push_back(c);
  }
  return label;
}

std::unique_ptr<TdfInteger> TdfDecoder::DecodeTdfInteger(std::string label, ByteReader& s) {
  return std::make_unique<TdfInteger>(std::move(label), DecodeInteger(s));
}

std::string TdfDecoder::DecodeString(ByteReader& s) {
  int32_t length = LowSigned32(DecodeInteger(s));
  // The length counts the terminator; 0 reads like 1, and the subtraction wraps.
  auto characters = static_cast<int32_t>(static_cast<uint32_t>(length) - 1u);
  std::string text;
  if (characters > 0) {
    auto wanted = static_cast<size_t>(characters);
    std::span<const uint8_t> bytes = s.Take(wanted);
    if (bytes.size() < wanted) ThrowEndOfStream();
    text = WireText::FromWire(bytes);
  }
  s.ReadByte();  // the terminator, whatever its value
  return text;
}

std::unique_ptr<TdfBlob> TdfDecoder::DecodeTdfBlob(std::string label, ByteReader& s) {
  int32_t length = LowSigned32(DecodeInteger(s));
  if (length < 0) ThrowOverflow();
  auto wanted = static_cast<size_t>(length);
  std::span<const uint8_t> bytes = s.Take(wanted);
  if (bytes.size() < wanted) ThrowEndOfStream();
  return std::make_unique<TdfBlob>(std::move(label), std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

std::unique_ptr<TdfFloat> TdfDecoder::DecodeTdfFloat(std::string label, ByteReader& s) {
  uint8_t b[kFloatSize] = {0, 0, 0, 0};
  TakeInto(s, b);
  uint32_t bits = b[0] | (uint32_t{b[1]} << 8) | (uint32_t{b[2]} << 16) | (uint32_t{b[3]} << 24);
  return std::make_unique<TdfFloat>(std::move(label), std::bit_cast<float>(bits));
}

float TdfDecoder::ReadFloat(ByteReader& s) {
  uint8_t b[kFloatSize] = {0, 0, 0, 0};
  TakeInto(s, b);
  uint32_t bits = (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
  return std::bit_cast<float>(bits);
}

std::unique_ptr<TdfUnion> TdfDecoder::DecodeTdfUnion(std::string label, ByteReader& s, int level,
                                                    LogBudget& log) {
  int inner = Enter(level);
  uint8_t member = s.ReadByte();
  auto result = std::make_unique<TdfUnion>(std::move(label), member, std::make_unique<Tdf>());
  if (member != kUnionMemberUnset) {
    std::unique_ptr<Tdf> item = ReadTdf(s, inner, log);
    if (item) {
      result->data = std::move(item);
    } else if (log.Take()) {
      Log::Error("[TDFDEC CLASS] Tdf is null in DecodeTdfUnion(string label, Stream s)");
    }
  }
  return result;
}

std::unique_ptr<TdfIntegerList> TdfDecoder::DecodeTdfIntegerList(std::string label, ByteReader& s) {
  int32_t count = LowSigned32(DecodeInteger(s));
  std::vector<uint64_t> values;
  for (int32_t i = 0; i < count; ++i) values.push_back(DecodeInteger(s));
  return std::make_unique<TdfIntegerList>(std::move(label), std::move(values));
}

std::unique_ptr<TdfVector2> TdfDecoder::DecodeTdfVector2(std::string label, ByteReader& s) {
  uint64_t value1 = DecodeInteger(s);
  uint64_t value2 = DecodeInteger(s);
  return std::make_unique<TdfVector2>(std::move(label), value1, value2);
}

std::unique_ptr<TdfVector3> TdfDecoder::DecodeTdfVector3(std::string label, ByteReader& s) {
  uint64_t value1 = DecodeInteger(s);
  uint64_t value2 = DecodeInteger(s);
  uint64_t value3 = DecodeInteger(s);
  return std::make_unique<TdfVector3>(std::move(label), value1, value2, value3);
}

std::unique_ptr<TdfList> TdfDecoder::DecodeTdfList(std::string label, ByteReader& s, int level,
                                                  LogBudget& log) {
  auto listType = static_cast<TdfBaseType>(s.ReadByte());
  int32_t count = LowSigned32(DecodeInteger(s));
  std::vector<TdfValue> elements = DecodeList(listType, count, s, level, log);
  return std::make_unique<TdfList>(std::move(label), listType, std::move(elements));
}

std::vector<TdfValue> TdfDecoder::DecodeList(TdfBaseType type, int32_t count, ByteReader& s,
                                             int level, LogBudget& log) {
  // Elements are appended as they are read, never reserved from the count: every element
  // takes at least one byte, so the data bounds the list.
  std::vector<TdfValue> elements;
  for (int32_t i = 0; i < count; ++i) {
    switch (type) {
      case TdfBaseType::TDF_TYPE_INTEGER:
        elements.emplace_back(std::in_place_type<uint64_t>, DecodeInteger(s));
        break;
      case TdfBaseType::TDF_TYPE_STRING:
        elements.emplace_back(std::in_place_type<std::string>, DecodeString(s));
        break;
      case TdfBaseType::TDF_TYPE_STRUCT:
        elements.emplace_back(DecodeStructElement(s, level, log));
        break;
      case TdfBaseType::TDF_TYPE_BLAZE_OBJECT_ID:
        elements.emplace_back(DecodeTdfVector3("", s));
        break;
      default: {
        // Nothing is read for any element, so the rest of the count would only repeat the
        // warning: the list is empty and the reader stays just after the count.
        TypeWarnings warnings("Unknown TdfList type: ", " in TdfDecoder.DecodeList()", log);
        for (int32_t k = i; k < count && !warnings.Exhausted(); ++k) warnings.Warn(type);
        return elements;
      }
    }
  }
  return elements;
}

std::unique_ptr<TdfList> TdfDecoder::ReadList(ByteReader& s) {
  uint8_t listType = s.ReadByte();
  int32_t count = LowSigned32(DecodeInteger(s));
  if (listType != static_cast<uint8_t>(TdfBaseType::TDF_TYPE_INTEGER)) {
    throw Failure(kFormatFailure,
                  "Unknown TDFList type : 0x" + HexByte(listType) + "in TdfDecoder.ReadList()");
  }
  std::vector<TdfValue> values;
  for (int32_t i = 0; i < count; ++i) values.emplace_back(std::in_place_type<uint64_t>, DecodeInteger(s));
  return std::make_unique<TdfList>("", TdfBaseType::TDF_TYPE_INTEGER, std::move(values));
}

std::unique_ptr<TdfMap> TdfDecoder::DecodeTdfMap(std::string label, ByteReader& s, int level,
                                                LogBudget& log) {
  auto keyType = static_cast<TdfBaseType>(s.ReadByte());
  auto valueType = static_cast<TdfBaseType>(s.ReadByte());
  int32_t count = LowSigned32(DecodeInteger(s));
  auto result = std::make_unique<TdfMap>(std::move(label), keyType, valueType, TdfMapEntries{});
  if (count <= 0) return result;

  TypeWarnings warnings("Unknown list item type: ", " in TdfDecoder.DecodeTdfMap()", log);
  auto readListItem = [&](TdfBaseType type) -> TdfValue {
    switch (type) {
      case TdfBaseType::TDF_TYPE_INTEGER:
        return TdfValue(std::in_place_type<uint64_t>, DecodeInteger(s));
      case TdfBaseType::TDF_TYPE_STRING:
        return TdfValue(std::in_place_type<std::string>, DecodeString(s));
      case TdfBaseType::TDF_TYPE_STRUCT:
        return TdfValue(DecodeStructElement(s, level, log));
      case TdfBaseType::TDF_TYPE_LIST:
        return TdfValue(ReadList(s));
      case TdfBaseType::TDF_TYPE_FLOAT:
        return TdfValue(std::in_place_type<float>, ReadFloat(s));
      default:
        warnings.Warn(type);
        return TdfValue();
    }
  };

  if (!MapReadsType(keyType) && !MapReadsType(valueType)) {
    // No pair would read a byte or be kept: the map is empty and the reader stays just
    // after the count. The warnings are those of the first pairs.
    for (int64_t k = 0; k < 2 * int64_t{count} && !warnings.Exhausted(); ++k) {
      warnings.Warn(k % 2 == 0 ? keyType : valueType);
    }
    return result;
  }

  MapKeyIndex keys;
  for (int32_t i = 0; i < count; ++i) {
    TdfValue key = readListItem(keyType);
    TdfValue value = readListItem(valueType);
    if (std::holds_alternative<std::monostate>(key)) {
      throw Failure(kFormatFailure, "A map key of type " + TdfBaseTypeName(keyType) +
                                        " cannot be read in TdfDecoder.DecodeTdfMap().");
    }
    if (!keys.Insert(key)) {
      throw Failure(kFormatFailure,
                    "An item with the same key has already been added in TdfDecoder.DecodeTdfMap().");
    }
    result->map.emplace_back(std::move(key), std::move(value));
  }
  return result;
}

}  // namespace BlazeServer
