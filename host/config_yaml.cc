/*
 * Turns the decoded text of the configuration file into a Configuration::Config, failing with a
 * located format failure on anything it does not accept. LoadSingleDocument first makes sure the
 * text holds exactly one YAML document. Parse then walks the top-level mapping, and ParseRecord
 * maps each key of the record through the kRecordFields table onto a member of the record. The
 * member's type picks the scalar reader: BooleanOf, UnsignedOf or TextOf, the first two backed by
 * the public ParseBoolean and ParseUnsigned64. Each mapping keeps its own set of seen keys, so a
 * name may repeat across mappings but not within one.
 */
#include "host/config_yaml.h"

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/yaml.h>

#include <array>
#include <set>
#include <sstream>
#include <variant>

#include "platform/failure.h"

namespace BlazeServer::ConfigYaml {
namespace {

using Record = ::BlazeServer::BF_TavreloConfiguration;
using Field =
    std::variant<bool Record::*, std::optional<std::string> Record::*, uint64_t Record::*>;

// One settable key of the record: its name in the file and a pointer to the member it fills. The
// pointer's alternative in Field tells ParseRecord how to read the value.
struct FieldEntry {
  const char* name;
  Field field;
};

// FindField searches this table in order, and a record key that is not here fails as unknown.
// Members the file does not name keep the record's defaults.
const std::array<FieldEntry, 18> kRecordFields = {{
    {"UseBF3_BF4Redirector", &Record::UseBF3_BF4Redirector},
    {"BF3_BlazeIP", &Record::BF3_BlazeIP},
    {"BF3_BlazeServerPort", &Record::BF3_BlazeServerPort},
    {"BF3_BlazeClientPort", &Record::BF3_BlazeClientPort},
    {"BF3_BlazeSecure", &Record::BF3_BlazeSecure},
    {"BF4_BlazeIP", &Record::BF4_BlazeIP},
    {"BF4_BlazeServerPort", &Record::BF4_BlazeServerPort},
    {"BF4_BlazeClientPort", &Record::BF4_BlazeClientPort},
    {"BF4_BlazeSecure", &Record::BF4_BlazeSecure},
    {"MOHW_BlazeIP", &Record::MOHW_BlazeIP},
    {"MOHW_BlazeServerPort", &Record::MOHW_BlazeServerPort},
    {"MOHW_BlazeClientPort", &Record::MOHW_BlazeClientPort},
    {"MOHW_BlazeSecure", &Record::MOHW_BlazeSecure},
    {"UseBFHRedirector", &Record::UseBFHRedirector},
    {"BFH_BlazeIP", &Record::BFH_BlazeIP},
    {"BFH_BlazeServerPort", &Record::BFH_BlazeServerPort},
    {"BFH_BlazeClientPort", &Record::BFH_BlazeClientPort},
    {"BFH_BlazeSecure", &Record::BFH_BlazeSecure},
}};

constexpr const char* kRecordKey = "BF_TavreloConfiguration";
constexpr const char* kDebugKey = "DebugLog";

std::string Where(const YAML::Mark& mark) {
  return "line " + std::to_string(mark.line + 1) + ", column " + std::to_string(mark.column + 1);
}

// A null node carries no position of its own; its key's position stands in for it.
std::string Where(const YAML::Node& value, const YAML::Node& key) {
  return Where(value.Mark().line >= 0 ? value.Mark() : key.Mark());
}

// Every rejection in this file leaves through here as a format failure.
[[noreturn]] void Fail(const std::string& message) { throw Failure(kFormatFailure, message); }

// The keys of one mapping, each a plain name that appears once.
std::string KeyName(const YAML::Node& key, std::set<std::string>& seen) {
  // A complex key, meaning a mapping or a sequence used as a key, is refused at its own position.
  if (!key.IsScalar()) Fail("A key must be a name, at " + Where(key.Mark()) + ".");
  const std::string& name = key.Scalar();
  // insert reports false for a name already taken in this mapping, and the second occurrence is
  // the one reported.
  if (!seen.insert(name).second) {
    Fail("Duplicate key '" + name + "' at " + Where(key.Mark()) + ".");
  }
  return name;
}

// Every caller handles a null value first, so a non-scalar here is a mapping or a sequence, and
// the message names which.
const std::string& ScalarOf(const YAML::Node& value, const YAML::Node& key) {
  if (!value.IsScalar()) {
    Fail("'" + key.Scalar() + "' takes a single value, not a " +
         (value.IsMap() ? "mapping" : "sequence") + ", at " + Where(value, key) + ".");
  }
  return value.Scalar();
}

bool BooleanOf(const YAML::Node& value, const YAML::Node& key) {
  // An empty value such as "DebugLog:" reads as false rather than failing.
  if (value.IsNull()) return false;
  auto parsed = ParseBoolean(ScalarOf(value, key));
  if (!parsed) {
    Fail("'" + key.Scalar() + "' takes true or false, not '" + value.Scalar() + "', at " +
         Where(value, key) + ".");
  }
  return *parsed;
}

uint64_t UnsignedOf(const YAML::Node& value, const YAML::Node& key) {
  // An empty value reads as 0.
  if (value.IsNull()) return 0;
  auto parsed = ParseUnsigned64(ScalarOf(value, key));
  if (!parsed) {
    Fail("'" + key.Scalar() + "' takes a number from 0 to 18446744073709551615, not '" +
         value.Scalar() + "', at " + Where(value, key) + ".");
  }
  return *parsed;
}

std::optional<std::string> TextOf(const YAML::Node& value, const YAML::Node& key) {
  // An empty value leaves the text absent. Any scalar, a number included, is kept as written, so
  // "BF4_BlazeServerPort: 8080" stores the text "8080".
  if (value.IsNull()) return std::nullopt;
  return ScalarOf(value, key);
}

// A null result means the key belongs to no member.
const FieldEntry* FindField(const std::string& name) {
  for (const auto& entry : kRecordFields) {
    if (name == entry.name) return &entry;
  }
  return nullptr;
}

// `within` names the mapping in the message: either the record's key or the file itself.
[[noreturn]] void UnknownKey(const std::string& name, const YAML::Node& key, const char* within) {
  Fail("Unknown key '" + name + "' in " + within + " at " + Where(key.Mark()) + ".");
}

Record ParseRecord(const YAML::Node& node, const YAML::Node& recordKey) {
  // A record given as a scalar or a sequence fails here. A null record never arrives, because
  // Parse skips it.
  if (!node.IsMap()) {
    Fail(std::string("'") + kRecordKey + "' must be a mapping of settings, at " +
         Where(node, recordKey) + ".");
  }
  Record record;
  std::set<std::string> seen;
  // Keys are applied in file order, and each is checked for being a name, unique and known before
  // its value is read, so the first bad key stops the parse.
  for (const auto& pair : node) {
    std::string name = KeyName(pair.first, seen);
    const FieldEntry* entry = FindField(name);
    if (entry == nullptr) UnknownKey(name, pair.first, kRecordKey);
    // The visitor is instantiated once per Field alternative, and each if constexpr branch assigns
    // with the reader for that member's type. For example, "BF4_BlazeSecure: 0x10" goes through
    // UnsignedOf and stores 16.
    std::visit(
        [&](auto member) {
          using Member = decltype(member);
          if constexpr (std::is_same_v<Member, bool Record::*>) {
            record.*member = BooleanOf(pair.second, pair.first);
          } else if constexpr (std::is_same_v<Member, uint64_t Record::*>) {
            record.*member = UnsignedOf(pair.second, pair.first);
          } else {
            record.*member = TextOf(pair.second, pair.first);
          }
        },
        entry->field);
  }
  return record;
}

// Notes where each document begins and nothing else.
class DocumentStarts : public YAML::EventHandler {
 public:
  // Positions of document starts, in the order the parser reports them.
  std::vector<YAML::Mark> starts;
  void OnDocumentStart(const YAML::Mark& mark) override { starts.push_back(mark); }
  // Every other event is dropped.
  void OnDocumentEnd() override {}
  void OnNull(const YAML::Mark&, YAML::anchor_t) override {}
  void OnAlias(const YAML::Mark&, YAML::anchor_t) override {}
  void OnScalar(const YAML::Mark&, const std::string&, YAML::anchor_t,
                const std::string&) override {}
  void OnSequenceStart(const YAML::Mark&, const std::string&, YAML::anchor_t,
                       YAML::EmitterStyle::value) override {}
  void OnSequenceEnd() override {}
  void OnMapStart(const YAML::Mark&, const std::string&, YAML::anchor_t,
                  YAML::EmitterStyle::value) override {}
  void OnMapEnd() override {}
};

// The one document of the text. yaml-cpp's LoadAll never returns for a document that begins
// with a token it cannot place (a stray ","): it yields empty documents at the same place
// without end. So the documents are counted first, stopping at the second one.
YAML::Node LoadSingleDocument(const std::string& text) {
  try {
    std::istringstream in(text);
    YAML::Parser parser(in);
    DocumentStarts documents;
    // Stops after two starts, which is all the check needs, so a text that makes the parser yield
    // documents forever still ends here.
    while (documents.starts.size() < 2 && parser.HandleNextDocument(documents)) {
    }
    if (documents.starts.size() == 2) {
      const YAML::Mark& second = documents.starts[1];
      // Two starts at the same position are the endless empty documents of an unplaceable token,
      // so they are reported as a syntax error rather than as a second document.
      if (second.pos == documents.starts[0].pos) {
        Fail("Invalid YAML at " + Where(second) + ": unexpected text.");
      }
      Fail("The configuration file holds a second YAML document at " + Where(second) +
           "; it must hold one.");
    }
    // The text is parsed for real only after the count passes, in a second pass over the same
    // string.
    return YAML::Load(text);
  } catch (const YAML::Exception& e) {
    // Syntax errors from either pass arrive here with yaml-cpp's own position and message.
    Fail("Invalid YAML at " + Where(e.mark) + ": " + e.msg + ".");
  }
}

// Digits of one base, with underscores ignored; at least one digit. Fails on overflow.
std::optional<uint64_t> DigitsInBase(std::string_view text, unsigned base) {
  // Accumulates value = value * base + digit. For example, base 8 over "17" gives 1 * 8 + 7 = 15.
  uint64_t value = 0;
  bool any = false;
  for (char c : text) {
    // Underscores may sit anywhere, even last, but they alone give no digit, so "_" fails below.
    if (c == '_') continue;
    unsigned digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
    // A digit past the base fails the whole text, as with "8" in octal or "2" in binary.
    if (digit >= base) return std::nullopt;
    // This is checked before multiplying so the value never wraps. In base 10 at
    // 1844674407370955161, digit 5 still fits and gives 18446744073709551615, while 6 fails.
    if (value > (UINT64_MAX - digit) / base) return std::nullopt;
    value = value * base + digit;
    any = true;
  }
  // An empty text, as after a bare "0x", gives no value.
  if (!any) return std::nullopt;
  return value;
}

// "[1-9][0-9_]*(:[0-5]?[0-9])+": the first group any size, the others 0 to 59.
std::optional<uint64_t> Sexagesimal(std::string_view text) {
  // Works group by group from the left as result = result * 60 + group: "1:30" gives 90, and
  // "190:20:30" gives (190 * 60 + 20) * 60 + 30 = 685230.
  auto colon = text.find(':');
  auto first = text.substr(0, colon);
  // The first group must start with 1 to 9, so "0:30" fails. It may hold underscores and any
  // number of digits, so "1_0:30" gives 630.
  if (first.empty() || first[0] < '1' || first[0] > '9') return std::nullopt;
  auto value = DigitsInBase(first, 10);
  if (!value) return std::nullopt;
  uint64_t result = *value;
  while (colon != std::string_view::npos) {
    // Drops the group just read and its colon. When no colon is left, substr takes the rest as the
    // last group.
    text.remove_prefix(colon + 1);
    colon = text.find(':');
    auto group = text.substr(0, colon);
    // Later groups are one or two plain digits, so "1:" (an empty group), "1:060" and "1:3_0" all
    // fail, as does any value over 59 just below.
    if (group.empty() || group.size() > 2 || group.find('_') != std::string_view::npos) {
      return std::nullopt;
    }
    auto digits = DigitsInBase(group, 10);
    if (!digits || *digits > 59) return std::nullopt;
    // The same wrap guard as in DigitsInBase, with base 60.
    if (result > (UINT64_MAX - *digits) / 60) return std::nullopt;
    result = result * 60 + *digits;
  }
  return result;
}

}  // namespace

std::optional<bool> ParseBoolean(std::string_view text) {
  std::string lower;
  // Only ASCII letters are folded, by adding 32 to 'A' to 'Z', and other bytes compare as they
  // are, so "YES" and "On" match.
  for (char c : text) lower.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c);
  if (lower == "true" || lower == "y" || lower == "yes" || lower == "on") return true;
  if (lower == "false" || lower == "n" || lower == "no" || lower == "off") return false;
  return std::nullopt;
}

