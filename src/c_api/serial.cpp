// The serial port functions at the C boundary: open a port as a transport
// record, close it, and choose between reader-thread delivery and polling.

#include <exception>
#include <memory>
#include <string>

#include "c_api/boundary.h"
#include "support/error_text.h"
#include "serial/serial_port.h"

using halyx::internal::SerialPort;
using namespace halyx::internal;

namespace {

halyx_error PollOnce(const halyx_serial_io* io, int32_t sleepMsIfIdle) {
    SerialPort* port = SerialPort::FromRecord(io);
    if (port == nullptr) return HALYX_ERR_INVALID_ARGUMENT;
    port->Poll(sleepMsIfIdle);
    return HALYX_OK;
}

}  // namespace

extern "C" {

HALYX_API halyx_error halyx_serial_open(const halyx_serial_config* config, halyx_serial_io* out) {
    return GuardCode(__func__, [&]() -> halyx_error {
        if (config == nullptr || out == nullptr || config->path == nullptr) return HALYX_ERR_INVALID_ARGUMENT;
        const int32_t baud = config->baud > 0 ? config->baud : SerialPort::kDefaultBaud;
        try {
            // Open records why it failed.
            std::unique_ptr<SerialPort> port = SerialPort::Open(config->path, baud);
            if (!port) return HALYX_ERR_IO;
            port->StartReader();
            SerialPort::ToRecord(std::move(port), *out);
            return HALYX_OK;
        } catch (const std::exception& e) {
            // Allocation or thread creation failed; the port has been closed.
            halyx::internal::SetErrorText(std::string("open ") + config->path + ": " + e.what());
            return HALYX_ERR_INTERNAL;
        }
    });
}

HALYX_API void halyx_serial_io_close(halyx_serial_io* io) {
    GuardVoid(__func__, [&] {
        if (io == nullptr) return;
        if (io->close != nullptr) io->close(io->user);
        *io = halyx_serial_io{};
    });
}

HALYX_API halyx_error halyx_serial_set_threaded(const halyx_serial_io* io, bool threaded) {
    return GuardCode(__func__, [&]() -> halyx_error {
        SerialPort* port = SerialPort::FromRecord(io);
        if (port == nullptr) return HALYX_ERR_INVALID_ARGUMENT;
        // A reader that cannot start throws: HALYX_ERR_INTERNAL.
        port->SetThreaded(threaded);
        return HALYX_OK;
    });
}

HALYX_API halyx_error halyx_serial_update(const halyx_serial_io* io) {
    return GuardCode(__func__, [&] { return PollOnce(io, 0); });
}

HALYX_API halyx_error halyx_serial_update_timeout(const halyx_serial_io* io, int32_t timeout_ms) {
    return GuardCode(__func__, [&] { return PollOnce(io, timeout_ms); });
}

}  // extern "C"
