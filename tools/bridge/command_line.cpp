#include "command_line.h"

#include <arpa/inet.h>

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <CLI/CLI.hpp>

#include "halyx/halyx.h"
#include "layout.h"
#include "mqtt/mqtt_cli.h"
#include "protocol/e131.h"
#include "protocol/source_filter.h"

namespace halyx::bridge {
namespace {

constexpr int kMaxPort = 65535;
constexpr int64_t kMaxTimeoutMs = 24LL * 60 * 60 * 1000;

CommandLine Exit(int code) {
    CommandLine out;
    out.mode = CommandLine::Mode::kExit;
    out.exitCode = code;
    return out;
}

CommandLine Usage(const std::string& message) {
    std::fprintf(stderr, "halyx-bridge: %s\n", message.c_str());
    return Exit(kExitUsage);
}

bool ReadFile(const std::string& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream text;
    text << in.rdbuf();
    out = text.str();
    return true;
}

}  // namespace

std::string ParseZoneOption(const std::string& text, ZoneSpec& out) {
    const auto colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0) return "expected NAME:LEDS";
    const std::string_view count = std::string_view(text).substr(colon + 1);
    uint32_t leds = 0;
    const auto [end, ec] = std::from_chars(count.data(), count.data() + count.size(), leds);
    if (count.empty() || ec != std::errc() || end != count.data() + count.size() || leds == 0 || leds > kMaxZoneLeds) {
        return "LEDS must be a number from 1 to " + std::to_string(kMaxZoneLeds);
    }
    out = ZoneSpec{};
    out.name = text.substr(0, colon);
    out.leds = leds;
    out.autoLayout = true;
    return {};
}

