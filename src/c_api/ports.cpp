// Port listing at the C boundary: the records and their texts in one block.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "c_api/boundary.h"
#include "serial/port_list.h"
#include "serial/port_list_guard.h"

using namespace halyx::internal;
using halyx::internal::PortRecord;

namespace {

// Copies `text` with its terminator to `*cursor` and moves the cursor on.
const char* Place(const std::string& text, char*& cursor) {
    char* placed = cursor;
    std::memcpy(placed, text.c_str(), text.size() + 1);
    cursor += text.size() + 1;
    return placed;
}

}  // namespace

extern "C" {

HALYX_API halyx_error halyx_ListPortsAlloc(halyx_port_info** out, size_t* count) {
    return GuardCode(__func__, [&]() -> halyx_error {
        if (out == nullptr || count == nullptr) return HALYX_ERR_INVALID_ARGUMENT;
        std::vector<PortRecord> ports;
        if (!halyx::internal::ListSerialPortsInTurn(ports)) return HALYX_ERR_IO;
        *out = nullptr;
        *count = 0;
        if (ports.empty()) return HALYX_OK;

        // One block: the records, then every text they point at, so one
        // free releases it all.
        std::size_t bytes = ports.size() * sizeof(halyx_port_info);
        for (const PortRecord& p : ports) {
            bytes += p.name.size() + p.alias.size() + p.serialNumber.size() + p.manufacturer.size() +
                     p.product.size() + 5;
        }
        auto* records = static_cast<halyx_port_info*>(std::malloc(bytes));
        if (records == nullptr) return HALYX_ERR_INTERNAL;
        char* cursor = reinterpret_cast<char*>(records + ports.size());
        for (std::size_t i = 0; i < ports.size(); ++i) {
            const PortRecord& p = ports[i];
            halyx_port_info& r = records[i];
            r.name = Place(p.name, cursor);
            r.alias = Place(p.alias, cursor);
            r.kind = static_cast<halyx_port_kind>(p.kind);
            r.vendorId = p.vendorId;
            r.productId = p.productId;
            r.interfaceNumber = p.interfaceNumber;
            r.serialNumber = Place(p.serialNumber, cursor);
            r.manufacturer = Place(p.manufacturer, cursor);
            r.product = Place(p.product, cursor);
            r.console = p.console;
        }
        *out = records;
        *count = ports.size();
        return HALYX_OK;
    });
}

HALYX_API void halyx_FreePorts(halyx_port_info* ports, size_t count) {
    // The texts live in the records' block (see halyx_ListPortsAlloc).
    (void)count;
    std::free(ports);
}

}  // extern "C"
