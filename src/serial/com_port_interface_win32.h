#pragma once

// The device interface class of COM ports (GUID_DEVINTERFACE_COMPORT),
// spelled out: the system header that names it needs the driver kit's types.
// Windows only.

#include <windows.h>

namespace halyx::internal {

inline constexpr GUID kComPortInterface{0x86E0D1E0L, 0x8089, 0x11D0, {0x9C, 0xE4, 0x08, 0x00, 0x3E, 0x30, 0x1F, 0x73}};

}  // namespace halyx::internal
