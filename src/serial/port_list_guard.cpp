#include "serial/port_list_guard.h"

#include <mutex>

namespace halyx::internal {

bool ListSerialPortsInTurn(std::vector<PortRecord>& out) {
    static std::mutex turn;
    std::lock_guard lock(turn);
    return ListSerialPorts(out);
}

}  // namespace halyx::internal
