#include "mqtt_config.h"

#include <array>
#include <fstream>
#include <iterator>
#include <limits>
#include <string_view>

namespace halyx::bridge::mqtt {
namespace {

// A password file holds one line; anything longer is not a password file.
constexpr std::size_t kMaxPasswordFileBytes = 4096;
// libmosquitto refuses a keep-alive below 5 s.
constexpr std::int64_t kMinKeepAliveSeconds = 5;
constexpr std::int64_t kMaxKeepAliveSeconds = 65535;
constexpr std::int64_t kMinStatsIntervalMs = 100;
constexpr std::int64_t kMaxStatsIntervalMs = 24LL * 3600 * 1000;

constexpr std::array<std::string_view, 11> kKnownKeys = {
    "host",        "port",          "clientId",        "username",  "password",       "passwordFile",
    "caFile",      "topicPrefix",   "discoveryPrefix", "keepAlive", "statsIntervalMs"};

struct Reader {
    const nlohmann::json& object;
    std::string& error;

    bool Fail(std::string_view key, std::string_view reason) {
        error = "mqtt.";
        error += key;
        error += ": ";
        error += reason;
        return false;
    }

    // A present key must hold a non-empty string; an absent one leaves `out`.
    bool String(std::string_view key, std::string& out) {
        const auto it = object.find(key);
        if (it == object.end()) return true;
        if (!it->is_string() || it->get_ref<const std::string&>().empty()) return Fail(key, "must be a non-empty string");
        const std::string& text = it->get_ref<const std::string&>();
        if (text.find('\0') != std::string::npos) return Fail(key, "must not contain a NUL character");
        out = text;
        return true;
    }

    bool OptionalString(std::string_view key, std::optional<std::string>& out) {
        if (!object.contains(key)) return true;
        std::string text;
        if (!String(key, text)) return false;
        out = std::move(text);
        return true;
    }

    bool Integer(std::string_view key, std::int64_t min, std::int64_t max, std::optional<std::int64_t>& out) {
        const auto it = object.find(key);
        if (it == object.end()) return true;
        const std::string range = "must be a whole number from " + std::to_string(min) + " to " + std::to_string(max);
        if (!it->is_number_integer()) return Fail(key, range);
        const bool isUnsigned = it->is_number_unsigned();
        if (isUnsigned && it->get<std::uint64_t>() > static_cast<std::uint64_t>(max)) return Fail(key, range);
        const std::int64_t value = isUnsigned ? static_cast<std::int64_t>(it->get<std::uint64_t>())
                                              : it->get<std::int64_t>();
        if (value < min || value > max) return Fail(key, range);
        out = value;
        return true;
    }

    // Topic prefixes: one or more topic levels without wildcards, so that
    // the topics built on them are valid to publish and to subscribe.
    bool TopicPrefix(std::string_view key, std::string& out) {
        std::string text = out;
        if (!String(key, text)) return false;
        if (text.find_first_of("+#") != std::string::npos) return Fail(key, "must not contain '+' or '#'");
        if (text.front() == '/' || text.back() == '/' || text.find("//") != std::string::npos) {
            return Fail(key, "must not begin or end with '/' or have an empty level");
        }
        out = std::move(text);
        return true;
    }
};

std::filesystem::path Resolve(const std::filesystem::path& baseDir, const std::string& name) {
    const std::filesystem::path path(name);
    return path.is_absolute() || baseDir.empty() ? path : baseDir / path;
}

// The whole file as the password, without the line end an editor adds.
bool ReadPasswordFile(const std::filesystem::path& path, std::string& password) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::string text;
    char buffer[512];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        text.append(buffer, static_cast<std::size_t>(in.gcount()));
        if (text.size() > kMaxPasswordFileBytes) return false;
    }
    if (!text.empty() && text.back() == '\n') text.pop_back();
    if (!text.empty() && text.back() == '\r') text.pop_back();
    password = std::move(text);
    return true;
}

}  // namespace

