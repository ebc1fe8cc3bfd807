#include "blaze/tdf_decoder.h"

#include <algorithm>
#include <bit>
#include <limits>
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
  TypeWarnings(std::string_view before, std::string_view after, TdfDecoder::LogLineBudget& logLines)
      : before_(before), after_(after), logLines_(logLines) {}

  bool Exhausted() const { return logged_ >= kMaxTypeWarningsPerContainer || logLines_.Spent(); }

  void Warn(TdfBaseType type) {
    if (logged_ >= kMaxTypeWarningsPerContainer || !logLines_.Take()) return;
    ++logged_;
    std::string message(before_);
    message.append(TdfBaseTypeName(type)).append(after_);
    Log::Warn(message);
  }

 private:
  std::string_view before_;
  std::string_view after_;
  TdfDecoder::LogLineBudget& logLines_;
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

// The heap block that holds `bytes`: the allocator rounds them up to 16 and adds 16 of its
// own.
constexpr size_t HeapBlock(size_t bytes) { return (bytes + 15) / 16 * 16 + 16; }

// A node of a key set: its colour and three links, then the key.
template <class Key>
constexpr size_t TreeNode() {
  return HeapBlock(4 * sizeof(void*) + sizeof(Key));
}

// The heap block of a text too long to be held inside its std::string, 0 for a short one.
size_t TextBytes(const std::string& text) {
  static const size_t kInPlace = std::string().capacity();
  return text.capacity() > kInPlace ? HeapBlock(text.capacity() + 1) : 0;
}

// `item`, once its heap block is charged.
template <class T>
std::unique_ptr<T> Charged(TdfDecoder::MemoryBudget& memory, std::unique_ptr<T> item) {
  memory.Charge(HeapBlock(sizeof(T)));
  return item;
}

// Appends one element. A full vector's room doubles, from 4, and the new room is charged
// before it is taken.
template <class T, class... Args>
void Append(std::vector<T>& elements, TdfDecoder::MemoryBudget& memory, Args&&... args) {
  if (elements.size() == elements.capacity()) {
    size_t room = std::max<size_t>(4, 2 * elements.capacity());
    memory.Charge((room - elements.capacity()) * sizeof(T));
    elements.reserve(room);
  }
  elements.emplace_back(std::forward<Args>(args)...);
}

// The keys that one map already holds. Integers, texts (letter case counts) and floats
// compare by value, with every NaN one key and +0 equal to -0; a struct or list key equals
// only itself. Ordered sets keep a hostile map of many keys at n log n.
class MapKeyIndex {
 public:
  explicit MapKeyIndex(TdfDecoder::MemoryBudget& memory) : memory_(memory) {}

  // False when an equal key is already there. Each key kept is charged as its node.
  bool Insert(const TdfValue& key) {
    if (auto* integer = std::get_if<uint64_t>(&key)) {
      memory_.Charge(TreeNode<uint64_t>());
      return integers_.insert(*integer).second;
    }
    if (auto* text = std::get_if<std::string>(&key)) {
      memory_.Charge(TreeNode<std::string>() + TextBytes(*text));
      return texts_.insert(*text).second;
    }
    if (auto* number = std::get_if<float>(&key)) {
      memory_.Charge(TreeNode<uint32_t>());
      return floats_.insert(FloatKey(*number)).second;
    }
    return true;
  }

 private:
  static uint32_t FloatKey(float value) {
    if (value != value) return 0x7FC00000u;  // every NaN
    if (value == 0.0f) return 0;             // +0 and -0
    return std::bit_cast<uint32_t>(value);
  }

  TdfDecoder::MemoryBudget& memory_;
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

// A call that decodes outside any packet body keeps the bound on log lines but none on
// memory: what comes from a peer is decoded as a body, with the body's budget.
constexpr size_t kNoMemoryBound = std::numeric_limits<size_t>::max();
TdfDecoder::BodyBudget OwnBudget() { return {{}, TdfDecoder::MemoryBudget(kNoMemoryBound)}; }

std::string HexByte(uint8_t value) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  return {kDigits[value >> 4], kDigits[value & 0x0F]};
}

}  // namespace

void TdfDecoder::MemoryBudget::Charge(size_t bytes) {
  if (bytes > left_ || (request_ && !request_->TryCharge(bytes))) ThrowOverBudget();
  left_ -= bytes;
}

