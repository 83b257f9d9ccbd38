#include "topics.h"

namespace halyx::bridge::mqtt {
namespace {

bool KeptInLevel(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

std::string Join(std::initializer_list<std::string_view> parts) {
    std::string topic;
    for (std::string_view part : parts) {
        if (!topic.empty()) topic += '/';
        topic += part;
    }
    return topic;
}

}  // namespace

std::string TopicLevel(std::string_view name) {
    if (name.empty()) return "_";
    std::string level(name);
    for (char& c : level) {
        if (!KeptInLevel(c)) c = '_';
    }
    return level;
}

Topics::Topics(std::string prefix, std::string discoveryPrefix)
    : prefix_(std::move(prefix)), discoveryPrefix_(std::move(discoveryPrefix)) {}

std::string Topics::BridgeAvailability() const { return Join({prefix_, kBridgeLevel, "availability"}); }
std::string Topics::BridgeStats() const { return Join({prefix_, kBridgeLevel, "stats"}); }
std::string Topics::HomeAssistantStatus() const { return Join({discoveryPrefix_, "status"}); }

std::string Topics::DeviceAvailability(std::string_view dev) const { return Join({prefix_, dev, "availability"}); }
std::string Topics::DeviceLink(std::string_view dev) const { return Join({prefix_, dev, "link"}); }
std::string Topics::DeviceStats(std::string_view dev) const { return Join({prefix_, dev, "stats"}); }

std::string Topics::LightState(std::string_view dev, std::string_view zone) const {
    return Join({prefix_, dev, "light", zone, "state"});
}

std::string Topics::LightCommand(std::string_view dev, std::string_view zone) const {
    return Join({prefix_, dev, "light", zone, "set"});
}

std::string Topics::Module(std::string_view dev, std::string_view module) const {
    return Join({prefix_, dev, "module", module});
}

std::string Topics::Events(std::string_view dev) const { return Join({prefix_, dev, "event"}); }

std::string Topics::EventsOfType(std::string_view dev, std::string_view type) const {
    return Join({prefix_, dev, "event", type});
}

std::string Topics::AllLightCommands() const { return Join({prefix_, "+", "light", "+", "set"}); }

std::optional<Topics::LightAddress> Topics::ParseLightCommand(std::string_view topic) const {
    if (topic.size() <= prefix_.size() + 1 || topic.substr(0, prefix_.size()) != prefix_ ||
        topic[prefix_.size()] != '/') {
        return std::nullopt;
    }
    std::string_view rest = topic.substr(prefix_.size() + 1);
    // DEV/light/ZONE/set: exactly four levels.
    std::string_view levels[4];
    for (int i = 0; i < 4; ++i) {
        const std::size_t slash = rest.find('/');
        if (i < 3 && slash == std::string_view::npos) return std::nullopt;
        if (i == 3 && slash != std::string_view::npos) return std::nullopt;
        levels[i] = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    }
    if (levels[1] != "light" || levels[3] != "set" || levels[0].empty() || levels[2].empty()) return std::nullopt;
    return LightAddress{std::string(levels[0]), std::string(levels[2])};
}

std::string Topics::Discovery(std::string_view component, std::string_view node, std::string_view object) const {
    return Join({discoveryPrefix_, component, node, object, "config"});
}

}  // namespace halyx::bridge::mqtt
