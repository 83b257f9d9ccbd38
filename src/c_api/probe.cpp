// Probing ports for devices: one port (halyx_Probe) or many at once
// (halyx_ProbeAll).
#include <algorithm>
#include <atomic>
#include <climits>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include "c_api/boundary.h"
#include "c_api/device_info.h"
#include "core/base_halyx_device.h"
#include "core/device_probe.h"
#include "support/error_text.h"
#include "serial/port_list.h"
#include "serial/serial_io.h"

using namespace halyx::internal;
using halyx::internal::BaseHalyxDevice;

namespace {

// Ports probed at the same time by halyx_ProbeAll; each costs a thread here
// and a reader thread in its port.
constexpr std::size_t kMaxParallelProbes = 64;

// Why halyx_ProbeAll left a port alone.
constexpr char kConsoleSkipped[] = "kernel console: probed only when named";

halyx_error ProbePort(const char* port, uint32_t timeoutMs, halyx_device_info& out) {
    FillDeviceInfo(out, port, nullptr);
    const halyx_serial_config config{port, 0, 0, 0};
    halyx_serial_io io{};
    // Opening discards what the port held, and bytes that come before the
    // prober attaches find no reader: a device's half frame or an earlier
    // link's leftovers cannot spoil the first answer.
    if (halyx_error opened = halyx_serial_open(&config, &io); opened != HALYX_OK) {
        FillDeviceInfo(out, port, nullptr, halyx::internal::ErrorReason());
        return opened;
    }
    const auto timeout = static_cast<int32_t>(std::min<uint32_t>(timeoutMs, INT32_MAX));
    const auto answer = halyx::internal::ProbeHandshake(halyx::internal::AdoptSerialIO(io), timeout);
    if (!answer) return HALYX_ERR_TIMEOUT;
    FillDeviceInfo(out, port, &*answer);
    return answer->versionMajor == BaseHalyxDevice::kDriverVersion ? HALYX_OK : HALYX_ERR_NOT_SUPPORTED;
}

}  // namespace

extern "C" {

HALYX_API halyx_error halyx_Probe(const char* port, uint32_t timeout_ms, halyx_device_info* out) {
    return GuardCode(__func__, [&]() -> halyx_error {
        if (port == nullptr || !DeviceInfoSizeOk(out)) return HALYX_ERR_INVALID_ARGUMENT;
        return ProbePort(port, timeout_ms, *out);
    });
}

HALYX_API halyx_error halyx_ProbeAll(uint32_t timeout_ms, const halyx_port_info* ports, size_t count,
                                     halyx_device_info* infos, halyx_error* results) {
    return GuardCode(__func__, [&]() -> halyx_error {
        if (count == 0) return HALYX_OK;
        if (ports == nullptr || infos == nullptr || results == nullptr) return HALYX_ERR_INVALID_ARGUMENT;
        for (size_t i = 0; i < count; ++i) {
            if (!DeviceInfoSizeOk(&infos[i])) return HALYX_ERR_INVALID_ARGUMENT;
        }
        // Workers take the next port until none is left; every worker is
        // joined before returning, whatever happens. Consoles are not
        // touched: they are probed only when named (halyx_Probe).
        const std::vector<halyx::internal::DeviceNumber> consoles = halyx::internal::KernelConsoles();
        std::atomic<size_t> next{0};
        auto work = [&] {
            for (size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) {
                if (ports[i].name == nullptr) {
                    results[i] = HALYX_ERR_INVALID_ARGUMENT;
                } else if (halyx::internal::IsKernelConsole(ports[i].name, consoles)) {
                    FillDeviceInfo(infos[i], ports[i].name, nullptr, kConsoleSkipped);
                    results[i] = HALYX_ERR_INVALID_ARGUMENT;
                } else {
                    results[i] = halyx_Probe(ports[i].name, timeout_ms, &infos[i]);
                }
            }
        };
        std::vector<std::thread> workers;
        const size_t wanted = std::min(count, kMaxParallelProbes);
        try {
            workers.reserve(wanted);
            while (workers.size() < wanted) workers.emplace_back(work);
        } catch (const std::system_error&) {
            // Fewer threads than wanted: those started (and this one) share
            // the ports.
        } catch (const std::bad_alloc&) {
        }
        work();
        for (std::thread& worker : workers) worker.join();
        return HALYX_OK;
    });
}

}  // extern "C"
