// Configuration reader, text overload: any text either gives no value, a
// value, or the JSON library's type error; a value keeps the documented
// invariants (engaged lists are non-empty, channels have an id and a length,
// required texts are present).
#include <cstddef>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "fuzz_common.h"
#include "halyx/config.hpp"

namespace model = halyx::internal::Configuration;

namespace {

template <typename T>
void CheckEngaged(const std::optional<std::vector<T>>& list) {
    FUZZ_CHECK(!list || !list->empty());
}

void CheckInvariants(const model::HalyxConfiguration& config) {
    CheckEngaged(config.channels);
    CheckEngaged(config.sequences);
    CheckEngaged(config.bitmaps);
    CheckEngaged(config.groups);
    CheckEngaged(config.sensors);
    const int mode = static_cast<int>(config.network.mode);
    FUZZ_CHECK(mode >= 0 && mode <= 2);
    // Only an I2C network carries an address.
    FUZZ_CHECK(config.network.mode == model::NetworkMode::I2C || config.network.address == 0);
    if (config.channels) {
        const std::string* previous = nullptr;
        for (const auto& channel : *config.channels) {
            FUZZ_CHECK(!channel.id.empty());
            FUZZ_CHECK(channel.length >= 1);
            // Key order of the document.
            FUZZ_CHECK(previous == nullptr || *previous < channel.key);
            previous = &channel.key;
            for (const auto& zone : channel.zones) {
                if (zone.type == model::ZoneType::Strip) {
                    FUZZ_CHECK(zone.rows == 0 && zone.cols == 0 && zone.orientation == 0);
                    FUZZ_CHECK(zone.reversed <= 1);
                } else {
                    FUZZ_CHECK(zone.type == model::ZoneType::Matrix);
                    FUZZ_CHECK(zone.length == 0 && zone.reversed == 0 && zone.orientation <= 15);
                }
            }
        }
    }
    if (config.bitmaps) {
        for (const auto& bitmap : *config.bitmaps) {
            if (bitmap.type == model::BitmapType::Static) {
                FUZZ_CHECK(!bitmap.folder && !bitmap.delay);
            } else {
                FUZZ_CHECK(bitmap.type == model::BitmapType::Animated && !bitmap.path);
            }
        }
    }
    if (config.sensors) {
        for (const auto& module : *config.sensors) {
            const int connection = static_cast<int>(module.connection);
            FUZZ_CHECK(connection >= 0 && connection <= 4);
            FUZZ_CHECK(!module.config || !module.config->empty());
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        const auto parsed = halyx::config::ParseConfig(text);
        if (parsed) {
            CheckInvariants(*parsed);
            // A pure function: the same text gives the same record.
            const auto again = halyx::config::ParseConfig(text);
            FUZZ_CHECK(again && *again == *parsed);
        }
    } catch (const nlohmann::json::type_error&) {
        // A recognised key holding an unusable type: the documented failure.
    }
    return 0;
}
