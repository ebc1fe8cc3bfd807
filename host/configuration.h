// The operator's configuration, loaded once from Config/config.yml at start-up and only read
// afterwards (from any thread, without a lock).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace BlazeServer {

// The redirect targets. Texts are absent (std::nullopt) when the file gives no value.
struct BF_TavreloConfiguration {
  bool UseBF3_BF4Redirector = false;
  std::optional<std::string> BF3_BlazeIP;
  std::optional<std::string> BF3_BlazeServerPort;
  std::optional<std::string> BF3_BlazeClientPort;
  uint64_t BF3_BlazeSecure = 0;
  std::optional<std::string> BF4_BlazeIP;
  std::optional<std::string> BF4_BlazeServerPort;
  std::optional<std::string> BF4_BlazeClientPort;
  uint64_t BF4_BlazeSecure = 0;
  std::optional<std::string> MOHW_BlazeIP;
  std::optional<std::string> MOHW_BlazeServerPort;
  std::optional<std::string> MOHW_BlazeClientPort;
  uint64_t MOHW_BlazeSecure = 0;
  bool UseBFHRedirector = false;
  std::optional<std::string> BFH_BlazeIP;
  std::optional<std::string> BFH_BlazeServerPort;
  std::optional<std::string> BFH_BlazeClientPort;
  uint64_t BFH_BlazeSecure = 0;
};

class Configuration {
 public:
  // The root of the YAML document.
  struct Config {
    std::optional<::BlazeServer::BF_TavreloConfiguration> BF_TavreloConfiguration;
    bool DebugLog = false;
  };

  // Absent until loaded, and when the document has no record of that name.
  static std::optional<::BlazeServer::BF_TavreloConfiguration> BF_TavreloConfiguration;
  static bool DebugLog;

  // Reads "Config/<filename>" under the current directory into the two fields above, or
  // throws a general failure that carries the cause's message alone. Logs
  // "[CONFIG MNGER] BF_Tavrelo loaded successfully!" on success. Main thread, once.
  static void Load(const std::string& filename);

 private:
  static std::string _configPatch;
};

}  // namespace BlazeServer
