// Settings of the bridge's MQTT front: where the broker is, who the bridge is
// there, and the topics it uses. Read from the "mqtt" object of the bridge's
// configuration file, or from --mqtt HOST[:PORT] on its command line.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace halyx::bridge::mqtt {

inline constexpr std::uint16_t kDefaultPort = 1883;
inline constexpr std::uint16_t kDefaultTlsPort = 8883;
inline constexpr const char* kDefaultClientId = "halyx-bridge";
inline constexpr const char* kDefaultTopicPrefix = "halyx";
inline constexpr const char* kDefaultDiscoveryPrefix = "homeassistant";
inline constexpr std::chrono::seconds kDefaultKeepAlive{60};
inline constexpr std::chrono::milliseconds kDefaultStatsInterval{10000};
// The broker is asked again after 1 s, then after twice as long each time,
// up to this.
inline constexpr std::chrono::seconds kMaxReconnectDelay{30};

struct MqttConfig {
    std::string host;
    std::uint16_t port = kDefaultPort;
    std::string clientId = kDefaultClientId;
    std::optional<std::string> username;
    // Held in memory only; never logged, never taken from the command line.
    std::optional<std::string> password;
    // TLS is on when a CA file is named; the broker's certificate must chain
    // to it and name the host.
    std::optional<std::string> caFile;
    std::string topicPrefix = kDefaultTopicPrefix;
    std::string discoveryPrefix = kDefaultDiscoveryPrefix;
    std::chrono::seconds keepAlive = kDefaultKeepAlive;
    // How often counters (link statistics, frames/s, refused commands) are
    // looked at and published when they changed.
    std::chrono::milliseconds statsInterval = kDefaultStatsInterval;
    friend bool operator==(const MqttConfig&, const MqttConfig&) = default;
};

// Reads the "mqtt" object of the bridge's configuration into `out` (which
// keeps its defaults for absent keys). A relative "passwordFile" or "caFile"
// is taken from `baseDir`, the configuration file's folder. False with
// `error` set to one line naming the key and the reason, e.g.
// "mqtt.port: must be a whole number from 1 to 65535".
bool ParseMqttConfig(const nlohmann::json& object, const std::filesystem::path& baseDir, MqttConfig& out,
                     std::string& error);

// Reads "HOST", "HOST:PORT", "[IPV6]" or "[IPV6]:PORT" into `out.host` and
// `out.port` (the port stays as it is when none is given). False with
// `error` set when the text is not of that form.
bool ParseMqttEndpoint(const std::string& text, MqttConfig& out, std::string& error);

}  // namespace halyx::bridge::mqtt