std::unique_ptr<Tdf> TdfDecoder::ReadTdf(ByteReader& s) {
  BodyBudget budget = OwnBudget();
  return ReadTdf(s, 0, budget);
}

std::unique_ptr<Tdf> TdfDecoder::ReadTdf(ByteReader& s, BodyBudget& budget) {
  return ReadTdf(s, 0, budget);
}

std::vector<std::unique_ptr<Tdf>> TdfDecoder::DecodeStruct(ByteReader& s, bool& has2) {
  BodyBudget budget = OwnBudget();
  return DecodeStruct(s, has2, 0, budget);
}

std::vector<TdfValue> TdfDecoder::DecodeList(TdfBaseType type, int32_t count, ByteReader& s) {
  BodyBudget budget = OwnBudget();
  return DecodeList(type, count, s, 0, budget);
}

std::string TdfDecoder::DecodeString(ByteReader& s) {
  MemoryBudget memory(kNoMemoryBound);
  return DecodeString(s, memory);
}

std::unique_ptr<TdfIntegerList> TdfDecoder::DecodeTdfIntegerList(std::string label, ByteReader& s) {
  MemoryBudget memory(kNoMemoryBound);
  return DecodeTdfIntegerList(std::move(label), s, memory);
}

std::unique_ptr<TdfList> TdfDecoder::ReadList(ByteReader& s) {
  MemoryBudget memory(kNoMemoryBound);
  return ReadList(s, memory);
}

std::unique_ptr<Tdf> TdfDecoder::ReadTdf(ByteReader& s, int level, BodyBudget& budget) {
  std::string label = ReadLabel(s);
  auto type = static_cast<TdfBaseType>(s.ReadByte());
  // Some clients send two extra values after an item of this label; they belong to no item.
  bool extraValues =
      label.size() == 4 && label[0] == 'R' && label[1] == 'R' && label[2] == 'S' && label[3] == 'T';
  std::unique_ptr<Tdf> result;
  switch (type) {
    case TdfBaseType::TDF_TYPE_INTEGER:
      result = Charged(budget.memory, DecodeTdfInteger(std::move(label), s));
      break;
    case TdfBaseType::TDF_TYPE_STRING:
      result = Charged(budget.memory, std::make_unique<TdfString>(std::move(label),
                                                                  DecodeString(s, budget.memory)));
      break;
    case TdfBaseType::TDF_TYPE_BINARY:
      result = Charged(budget.memory, DecodeTdfBlob(std::move(label), s, budget.memory));
      break;
    case TdfBaseType::TDF_TYPE_STRUCT: {
      bool has2 = false;
      std::vector<std::unique_ptr<Tdf>> members = DecodeStruct(s, has2, level, budget);
      result = Charged(budget.memory,
                       std::make_unique<TdfStruct>(std::move(label), std::move(members), has2));
      break;
    }
    case TdfBaseType::TDF_TYPE_LIST:
      result = DecodeTdfList(std::move(label), s, level, budget);
      break;
    case TdfBaseType::TDF_TYPE_MAP:
      result = DecodeTdfMap(std::move(label), s, level, budget);
      break;
    case TdfBaseType::TDF_TYPE_UNION:
      result = DecodeTdfUnion(std::move(label), s, level, budget);
      break;
    case TdfBaseType::TDF_TYPE_VARIABLE:
      result = DecodeTdfIntegerList(std::move(label), s, budget.memory);
      break;
    case TdfBaseType::TDF_TYPE_BLAZE_OBJECT_TYPE:
      result = Charged(budget.memory, DecodeTdfVector2(std::move(label), s));
      break;
    case TdfBaseType::TDF_TYPE_BLAZE_OBJECT_ID:
      result = Charged(budget.memory, DecodeTdfVector3(std::move(label), s));
      break;
    case TdfBaseType::TDF_TYPE_FLOAT:
      result = Charged(budget.memory, DecodeTdfFloat(std::move(label), s));
      break;
    default:
      // No reader: nothing of the value is read, so what follows is read as whatever the
      // enclosing reader expects next.
      if (budget.logLines.Take()) {
        Log::Warn("Unknown Tdf type: " + TdfBaseTypeName(type) + " in TdfDecoder.ReadTdf()");
      }
      break;
  }
  if (extraValues) {
    uint8_t extraByte = s.ReadByte();
    uint64_t pid = DecodeInteger(s);
    if (budget.logLines.Take()) {
      Log::Info("PID = " + std::to_string(pid) + ", Byte = " + std::to_string(extraByte) +
                ", Label = RRST");
    }
  }
  return result;
}

