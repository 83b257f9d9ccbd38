// What the bridge serves: where it listens, which devices it drives and
// where each zone's pixels come from in each network protocol.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "mqtt/mqtt_config.h"

namespace halyx::bridge {

inline constexpr const char* kDefaultListen = "127.0.0.1";
inline constexpr uint16_t kDefaultStatusPort = 8082;
inline constexpr std::chrono::milliseconds kDefaultDataLossTimeout{2500};
inline constexpr uint16_t kDefaultFirstUniverse = 1;
inline constexpr uint16_t kDefaultFirstArtNetPort = 0;
inline constexpr uint16_t kMaxArtNetPortAddress = 0x7FFF;
inline constexpr uint16_t kDmxChannels = 512;
inline constexpr uint32_t kBytesPerPixel = 3;
// A zone is driven by one direct-LED object, which carries at most this many.
inline constexpr uint32_t kMaxZoneLeds = 1358;

// What a zone shows when its stream stops.
enum class LossAction : uint8_t { kHold, kDark, kAnimation };

struct DataLoss {
    LossAction action = LossAction::kHold;
    std::string animation;  // catalogue name, for kAnimation
    std::chrono::milliseconds timeout = kDefaultDataLossTimeout;
    friend bool operator==(const DataLoss&, const DataLoss&) = default;
};

// A zone's place in a DMX-style protocol (E1.31 universe or Art-Net
// port-address): its first pixel at `channel` (1-based) of `universe`,
// further universes following at channel 1, whole pixels per universe.
struct DmxMapping {
    uint16_t universe = 0;
    uint16_t channel = 1;
    friend bool operator==(const DmxMapping&, const DmxMapping&) = default;
};

struct ZoneSpec {
    std::string name;
    uint32_t leds = 0;
    std::optional<uint32_t> ddpOffset;  // in pixels
    std::optional<DmxMapping> e131;
    std::optional<DmxMapping> artnet;
    DataLoss dataLoss;
    // Given no mapping at all: placed by LayOut (see layout.h).
    bool autoLayout = false;
    friend bool operator==(const ZoneSpec&, const ZoneSpec&) = default;
};

struct DeviceSpec {
    // One of the two names a device: its port path, or its identifier (found
    // by probing).
    std::string port;
    std::string identifier;
    // Empty with zonesFromDevice: read from the device's own configuration.
    std::vector<ZoneSpec> zones;
    bool zonesFromDevice = false;
    DataLoss dataLoss;  // for zones taken from the device
    // How the device is named in logs and the status.
    std::string Name() const { return identifier.empty() ? port : identifier; }
    friend bool operator==(const DeviceSpec&, const DeviceSpec&) = default;
};

struct Ports {
    uint16_t ddp = 4048;
    uint16_t e131 = 5568;
    uint16_t artnet = 6454;
    uint16_t status = kDefaultStatusPort;
    friend bool operator==(const Ports&, const Ports&) = default;
};

struct BridgeConfig {
    std::string listen = kDefaultListen;
    Ports ports;
    std::vector<std::string> allow;  // CIDR source networks; empty: any
    // Ports probed for devices named by identifier (glob patterns); empty:
    // every listed port except pseudo-terminals.
    std::vector<std::string> probe;
    uint16_t firstUniverse = kDefaultFirstUniverse;
    uint16_t firstArtNetPort = kDefaultFirstArtNetPort;
    std::vector<DeviceSpec> devices;
    // Home Assistant through an MQTT broker ("mqtt" or --mqtt); off when empty.
    std::optional<mqtt::MqttConfig> mqtt;
    friend bool operator==(const BridgeConfig&, const BridgeConfig&) = default;
};

// Reads a configuration file's text (JSON; // and /* */ comments allowed).
// On failure the text is one line naming the key and the reason, e.g.
// "devices[0].zones[1].leds: must be a number from 1 to 1358".
// Files it names (the broker's password file and CA) are taken from
// `baseDir`, the configuration file's folder, unless their paths are absolute.
std::variant<BridgeConfig, std::string> ParseBridgeConfig(const std::string& text,
                                                          const std::filesystem::path& baseDir = {});

// The data-loss setting "hold", "dark" or "animation:NAME" (the name as in
// the catalogue, any case); empty on success, else the reason.
std::string ParseDataLossAction(const std::string& text, DataLoss& out);

// The commented example configuration (--print-config-example).
std::string_view ConfigExample();

}  // namespace halyx::bridge
