#pragma once

// The two-byte header in front of every command payload sent to the device.

#include <cstdint>

namespace halyx::internal::Command {

enum class CommandType : uint8_t {
    System = 0,
    LED = 1,
};

enum class SystemCommandType : uint8_t {
    Restart = 2,
};

#pragma pack(push, 1)
struct CommandHeader {
    uint8_t commandType = 0;  // a CommandType value
    uint8_t command = 0;      // SystemCommandType or Command::LED::LEDCommandType

    constexpr CommandHeader() = default;
    constexpr CommandHeader(uint8_t type, uint8_t cmd) : commandType(type), command(cmd) {}
    constexpr CommandHeader(CommandType type, uint8_t cmd)
        : commandType(static_cast<uint8_t>(type)), command(cmd) {}
};
#pragma pack(pop)

static_assert(sizeof(CommandHeader) == 2, "CommandHeader travels as exactly two bytes");

// Header of the restart command; its payload is the delay in ms, 16-bit LE.
inline constexpr CommandHeader kRestartHeader{CommandType::System,
                                              static_cast<uint8_t>(SystemCommandType::Restart)};

}  // namespace halyx::internal::Command
