/*
 * halyx SDK: the public C interface.
 *
 * One header for the whole C surface of the library. It compiles as C11 and
 * as C++; every declaration has C linkage. Sections:
 *
 *   1. Result codes
 *   2. Shared value types
 *   3. Serial byte transport
 *
 * Further sections (device handles, connection, LED operations, events,
 * modules, configuration, direct LED buffers) follow the same layout: types
 * first, then the exported functions, each with a one- or two-line comment.
 */
#ifndef HALYX_HALYX_H
#define HALYX_HALYX_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "halyx/export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ========================================================================
 * 1. Result codes
 * ======================================================================== */

/* Result of most C functions: signed 32 bits, 0 on success. The type is a
 * plain integer so that any value, including unknown ones, is well defined in
 * C and C++; the named constants below are the codes the library returns. */
typedef int32_t halyx_error;

enum {
    HALYX_OK = 0,                   /* "OK" */
    HALYX_ERR_INVALID_ARGUMENT = 1, /* "Invalid argument" */
    HALYX_ERR_INVALID_HANDLE = 2,   /* "Invalid handle" */
    HALYX_ERR_NOT_CONNECTED = 3,    /* "Not connected" */
    HALYX_ERR_TIMEOUT = 4,          /* "Timeout" (also: nothing available) */
    HALYX_ERR_IO = 5,               /* "I/O error" */
    HALYX_ERR_INTERNAL = 6,         /* "Internal error" (also: allocation failure) */
    HALYX_ERR_NOT_SUPPORTED = 7,    /* "Not supported" (also: wrong device kind) */
    HALYX_ERR_PARSE = 8             /* "Parse error" */
};

/* ========================================================================
 * 2. Shared value types
 * ======================================================================== */

/* An RGB colour, one byte per channel, in this order. */
typedef struct halyx_color {
    uint8_t r;
    uint8_t g;
    uint8_t b;
} halyx_color;

/* ========================================================================
 * 3. Serial byte transport
 *
 * A byte transport is a record of four functions and a context pointer. An
 * application may fill one with its own functions, or let the library fill
 * one for a serial port with halyx_serial_open. A zero-filled record is
 * empty; whoever holds a filled record owns the transport, and `close` (or
 * halyx_serial_io_close) ends it.
 * ======================================================================== */

/* Receives `len` incoming bytes at `data`; `ctx` is the context given with
 * the callback. The bytes are valid only during the call. */
typedef void (*halyx_serial_read_fn)(const uint8_t* data, size_t len, void* ctx);

typedef struct halyx_serial_io {
    /* Sends `len` bytes; `user` is the record's context. */
    void (*write)(void* user, const uint8_t* data, size_t len);
    /* Second write entry; when set it is used instead of `write`. */
    void (*write_alt)(void* user, const uint8_t* data, size_t len);
    /* Installs the function that receives incoming bytes (null: drop them). */
    void (*set_read_callback)(void* user, halyx_serial_read_fn cb, void* cb_ctx);
    /* Releases the transport and its context. */
    void (*close)(void* user);
    /* Context passed as first argument to the four functions. */
    void* user;
} halyx_serial_io;

/* Settings for halyx_serial_open. */
typedef struct halyx_serial_config {
    /* Port name, handed to the operating system unchanged
     * (e.g. "/dev/ttyUSB0", "COM3"). */
    const char* path;
    /* Line speed in bit/s; 0 or less means 115200. Any positive value is
     * passed to the driver as is. */
    int32_t baud;
    /* Not read by halyx_serial_open; the connect functions set it to 100. */
    int32_t reserved0;
    /* Not read by halyx_serial_open; the connect functions set it to 1. */
    uint8_t reserved1;
} halyx_serial_config;

/* Opens and configures a serial port (8 data bits, no parity, one stop bit,
 * no flow control, DTR and RTS raised) and starts its reader thread.
 * Returns 1 if `config`, `config->path` or `out` is null, 5 if the port
 * cannot be opened or configured (then `*out` is left untouched), 6 if the
 * port object or its thread cannot be created, else 0 with `*out` filled;
 * the caller then owns the port and ends it with halyx_serial_io_close. */
HALYX_API halyx_error halyx_serial_open(const halyx_serial_config* config, halyx_serial_io* out);

/* Calls `io->close(io->user)` if `close` is set, then zeroes the record.
 * A null pointer or an empty record is ignored. */
HALYX_API void halyx_serial_io_close(halyx_serial_io* io);

/* Switches a port record between reader-thread delivery (true, the state
 * after open) and polling with halyx_serial_update (false). Returns 1 if `io`
 * is not a record filled by halyx_serial_open, 6 if the thread cannot be
 * started, else 0. Must not be called from inside the read callback. */
HALYX_API halyx_error halyx_serial_set_threaded(const halyx_serial_io* io, bool threaded);

/* Polls a port record once: reads what is buffered (up to 512 bytes) and
 * hands it to the read callback on the calling thread. Does nothing on a
 * threaded port. Returns 1 if `io` is not a port record, else 0. */
HALYX_API halyx_error halyx_serial_update(const halyx_serial_io* io);

/* As halyx_serial_update, then sleeps `timeout_ms` milliseconds if nothing
 * arrived (a negative value counts as 0). It never waits for data. Returns 1
 * if `io` is not a port record, else 0. */
HALYX_API halyx_error halyx_serial_update_timeout(const halyx_serial_io* io, int32_t timeout_ms);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* HALYX_HALYX_H */
