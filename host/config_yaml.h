// Maps the YAML text of config.yml onto Configuration::Config, and the scalar forms that the
// file's format accepts. Every failure is a FormatFailure whose message says what is wrong
// and where (line and column, counted from 1).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "host/configuration.h"

namespace BlazeServer::ConfigYaml {

// The whole document: one YAML document whose top level is a mapping of the keys
// "BF_TavreloConfiguration" and "DebugLog". Unknown keys, duplicate keys, values of the wrong
// form, an empty text and a second document all fail.
Configuration::Config Parse(const std::string& text);

// "true", "y", "yes", "on" / "false", "n", "no", "off", in any letter case.
std::optional<bool> ParseBoolean(std::string_view text);

// An unsigned 64-bit number in the YAML 1.1 integer forms: decimal after an optional "+",
// "0x" hexadecimal, "0b" binary, a leading 0 for octal, ":" groups in base 60; underscores
// after the first digit are ignored. Below 0, above 2^64-1 or any other text gives nothing.
std::optional<uint64_t> ParseUnsigned64(std::string_view text);

}  // namespace BlazeServer::ConfigYaml
