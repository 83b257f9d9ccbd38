// What Home Assistant was told a light is: on or off, its colour, brightness
// and effect, and what that means for the zone. Brightness is applied here on
// the host, by scaling the colour before it is sent: the device has no
// brightness of its own per zone.
#pragma once

#include <cstdint>
#include <string>

#include "halyx/halyx.h"
#include "light_command.h"

namespace halyx::bridge::mqtt {

struct LightState {
    bool on = false;
    halyx_color color{255, 255, 255};
    std::uint8_t brightness = 255;
    std::string effect{kEffectNone};
};

// The state after `command`: a command without "state" turns the light on;
// what it leaves out stays as it was.
LightState ApplyCommand(const LightState& state, const LightCommand& command);

// The colour the zone shows: `color` scaled by brightness / 255 (rounded),
// black when off.
halyx_color ZoneColor(const LightState& state);

// The state topic's payload. `realtime`: a network stream feeds the zone, so
// the light reports on, effect "Realtime".
std::string StatePayload(const LightState& state, bool realtime);

}  // namespace halyx::bridge::mqtt
