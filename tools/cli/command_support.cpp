#include "command_support.h"

#include "color_parse.h"
#include "config_check.h"

namespace halyx::cli {

std::optional<halyx_color> ColorArgument(const std::string& text) {
    auto color = ParseColor(text);
    if (!color) UsageError("invalid colour \"" + text + "\": use #rrggbb or r,g,b (0-255 each)");
    return color;
}

bool CheckTarget(const TargetOptions& target) {
    if (target.zone.empty() == target.group.empty()) {
        UsageError("name exactly one target: --zone NAME or --group NAME");
        return false;
    }
    return true;
}

std::string TargetText(const TargetOptions& target) {
    return target.group.empty() ? "zone " + target.zone : "group " + target.group;
}

std::optional<std::string> DownloadConfig(DeviceSession& session, int timeout_ms) {
    char* text = nullptr;
    halyx_error rc = halyx_RequestConfigAlloc(session.handle(), &text, static_cast<uint32_t>(timeout_ms));
    if (rc != HALYX_OK) {
        ReportError("reading the configuration", rc);
        return std::nullopt;
    }
    std::string result(text);
    halyx_FreeString(text);
    return result;
}

std::optional<config::HalyxConfiguration> ReadConfig(const std::string& text, const std::string& source) {
    try {
        if (auto parsed = config::ParseConfig(text)) return parsed;
    } catch (const std::exception& e) {
        // A recognised key of an unusable type: name it.
        const auto problems = CheckConfigValues(nlohmann::json::parse(text, nullptr, false));
        if (problems.empty()) {
            ReportMessage(source + ": " + e.what());
        }
        for (const auto& problem : problems) ReportMessage(source + ": " + problem.path + " " + problem.message);
        return std::nullopt;
    }
    ReportMessage(source + ": " + JsonSyntaxError(text).value_or("not a JSON text"));
    return std::nullopt;
}

}  // namespace halyx::cli
