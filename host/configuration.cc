/*
 * Loads the settings file into Configuration's static fields: it builds the path, fails when the
 * file is missing, decodes the file's bytes to text and parses that text with ConfigYaml::Parse.
 */
#include "host/configuration.h"

#include "host/config_yaml.h"
#include "host/log.h"
#include "host/text_encoding.h"
#include "host/utilities.h"
#include "platform/failure.h"
#include "platform/files.h"

namespace BlazeServer {

std::optional<::BlazeServer::BF_TavreloConfiguration> Configuration::BF_TavreloConfiguration;
bool Configuration::DebugLog = false;
std::string Configuration::_configPatch;

void Configuration::Load(const std::string& filename) {
  _configPatch = Utilities::ProgramPatch() + "Config/" + filename;
  try {
    if (!platform::Files::Exists(_configPatch)) {
      throw Failure(kFileNotFound,
                    "[CONFIG MNGER] Settings file not found in Configuration.Load()");
    }
    Config config = ConfigYaml::Parse(DecodeTextFile(platform::Files::ReadAll(_configPatch)));
    // Both fields are assigned only after the parse succeeds, so a failed load leaves them as they
    // were.
    BF_TavreloConfiguration = std::move(config.BF_TavreloConfiguration);
    DebugLog = config.DebugLog;
    Log::Info("[CONFIG MNGER] BF_Tavrelo loaded successfully!");
  } catch (const std::exception& e) {
    // The caller reports the cause's message alone, whatever its kind.
    throw Failure(kGeneralFailure, e.what());
  }
}

}  // namespace BlazeServer
