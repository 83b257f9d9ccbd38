// config get, config put and config show.
#include <cstdio>

#include <nlohmann/json.hpp>

#include "command_support.h"
#include "config_check.h"
#include "event_format.h"
#include "file_io.h"

namespace halyx::cli {
namespace {

using ordered_json = nlohmann::ordered_json;

const char* ZoneTypeText(config::ZoneType type) { return type == config::ZoneType::Matrix ? "matrix" : "strip"; }

const char* BitmapTypeText(config::BitmapType type) {
    return type == config::BitmapType::Animated ? "animated" : "static";
}

const char* ConnectionText(config::ModuleConnectionType type) {
    return halyx_ModuleConnectionTypeToString(static_cast<halyx_module_connection_type>(type));
}

std::string Joined(const std::vector<std::string>& items) {
    std::string out;
    for (const auto& item : items) out += (out.empty() ? "" : ",") + item;
    return out.empty() ? "-" : out;
}

template <typename T>
const std::vector<T>& Items(const std::optional<std::vector<T>>& list) {
    static const std::vector<T> kNone;
    return list ? *list : kNone;
}

void PrintTable(const config::HalyxConfiguration& c) {
    std::printf("%-16s %-16s %6s\n", "CHANNEL", "ZONE", "LEDS");
    for (const auto& channel : Items(c.channels)) {
        if (channel.zones.empty()) std::printf("%-16s %-16s %6s\n", channel.id.c_str(), "-", "-");
        for (const auto& zone : channel.zones) {
            std::printf("%-16s %-16s %6u\n", channel.id.c_str(), zone.id.c_str(),
                        static_cast<unsigned>(zone.LedCount()));
        }
    }
    if (Items(c.channels).empty()) std::printf("(none)\n");

    std::printf("\n%-16s %s\n", "GROUP", "ZONES");
    for (const auto& group : Items(c.groups)) std::printf("%-16s %s\n", group.id.c_str(), Joined(group.zoneIds).c_str());
    if (Items(c.groups).empty()) std::printf("(none)\n");

    std::printf("\n%-16s %5s  %s\n", "SEQUENCE", "STEPS", "ANIMATIONS");
    for (const auto& sequence : Items(c.sequences)) {
        std::vector<std::string> animations;
        for (const auto& step : sequence.steps) animations.push_back(step.animationId);
        std::printf("%-16s %5zu  %s\n", sequence.id.c_str(), sequence.steps.size(), Joined(animations).c_str());
    }
    if (Items(c.sequences).empty()) std::printf("(none)\n");

    std::printf("\n%-16s %-8s %s\n", "BITMAP", "TYPE", "SOURCE");
    for (const auto& bitmap : Items(c.bitmaps)) {
        const std::string source = bitmap.path.value_or(bitmap.folder.value_or("-"));
        std::printf("%-16s %-8s %s\n", bitmap.id.c_str(), BitmapTypeText(bitmap.type), source.c_str());
    }
    if (Items(c.bitmaps).empty()) std::printf("(none)\n");

    std::printf("\n%-16s %-16s %-10s %8s\n", "MODULE", "TYPE", "CONNECTION", "POLL ms");
    for (const auto& module : Items(c.sensors)) {
        std::printf("%-16s %-16s %-10s %8u\n", module.id.c_str(), module.type.c_str(),
                    ConnectionText(module.connection), static_cast<unsigned>(module.pollingRateMs));
    }
    if (Items(c.sensors).empty()) std::printf("(none)\n");
}

ordered_json ConfigJson(const config::HalyxConfiguration& c) {
    ordered_json out;
    out["channels"] = ordered_json::array();
    for (const auto& channel : Items(c.channels)) {
        ordered_json zones = ordered_json::array();
        for (const auto& zone : channel.zones) {
            zones.push_back({{"id", zone.id}, {"type", ZoneTypeText(zone.type)}, {"leds", zone.LedCount()}});
        }
        out["channels"].push_back({{"id", channel.id}, {"length", channel.length}, {"zones", zones}});
    }
    out["groups"] = ordered_json::array();
    for (const auto& group : Items(c.groups)) out["groups"].push_back({{"id", group.id}, {"zones", group.zoneIds}});
    out["sequences"] = ordered_json::array();
    for (const auto& sequence : Items(c.sequences)) {
        ordered_json steps = ordered_json::array();
        for (const auto& step : sequence.steps) {
            steps.push_back({{"animation", step.animationId}, {"delay", step.delay}, {"reversed", step.reversed}});
        }
        out["sequences"].push_back({{"id", sequence.id}, {"steps", steps}});
    }
    out["bitmaps"] = ordered_json::array();
    for (const auto& bitmap : Items(c.bitmaps)) {
        ordered_json entry{{"id", bitmap.id}, {"type", BitmapTypeText(bitmap.type)}};
        if (bitmap.path) entry["path"] = *bitmap.path;
        if (bitmap.folder) entry["folder"] = *bitmap.folder;
        out["bitmaps"].push_back(entry);
    }
    out["modules"] = ordered_json::array();
    for (const auto& module : Items(c.sensors)) {
        out["modules"].push_back({{"id", module.id},
                                  {"type", module.type},
                                  {"connection", ConnectionText(module.connection)},
                                  {"pollingRateMs", module.pollingRateMs}});
    }
    return out;
}

}  // namespace

int RunConfigGet(const LinkOptions& link, const std::string& out_path, int timeout_ms, bool json) {
    DeviceSession session;
    if (const int opened = session.Open(link); opened != kExitOk) return opened;
    auto text = DownloadConfig(session, timeout_ms);
    if (!text) return kExitFailure;
    const bool to_stdout = out_path.empty() || out_path == "-";
    if (json && to_stdout) {
        auto document = ordered_json::parse(*text, nullptr, false);
        if (document.is_discarded()) {
            return ReportMessage("the device's configuration is not JSON: " +
                                 JsonSyntaxError(*text).value_or("unreadable"));
        }
        ordered_json out{{"port", session.port()}, {"bytes", text->size()}, {"config", document}};
        std::printf("%s\n", JsonLine(out).c_str());
        return kExitOk;
    }
    if (to_stdout) {
        std::fwrite(text->data(), 1, text->size(), stdout);
        if (!text->empty() && text->back() != '\n') std::fputc('\n', stdout);
        return kExitOk;
    }
    if (std::string error; !WriteWholeFile(out_path, *text, error)) return ReportMessage(error);
    if (json) {
        ordered_json out{{"port", session.port()}, {"bytes", text->size()}, {"file", out_path}};
        std::printf("%s\n", JsonLine(out).c_str());
    } else {
        std::printf("%zu bytes written to %s\n", text->size(), out_path.c_str());
    }
    return kExitOk;
}

int RunConfigPut(const LinkOptions& link, const ConfigPutOptions& options) {
    std::string json;
    if (std::string error; !ReadWholeFile(options.file, json, error)) return ReportMessage(error);
    // The library's own reader decides first whether the device could read
    // the text at all; a type it cannot use makes it throw.
    std::string reader_error;
    try {
        if (!config::ParseConfig(json)) {
            return ReportMessage(options.file + ": " + JsonSyntaxError(json).value_or("not a JSON text"));
        }
    } catch (const std::exception& e) {
        reader_error = e.what();
    }
    // It passes over other misplaced types silently ({"channels":5} reads as
    // no channels, which would clear every zone): check every known key.
    auto problems = CheckConfigValues(nlohmann::json::parse(json, nullptr, false));
    if (problems.empty() && !reader_error.empty()) problems.push_back({"(document)", reader_error});
    for (const auto& problem : problems) {
        ReportMessage(options.file + ": " + problem.path + " " + problem.message);
    }
    if (!problems.empty()) {
        if (!options.force) return ReportMessage("configuration not uploaded (--force uploads it as it is)");
        ReportMessage("uploading anyway (--force)");
    }
    // No upload carries more, forced or not; said before connecting.
    if (json.size() > HALYX_CONFIG_MAX_BYTES) {
        return ReportMessage(options.file + ": configuration is " + std::to_string(json.size()) +
                             " bytes; the device takes at most " + std::to_string(HALYX_CONFIG_MAX_BYTES));
    }

    DeviceSession session;
    if (const int opened = session.Open(link); opened != kExitOk) return opened;
    session.BeginCommand();
    halyx_error rc = halyx_ApplyConfig(session.handle(), json.data(), json.size());
    if (rc != HALYX_OK) return ReportError("uploading the configuration", rc);
    if (session.CheckDeviceErrors() != kExitOk) return kExitFailure;
    std::printf("%zu bytes uploaded\n", json.size());
    return kExitOk;
}

int RunConfigShow(const LinkOptions& link, const std::string& file, int timeout_ms, bool json) {
    std::string text;
    std::string source = file;
    if (!file.empty()) {
        if (std::string error; !ReadWholeFile(file, text, error)) return ReportMessage(error);
    } else {
        DeviceSession session;
        if (const int opened = session.Open(link); opened != kExitOk) return opened;
        auto downloaded = DownloadConfig(session, timeout_ms);
        if (!downloaded) return kExitFailure;
        text = std::move(*downloaded);
        source = "the device's configuration";
    }
    auto configuration = ReadConfig(text, source);
    if (!configuration) return kExitFailure;
    if (json) {
        std::printf("%s\n", JsonLine(ConfigJson(*configuration)).c_str());
    } else {
        PrintTable(*configuration);
    }
    return kExitOk;
}

}  // namespace halyx::cli
