// The C copy of a parsed device configuration: channels with their zones,
// and modules, behind opaque pointers that stay valid until halyx_FreeConfig.

#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "c_api/boundary.h"
#include "halyx/config.hpp"
#include "halyx/halyx.h"

// Each record starts with its identifier text. The lists are filled once,
// while the copy is built, and never change afterwards, so pointers to their
// elements and texts stay valid for the life of the copy.
struct halyx_zone {
    std::string id;
    int32_t ledCount = 0;
};

struct halyx_channel {
    std::string id;
    std::vector<halyx_zone> zones;
};

struct halyx_module {
    std::string id;
    std::string type;
    uint16_t pollingRateMs = 0;
    halyx_module_connection_type connection = HALYX_MODULE_CONNECTION_I2C;
};

struct halyx_config {
    std::vector<halyx_channel> channels;
    std::vector<halyx_module> modules;
};

namespace {

// Builds the copy; throws std::bad_alloc when memory runs out.
halyx_config* BuildCopy(const halyx::config::HalyxConfiguration& parsed) {
    auto copy = std::make_unique<halyx_config>();
    if (parsed.channels) {
        copy->channels.reserve(parsed.channels->size());
        for (const auto& channel : *parsed.channels) {
            halyx_channel& entry = copy->channels.emplace_back();
            entry.id = channel.id;
            entry.zones.reserve(channel.zones.size());
            for (const auto& zone : channel.zones) {
                // At most 65535 x 65535 for a matrix, which a signed 32-bit
                // count cannot hold; such a count is capped.
                const uint32_t count = zone.LedCount();
                entry.zones.push_back(
                    {zone.id, count > INT32_MAX ? INT32_MAX : static_cast<int32_t>(count)});
            }
        }
    }
    if (parsed.sensors) {
        copy->modules.reserve(parsed.sensors->size());
        for (const auto& module : *parsed.sensors) {
            copy->modules.push_back({module.id, module.type, module.pollingRateMs,
                                     static_cast<halyx_module_connection_type>(module.connection)});
        }
    }
    return copy.release();
}

template <typename T>
const T* At(const std::vector<T>& list, int32_t index) {
    if (index < 0 || static_cast<std::size_t>(index) >= list.size()) {
        return nullptr;
    }
    return &list[static_cast<std::size_t>(index)];
}

int32_t Count(std::size_t size) {
    return size > INT32_MAX ? INT32_MAX : static_cast<int32_t>(size);
}

}  // namespace

using halyx::internal::GuardCode;
using halyx::internal::RecordErrorText;

extern "C" {

HALYX_API halyx_error halyx_ParseConfig(const char* json, uint64_t length, halyx_config** out) {
    const char* const function = __func__;
    return GuardCode(function, [&]() -> halyx_error {
        if (json == nullptr || out == nullptr || length == 0) return HALYX_ERR_INVALID_ARGUMENT;
        if (length > std::string().max_size()) return HALYX_ERR_INTERNAL;
        // JSON text has no NUL bytes (control characters in strings are
        // escaped). The reader would take one as the end of the text and
        // ignore whatever follows, so such a text is refused here.
        if (std::memchr(json, '\0', static_cast<std::size_t>(length)) != nullptr) {
            RecordErrorText(function, "the text holds a NUL byte");
            return HALYX_ERR_PARSE;
        }
        try {
            const std::string text(json, static_cast<std::size_t>(length));
            std::optional<halyx::config::HalyxConfiguration> parsed = halyx::config::ParseConfig(text);
            if (!parsed) return HALYX_ERR_PARSE;
            *out = BuildCopy(*parsed);
            return HALYX_OK;
        } catch (const nlohmann::json::exception& e) {
            // A recognised key holding a value of an unusable type.
            RecordErrorText(function, e.what());
            return HALYX_ERR_PARSE;
        }
    });
}

HALYX_API void halyx_FreeConfig(halyx_config* config) {
    delete config;
}

HALYX_API int32_t halyx_ConfigGetChannelCount(const halyx_config* config) {
    return config == nullptr ? 0 : Count(config->channels.size());
}

HALYX_API const halyx_channel* halyx_ConfigGetChannel(const halyx_config* config, int32_t index) {
    return config == nullptr ? nullptr : At(config->channels, index);
}

HALYX_API const char* halyx_ChannelGetId(const halyx_channel* channel) {
    return channel == nullptr ? nullptr : channel->id.c_str();
}

HALYX_API int32_t halyx_ChannelGetZoneCount(const halyx_channel* channel) {
    return channel == nullptr ? 0 : Count(channel->zones.size());
}

HALYX_API const halyx_zone* halyx_ChannelGetZone(const halyx_channel* channel, int32_t index) {
    return channel == nullptr ? nullptr : At(channel->zones, index);
}

HALYX_API const char* halyx_ZoneGetId(const halyx_zone* zone) {
    return zone == nullptr ? nullptr : zone->id.c_str();
}

HALYX_API int32_t halyx_ZoneGetLedCount(const halyx_zone* zone) {
    return zone == nullptr ? 0 : zone->ledCount;
}

HALYX_API int32_t halyx_ConfigGetModuleCount(const halyx_config* config) {
    return config == nullptr ? 0 : Count(config->modules.size());
}

HALYX_API const halyx_module* halyx_ConfigGetModule(const halyx_config* config, int32_t index) {
    return config == nullptr ? nullptr : At(config->modules, index);
}

HALYX_API const char* halyx_ModuleGetId(const halyx_module* module) {
    return module == nullptr ? nullptr : module->id.c_str();
}

HALYX_API const char* halyx_ModuleGetType(const halyx_module* module) {
    return module == nullptr ? nullptr : module->type.c_str();
}

HALYX_API halyx_module_connection_type halyx_ModuleGetConnectionType(const halyx_module* module) {
    return module == nullptr ? HALYX_MODULE_CONNECTION_I2C : module->connection;
}

HALYX_API uint16_t halyx_ModuleGetPollingRateMs(const halyx_module* module) {
    return module == nullptr ? 0 : module->pollingRateMs;
}

}  // extern "C"
