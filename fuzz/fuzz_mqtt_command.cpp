// MQTT light commands, as any client of the broker may publish them: the
// payload parser gives an accepted command that asks for something, with an
// effect the light offers, or a refusal with a reason; the topic parser
// gives back only levels that build the same topic again.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_common.h"
#include "mqtt/effects.h"
#include "mqtt/light_command.h"
#include "mqtt/topics.h"

using namespace halyx::bridge::mqtt;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    const ParsedCommand parsed = ParseLightCommand(input);
    if (parsed.command) {
        const LightCommand& c = *parsed.command;
        FUZZ_CHECK(size <= kMaxCommandBytes);
        FUZZ_CHECK(c.on || c.color || c.brightness || c.effect);
        FUZZ_CHECK(!c.effect || FindEffect(*c.effect).has_value());
    } else {
        FUZZ_CHECK(!parsed.reason.empty());
    }

    static const Topics topics("halyx", "homeassistant");
    if (const auto address = topics.ParseLightCommand(input)) {
        FUZZ_CHECK(!address->dev.empty() && !address->zone.empty());
        FUZZ_CHECK(topics.LightCommand(address->dev, address->zone) == input);
    }
    return 0;
}
