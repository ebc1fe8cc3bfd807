// Reads TDF items from a packet body. Stateless; any number of threads decode at once, each
// with its own reader.
//
// Every read that runs out of data throws the end-of-data failure (blaze/codec_failures.h)
// and gives back nothing of the item being read; reads of fixed-size fields (a tag, a
// float) take the bytes that are there and count the missing ones as 0. Items of a type
// without a reader give no item (a null pointer) and a warning.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "blaze/byte_reader.h"
#include "blaze/codec_limits.h"
#include "blaze/request_memory.h"
#include "blaze/tdf.h"

namespace BlazeServer {

class TdfDecoder {
 public:
  // The log lines that the decoding of one packet body may still write.
  class LogLineBudget {
   public:
    // True, and one line fewer left, while any are left.
    bool Take() {
      if (left_ == 0) return false;
      --left_;
      return true;
    }
    bool Spent() const { return left_ == 0; }

   private:
    int left_ = kMaxDecoderLinesPerBody;
  };

  // The memory that the items decoded from one packet body may still take. Every object,
  // text and blob is counted as the heap block that holds it, every list, member and pair
  // vector by the room it reserves, and every key that a map keeps for its check of equal
  // keys as a tree node; a charge over what is left fails the decoding of the body. With a
  // `request`, each charge is also drawn from what the request may hold, and a charge that
  // it refuses fails the decoding the same way.
  class MemoryBudget {
   public:
    explicit MemoryBudget(size_t limit = kMaxDecodedBytesPerBody, RequestMemory* request = nullptr)
        : left_(limit), request_(request) {}
    void Charge(size_t bytes);
    size_t Left() const { return left_; }

   private:
    size_t left_;
    RequestMemory* request_;
  };

  // What the decoding of one packet body may still spend. One serves one body and one
  // thread; the public calls below that take none use one of their own, with the bound on
  // log lines and no bound on memory.
  struct BodyBudget {
    LogLineBudget logLines;
    MemoryBudget memory;
  };

  // One whole item: tag, type byte, value. Null for a type code without a reader (11 to
  // 255), with the reader right after the type byte. After an item labelled RRST, one more
  // byte and one varint are read and logged.
  static std::unique_ptr<Tdf> ReadTdf(ByteReader& s);
  // The same, with the lines it logs and the memory it takes charged to `budget`.
  static std::unique_ptr<Tdf> ReadTdf(ByteReader& s, BodyBudget& budget);

  // One struct value, from the byte after the type byte through its end byte. Sets `has2`
  // when a 0x02 marker came before any member.
  static std::vector<std::unique_ptr<Tdf>> DecodeStruct(ByteReader& s, bool& has2);

  // One varint of one byte or more; overlong forms are accepted, bits past bit 63 are lost.
  static uint64_t DecodeInteger(ByteReader& s);

  // One string value: length (counting the terminator), characters, a terminator of any
  // value. The text is UTF-8, one character per byte.
  static std::string DecodeString(ByteReader& s);

  // A 32-bit float, most significant byte first (the form of map keys and values).
  static float ReadFloat(ByteReader& s);

  static std::unique_ptr<TdfIntegerList> DecodeTdfIntegerList(std::string label, ByteReader& s);

  // `count` elements of type `type`, without tag or type byte. A type without a reader
  // yields no elements, reads nothing and warns.
  static std::vector<TdfValue> DecodeList(TdfBaseType type, int32_t count, ByteReader& s);

  // A list nested in a map: element-type byte (which must be 0), count, integers.
  static std::unique_ptr<TdfList> ReadList(ByteReader& s);

 private:
  // `level` counts the structs, unions and struct elements that enclose what is read;
  // `budget` holds what the body may still spend.
  static std::unique_ptr<Tdf> ReadTdf(ByteReader& s, int level, BodyBudget& budget);
  static std::vector<std::unique_ptr<Tdf>> DecodeStruct(ByteReader& s, bool& has2, int level,
                                                        BodyBudget& budget);
  static std::vector<TdfValue> DecodeList(TdfBaseType type, int32_t count, ByteReader& s, int level,
                                          BodyBudget& budget);

  static std::string ReadLabel(ByteReader& s);
  static std::unique_ptr<TdfInteger> DecodeTdfInteger(std::string label, ByteReader& s);
  static std::unique_ptr<TdfBlob> DecodeTdfBlob(std::string label, ByteReader& s,
                                                MemoryBudget& memory);
  static std::unique_ptr<TdfFloat> DecodeTdfFloat(std::string label, ByteReader& s);
  static std::unique_ptr<TdfUnion> DecodeTdfUnion(std::string label, ByteReader& s, int level,
                                                  BodyBudget& budget);
  static std::unique_ptr<TdfVector2> DecodeTdfVector2(std::string label, ByteReader& s);
  static std::unique_ptr<TdfVector3> DecodeTdfVector3(std::string label, ByteReader& s);
  static std::unique_ptr<TdfList> DecodeTdfList(std::string label, ByteReader& s, int level,
                                                BodyBudget& budget);
  static std::unique_ptr<TdfMap> DecodeTdfMap(std::string label, ByteReader& s, int level,
                                              BodyBudget& budget);
  static std::unique_ptr<TdfStruct> DecodeStructElement(ByteReader& s, int level,
                                                        BodyBudget& budget);
  static std::string DecodeString(ByteReader& s, MemoryBudget& memory);
  static std::unique_ptr<TdfIntegerList> DecodeTdfIntegerList(std::string label, ByteReader& s,
                                                              MemoryBudget& memory);
  static std::unique_ptr<TdfList> ReadList(ByteReader& s, MemoryBudget& memory);
};

}  // namespace BlazeServer