std::optional<uint64_t> ParseUnsigned64(std::string_view text) {
  bool negative = false;
  // At most one sign is taken, so "+-1" then fails at the digit check.
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  // The number must start with a digit, which rejects an empty text, a lone sign, "_1" and ".5".
  if (text.empty() || text[0] < '0' || text[0] > '9') return std::nullopt;
  std::optional<uint64_t> value;
  // A colon anywhere sends the text to base 60 before any prefix is tested, so "0x1:2" fails there
  // rather than being read as hexadecimal.
  if (text.find(':') != std::string_view::npos) {
    value = Sexagesimal(text);
  } else if (text.starts_with("0x")) {
    value = DigitsInBase(text.substr(2), 16);
  } else if (text.starts_with("0b")) {
    value = DigitsInBase(text.substr(2), 2);
  } else if (text.size() > 1 && text[0] == '0') {
    value = DigitsInBase(text.substr(1), 8);
  } else {
    value = DigitsInBase(text, 10);
  }
  // A minus sign is only allowed on zero: every other negative number is out of range.
  if (value && negative && *value != 0) return std::nullopt;
  return value;
}

Configuration::Config Parse(const std::string& text) {
  const YAML::Node root = LoadSingleDocument(text);
  // An empty or comment-only text loads as a null root and fails here.
  if (root.IsNull()) {
    Fail("The configuration file holds no settings: it must be a YAML mapping.");
  }
  if (!root.IsMap()) {
    Fail("The top level of the configuration file must be a mapping, at " + Where(root.Mark()) +
         ".");
  }
  Configuration::Config config;
  std::set<std::string> seen;
  for (const auto& pair : root) {
    std::string name = KeyName(pair.first, seen);
    if (name == kRecordKey) {
      // "BF_TavreloConfiguration:" with no value leaves the record absent rather than filled with
      // defaults.
      if (!pair.second.IsNull())
        config.BF_TavreloConfiguration = ParseRecord(pair.second, pair.first);
    } else if (name == kDebugKey) {
      config.DebugLog = BooleanOf(pair.second, pair.first);
    } else {
      // Keys after a valid record are still checked, so one unknown key anywhere fails the whole
      // parse.
      UnknownKey(name, pair.first, "the configuration file");
    }
  }
  return config;
}

}  // namespace BlazeServer::ConfigYaml
