// Link counters of a device handle.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "c_api/boundary.h"
#include "c_api/device_internal.h"

using namespace halyx::internal;

namespace {

// Where each counter lives in the C record.
struct CounterField {
    std::size_t offset;
    uint64_t halyx::internal::LinkStatsSnapshot::*value;
};

using Snapshot = halyx::internal::LinkStatsSnapshot;

constexpr CounterField kFields[] = {
    {offsetof(halyx_link_stats, transmissionsSent), &Snapshot::transmissionsSent},
    {offsetof(halyx_link_stats, bytesSent), &Snapshot::bytesSent},
    {offsetof(halyx_link_stats, sendsFailed), &Snapshot::sendsFailed},
    {offsetof(halyx_link_stats, packetsReceived), &Snapshot::packetsReceived},
    {offsetof(halyx_link_stats, transmissionsReceived), &Snapshot::transmissionsReceived},
    {offsetof(halyx_link_stats, dropsBadFrame), &Snapshot::dropsBadFrame},
    {offsetof(halyx_link_stats, dropsBadLength), &Snapshot::dropsBadLength},
    {offsetof(halyx_link_stats, dropsMissingPacket), &Snapshot::dropsMissingPacket},
    {offsetof(halyx_link_stats, dropsDecompression), &Snapshot::dropsDecompression},
    {offsetof(halyx_link_stats, dropsNoBuffer), &Snapshot::dropsNoBuffer},
    {offsetof(halyx_link_stats, moduleRecordsDropped), &Snapshot::moduleRecordsDropped},
    {offsetof(halyx_link_stats, reconnects), &Snapshot::reconnects},
};
static_assert(sizeof(kFields) / sizeof(kFields[0]) * sizeof(uint64_t) + offsetof(halyx_link_stats, transmissionsSent) ==
                  sizeof(halyx_link_stats),
              "every counter of the record is filled");

}  // namespace

extern "C" {

HALYX_API halyx_error halyx_GetLinkStats(ts_base_t* handle, halyx_link_stats* out) {
    return GuardCode(__func__, [&]() -> halyx_error {
        DeviceInternalBase* device = DeviceOf(handle);
        if (device == nullptr || out == nullptr) return HALYX_ERR_INVALID_ARGUMENT;
        const std::size_t room = out->size;
        if (room < kFields[0].offset + sizeof(uint64_t)) return HALYX_ERR_INVALID_ARGUMENT;
        const halyx::internal::BaseHalyxDevice* session = SessionOf(device);
        if (session == nullptr) return HALYX_ERR_NOT_SUPPORTED;

        const Snapshot snapshot = session->GetLinkStats();
        auto* bytes = reinterpret_cast<unsigned char*>(out);
        std::size_t filled = kFields[0].offset;
        for (const CounterField& field : kFields) {
            if (field.offset + sizeof(uint64_t) > room) break;
            const uint64_t value = snapshot.*field.value;
            std::memcpy(bytes + field.offset, &value, sizeof value);
            filled = field.offset + sizeof(uint64_t);
        }
        out->size = static_cast<uint32_t>(filled);
        return HALYX_OK;
    });
}

}  // extern "C"