CommandLine ParseCommandLine(int argc, const char* const* argv) {
    CLI::App app{"halyx-bridge: every connected LED controller becomes a network LED node (DDP, E1.31/sACN, Art-Net)"};
    app.set_version_flag("--version", std::string("halyx SDK ") + halyx_GetVersion());

    std::string configPath, device, deviceId, listen, dataLoss;
    std::vector<std::string> zones, allow;
    int ddpPort = 0, e131Port = 0, artnetPort = 0, statusPort = 0, universe = 0, artnetUniverse = 0;
    int64_t dataLossMs = 0;
    bool printExample = false, status = false, verbose = false;
    auto* config = app.add_option("--config", configPath, "Configuration file (JSON; --print-config-example shows one)");
    auto* deviceOpt = app.add_option("--device", device, "The one device's serial port");
    auto* deviceIdOpt = app.add_option("--device-id", deviceId, "The one device, by its identifier (found by probing)");
    auto* zoneOpt = app.add_option("--zone", zones,
                                   "A zone NAME:LEDS of the device, repeatable; laid out in the order given "
                                   "(default: the zones of the device's own configuration)");
    auto* listenOpt = app.add_option("--listen", listen, "Address to listen on (default 127.0.0.1; 0.0.0.0: all)");
    auto* ddpOpt = app.add_option("--ddp-port", ddpPort, "DDP port (default 4048; 0: any free port)")
                       ->check(CLI::Range(0, kMaxPort));
    auto* e131Opt = app.add_option("--e131-port", e131Port, "E1.31/sACN port (default 5568; 0: any free port)")
                        ->check(CLI::Range(0, kMaxPort));
    auto* artnetOpt = app.add_option("--artnet-port", artnetPort, "Art-Net port (default 6454; 0: any free port)")
                          ->check(CLI::Range(0, kMaxPort));
    auto* statusPortOpt =
        app.add_option("--status-port", statusPort, "Status HTTP port on 127.0.0.1 (default 8082; 0: any free port)")
            ->check(CLI::Range(0, kMaxPort));
    auto* universeOpt = app.add_option("--universe", universe, "First E1.31 universe of the zones (default 1)")
                            ->check(CLI::Range(static_cast<int>(kE131MinUniverse), static_cast<int>(kE131MaxUniverse)));
    auto* artnetUniverseOpt =
        app.add_option("--artnet-universe", artnetUniverse, "First Art-Net port-address of the zones (default 0)")
            ->check(CLI::Range(0, static_cast<int>(kMaxArtNetPortAddress)));
    auto* allowOpt = app.add_option("--allow", allow, "Accept packets only from this network (CIDR), repeatable");
    auto* dataLossOpt =
        app.add_option("--data-loss", dataLoss, "What zones show when their stream stops: hold, dark or animation:NAME");
    auto* dataLossMsOpt = app.add_option("--data-loss-ms", dataLossMs, "Data-loss time-out in ms (default 2500)")
                              ->check(CLI::Range(int64_t{1}, kMaxTimeoutMs));
    std::string mqttEndpoint;
    mqtt::AddMqttOption(app, mqttEndpoint);
    app.add_flag("--print-config-example", printExample, "Print a commented example configuration and exit");
    app.add_flag("--status", status, "Print the running bridge's status as a table and exit");
    app.add_flag("-v,--verbose", verbose, "Log more: multicast joins, ended streams, zones resumed or streaming again");
    for (CLI::Option* option : {deviceOpt, deviceIdOpt, zoneOpt, universeOpt, artnetUniverseOpt, dataLossOpt,
                                dataLossMsOpt}) {
        option->excludes(config);
    }
    deviceOpt->excludes(deviceIdOpt);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return Exit(app.exit(e) == 0 ? kExitOk : kExitUsage);
    }

    CommandLine out;
    out.verbose = verbose;
    if (printExample) {
        out.mode = CommandLine::Mode::kPrintExample;
        return out;
    }
    BridgeConfig& result = out.config;
    if (!configPath.empty()) {
        std::string text;
        if (!ReadFile(configPath, text)) return Usage("cannot read " + configPath);
        auto parsed = ParseBridgeConfig(text, std::filesystem::path(configPath).parent_path());
        if (const auto* error = std::get_if<std::string>(&parsed)) return Usage(configPath + ": " + *error);
        result = std::get<BridgeConfig>(std::move(parsed));
    } else if (!status) {
        if (device.empty() && deviceId.empty()) return Usage("--config FILE or --device PORT is required");
        DeviceSpec spec;
        spec.port = device;
        spec.identifier = deviceId;
        if (!dataLoss.empty()) {
            if (std::string error = ParseDataLossAction(dataLoss, spec.dataLoss); !error.empty()) {
                return Usage("--data-loss: " + error);
            }
        }
        if (*dataLossMsOpt) spec.dataLoss.timeout = std::chrono::milliseconds(dataLossMs);
        for (const std::string& text : zones) {
            ZoneSpec zone;
            if (std::string error = ParseZoneOption(text, zone); !error.empty()) {
                return Usage("--zone " + text + ": " + error);
            }
            for (const ZoneSpec& other : spec.zones) {
                if (other.name == zone.name) return Usage("--zone " + text + ": zone \"" + zone.name + "\" given twice");
            }
            zone.dataLoss = spec.dataLoss;
            spec.zones.push_back(std::move(zone));
        }
        spec.zonesFromDevice = spec.zones.empty();
        if (*universeOpt) result.firstUniverse = static_cast<uint16_t>(universe);
        if (*artnetUniverseOpt) result.firstArtNetPort = static_cast<uint16_t>(artnetUniverse);
        result.devices.push_back(std::move(spec));
        if (std::string error = LayOut(result); !error.empty()) return Usage(error);
    }
    // Given on the command line, these override the file.
    if (*listenOpt) {
        in_addr address{};
        if (::inet_pton(AF_INET, listen.c_str(), &address) != 1) {
            return Usage("--listen " + listen + ": expected an IPv4 address such as 127.0.0.1 or 0.0.0.0");
        }
        result.listen = listen;
    }
    if (*ddpOpt) result.ports.ddp = static_cast<uint16_t>(ddpPort);
    if (*e131Opt) result.ports.e131 = static_cast<uint16_t>(e131Port);
    if (*artnetOpt) result.ports.artnet = static_cast<uint16_t>(artnetPort);
    if (*statusPortOpt) result.ports.status = static_cast<uint16_t>(statusPort);
    if (*allowOpt) {
        std::string error;
        if (!SourceFilter::Parse(allow, &error)) return Usage("--allow: " + error);
        result.allow = allow;
    }
    if (!mqttEndpoint.empty()) {
        if (!result.mqtt) result.mqtt.emplace();
        std::string error;
        if (!mqtt::ParseMqttEndpoint(mqttEndpoint, *result.mqtt, error)) return Usage("--mqtt: " + error);
    }
    out.mode = status ? CommandLine::Mode::kStatus : CommandLine::Mode::kRun;
    return out;
}

}  // namespace halyx::bridge
