/*
 * At start-up, tries each configured address and port with the same conversion that the
 * getServerInstance reply applies at request time. It logs one warning for each value that throws
 * and then goes on. Absent settings are skipped, and the secure fields and the BFH ports are not
 * in the table.
 */
#include "service/setting_checks.h"

#include <array>
#include <exception>
#include <optional>
#include <string>

#include "host/log.h"
#include "service/text_conversions.h"

namespace BlazeServer {
namespace {

using C = BF_TavreloConfiguration;

// One checked setting and the conversion that its reply applies to it.
struct CheckedSetting {
  const char* name;
  std::optional<std::string> C::*field;
  void (*read)(const std::optional<std::string>& text);
};

// The converted value is dropped: only whether the conversion throws matters, so a value the reply
// rejects always draws a warning.
void ReadAddress(const std::optional<std::string>& text) { AddressInteger(text); }
void ReadPort(const std::optional<std::string>& text) { ParseInt32(text); }

// In the order of the record.
constexpr std::array<CheckedSetting, 10> kCheckedSettings = {{
    {"BF3_BlazeIP", &C::BF3_BlazeIP, ReadAddress},
    {"BF3_BlazeServerPort", &C::BF3_BlazeServerPort, ReadPort},
    {"BF3_BlazeClientPort", &C::BF3_BlazeClientPort, ReadPort},
    {"BF4_BlazeIP", &C::BF4_BlazeIP, ReadAddress},
    {"BF4_BlazeServerPort", &C::BF4_BlazeServerPort, ReadPort},
    {"BF4_BlazeClientPort", &C::BF4_BlazeClientPort, ReadPort},
    {"MOHW_BlazeIP", &C::MOHW_BlazeIP, ReadAddress},
    {"MOHW_BlazeServerPort", &C::MOHW_BlazeServerPort, ReadPort},
    {"MOHW_BlazeClientPort", &C::MOHW_BlazeClientPort, ReadPort},
    {"BFH_BlazeIP", &C::BFH_BlazeIP, ReadAddress},
}};

}  // namespace

void WarnAboutUnusableSettings(const BF_TavreloConfiguration& settings) {
  for (const CheckedSetting& setting : kCheckedSettings) {
    const std::optional<std::string>& value = settings.*setting.field;
    if (!value) continue;
    try {
      setting.read(value);
    } catch (const std::exception& e) {
      // One warning per failing setting; the loop carries on, so every unusable value is reported,
      // not just the first.
      Log::Warn(std::string("[CONFIG MNGER] ") + setting.name + " " + QuotedForLog(*value) +
                " cannot be used: " + e.what() + " Requests that need it get no reply.");
    }
  }
}

}  // namespace BlazeServer
