#pragma once

// The port listing one caller at a time across the process. libudev keeps a
// hash key in a global that every enumeration may rewrite without a lock;
// the library's own callers (the C listing, the port watchers, the
// reconnection's look-up of a USB serial number) take turns through this.

#include <vector>

#include "serial/port_list.h"

namespace halyx::internal {

// ListSerialPorts, never at the same time as another call of this.
bool ListSerialPortsInTurn(std::vector<PortRecord>& out);

}  // namespace halyx::internal
