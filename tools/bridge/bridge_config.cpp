#include "bridge_config.h"

#include <arpa/inet.h>
#include <strings.h>

#include <limits>
#include <set>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "halyx/animation.hpp"
#include "layout.h"
#include "protocol/e131.h"
#include "protocol/source_filter.h"

namespace halyx::bridge {
namespace {

using nlohmann::json;

constexpr int64_t kMaxTimeoutMs = 24LL * 60 * 60 * 1000;

// A problem found while reading: the key path and why.
struct ConfigError : std::runtime_error {
    ConfigError(const std::string& path, const std::string& reason) : std::runtime_error(path + ": " + reason) {}
};

std::string Member(const std::string& path, const std::string& key) { return path.empty() ? key : path + "." + key; }
std::string Element(const std::string& path, std::size_t index) { return path + "[" + std::to_string(index) + "]"; }

// Refuses members other than `known`, naming the first unknown one.
void OnlyKeys(const json& object, const std::string& path, std::initializer_list<const char*> known) {
    for (const auto& [key, value] : object.items()) {
        bool found = false;
        for (const char* k : known) found = found || key == k;
        if (!found) throw ConfigError(Member(path, key), "unknown key");
    }
}

const json& Object(const json& value, const std::string& path) {
    if (!value.is_object()) throw ConfigError(path, "must be an object");
    return value;
}

std::string String(const json& value, const std::string& path) {
    if (!value.is_string() || value.get_ref<const std::string&>().empty()) {
        throw ConfigError(path, "must be a non-empty string");
    }
    return value.get<std::string>();
}

int64_t Integer(const json& value, const std::string& path, int64_t min, int64_t max) {
    if (!value.is_number_integer() || value.get<int64_t>() < min || value.get<int64_t>() > max ||
        (value.is_number_unsigned() && value.get<uint64_t>() > static_cast<uint64_t>(max))) {
        throw ConfigError(path, "must be a whole number from " + std::to_string(min) + " to " + std::to_string(max));
    }
    return value.get<int64_t>();
}

std::vector<std::string> Strings(const json& value, const std::string& path) {
    if (!value.is_array()) throw ConfigError(path, "must be an array of strings");
    std::vector<std::string> out;
    for (std::size_t i = 0; i < value.size(); ++i) out.push_back(String(value[i], Element(path, i)));
    return out;
}

uint16_t Port(const json& value, const std::string& path) {
    return static_cast<uint16_t>(Integer(value, path, 0, std::numeric_limits<uint16_t>::max()));
}

void ReadPorts(const json& value, const std::string& path, Ports& ports) {
    OnlyKeys(Object(value, path), path, {"ddp", "e131", "artnet", "status"});
    if (value.contains("ddp")) ports.ddp = Port(value["ddp"], Member(path, "ddp"));
    if (value.contains("e131")) ports.e131 = Port(value["e131"], Member(path, "e131"));
    if (value.contains("artnet")) ports.artnet = Port(value["artnet"], Member(path, "artnet"));
    if (value.contains("status")) ports.status = Port(value["status"], Member(path, "status"));
}

// The canonical name of a named animation (any case), or empty.
std::string AnimationNamed(const std::string& name) {
    for (const auto& [animation, text] : halyx::led::animationNames) {
        if (text.size() == name.size() && ::strncasecmp(text.data(), name.data(), text.size()) == 0) {
            return std::string(text);
        }
    }
    return {};
}

DataLoss ReadDataLoss(const json& value, const std::string& path, DataLoss loss) {
    OnlyKeys(Object(value, path), path, {"action", "animation", "timeoutMs"});
    if (value.contains("timeoutMs")) {
        loss.timeout = std::chrono::milliseconds(Integer(value["timeoutMs"], Member(path, "timeoutMs"), 1, kMaxTimeoutMs));
    }
    if (value.contains("action")) {
        const std::string action = String(value["action"], Member(path, "action"));
        if (action == "hold") {
            loss.action = LossAction::kHold;
        } else if (action == "dark") {
            loss.action = LossAction::kDark;
        } else if (action == "animation") {
            loss.action = LossAction::kAnimation;
        } else {
            throw ConfigError(Member(path, "action"), "must be \"hold\", \"dark\" or \"animation\"");
        }
    }
    if (value.contains("animation")) {
        const std::string name = String(value["animation"], Member(path, "animation"));
        loss.animation = AnimationNamed(name);
        if (loss.animation.empty()) throw ConfigError(Member(path, "animation"), "no animation named \"" + name + "\"");
    }
    if (loss.action == LossAction::kAnimation && loss.animation.empty()) {
        throw ConfigError(Member(path, "animation"), "is required with the action \"animation\"");
    }
    return loss;
}

DmxMapping ReadDmx(const json& value, const std::string& path, int64_t minUniverse, int64_t maxUniverse) {
    OnlyKeys(Object(value, path), path, {"universe", "channel"});
    if (!value.contains("universe")) throw ConfigError(Member(path, "universe"), "is required");
    DmxMapping mapping;
    mapping.universe = static_cast<uint16_t>(Integer(value["universe"], Member(path, "universe"), minUniverse, maxUniverse));
    if (value.contains("channel")) {
        // At least one whole pixel must fit in the first universe.
        mapping.channel = static_cast<uint16_t>(
            Integer(value["channel"], Member(path, "channel"), 1, kDmxChannels - kBytesPerPixel + 1));
    }
    return mapping;
}

ZoneSpec ReadZone(const json& value, const std::string& path, const DataLoss& defaultLoss) {
    OnlyKeys(Object(value, path), path, {"name", "leds", "ddp", "e131", "artnet", "dataLoss"});
    ZoneSpec zone;
    if (!value.contains("name")) throw ConfigError(Member(path, "name"), "is required");
    zone.name = String(value["name"], Member(path, "name"));
    if (!value.contains("leds")) throw ConfigError(Member(path, "leds"), "is required");
    zone.leds = static_cast<uint32_t>(Integer(value["leds"], Member(path, "leds"), 1, kMaxZoneLeds));
    if (value.contains("ddp")) {
        const std::string ddpPath = Member(path, "ddp");
        OnlyKeys(Object(value["ddp"], ddpPath), ddpPath, {"offset"});
        if (!value["ddp"].contains("offset")) throw ConfigError(Member(ddpPath, "offset"), "is required");
        // The offset travels in bytes in a 32-bit field.
        zone.ddpOffset = static_cast<uint32_t>(Integer(value["ddp"]["offset"], Member(ddpPath, "offset"), 0,
                                                       std::numeric_limits<uint32_t>::max() / kBytesPerPixel - zone.leds));
    }
    if (value.contains("e131")) {
        zone.e131 = ReadDmx(value["e131"], Member(path, "e131"), kE131MinUniverse, kE131MaxUniverse);
    }
    if (value.contains("artnet")) zone.artnet = ReadDmx(value["artnet"], Member(path, "artnet"), 0, kMaxArtNetPortAddress);
    zone.autoLayout = !zone.ddpOffset && !zone.e131 && !zone.artnet;
    zone.dataLoss = value.contains("dataLoss") ? ReadDataLoss(value["dataLoss"], Member(path, "dataLoss"), defaultLoss)
                                               : defaultLoss;
    return zone;
}

DeviceSpec ReadDevice(const json& value, const std::string& path, const DataLoss& defaultLoss) {
    OnlyKeys(Object(value, path), path, {"port", "id", "zones", "dataLoss"});
    DeviceSpec device;
    if (value.contains("port") == value.contains("id")) throw ConfigError(path, "needs either \"port\" or \"id\"");
    if (value.contains("port")) device.port = String(value["port"], Member(path, "port"));
    if (value.contains("id")) device.identifier = String(value["id"], Member(path, "id"));
    device.dataLoss = value.contains("dataLoss")
                          ? ReadDataLoss(value["dataLoss"], Member(path, "dataLoss"), defaultLoss)
                          : defaultLoss;
    if (!value.contains("zones")) {
        device.zonesFromDevice = true;
        return device;
    }
    const std::string zonesPath = Member(path, "zones");
    const json& zones = value["zones"];
    if (!zones.is_array() || zones.empty()) throw ConfigError(zonesPath, "must be a non-empty array");
    std::set<std::string> names;
    for (std::size_t i = 0; i < zones.size(); ++i) {
        device.zones.push_back(ReadZone(zones[i], Element(zonesPath, i), device.dataLoss));
        if (!names.insert(device.zones.back().name).second) {
            throw ConfigError(Member(Element(zonesPath, i), "name"), "\"" + device.zones.back().name + "\" is used twice");
        }
    }
    return device;
}

BridgeConfig Read(const json& root, const std::filesystem::path& baseDir) {
    OnlyKeys(Object(root, "(top level)"), "",
             {"listen", "ports", "allow", "probe", "universe", "artnetUniverse", "dataLoss", "devices", "mqtt"});
    BridgeConfig config;
    if (root.contains("listen")) {
        config.listen = String(root["listen"], "listen");
        in_addr address{};
        if (::inet_pton(AF_INET, config.listen.c_str(), &address) != 1) {
            throw ConfigError("listen", "must be an IPv4 address such as 127.0.0.1 or 0.0.0.0");
        }
    }
    if (root.contains("ports")) ReadPorts(root["ports"], "ports", config.ports);
    if (root.contains("allow")) {
        config.allow = Strings(root["allow"], "allow");
        std::string error;
        if (!SourceFilter::Parse(config.allow, &error)) throw ConfigError("allow", error);
    }
    if (root.contains("probe")) config.probe = Strings(root["probe"], "probe");
    if (root.contains("universe")) {
        config.firstUniverse =
            static_cast<uint16_t>(Integer(root["universe"], "universe", kE131MinUniverse, kE131MaxUniverse));
    }
    if (root.contains("artnetUniverse")) {
        config.firstArtNetPort =
            static_cast<uint16_t>(Integer(root["artnetUniverse"], "artnetUniverse", 0, kMaxArtNetPortAddress));
    }
    const DataLoss defaultLoss = root.contains("dataLoss") ? ReadDataLoss(root["dataLoss"], "dataLoss", DataLoss{})
                                                           : DataLoss{};
    if (!root.contains("devices")) throw ConfigError("devices", "is required");
    const json& devices = root["devices"];
    if (!devices.is_array() || devices.empty()) throw ConfigError("devices", "must be a non-empty array");
    for (std::size_t i = 0; i < devices.size(); ++i) {
        config.devices.push_back(ReadDevice(devices[i], Element("devices", i), defaultLoss));
    }
    if (root.contains("mqtt")) {
        mqtt::MqttConfig broker;
        std::string error;  // "mqtt.KEY: reason"
        if (!mqtt::ParseMqttConfig(root["mqtt"], baseDir, broker, error)) {
            const std::size_t colon = error.find(": ");
            throw ConfigError(error.substr(0, colon), error.substr(colon + 2));
        }
        config.mqtt = std::move(broker);
    }
    return config;
}

}  // namespace

std::variant<BridgeConfig, std::string> ParseBridgeConfig(const std::string& text, const std::filesystem::path& baseDir) {
    json root;
    try {
        root = json::parse(text, nullptr, true, true);
    } catch (const json::parse_error& e) {
        // The library's text names the line and column.
        std::string what = e.what();
        const auto colon = what.find(": ");
        return "(file): not valid JSON: " + (colon == std::string::npos ? what : what.substr(colon + 2));
    }
    try {
        BridgeConfig config = Read(root, baseDir);
        if (std::string error = LayOut(config); !error.empty()) return error;
        return config;
    } catch (const ConfigError& e) {
        return std::string(e.what());
    }
}

std::string ParseDataLossAction(const std::string& text, DataLoss& out) {
    static constexpr std::string_view kAnimationPrefix = "animation:";
    if (text == "hold") {
        out.action = LossAction::kHold;
    } else if (text == "dark") {
        out.action = LossAction::kDark;
    } else if (text.starts_with(kAnimationPrefix)) {
        const std::string name = AnimationNamed(text.substr(kAnimationPrefix.size()));
        if (name.empty()) return "no animation named \"" + text.substr(kAnimationPrefix.size()) + "\"";
        out.action = LossAction::kAnimation;
        out.animation = name;
    } else {
        return "expected hold, dark or animation:NAME";
    }
    return {};
}

}  // namespace halyx::bridge