bool ParseMqttConfig(const nlohmann::json& object, const std::filesystem::path& baseDir, MqttConfig& out,
                     std::string& error) {
    Reader r{object, error};
    if (!object.is_object()) {
        error = "mqtt: must be an object";
        return false;
    }
    for (const auto& [key, value] : object.items()) {
        bool known = false;
        for (std::string_view k : kKnownKeys) known = known || key == k;
        if (!known) return r.Fail(key, "unknown key");
    }

    MqttConfig config = out;
    if (!object.contains("host")) return r.Fail("host", "is required");
    if (!r.String("host", config.host)) return false;
    std::optional<std::int64_t> port;
    if (!r.Integer("port", 1, std::numeric_limits<std::uint16_t>::max(), port)) return false;
    if (!r.String("clientId", config.clientId)) return false;
    if (!r.OptionalString("username", config.username)) return false;

    if (object.contains("password") && object.contains("passwordFile")) {
        return r.Fail("passwordFile", "give either password or passwordFile, not both");
    }
    if (!r.OptionalString("password", config.password)) return false;
    std::optional<std::string> passwordFile;
    if (!r.OptionalString("passwordFile", passwordFile)) return false;
    if (passwordFile) {
        std::string password;
        if (!ReadPasswordFile(Resolve(baseDir, *passwordFile), password)) {
            return r.Fail("passwordFile", "cannot read " + *passwordFile + " (or it is longer than " +
                                              std::to_string(kMaxPasswordFileBytes) + " bytes)");
        }
        if (password.empty()) return r.Fail("passwordFile", *passwordFile + " is empty");
        config.password = std::move(password);
    }
    if (config.password && !config.username) return r.Fail("password", "needs mqtt.username");

    std::optional<std::string> caFile;
    if (!r.OptionalString("caFile", caFile)) return false;
    if (caFile) {
        const std::filesystem::path path = Resolve(baseDir, *caFile);
        std::ifstream probe(path, std::ios::binary);
        if (!probe) return r.Fail("caFile", "cannot read " + *caFile);
        config.caFile = path.string();
    }
    config.port = port ? static_cast<std::uint16_t>(*port) : (config.caFile ? kDefaultTlsPort : kDefaultPort);

    if (!r.TopicPrefix("topicPrefix", config.topicPrefix)) return false;
    if (!r.TopicPrefix("discoveryPrefix", config.discoveryPrefix)) return false;
    std::optional<std::int64_t> keepAlive;
    if (!r.Integer("keepAlive", kMinKeepAliveSeconds, kMaxKeepAliveSeconds, keepAlive)) return false;
    if (keepAlive) config.keepAlive = std::chrono::seconds(*keepAlive);
    std::optional<std::int64_t> statsMs;
    if (!r.Integer("statsIntervalMs", kMinStatsIntervalMs, kMaxStatsIntervalMs, statsMs)) return false;
    if (statsMs) config.statsInterval = std::chrono::milliseconds(*statsMs);

    out = std::move(config);
    return true;
}

bool ParseMqttEndpoint(const std::string& text, MqttConfig& out, std::string& error) {
    std::string host;
    std::string port;
    if (!text.empty() && text.front() == '[') {
        const std::size_t close = text.find(']');
        if (close == std::string::npos) {
            error = "'[' without ']' in " + text;
            return false;
        }
        host = text.substr(1, close - 1);
        if (close + 1 < text.size()) {
            if (text[close + 1] != ':') {
                error = "expected HOST[:PORT], got " + text;
                return false;
            }
            port = text.substr(close + 2);
            if (port.empty()) {
                error = "empty port in " + text;
                return false;
            }
        }
    } else {
        const std::size_t colon = text.rfind(':');
        // More than one colon without brackets is an IPv6 address alone.
        if (colon != std::string::npos && text.find(':') == colon) {
            host = text.substr(0, colon);
            port = text.substr(colon + 1);
            if (port.empty()) {
                error = "empty port in " + text;
                return false;
            }
        } else {
            host = text;
        }
    }
    if (host.empty()) {
        error = "no host in '" + text + "'";
        return false;
    }
    if (!port.empty()) {
        unsigned long value = 0;
        for (char c : port) {
            if (c < '0' || c > '9' || value > std::numeric_limits<std::uint16_t>::max()) {
                value = 0;
                break;
            }
            value = value * 10 + static_cast<unsigned long>(c - '0');
        }
        if (value == 0 || value > std::numeric_limits<std::uint16_t>::max()) {
            error = "port must be a whole number from 1 to 65535, got " + port;
            return false;
        }
        out.port = static_cast<std::uint16_t>(value);
    }
    out.host = std::move(host);
    return true;
}

}  // namespace halyx::bridge::mqtt
