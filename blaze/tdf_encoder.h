// Writes TDF items. Stateless; any number of threads encode at once, each with its own
// output.
//
// Failures (blaze/codec_failures.h, kFormatFailure): an item whose class is not the class
// that its type names, a union without its member item, a list element, map key or map
// value of the wrong kind or absent. The bytes written before a failure stay in the output.
// Types without a writer are no failure: they log a warning and write nothing of the value.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "blaze/byte_writer.h"
#include "blaze/tdf.h"

namespace BlazeServer {

class TdfEncoder {
 public:
  // The 3-byte tag of a label: its first four UTF-16 code units (padded with U+0000), each
  // cut to its low 8 bits and packed into six bits, most significant first.
  static std::array<uint8_t, 3> Label2Tag(std::string_view Label);

  // One whole item: tag, type byte, value; a TdfEnd as the single byte 0x00.
  static void WriteTdf(const Tdf& tdf, ByteWriter& s);

 private:
  static void WriteInteger(uint64_t value, ByteWriter& s);
  static void WriteString(std::string_view value, ByteWriter& s);
  static void WriteBlob(const std::vector<uint8_t>& data, ByteWriter& s);
  static void WriteStruct(const TdfStruct& tdf, ByteWriter& s);
  static void WriteTdfUnion(const TdfUnion& tdf, ByteWriter& s);
  static void WriteTdfIntegerList(const TdfIntegerList& tdf, ByteWriter& s);
  static void WriteTdfVector3(const TdfVector3& tdf, ByteWriter& s);
  static void WriteTdfList(const TdfList& tdf, ByteWriter& s);
  static void WriteList(TdfBaseType type, const std::vector<TdfValue>& list, ByteWriter& s);
  static void WriteTdfMap(const TdfMap& tdf, ByteWriter& s);

  struct ElementForm;
  // One list element, map key or map value of type `type`, in the container's form; false,
  // with nothing written, for a type that the container does not write.
  static bool WriteElement(TdfBaseType type, const TdfValue& element, const ElementForm& form,
                           ByteWriter& s);
};

}  // namespace BlazeServer