std::vector<std::unique_ptr<Tdf>> TdfDecoder::DecodeStruct(ByteReader& s, bool& has2, int level,
                                                           BodyBudget& budget) {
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
    std::unique_ptr<Tdf> member = ReadTdf(s, inner, budget);
    if (!member) {
      if (budget.logLines.Take()) {
        Log::Error(
            "[TDFDEC CLASS] Tdf is null in DecodeStruct(Stream s, out bool has2, string Label)");
      }
      break;
    }
    Append(members, budget.memory, std::move(member));
  }
  return members;
}

std::unique_ptr<TdfStruct> TdfDecoder::DecodeStructElement(ByteReader& s, int level,
                                                           BodyBudget& budget) {
  auto element = Charged(budget.memory, std::make_unique<TdfStruct>());
  element->data = DecodeStruct(s, element->has2, level, budget);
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

std::string TdfDecoder::DecodeString(ByteReader& s, MemoryBudget& memory) {
  int32_t length = LowSigned32(DecodeInteger(s));
  // The length counts the terminator; 0 reads like 1, and the subtraction wraps.
  auto characters = static_cast<int32_t>(static_cast<uint32_t>(length) - 1u);
  std::string text;
  if (characters > 0) {
    auto wanted = static_cast<size_t>(characters);
    std::span<const uint8_t> bytes = s.Take(wanted);
    if (bytes.size() < wanted) ThrowEndOfStream();
    text = WireText::FromWire(bytes);
    memory.Charge(TextBytes(text));
  }
  s.ReadByte();  // the terminator, whatever its value
  return text;
}

std::unique_ptr<TdfBlob> TdfDecoder::DecodeTdfBlob(std::string label, ByteReader& s,
                                                   MemoryBudget& memory) {
  int32_t length = LowSigned32(DecodeInteger(s));
  if (length < 0) ThrowOverflow();
  auto wanted = static_cast<size_t>(length);
  std::span<const uint8_t> bytes = s.Take(wanted);
  if (bytes.size() < wanted) ThrowEndOfStream();
  if (wanted > 0) memory.Charge(HeapBlock(wanted));
  return std::make_unique<TdfBlob>(std::move(label),
                                   std::vector<uint8_t>(bytes.begin(), bytes.end()));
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
                                                     BodyBudget& budget) {
  int inner = Enter(level);
  uint8_t member = s.ReadByte();
  auto result = Charged(
      budget.memory, std::make_unique<TdfUnion>(std::move(label), member,
                                                Charged(budget.memory, std::make_unique<Tdf>())));
  if (member != kUnionMemberUnset) {
    std::unique_ptr<Tdf> item = ReadTdf(s, inner, budget);
    if (item) {
      result->data = std::move(item);
    } else if (budget.logLines.Take()) {
      Log::Error("[TDFDEC CLASS] Tdf is null in DecodeTdfUnion(string label, Stream s)");
    }
  }
  return result;
}

std::unique_ptr<TdfIntegerList> TdfDecoder::DecodeTdfIntegerList(std::string label, ByteReader& s,
                                                                 MemoryBudget& memory) {
  int32_t count = LowSigned32(DecodeInteger(s));
  std::vector<uint64_t> values;
  for (int32_t i = 0; i < count; ++i) Append(values, memory, DecodeInteger(s));
  return Charged(memory, std::make_unique<TdfIntegerList>(std::move(label), std::move(values)));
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
                                                   BodyBudget& budget) {
  auto listType = static_cast<TdfBaseType>(s.ReadByte());
  int32_t count = LowSigned32(DecodeInteger(s));
  std::vector<TdfValue> elements = DecodeList(listType, count, s, level, budget);
  return Charged(budget.memory,
                 std::make_unique<TdfList>(std::move(label), listType, std::move(elements)));
}

std::vector<TdfValue> TdfDecoder::DecodeList(TdfBaseType type, int32_t count, ByteReader& s,
                                             int level, BodyBudget& budget) {
  // Elements are appended as they are read, never reserved from the count: every element
  // takes at least one byte, so the data bounds the list.
  std::vector<TdfValue> elements;
  for (int32_t i = 0; i < count; ++i) {
    switch (type) {
      case TdfBaseType::TDF_TYPE_INTEGER:
        Append(elements, budget.memory, std::in_place_type<uint64_t>, DecodeInteger(s));
        break;
      case TdfBaseType::TDF_TYPE_STRING:
        Append(elements, budget.memory, std::in_place_type<std::string>,
               DecodeString(s, budget.memory));
        break;
      case TdfBaseType::TDF_TYPE_STRUCT:
        Append(elements, budget.memory, DecodeStructElement(s, level, budget));
        break;
      case TdfBaseType::TDF_TYPE_BLAZE_OBJECT_ID:
        Append(elements, budget.memory, Charged(budget.memory, DecodeTdfVector3("", s)));
        break;
      default: {
        // Nothing is read for any element, so the rest of the count would only repeat the
        // warning: the list is empty and the reader stays just after the count.
        TypeWarnings warnings("Unknown TdfList type: ", " in TdfDecoder.DecodeList()",
                              budget.logLines);
        for (int32_t k = i; k < count && !warnings.Exhausted(); ++k) warnings.Warn(type);
        return elements;
      }
    }
  }
  return elements;
}

std::unique_ptr<TdfList> TdfDecoder::ReadList(ByteReader& s, MemoryBudget& memory) {
  uint8_t listType = s.ReadByte();
  int32_t count = LowSigned32(DecodeInteger(s));
  if (listType != static_cast<uint8_t>(TdfBaseType::TDF_TYPE_INTEGER)) {
    throw Failure(kFormatFailure,
                  "Unknown TDFList type : 0x" + HexByte(listType) + "in TdfDecoder.ReadList()");
  }
  std::vector<TdfValue> values;
  for (int32_t i = 0; i < count; ++i) {
    Append(values, memory, std::in_place_type<uint64_t>, DecodeInteger(s));
  }
  return Charged(memory,
                 std::make_unique<TdfList>("", TdfBaseType::TDF_TYPE_INTEGER, std::move(values)));
}

std::unique_ptr<TdfMap> TdfDecoder::DecodeTdfMap(std::string label, ByteReader& s, int level,
                                                 BodyBudget& budget) {
  auto keyType = static_cast<TdfBaseType>(s.ReadByte());
  auto valueType = static_cast<TdfBaseType>(s.ReadByte());
  int32_t count = LowSigned32(DecodeInteger(s));
  auto result = Charged(budget.memory, std::make_unique<TdfMap>(std::move(label), keyType,
                                                                valueType, TdfMapEntries{}));
  if (count <= 0) return result;

  TypeWarnings warnings("Unknown list item type: ", " in TdfDecoder.DecodeTdfMap()",
                        budget.logLines);
  auto readListItem = [&](TdfBaseType type) -> TdfValue {
    switch (type) {
      case TdfBaseType::TDF_TYPE_INTEGER:
        return TdfValue(std::in_place_type<uint64_t>, DecodeInteger(s));
      case TdfBaseType::TDF_TYPE_STRING:
        return TdfValue(std::in_place_type<std::string>, DecodeString(s, budget.memory));
      case TdfBaseType::TDF_TYPE_STRUCT:
        return TdfValue(DecodeStructElement(s, level, budget));
      case TdfBaseType::TDF_TYPE_LIST:
        return TdfValue(ReadList(s, budget.memory));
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

  MapKeyIndex keys(budget.memory);
  for (int32_t i = 0; i < count; ++i) {
    TdfValue key = readListItem(keyType);
    TdfValue value = readListItem(valueType);
    if (std::holds_alternative<std::monostate>(key)) {
      throw Failure(kFormatFailure, "A map key of type " + TdfBaseTypeName(keyType) +
                                        " cannot be read in TdfDecoder.DecodeTdfMap().");
    }
    if (!keys.Insert(key)) {
      throw Failure(
          kFormatFailure,
          "An item with the same key has already been added in TdfDecoder.DecodeTdfMap().");
    }
    Append(result->map, budget.memory, std::move(key), std::move(value));
  }
  return result;
}

}  // namespace BlazeServer
