#include "status_table.h"

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <vector>

#include <httplib.h>

#include "command_line.h"

namespace halyx::bridge {
namespace {

using nlohmann::json;
using Row = std::vector<std::string>;

constexpr time_t kTimeoutSeconds = 3;

std::string Text(const json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_number_float()) {
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "%.2f", value.get<double>());
        return buffer;
    }
    if (value.is_number() || value.is_boolean()) return value.dump();
    return "-";
}

// The member `key` of `object`, or null when either is missing.
const json& At(const json& object, const char* key) {
    static const json kNull;
    if (!object.is_object()) return kNull;
    const auto it = object.find(key);
    return it == object.end() ? kNull : *it;
}

const json& Path(const json& object, std::initializer_list<const char*> keys) {
    const json* at = &object;
    for (const char* key : keys) at = &At(*at, key);
    return *at;
}

// Non-zero counters as "name=n ...", "-" when all are zero.
std::string NonZero(const json& counters) {
    std::string out;
    if (counters.is_object()) {
        for (const auto& [name, value] : counters.items()) {
            if (!value.is_number() || value.get<double>() == 0) continue;
            out += (out.empty() ? "" : " ") + name + "=" + Text(value);
        }
    }
    return out.empty() ? "-" : out;
}

std::string Table(const std::vector<Row>& rows) {
    std::vector<std::size_t> widths;
    for (const Row& row : rows) {
        widths.resize(std::max(widths.size(), row.size()));
        for (std::size_t c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], row[c].size());
    }
    std::string out;
    for (const Row& row : rows) {
        std::string line;
        for (std::size_t c = 0; c < row.size(); ++c) {
            line += row[c];
            if (c + 1 < row.size()) line += std::string(widths[c] - row[c].size() + 2, ' ');
        }
        out += line + "\n";
    }
    return out;
}

}  // namespace

std::string FormatStatusTable(const json& status) {
    std::ostringstream out;
    const json& listen = At(status, "listen");
    out << "halyx-bridge " << Text(At(status, "version")) << "  up " << Text(At(status, "uptimeSeconds"))
        << " s  listening on " << Text(At(listen, "address")) << ": ddp " << Text(At(listen, "ddp")) << ", e131 "
        << Text(At(listen, "e131")) << ", artnet " << Text(At(listen, "artnet")) << "\n\n";

    std::vector<Row> devices{{"DEVICE", "LINK", "PORT", "IDENTIFIER", "FIRMWARE"}};
    std::vector<Row> zones{{"ZONE", "DEVICE", "LEDS", "RECEIVED", "WRITTEN", "SUPERSEDED", "DROPPED", "FPS", "P50 MS",
                            "P99 MS", "SOURCE"}};
    const json& list = At(status, "devices");
    for (const json& device : list.is_array() ? list : json::array()) {
        devices.push_back({Text(At(device, "name")), Text(At(device, "link")), Text(At(device, "port")),
                           Text(At(device, "identifier")), Text(At(device, "firmware"))});
        const json& deviceZones = At(device, "zones");
        for (const json& zone : deviceZones.is_array() ? deviceZones : json::array()) {
            const json& source = At(zone, "source");
            std::string from = "-";
            if (source.is_object()) {
                from = Text(At(source, "protocol")) + " " + Text(At(source, "address"));
                if (At(source, "priority").is_number()) from += " priority " + Text(At(source, "priority"));
            }
            if (At(zone, "dataLost").is_boolean() && At(zone, "dataLost").get<bool>()) from += " (data lost)";
            zones.push_back({Text(At(zone, "name")), Text(At(device, "name")), Text(At(zone, "leds")),
                             Text(At(zone, "received")), Text(At(zone, "written")), Text(At(zone, "superseded")),
                             NonZero(At(zone, "dropped")), Text(At(zone, "framesPerSecond")),
                             Text(Path(zone, {"latencyMs", "p50"})), Text(Path(zone, {"latencyMs", "p99"})), from});
        }
    }
    out << Table(devices) << "\n" << Table(zones) << "\n";

    std::vector<Row> protocols{{"PROTOCOL", "ACCEPTED", "REFUSED"}};
    const json& byProtocol = At(status, "protocols");
    if (byProtocol.is_object()) {
        for (const auto& [name, counters] : byProtocol.items()) {
            protocols.push_back({name, Text(At(counters, "accepted")), NonZero(At(counters, "refused"))});
        }
    }
    out << Table(protocols) << "\n";
    const json& sync = At(status, "sync");
    out << "SYNC skew p50 " << Text(Path(sync, {"skewMs", "p50"})) << " ms, p99 " << Text(Path(sync, {"skewMs", "p99"}))
        << " ms (" << Text(At(sync, "measured")) << " measured, " << Text(At(sync, "abandoned")) << " abandoned)\n";
    const json& mqtt = At(status, "mqtt");
    if (mqtt.is_object()) {
        const bool connected = At(mqtt, "connected").is_boolean() && At(mqtt, "connected").get<bool>();
        out << "MQTT " << Text(At(mqtt, "broker")) << (connected ? " connected" : " not connected") << ", commands "
            << Text(At(mqtt, "commands_applied")) << " applied, refused " << NonZero(At(mqtt, "commands_refused"))
            << "\n";
    }
    return out.str();
}

int PrintStatus(uint16_t port) {
    httplib::Client client("127.0.0.1", port);
    client.set_connection_timeout(kTimeoutSeconds);
    client.set_read_timeout(kTimeoutSeconds);
    const httplib::Result result = client.Get("/status");
    if (!result) {
        std::fprintf(stderr, "halyx-bridge: no bridge answers on 127.0.0.1:%u (%s)\n", static_cast<unsigned>(port),
                     httplib::to_string(result.error()).c_str());
        return kExitFailure;
    }
    const json status = json::parse(result->body, nullptr, false);
    if (result->status != 200 || status.is_discarded()) {
        std::fprintf(stderr, "halyx-bridge: 127.0.0.1:%u answered HTTP %d without a status document\n",
                     static_cast<unsigned>(port), result->status);
        return kExitFailure;
    }
    std::fputs(FormatStatusTable(status).c_str(), stdout);
    return kExitOk;
}

}  // namespace halyx::bridge
