/*
 * halyx SDK: the public C interface.
 *
 * One header for the whole C surface of the library. It compiles as C11 and
 * as C++; every declaration has C linkage. Sections:
 *
 *   1. Result codes
 *   2. Shared value types
 *   3. Serial byte transport
 *   4. Devices, connection and status
 *   5. LED, sequence, text and raw commands; 5a. Animation names
 *   6. Events
 *   7. Sensor modules
 *   8. Configuration
 *   9. Direct LED buffers
 *   10. Finding devices: ports, probes and device information
 *   11. Error texts and logging
 *
 * Each section has the same layout: types first, then the exported
 * functions, each with a comment that names the result codes it returns.
 * The library's version numbers come from halyx/version.h, included here.
 *
 * Threads. Every function may be called from any thread; what follows is
 * the whole of what the library asks of its callers.
 *   - Different handles are independent: calls on one never wait for calls
 *     on another (except halyx_SetLogHandler and halyx_SetLogLevel, which
 *     are process-wide).
 *   - One handle may be used from several threads at once for sending (LED,
 *     text, raw commands, direct buffers, restart, configuration upload)
 *     and reading (liveness, status, events, latest event, link counters,
 *     module data, device information): each command goes out whole, one
 *     after another. Connecting, disconnecting and destroying a handle must
 *     not overlap each other, and destroying must wait until no other
 *     thread uses the handle or its direct LED objects.
 *   - A direct LED object (halyx_direct_led) is used by one thread at a time.
 *   - Callbacks run on a thread of the library: event handlers and the
 *     connection-state callback for the device's events on the thread that
 *     receives its bytes (or the application thread that polls a port with
 *     halyx_serial_update); the connection-state callback for a hang-up or
 *     an automatic reconnection on the handle's link thread, and for
 *     halyx_Disconnect on its caller's thread; module data callbacks on the
 *     thread calling halyx_PollModules; the log handler on whichever thread
 *     logs.
 *   - From inside a callback of a handle an application may send, read and
 *     register, on that handle or any other. It must not, on that same
 *     handle, connect, disconnect or destroy (the call would wait for the
 *     very thread it runs on; halyx_Connect, halyx_ConnectWithBaud,
 *     halyx_ConnectIO_internal and halyx_Disconnect refuse with
 *     HALYX_ERR_NOT_SUPPORTED instead), nor wait for an answer from the
 *     device (halyx_RequestConfig, halyx_RequestConfigAlloc: the answer would
 *     have to be delivered by that thread, so they end by their time-out).
 *     The connection-state callback must not call
 *     halyx_SetConnectionStateCallback on its handle. To disconnect in
 *     answer to an event, hand the call to another thread.
 */
#ifndef HALYX_HALYX_H
#define HALYX_HALYX_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "halyx/export.h"
#include "halyx/version.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ========================================================================
 * 1. Result codes
 * ======================================================================== */

/* Result of most C functions: signed 32 bits, HALYX_OK (0) on success. The type is a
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
 * no flow control, DTR and RTS raised) and starts its reader thread. The
 * port is held exclusively until it is closed: on POSIX systems with the
 * terminal's exclusive flag and an advisory lock (flock), so a second
 * program using this library is refused even when the superuser runs it
 * ("open PATH: Device or resource busy (another program holds the port)"),
 * before it changes anything of the line.
 * Returns HALYX_ERR_INVALID_ARGUMENT if `config`, `config->path` or `out` is
 * null, HALYX_ERR_IO if the port cannot be opened or configured (then `*out`
 * is left untouched), HALYX_ERR_INTERNAL if the port object or its thread
 * cannot be created, else HALYX_OK with `*out` filled; the caller then owns
 * the port and ends it with halyx_serial_io_close. */
HALYX_API halyx_error halyx_serial_open(const halyx_serial_config* config, halyx_serial_io* out);

/* Calls `io->close(io->user)` if `close` is set, then zeroes the record.
 * A null pointer or an empty record is ignored. Closing a port that
 * halyx_serial_open opened puts its line settings back as they were found
 * (speed, echo, line editing, flow control; on Windows the DCB and the
 * time-outs), after up to 500 ms for bytes still queued to go out. */
HALYX_API void halyx_serial_io_close(halyx_serial_io* io);

/* Switches a port record between reader-thread delivery (true, the state
 * after open) and polling with halyx_serial_update (false). Returns
 * HALYX_ERR_INVALID_ARGUMENT if `io` is not a record filled by
 * halyx_serial_open, HALYX_ERR_INTERNAL if the thread cannot be started,
 * else HALYX_OK. Must not be called from inside the read callback. */
HALYX_API halyx_error halyx_serial_set_threaded(const halyx_serial_io* io, bool threaded);

/* Polls a port record once: reads what is buffered (up to 512 bytes) and
 * hands it to the read callback on the calling thread. Does nothing on a
 * threaded port. Returns HALYX_ERR_INVALID_ARGUMENT if `io` is not a port
 * record, else HALYX_OK. */
HALYX_API halyx_error halyx_serial_update(const halyx_serial_io* io);

/* As halyx_serial_update, then sleeps `timeout_ms` milliseconds if nothing
 * arrived (a negative value counts as 0). It never waits for data. Returns
 * HALYX_ERR_INVALID_ARGUMENT if `io` is not a port record, else HALYX_OK. */
HALYX_API halyx_error halyx_serial_update_timeout(const halyx_serial_io* io, int32_t timeout_ms);

/* ========================================================================
 * 4. Devices, connection and status
 *
 * A device is reached through a handle record, ts_base_t. The plain create
 * functions fill a record the caller owns; the ...Alloc forms allocate the
 * record too and are paired with the matching ...Alloc destroy. The device
 * object behind a handle always belongs to the library. A handle is "empty"
 * when the pointer or its `internal` field is null.
 * ======================================================================== */

#if defined(__GNUC__) || defined(__clang__)
#  define HALYX_BITFIELD_EXT __extension__
#else
#  define HALYX_BITFIELD_EXT
#endif

/* Module operation table of a device kind (used by the module functions);
 * opaque to applications. */
typedef struct ts_module_ops_t ts_module_ops_t;

/* Device handle: the device object and its kind's module operation table.
 * Both fields are null when the record holds no device. */
typedef struct ts_base_t {
    void* internal;
    const ts_module_ops_t* ops;
} ts_base_t;

/* Device status as reported by the device. */
typedef int32_t halyx_status;

enum {
    HALYX_STATUS_UNKNOWN = -1,
    HALYX_STATUS_BOOTING = 0,
    HALYX_STATUS_ACTIVE = 1,
    HALYX_STATUS_ERROR = 2,
    HALYX_STATUS_FATAL = 3
};

/* Link state: `connected` is the liveness test of halyx_IsConnected;
 * `enabled` is true only when the latest event is a HeartBeat whose enabled
 * byte is non-zero. */
typedef struct halyx_connection_status {
    bool connected;
    bool enabled;
} halyx_connection_status;

struct halyx_event;

/* Receives one event; the record and its `extra` text are valid only during
 * the call. Runs on the thread that receives the device's bytes (see
 * "Threads" above). */
typedef void (*halyx_event_callback)(struct halyx_event* event, void* user);

/* Told about link changes, each change once and in order: true on a
 * Connected event, false on a Disconnected event, false on a hang-up and
 * true on an automatic reconnection (halyx_SetAutoReconnect), and false on
 * every halyx_Disconnect. A report equal to the previous one is dropped (the
 * device's event for a change the library already reported, a second
 * Connected event on one link); a successful connect is not reported
 * itself, but a loss right after it is, even before any Connected event.
 * Runs with the handle's connection-state lock held: it must not call
 * halyx_SetConnectionStateCallback or halyx_Disconnect on the same handle
 * (see "Threads" above). */
typedef void (*halyx_connection_state_callback)(bool connected, void* user);

/* Receives the payload of a registered sensor module; the text and bytes
 * are valid only during the call. */
typedef void (*halyx_module_data_callback)(const char* module_id, const uint8_t* data, size_t length,
                                           void* user);

/* Text of a result code ("OK", "Invalid argument", ...); "Unknown error" for
 * values outside the table. The text is constant and owned by the library. */
HALYX_API const char* Halyx_ErrorString(halyx_error code);

/* Version of the loaded library: its text "MAJOR.MINOR.PATCH" (constant,
 * owned by the library) and its three numbers. They equal
 * HALYX_VERSION_STRING and HALYX_VERSION_MAJOR/_MINOR/_PATCH of
 * halyx/version.h when the headers and the library come from one build. */
HALYX_API const char* halyx_GetVersion(void);
HALYX_API int32_t halyx_GetVersionMajor(void);
HALYX_API int32_t halyx_GetVersionMinor(void);
HALYX_API int32_t halyx_GetVersionPatch(void);

/* Creates a device of the first kind into the caller's record (its previous
 * contents are overwritten, not destroyed). HALYX_ERR_INVALID_ARGUMENT if
 * `handle` is null, HALYX_ERR_INTERNAL if the device cannot be allocated,
 * else HALYX_OK. Release with halyx_DestroyTessaron. */
HALYX_API halyx_error halyx_CreateTessaron(ts_base_t* handle);

/* As halyx_CreateTessaron, but also allocates the record:
 * HALYX_ERR_INVALID_ARGUMENT if `out` is null, HALYX_ERR_INTERNAL if
 * allocation fails, else HALYX_OK with `*out` set. Release with
 * halyx_DestroyTessaronAlloc. */
HALYX_API halyx_error halyx_CreateTessaronAlloc(ts_base_t** out);

/* Creates a device of the second kind; results as halyx_CreateTessaron.
 * Release with halyx_DestroyTessaronAnimate. */
HALYX_API halyx_error halyx_CreateTessaronAnimate(ts_base_t* handle);

/* As halyx_CreateTessaronAnimate with an allocated record; results as
 * halyx_CreateTessaronAlloc. Release with halyx_DestroyTessaronAnimateAlloc. */
HALYX_API halyx_error halyx_CreateTessaronAnimateAlloc(ts_base_t** out);

/* Disconnects and destroys the device behind a handle of either kind, then
 * nulls both fields. An empty handle is ignored, so destroying twice is
 * harmless. The connection-state callback is not called. */
HALYX_API void halyx_DestroyTessaron(ts_base_t* handle);

/* halyx_DestroyTessaron, then frees a record from halyx_CreateTessaronAlloc.
 * Null is ignored. */
HALYX_API void halyx_DestroyTessaronAlloc(ts_base_t* handle);

/* Same as halyx_DestroyTessaron: destroys the device of either kind. */
HALYX_API void halyx_DestroyTessaronAnimate(ts_base_t* handle);

/* halyx_DestroyTessaronAnimate, then frees a record from
 * halyx_CreateTessaronAnimateAlloc. Null is ignored. */
HALYX_API void halyx_DestroyTessaronAnimateAlloc(ts_base_t* handle);

/* halyx_ConnectWithBaud at 115200 bit/s. */
HALYX_API halyx_error halyx_Connect(ts_base_t* handle, const char* port);

/* Opens the serial port `port` (baud 0 or less: 115200) and handshakes with
 * the device, disconnecting an earlier link first. HALYX_ERR_INVALID_ARGUMENT
 * for an empty handle or null port; the code of halyx_serial_open
 * (HALYX_ERR_INVALID_ARGUMENT, HALYX_ERR_IO or HALYX_ERR_INTERNAL) when the
 * port cannot be opened; HALYX_ERR_IO when the handshake fails (no answer or
 * wrong firmware major version); HALYX_ERR_INTERNAL on allocation failure;
 * else HALYX_OK. Failures print one line to standard error. */
HALYX_API halyx_error halyx_ConnectWithBaud(ts_base_t* handle, const char* port, int32_t baud);

/* Connects over a caller-supplied byte transport (a copy of the record is
 * taken). Results as halyx_ConnectWithBaud without the messages. On
 * HALYX_ERR_INVALID_ARGUMENT the caller still owns the transport; on any
 * other result the library has taken it over (and, unless the result is
 * HALYX_OK, already closed it). */
HALYX_API halyx_error halyx_ConnectIO_internal(ts_base_t* handle, const halyx_serial_io* io);

/* Closes the link and calls the connection-state callback with false.
 * HALYX_ERR_INVALID_HANDLE for an empty handle; HALYX_ERR_NOT_SUPPORTED from
 * inside a callback of the same handle (see "Threads" above); else
 * HALYX_OK. Queued events stay readable. Stops an automatic reconnection in
 * progress at once. */
HALYX_API halyx_error halyx_Disconnect(ts_base_t* handle);

/* Switches automatic reconnection on or off (off by default). Whether on or
 * off, a port that hangs up or fails (device unplugged, reset or restarted)
 * is released at once, the link counts as down (sends give
 * HALYX_ERR_NOT_CONNECTED) and the connection-state callback is called with
 * false, from a thread of the library. When on, and the link was opened by
 * port name (halyx_Connect, halyx_ConnectWithBaud), that thread then opens
 * the same port name again, retrying after 100 ms, doubling up to every
 * 2 s (and at once whenever a running port watcher, halyx_WatchPorts, sees
 * a port appear), handshakes, and calls the connection-state callback with
 * true; halyx_SetReconnectPolicy decides which device it accepts.
 * The device's own Disconnected or Connected event for the same change is
 * not reported a second time: the callback hears each change once.
 * Event handlers, module registrations, the connection-state callback and
 * direct LED objects stay as they were; a direct LED object sends a full
 * frame first after an automatic reconnection (the device lost its
 * picture). halyx_Disconnect, a new connect and destroying the handle stop
 * the retries at once. Switching it on while the
 * link is down starts reconnecting. HALYX_ERR_INVALID_ARGUMENT for an empty
 * handle, else HALYX_OK. */
HALYX_API halyx_error halyx_SetAutoReconnect(ts_base_t* handle, bool enabled);

/* Which device an automatic reconnection accepts. */
typedef int32_t halyx_reconnect_policy;

enum {
    /* Whatever device answers on the port name (the default). */
    HALYX_RECONNECT_ANY_DEVICE = 0,
    /* Only the device first connected: the one whose identifier the
     * handshake of the last halyx_Connect / halyx_ConnectWithBaud gave. */
    HALYX_RECONNECT_SAME_DEVICE = 1
};

/* Sets which device an automatic reconnection (halyx_SetAutoReconnect)
 * accepts; may be set at any time and applies from the next attempt.
 * HALYX_RECONNECT_ANY_DEVICE (the default) takes whatever device answers on
 * the port name. Under either policy the handle counts as not connected
 * (halyx_IsConnected false, sends HALYX_ERR_NOT_CONNECTED) until the device
 * an attempt found has been accepted, so no command reaches a device that
 * is then refused. With HALYX_RECONNECT_SAME_DEVICE a device whose identifier
 * differs from the one first connected is refused after its handshake: the
 * library disconnects from it, logs one WARNING naming both identifiers
 * (once per device found in place of the lost one, per outage), does not
 * call the connection-state callback and keeps retrying on the back-off
 * schedule. Each attempt then also tries the other listed ports with the
 * USB serial number of the device first connected (noted from the port
 * listing when the policy is set on a connected handle, or at the connect
 * while it is set), in turn, starting after the port the previous attempt
 * opened. A port watcher (halyx_WatchPorts) running in the process makes a
 * waiting handle try as soon as a port appears.
 * HALYX_ERR_INVALID_ARGUMENT for an empty handle or an unknown policy, else
 * HALYX_OK. */
HALYX_API halyx_error halyx_SetReconnectPolicy(ts_base_t* handle, halyx_reconnect_policy policy);

/* True while the link is live: within 5000 ms of the handshake or of the
 * latest HeartBeat. False for an empty handle. */
HALYX_API bool halyx_IsConnected(ts_base_t* handle);

/* Liveness and the enabled flag of the latest HeartBeat (see
 * halyx_connection_status); both false for an empty handle. */
HALYX_API halyx_connection_status halyx_GetCurrentStatus(ts_base_t* handle);

/* Device status from the handshake or the latest HeartBeat;
 * HALYX_STATUS_UNKNOWN when there is none or the handle is empty. */
HALYX_API halyx_status halyx_GetDeviceHealth(ts_base_t* handle);

/* Sets (or, with a null callback, clears) the connection-state callback,
 * replacing the previous one. Once this returns, the previous callback is
 * no longer running. An empty handle is ignored. */
HALYX_API void halyx_SetConnectionStateCallback(ts_base_t* handle, halyx_connection_state_callback callback,
                                                void* user);

/* Switches background event draining on or off. When on and the device is
 * connected, the event queue is emptied every 22 ms (handlers still get
 * every event). An empty handle is ignored. */
HALYX_API void halyx_SetAutoPollEvents(ts_base_t* handle, bool enabled);

/* Asks the device to restart after `delay_ms` (capped at 65535).
 * HALYX_ERR_INVALID_ARGUMENT for an empty handle; HALYX_ERR_NOT_CONNECTED
 * when no link is attached (nothing is sent before the first connect); else
 * how the send ended, as for the LED commands (section 5). Earlier versions
 * returned nothing; a caller that ignores the result is unaffected. */
HALYX_API halyx_error halyx_RestartDevice(ts_base_t* handle, uint32_t delay_ms);

/* Counters of one device's link since the handle was created; they keep
 * counting across disconnects and reconnections. The caller sets `size` to
 * sizeof(halyx_link_stats) (of the header it was built with); the library
 * fills only the counters that fit in `size` bytes and sets `size` to the
 * number of bytes it filled, so records built against an older or newer
 * header both work. Counters only grow (wrapping after 2^64). */
typedef struct halyx_link_stats {
    uint32_t size;                   /* set by the caller; see above */
    uint64_t transmissionsSent;      /* transmissions that reached the line whole */
    uint64_t bytesSent;              /* bytes the line accepted, framing included */
    uint64_t sendsFailed;            /* transmissions not sent whole (any cause) */
    uint64_t packetsReceived;        /* packets that passed the frame checks */
    uint64_t transmissionsReceived;  /* transmissions reassembled whole */
    uint64_t dropsBadFrame;          /* received frames that failed decoding or the packet checks */
    uint64_t dropsBadLength;         /* received transmissions with an impossible length */
    uint64_t dropsMissingPacket;     /* received transmissions lost to a missing packet */
    uint64_t dropsDecompression;     /* received transmissions that did not decompress */
    uint64_t dropsNoBuffer;          /* received transmissions that found no free buffer */
    uint64_t moduleRecordsDropped;   /* module data records discarded by a queue cap */
    uint64_t reconnects;             /* links re-established after a loss */
} halyx_link_stats;

/* Fills `out` with the link counters of the device (see halyx_link_stats).
 * HALYX_ERR_INVALID_ARGUMENT for an empty handle, a null `out` or a `size`
 * too small for the first counter; HALYX_ERR_NOT_SUPPORTED for a handle
 * whose object has no link; else HALYX_OK, connected or not. */
HALYX_API halyx_error halyx_GetLinkStats(ts_base_t* handle, halyx_link_stats* out);

/* ========================================================================
 * 5. LED, sequence, text and raw commands
 *
 * Each function checks, in this order: the handle and the required strings
 * (HALYX_ERR_INVALID_ARGUMENT), the link (HALYX_ERR_NOT_CONNECTED, not for
 * halyx_SendRawCommand) and the device kind (HALYX_ERR_NOT_SUPPORTED), then
 * sends the command without waiting for the device, and returns HALYX_OK only
 * when the whole command reached the line. Otherwise:
 *   HALYX_ERR_IO           the line refused the bytes or stalled past its
 *                          100 ms write time-out (the rest was not sent; the
 *                          next command reaches the device intact);
 *   HALYX_ERR_TIMEOUT      no message buffer came free within 500 ms;
 *   HALYX_ERR_NOT_CONNECTED no link is attached (after a disconnect);
 *   HALYX_ERR_INVALID_ARGUMENT the command is too large to travel.
 * Each failure is also logged and counted (halyx_GetLinkStats). The same
 * codes come from the direct LED functions (section 9), halyx_ApplyConfig
 * and halyx_RestartDevice.
 * Zone, group and sequence names travel as their 16-bit name identifiers.
 * ======================================================================== */

/* Scroll direction, font and alignment of matrix text: passed to the device
 * unchanged as one byte each; the device gives them their meaning. */
typedef int32_t halyx_matrix_text_scroll_direction;
typedef int32_t halyx_matrix_text_font;
typedef int32_t halyx_matrix_text_align;

enum {
    HALYX_MATRIX_TEXT_SCROLL_LEFT = 0,
    HALYX_MATRIX_TEXT_SCROLL_RIGHT = 1,
    HALYX_MATRIX_TEXT_SCROLL_UP = 2,
    HALYX_MATRIX_TEXT_SCROLL_DOWN = 3
};

enum { HALYX_MATRIX_TEXT_FONT_DEFAULT = 0 };

enum {
    HALYX_MATRIX_TEXT_ALIGN_LEFT = 0,
    HALYX_MATRIX_TEXT_ALIGN_CENTER = 1,
    HALYX_MATRIX_TEXT_ALIGN_RIGHT = 2
};

/* Matrix text flags, one byte, from the lowest bit; the upper four bits are
 * never sent. */
typedef struct halyx_matrix_text_flags {
    HALYX_BITFIELD_EXT unsigned char smoothScroll : 1;
    HALYX_BITFIELD_EXT unsigned char showBackground : 1;
    HALYX_BITFIELD_EXT unsigned char pingPong : 1;
    HALYX_BITFIELD_EXT unsigned char noScroll : 1;
    HALYX_BITFIELD_EXT unsigned char : 4;
} halyx_matrix_text_flags;

/* Maximum length of a matrix text in bytes. */
#define HALYX_MAX_MATRIX_TEXT_LENGTH 24

/* Solid colour for one zone / one group. Required: the name. */
HALYX_API halyx_error halyx_SetColor(ts_base_t* handle, const char* zone_id, halyx_color color);
HALYX_API halyx_error halyx_SetGroupColor(ts_base_t* handle, const char* group_id, halyx_color color);

/* Named animation (a halyx::led::Animation value; one without a name plays
 * "None") with colour, frame delay (low 16 bits sent), reversed and one-shot
 * flags, for one zone / one group. Required: the name. */
HALYX_API halyx_error halyx_SetAnimation(ts_base_t* handle, const char* zone_id, uint16_t animation,
                                         halyx_color color, uint32_t delay_ms, bool reversed, bool one_shot);
HALYX_API halyx_error halyx_SetGroupAnimation(ts_base_t* handle, const char* group_id, uint16_t animation,
                                              halyx_color color, uint32_t delay_ms, bool reversed,
                                              bool one_shot);

/* Configured animation sequence for one zone / one group. Required: both
 * names. */
HALYX_API halyx_error halyx_SetAnimationSequence(ts_base_t* handle, const char* zone_id,
                                                 const char* sequence_id);
HALYX_API halyx_error halyx_SetGroupAnimationSequence(ts_base_t* handle, const char* group_id,
                                                      const char* sequence_id);

/* Image sequence on a matrix zone / group, optionally tinted (`set_color`)
 * and played once. Required: both names. */
HALYX_API halyx_error halyx_SetImageSequence(ts_base_t* handle, const char* zone_id, const char* sequence_id,
                                             halyx_color color, bool set_color, bool one_shot);
HALYX_API halyx_error halyx_SetGroupImageSequence(ts_base_t* handle, const char* group_id,
                                                  const char* sequence_id, halyx_color color, bool set_color,
                                                  bool one_shot);

/* Scrolling text (at most HALYX_MAX_MATRIX_TEXT_LENGTH bytes) on a matrix
 * zone / group with black background and default style. Required: the name
 * and the text. A longer text gives HALYX_ERR_INVALID_ARGUMENT and nothing
 * is sent. */
HALYX_API halyx_error halyx_SetText(ts_base_t* handle, const char* zone_id, const char* text, halyx_color color,
                                    halyx_matrix_text_scroll_direction direction, uint32_t delay_ms,
                                    bool one_shot);
HALYX_API halyx_error halyx_SetGroupText(ts_base_t* handle, const char* group_id, const char* text,
                                         halyx_color color, halyx_matrix_text_scroll_direction direction,
                                         uint32_t delay_ms, bool one_shot);

/* As halyx_SetText / halyx_SetGroupText with background colour, font,
 * alignment, flags and vertical offset. Same results. */
HALYX_API halyx_error halyx_SetTextAdvanced(ts_base_t* handle, const char* zone_id, const char* text,
                                            halyx_color color, halyx_matrix_text_scroll_direction direction,
                                            uint32_t delay_ms, bool one_shot, halyx_color bg_color,
                                            halyx_matrix_text_font font, halyx_matrix_text_align align,
                                            halyx_matrix_text_flags flags, int8_t y_offset);
HALYX_API halyx_error halyx_SetGroupTextAdvanced(ts_base_t* handle, const char* group_id, const char* text,
                                                 halyx_color color, halyx_matrix_text_scroll_direction direction,
                                                 uint32_t delay_ms, bool one_shot, halyx_color bg_color,
                                                 halyx_matrix_text_font font, halyx_matrix_text_align align,
                                                 halyx_matrix_text_flags flags, int8_t y_offset);

/* Sends `length` caller-made command bytes (header and payload) unchanged,
 * whatever the liveness of the link. HALYX_ERR_INVALID_ARGUMENT if `data` is
 * null or `length` is 0; HALYX_ERR_NOT_CONNECTED when no link is attached
 * (before the first connect or after a disconnect). */
HALYX_API halyx_error halyx_SendRawCommand(ts_base_t* handle, const uint8_t* data, size_t length);

/* ========================================================================
 * 5a. Animation names
 *
 * The values taken by halyx_SetAnimation and halyx_SetGroupAnimation, and
 * their name texts ("Fill", "RainbowRoll", ...).
 * ======================================================================== */

enum {
    HALYX_ANIMATION_FILL = 1,
    HALYX_ANIMATION_BLINK = 2,
    HALYX_ANIMATION_BREATHE = 3,
    HALYX_ANIMATION_RAINBOW_ROLL = 4,
    HALYX_ANIMATION_SINE_ROLL = 5,
    HALYX_ANIMATION_CHASE = 6,
    HALYX_ANIMATION_FADE_IN = 7,
    HALYX_ANIMATION_FADE_OUT = 8,
    HALYX_ANIMATION_RAINBOW_CYCLE = 9,
    HALYX_ANIMATION_ALTERNATE_BREATHE = 10,
    HALYX_ANIMATION_GROWING_BREATHE = 11,
    HALYX_ANIMATION_COMET = 12,
    HALYX_ANIMATION_SPARKLE = 13,
    HALYX_ANIMATION_FIRE = 14,
    HALYX_ANIMATION_SCANNER = 15,
    HALYX_ANIMATION_THEATER_CHASE = 16,
    HALYX_ANIMATION_TWINKLE = 17,
    HALYX_ANIMATION_METEOR = 18,
    HALYX_ANIMATION_WAVE = 19,
    HALYX_ANIMATION_PULSE = 20,
    HALYX_ANIMATION_LARSON = 21,
    HALYX_ANIMATION_RIPPLE = 22,
    HALYX_ANIMATION_CONFETTI = 23,
    HALYX_ANIMATION_LAVA = 24,
    HALYX_ANIMATION_PLASMA = 25,
    HALYX_ANIMATION_HEARTBEAT = 26
};

/* Name text of an animation value ("Fire" for HALYX_ANIMATION_FIRE);
 * "Unknown" for a value without a name. Constant, owned by the library. */
HALYX_API const char* halyx_AnimationToString(uint16_t animation);

/* Value of the animation named `name`, compared without regard to case
 * ("fire" gives HALYX_ANIMATION_FIRE), into `*out`. HALYX_ERR_INVALID_ARGUMENT
 * for a null `name` or `out` or an unknown name (`*out` untouched), else
 * HALYX_OK. */
HALYX_API halyx_error halyx_AnimationFromString(const char* name, uint16_t* out);

/* ========================================================================
 * 6. Events
 *
 * Events reach the application three ways: handlers called for every event
 * (halyx_AddEventHandler), the queue of the newest 128 events
 * (halyx_GetEvents) and the latest event (halyx_GetLatestEvent). Texts they
 * hand out belong to the library; the caller never frees them.
 * ======================================================================== */

typedef int32_t halyx_event_type;

enum {
    HALYX_EVENT_BEGIN_INITIALIZATION = 0,
    HALYX_EVENT_FINISH_INITIALIZATION = 1,
    HALYX_EVENT_ENABLED = 2,
    HALYX_EVENT_DISABLED = 4,
    HALYX_EVENT_CONNECTED = 8,
    HALYX_EVENT_DISCONNECTED = 16,
    HALYX_EVENT_ERROR = 32,
    HALYX_EVENT_FATAL_ERROR = 64,
    HALYX_EVENT_REGISTERED_ENTITY = 128,
    HALYX_EVENT_CUSTOM = 256,
    HALYX_EVENT_PIN_INTERRUPT = 512,
    HALYX_EVENT_HEART_BEAT = 1024,
    HALYX_EVENT_OTA = 2048,
    HALYX_EVENT_MODULE = 4096
};

typedef int32_t halyx_disabled_cause;

enum {
    HALYX_DISABLED_NO_HEARTBEAT = 0,
    HALYX_DISABLED_MANUAL = 1,
    HALYX_DISABLED_ESTOP = 2,
    HALYX_DISABLED_RESTART = 3
};

typedef int32_t halyx_connection_type;

enum {
    HALYX_CONNECTION_USB = 0,
    HALYX_CONNECTION_WEBUSB = 1,
    HALYX_CONNECTION_I2C = 2,
    HALYX_CONNECTION_CAN = 3,
    HALYX_CONNECTION_UART = 4
};

/* Kind of a device error (Error events). */
typedef int32_t halyx_error_type;

enum {
    HALYX_ERROR_TYPE_FILE_NOT_FOUND = 0,
    HALYX_ERROR_TYPE_INVALID_FILE = 1,
    HALYX_ERROR_TYPE_ENTITY_NOT_FOUND = 2,
    HALYX_ERROR_TYPE_DEVICE_MALFUNCTION = 3,
    HALYX_ERROR_TYPE_QUEUE_FULL = 4,
    HALYX_ERROR_TYPE_LED_STRIP = 5,
    HALYX_ERROR_TYPE_LED_MATRIX = 6,
    HALYX_ERROR_TYPE_INVALID_ANIMATION_SEQUENCE = 7,
    HALYX_ERROR_TYPE_INVALID_CHANNEL = 8,
    HALYX_ERROR_TYPE_DUPLICATE_ID = 9,
    HALYX_ERROR_TYPE_INVALID_CONFIG_UPLOAD = 10,
    HALYX_ERROR_TYPE_MODULE_ERROR = 11
};

typedef int32_t halyx_fatal_error_type;

enum {
    HALYX_FATAL_INIT_ERROR = 0,
    HALYX_FATAL_BAD_CONFIG = 1,
    HALYX_FATAL_START_TASK = 2,
    HALYX_FATAL_CREATE_QUEUE = 3
};

/* How a sensor module is attached. */
typedef int32_t halyx_module_connection_type;

enum {
    HALYX_MODULE_CONNECTION_I2C = 0,
    HALYX_MODULE_CONNECTION_SPI = 1,
    HALYX_MODULE_CONNECTION_UART = 2,
    HALYX_MODULE_CONNECTION_DIO = 3,
    HALYX_MODULE_CONNECTION_AIO = 4
};

/* Details of the event kinds that carry any. */
typedef struct halyx_event_disabled {
    halyx_disabled_cause cause;
} halyx_event_disabled;

typedef struct halyx_event_connection {
    halyx_connection_type connType;
} halyx_event_connection;

typedef struct halyx_event_error {
    halyx_error_type errorType;
    char msg[32]; /* always zero-terminated, at most 17 characters */
} halyx_event_error;

typedef struct halyx_event_fatal_error {
    halyx_fatal_error_type fatalType;
    char msg[32]; /* always zero-terminated, at most 17 characters */
} halyx_event_fatal_error;

typedef struct halyx_event_registered_entity {
    int32_t id;
} halyx_event_registered_entity;

typedef struct halyx_event_custom {
    uint8_t customType;
    uint8_t data[16];
    uint8_t length;
} halyx_event_custom;

typedef struct halyx_event_pin_interrupt {
    uint8_t pin;
} halyx_event_pin_interrupt;

typedef struct halyx_event_heart_beat {
    halyx_status status;
    uint8_t enabled;
    uint8_t usb;
    uint8_t can;
} halyx_event_heart_beat;

/* One device event. The union member that matches `type` holds its details;
 * all other union bytes are zero (event kinds without details have an
 * all-zero union). `extra` is the zero-terminated extra message or null. */
typedef struct halyx_event {
    halyx_event_type type;
    union {
        halyx_event_disabled disabled;
        halyx_event_connection connection;
        halyx_event_error error;
        halyx_event_fatal_error fatalError;
        halyx_event_registered_entity registeredEntity;
        halyx_event_custom custom;
        halyx_event_pin_interrupt pinInterrupt;
        halyx_event_heart_beat heartBeat;
    };
    const char* extra;
} halyx_event;

/* Appends a handler called for every event, in registration order, each
 * call with its own record. No removal; adding a pair twice calls it twice.
 * HALYX_ERR_INVALID_ARGUMENT for an empty handle or null callback, else
 * HALYX_OK. */
HALYX_API halyx_error halyx_AddEventHandler(ts_base_t* handle, halyx_event_callback callback, void* user);

/* Takes up to `max_events` queued events, oldest first, into `events`;
 * the rest stay queued for the next call. `*count` gets the number taken
 * (written only on success). HALYX_ERR_INVALID_ARGUMENT for an empty handle,
 * null `events` or `count`, or `max_events` <= 0; else HALYX_OK. The `extra`
 * texts belong to the library and stay valid until this thread calls
 * halyx_GetEvents again. */
HALYX_API halyx_error halyx_GetEvents(ts_base_t* handle, halyx_event* events, int32_t max_events,
                                      int32_t* count);

/* Copies the latest event (not consumed) into `*out`.
 * HALYX_ERR_INVALID_ARGUMENT for an empty handle or null `out`,
 * HALYX_ERR_NOT_CONNECTED if the link is not live, HALYX_ERR_TIMEOUT if no
 * event has arrived since the link came up (`*out` untouched), else
 * HALYX_OK. The `extra` text belongs to the library and stays valid until
 * this thread calls halyx_GetLatestEvent again. */
HALYX_API halyx_error halyx_GetLatestEvent(ts_base_t* handle, halyx_event* out);

/* Constant names of enumeration values ("HeartBeat", "Active", ...);
 * "Unknown" for values outside each table. The texts live as long as the
 * library. */
HALYX_API const char* halyx_EventTypeToString(halyx_event_type type);
HALYX_API const char* halyx_StatusToString(halyx_status status);
HALYX_API const char* halyx_DisabledCauseToString(halyx_disabled_cause cause);
HALYX_API const char* halyx_ConnectionTypeToString(halyx_connection_type type);
HALYX_API const char* halyx_ErrorTypeToString(halyx_error_type type);
HALYX_API const char* halyx_FatalErrorTypeToString(halyx_fatal_error_type type);
HALYX_API const char* halyx_ModuleConnectionTypeToString(halyx_module_connection_type type);

/* Writes a one-line description ("Event: Connected connType=UART ...") with
 * snprintf semantics: cut to size - 1 characters and terminated. Returns
 * the length the full text would have had (the first piece's length when
 * that alone does not fit), or -1 for a null buffer or event or size 0. */
HALYX_API int32_t halyx_snprintf_event(char* buffer, size_t size, const halyx_event* event);

/* ========================================================================
 * 7. Sensor modules
 *
 * A callback is registered per module identifier text. Payloads the device
 * sends for a module are queued until halyx_PollModules hands them to the
 * callbacks or halyx_GetLatestData takes the newest; each payload reaches
 * only one of them. Registrations survive disconnects. Every function
 * answers HALYX_ERR_INVALID_ARGUMENT for an empty handle and
 * HALYX_ERR_NOT_SUPPORTED when the handle has no operation table or the
 * table does not match the device's kind.
 * ======================================================================== */

/* Registers `callback` (with `user`) for `module_id`; registering an
 * identifier again replaces its callback and user pointer.
 * HALYX_ERR_INVALID_ARGUMENT if `module_id` or `callback` is null, else
 * HALYX_OK. The text is copied. */
HALYX_API halyx_error halyx_RegisterModule(ts_base_t* handle, const char* module_id,
                                           halyx_module_data_callback callback, void* user);

/* Removes the registration of `module_id`. HALYX_OK if one was removed,
 * HALYX_ERR_INVALID_ARGUMENT if `module_id` is null or was not registered. */
HALYX_API halyx_error halyx_UnregisterModule(ts_base_t* handle, const char* module_id);

/* Copies the most recent payload queued for `module_id` to the start of
 * `buffer`; older queued payloads are discarded. HALYX_ERR_INVALID_ARGUMENT
 * for a null `module_id` or `buffer`, a `buffer_size` of 0, or a payload
 * longer than `buffer_size` (the payload is then lost);
 * HALYX_ERR_NOT_CONNECTED if the link is not live (nothing is taken);
 * HALYX_ERR_TIMEOUT if nothing is queued or the payload is empty; else
 * HALYX_OK. The number of bytes copied is not reported: the caller knows its
 * module's payload size. */
HALYX_API halyx_error halyx_GetLatestData(ts_base_t* handle, const char* module_id, uint8_t* buffer,
                                          uint64_t buffer_size);

/* Switches halyx_PollModules on (the initial state) or off; payloads stay
 * queued while it is off. HALYX_OK on success. */
HALYX_API halyx_error halyx_SetModulePollingEnabled(ts_base_t* handle, bool enabled);

/* One polling pass on the calling thread: while the link is live and
 * polling is on, hands every payload queued for each registered module to
 * its callback, module by module in registration order, payloads in arrival
 * order. No lock is held during the callbacks; registrations they make take
 * effect on the next pass. HALYX_OK on success. */
HALYX_API halyx_error halyx_PollModules(ts_base_t* handle);

/* ========================================================================
 * 8. Configuration
 *
 * The device's configuration is a JSON text. It can be downloaded and
 * uploaded, and parsed into a read-only copy (halyx_config) whose channels,
 * zones and modules are read through accessor functions.
 * ======================================================================== */

/* Downloads the configuration text, waiting up to `timeout_ms` for the
 * device's answer. With `buffer` null: `*size` = text length + 1, result
 * HALYX_OK. Otherwise, if `*size` is below text length + 1: `*size` = that
 * length, result HALYX_ERR_INVALID_ARGUMENT, `buffer` untouched; else the
 * text and a terminating zero are copied, `*size` = text length + 1, result
 * HALYX_OK. HALYX_ERR_INVALID_ARGUMENT also for an empty handle or a null
 * `size`; HALYX_ERR_TIMEOUT when the download fails (time-out, refusal or
 * malformed answer); HALYX_ERR_IO when the line broke the request off. */
HALYX_API halyx_error halyx_RequestConfig(ts_base_t* handle, char* buffer, uint64_t* size,
                                          uint32_t timeout_ms);

/* Downloads the configuration text into a new zero-terminated string that
 * the caller releases with halyx_FreeString. HALYX_ERR_INVALID_ARGUMENT for
 * an empty handle or a null `out`, HALYX_ERR_TIMEOUT when the download
 * fails, HALYX_ERR_IO when the line broke the request off,
 * HALYX_ERR_INTERNAL when the copy cannot be allocated (`*out` = null), else
 * HALYX_OK. */
HALYX_API halyx_error halyx_RequestConfigAlloc(ts_base_t* handle, char** out, uint32_t timeout_ms);

/* Releases a string from halyx_RequestConfigAlloc; null is ignored. */
HALYX_API void halyx_FreeString(char* text);

/* The longest configuration text one upload carries, in bytes: one
 * transmission's payload less the file header. */
#define HALYX_CONFIG_MAX_BYTES 4047

/* Uploads `length` bytes of configuration text and returns at once; whether
 * the device accepts it is not reported. HALYX_ERR_INVALID_ARGUMENT for an
 * empty handle, a null `json`, a `length` of 0 or one above
 * HALYX_CONFIG_MAX_BYTES (then the error text is "configuration is N bytes;
 * the device takes at most 4047"); HALYX_ERR_NOT_CONNECTED if the link is
 * not live; a send failure as for the LED commands (section 5); else
 * HALYX_OK. */
HALYX_API halyx_error halyx_ApplyConfig(ts_base_t* handle, const char* json, uint64_t length);

/* Read-only copy of a parsed configuration and its entries. */
typedef struct halyx_config halyx_config;
typedef struct halyx_channel halyx_channel;
typedef struct halyx_zone halyx_zone;
typedef struct halyx_module halyx_module;

/* Parses `length` bytes of JSON text into a new copy, released with
 * halyx_FreeConfig. HALYX_ERR_INVALID_ARGUMENT if `json` or `out` is null or
 * `length` is 0; HALYX_ERR_PARSE if the text is not a configuration (not
 * JSON, or a known key holding an unusable type); HALYX_ERR_INTERNAL if
 * memory runs out; else HALYX_OK with `*out` set. */
HALYX_API halyx_error halyx_ParseConfig(const char* json, uint64_t length, halyx_config** out);

/* Releases a copy and everything in it; null is ignored. */
HALYX_API void halyx_FreeConfig(halyx_config* config);

/* Accessors. Each accepts null (giving 0 or null); an index below 0 or not
 * below the count gives null. Entries and texts belong to the copy and stay
 * valid until halyx_FreeConfig. */
HALYX_API int32_t halyx_ConfigGetChannelCount(const halyx_config* config);
HALYX_API const halyx_channel* halyx_ConfigGetChannel(const halyx_config* config, int32_t index);
HALYX_API const char* halyx_ChannelGetId(const halyx_channel* channel);
HALYX_API int32_t halyx_ChannelGetZoneCount(const halyx_channel* channel);
HALYX_API const halyx_zone* halyx_ChannelGetZone(const halyx_channel* channel, int32_t index);
HALYX_API const char* halyx_ZoneGetId(const halyx_zone* zone);
/* Strip zone: its length; matrix zone: rows x cols. */
HALYX_API int32_t halyx_ZoneGetLedCount(const halyx_zone* zone);
HALYX_API int32_t halyx_ConfigGetModuleCount(const halyx_config* config);
HALYX_API const halyx_module* halyx_ConfigGetModule(const halyx_config* config, int32_t index);
HALYX_API const char* halyx_ModuleGetId(const halyx_module* module);
HALYX_API const char* halyx_ModuleGetType(const halyx_module* module);
/* HALYX_MODULE_CONNECTION_I2C (0) for null. */
HALYX_API halyx_module_connection_type halyx_ModuleGetConnectionType(const halyx_module* module);
HALYX_API uint16_t halyx_ModuleGetPollingRateMs(const halyx_module* module);

/* ========================================================================
 * 9. Direct LED buffers
 *
 * A zone can be driven pixel by pixel with frames of three bytes (red,
 * green, blue) per LED, LED 0 first. A direct LED object keeps the frame
 * sent before and sends each new one as the byte-wise exclusive-or with it
 * (a delta), in full the first time, after every `full_refresh_interval`
 * deltas (0 or less: never periodically) and when forced. Frames are padded
 * with zeros to a multiple of 4 bytes. One command carries at most 4077 data
 * bytes, so a direct LED object drives at most 1358 LEDs.
 * ======================================================================== */

/* Direct LED object; opaque. */
typedef struct halyx_direct_led halyx_direct_led;

/* Creates a direct LED object for `num_leds` LEDs of the zone `zone_id` on
 * the device `handle` (not copied: the record must outlive the object;
 * neither the kind nor the link is examined here). HALYX_ERR_INVALID_ARGUMENT
 * for an empty handle, a null `zone_id` or `out`, or `num_leds` 0 or above
 * 1358; HALYX_ERR_INTERNAL if memory runs out; else HALYX_OK with `*out`
 * set. Release with halyx_DirectLEDDestroy. */
HALYX_API halyx_error halyx_DirectLEDCreate(ts_base_t* handle, const char* zone_id, uint64_t num_leds,
                                            int32_t full_refresh_interval, halyx_direct_led** out);

/* Releases a direct LED object; null is ignored. */
HALYX_API void halyx_DirectLEDDestroy(halyx_direct_led* led);

/* Sends a frame of `count` colours (delta or full by the refresh rule).
 * Fewer colours than LEDs turn the rest off; extra colours are ignored.
 * HALYX_ERR_INVALID_ARGUMENT for a null object or `colors` or a `count` of
 * 0; HALYX_ERR_NOT_CONNECTED if the link is not live (the delta chain is left
 * as it was); HALYX_ERR_NOT_SUPPORTED if the device is of neither kind; a
 * send failure as for the LED commands (section 5), after which the next
 * update is a full frame; else HALYX_OK. */
HALYX_API halyx_error halyx_DirectLEDUpdate(halyx_direct_led* led, const halyx_color* colors,
                                            uint64_t count);

/* As halyx_DirectLEDUpdate with raw bytes: the first 3 x LED count bytes
 * are used, a shorter buffer is padded with zeros. */
HALYX_API halyx_error halyx_DirectLEDUpdateRaw(halyx_direct_led* led, const uint8_t* data, uint64_t length);

/* As halyx_DirectLEDUpdate and halyx_DirectLEDUpdateRaw, but always a full
 * frame; the periodic count starts again. */
HALYX_API halyx_error halyx_DirectLEDForceFullUpdate(halyx_direct_led* led, const halyx_color* colors,
                                                     uint64_t count);
HALYX_API halyx_error halyx_DirectLEDForceFullUpdateRaw(halyx_direct_led* led, const uint8_t* data,
                                                        uint64_t length);

/* LED count; 0 for null. */
HALYX_API uint64_t halyx_DirectLEDGetLength(const halyx_direct_led* led);

/* Zone identifier text, owned by the object; null for null. */
HALYX_API const char* halyx_DirectLEDGetZoneId(const halyx_direct_led* led);

/* True once the object is ready to send; false for null. */
HALYX_API bool halyx_DirectLEDIsInitialized(const halyx_direct_led* led);

/* Forgets the frame sent before: the next update is a full frame. Null is
 * ignored. */
HALYX_API void halyx_DirectLEDReset(halyx_direct_led* led);

/* Sets the number of deltas between two full frames, from the next update
 * on. Null is ignored. */
HALYX_API void halyx_DirectLEDSetRefreshInterval(halyx_direct_led* led, int32_t interval);

/* Sends caller-made pixel bytes to the zone `zone_id` unchanged, flagged as
 * a delta when `delta` is true (no encoding happens).
 * HALYX_ERR_INVALID_ARGUMENT for an empty handle, a null `zone_id` or `data`,
 * or a `length` of 0 or above 4077; HALYX_ERR_NOT_CONNECTED if the link is
 * not live; HALYX_ERR_NOT_SUPPORTED if the device is of neither kind; a send
 * failure as for the LED commands (section 5); else HALYX_OK. */
HALYX_API halyx_error halyx_UpdateDirectBuffer(ts_base_t* handle, const char* zone_id, const uint8_t* data,
                                               uint64_t length, bool delta);

/* As halyx_UpdateDirectBuffer with the zone's 16-bit name identifier. */
HALYX_API halyx_error halyx_UpdateDirectBufferByHash(ts_base_t* handle, uint16_t zone_hash,
                                                     const uint8_t* data, uint64_t length, bool delta);

/* Checks its arguments only: HALYX_ERR_INVALID_ARGUMENT unless the handle is
 * not empty, `zone_id` is not null and `length` is not 0, then HALYX_OK.
 * Creates nothing and keeps no state. */
HALYX_API halyx_error halyx_CreateDirectBuffer(ts_base_t* handle, const char* zone_id, uint64_t length);

/* ========================================================================
 * 10. Finding devices: ports, probes and device information
 *
 * halyx_ListPortsAlloc lists the serial ports of the machine with what the
 * system knows about each (USB identity, kind, stable alias); halyx_Probe
 * asks one port whether a device answers and who it is; halyx_ProbeAll does
 * that for many ports at once; halyx_WatchPorts reports ports as they come
 * and go. halyx_GetDeviceInfo tells who the device of a connected handle
 * is. Identifier texts come from the device and are copied with a
 * terminating zero whatever the device sent.
 * ======================================================================== */

/* What a listed port is. */
typedef int32_t halyx_port_kind;

enum {
    HALYX_PORT_KIND_UNKNOWN = 0, /* the system says nothing about it */
    HALYX_PORT_KIND_USB = 1,     /* USB serial adapter or USB virtual COM port */
    HALYX_PORT_KIND_UART = 2,    /* on-board or expansion-card UART */
    HALYX_PORT_KIND_PTY = 3      /* pseudo-terminal (virtual device, test peer) */
};

/* One listed port. The library allocates these records in an array and
 * releases the array with halyx_FreePorts; the caller never allocates or
 * sizes one, so unlike caller-filled records it carries no `size` field.
 * Every text is zero-terminated and never null (empty when unknown); the
 * texts belong to the array. */
typedef struct halyx_port_info {
    /* Name to pass to halyx_Connect or halyx_Probe ("/dev/ttyACM0",
     * "/dev/pts/3", "COM3", "\\.\COM12"). */
    const char* name;
    /* Stable alias for the same port where the system has one (on Linux the
     * /dev/serial/by-id/... link, which survives re-plugging); "" otherwise. */
    const char* alias;
    /* HALYX_PORT_KIND_USB, HALYX_PORT_KIND_UART, HALYX_PORT_KIND_PTY or
     * HALYX_PORT_KIND_UNKNOWN. */
    halyx_port_kind kind;
    /* USB vendor and product id; 0 when not USB or unknown. */
    uint16_t vendorId;
    uint16_t productId;
    /* USB interface number of the port on its device; -1 when not USB or
     * unknown. */
    int32_t interfaceNumber;
    /* USB serial number, manufacturer and product texts as the device (on
     * Windows: its driver) reports them; "" when not USB or unknown. */
    const char* serialNumber;
    const char* manufacturer;
    const char* product;
    /* True when the kernel writes its console to this port (on Linux the
     * terminals in /sys/class/tty/console/active): halyx_ProbeAll skips
     * it, since bytes written there reach a login prompt or the system's
     * messages. halyx_Probe and the connect functions still use it when
     * they are given its name. */
    bool console;
} halyx_port_info;

/* Lists the serial ports: on Linux the tty devices udev knows (USB adapters,
 * UARTs; empty UART slots left out), then the pseudo-terminals this process
 * may open that are no session's terminal; on Windows the COM ports, from
 * SetupAPI and QueryDosDevice. Sorted by name, numbers counted as numbers;
 * kernel consoles are listed, marked in `console`.
 * `*out` gets a new array of `*count` records to release with
 * halyx_FreePorts (null and 0 when there is no port).
 * HALYX_ERR_INVALID_ARGUMENT if `out` or `count` is null; HALYX_ERR_IO if the
 * system's device listing failed (nothing is returned); HALYX_ERR_INTERNAL if
 * memory runs out; else HALYX_OK. */
HALYX_API halyx_error halyx_ListPortsAlloc(halyx_port_info** out, size_t* count);

/* Releases an array from halyx_ListPortsAlloc; `count` is the count it
 * gave. Null is ignored. */
HALYX_API void halyx_FreePorts(halyx_port_info* ports, size_t count);

/* What happened to a watched port. */
typedef int32_t halyx_port_change;

enum {
    HALYX_PORT_ADDED = 1,  /* the port appeared (or was present when watching began) */
    HALYX_PORT_REMOVED = 2 /* the port went away */
};

/* One change reported by a port watcher, filled by the library. `size` is
 * set by the library to sizeof(halyx_port_event) of its own header; a
 * later version may append fields. `port` holds the same facts as
 * halyx_ListPortsAlloc gives; a removal carries the facts the port was
 * added with. The record and its texts are valid only during the
 * callback. */
typedef struct halyx_port_event {
    uint32_t size;
    halyx_port_change change;
    halyx_port_info port;
} halyx_port_event;

/* Receives one port change; `user` is the pointer given to
 * halyx_WatchPorts. Runs on the watcher's own thread, one change at a time
 * and in order (never on two threads at once for one watcher); the first
 * calls may come before halyx_WatchPorts has returned. It may call any
 * library function, halyx_StopWatchingPorts on its own watcher
 * included (then this call is the last); while it runs, further changes
 * wait, so a long call (a connect, a probe) delays them. It must not wait
 * for a thread that is stopping this watcher. */
typedef void (*halyx_port_event_callback)(const halyx_port_event* event, void* user);

/* A running port watcher (opaque). */
typedef struct halyx_port_watch halyx_port_watch;

/* Starts watching the serial ports: the callback first hears every port
 * present as HALYX_PORT_ADDED, in the order of halyx_ListPortsAlloc, then
 * each change as it happens, pseudo-terminals included. Each port reported
 * added is reported removed once, with the same facts, before it is
 * reported again; a port that is replaced under the same name by another
 * device, or that goes and comes back at once, is reported removed and
 * added again. A port is reported added only once its device node can be
 * opened by this process: a new USB port's node gets its permissions a
 * moment after it appears, so it is looked at again every 20 ms for 2 s,
 * then at each further change the system announces (a port this process
 * may never open is not reported; halyx_ListPortsAlloc still lists it).
 * On Linux the watcher follows udev's announcements of tty devices where a
 * udev daemon runs, and watches /dev/pts (and, without a udev daemon, as in
 * containers, /dev and /dev/serial/by-id) with inotify; on Windows it
 * follows the system's notifications for COM port interfaces (where the
 * system offers none, it reads the listing again every second). Nothing
 * polls. While a watcher runs, a handle that lost its device with automatic
 * reconnection on tries to reconnect as soon as a port appears (see
 * halyx_SetAutoReconnect). `*out` gets the watcher, to end with
 * halyx_StopWatchingPorts. HALYX_ERR_INVALID_ARGUMENT if `cb` or `out` is
 * null; HALYX_ERR_IO if the system's monitor cannot be set up (or the
 * system offers none); HALYX_ERR_INTERNAL if the watcher's thread cannot
 * be started; else HALYX_OK. */
HALYX_API halyx_error halyx_WatchPorts(halyx_port_event_callback cb, void* user, halyx_port_watch** out);

/* Stops a watcher and releases it. May be called from any thread, the
 * watcher's callback included; once it returns, the callback is not called
 * again (a call in progress on another thread has ended; it waits for it,
 * and for a listing of the ports in progress). Call it once per watcher.
 * HALYX_ERR_INVALID_ARGUMENT for a null watcher, else HALYX_OK. */
HALYX_API halyx_error halyx_StopWatchingPorts(halyx_port_watch* watch);

/* Longest device identifier, in bytes, without the terminating zero (the
 * handshake carries 24 bytes). */
#define HALYX_DEVICE_ID_MAX 24
/* Size of halyx_device_info's port name field; longer names are cut. */
#define HALYX_PORT_NAME_SIZE 256
/* Size of halyx_device_info's error field; longer texts are cut. */
#define HALYX_ERROR_TEXT_SIZE 256

/* Who a device is, from its handshake answer. The caller sets `size` to
 * sizeof(halyx_device_info) before handing the record to the library, so
 * the record can grow without breaking callers built against this one. */
typedef struct halyx_device_info {
    /* sizeof(halyx_device_info), set by the caller. */
    uint32_t size;
    /* The device's status at the handshake (HALYX_STATUS_ACTIVE, ...);
     * HALYX_STATUS_UNKNOWN when no device answered. */
    halyx_status status;
    /* The device's identifier text, zero-terminated; "" when no device
     * answered. */
    char identifier[HALYX_DEVICE_ID_MAX + 1];
    /* Firmware version; the library works with major version 4 only. All
     * 0 when no device answered. */
    uint8_t firmwareMajor;
    uint8_t firmwareMinor;
    uint8_t firmwarePatch;
    /* The port the device answered on, zero-terminated (cut to
     * HALYX_PORT_NAME_SIZE - 1 bytes). */
    char port[HALYX_PORT_NAME_SIZE];
    /* Why a probe could not ask the port, zero-terminated: the system's
     * reason when it cannot be opened ("Permission denied (add your user
     * to the dialout group)", "No such file or directory", "Device or
     * resource busy (another program holds the port)"), or why
     * halyx_ProbeAll skipped it. "" when the port was asked (whether or not
     * a device answered) and from halyx_GetDeviceInfo. */
    char error[HALYX_ERROR_TEXT_SIZE];
} halyx_device_info;

/* Opens `port`, sends one handshake request, waits up to `timeout_ms` for
 * the answer and closes the port again; bytes waiting in the port from
 * before are discarded first. Fills `*out` (its `port` always; the device
 * fields with the answer, or cleared when there is none; `error` when the
 * port cannot be opened) and returns:
 * HALYX_OK when a device of a supported firmware answered;
 * HALYX_ERR_TIMEOUT when nothing answered in time; HALYX_ERR_NOT_SUPPORTED
 * when a device answered with another firmware major version (its version
 * and identifier are filled in); HALYX_ERR_IO when the port cannot be opened
 * (HALYX_ERR_INTERNAL when its reader cannot be started);
 * HALYX_ERR_INVALID_ARGUMENT when `port` or `out` is null or `out->size` is
 * below sizeof(halyx_device_info) (then `*out` is untouched). Logs nothing.
 * Must not be called on a port a handle of this process is connected
 * through. */
HALYX_API halyx_error halyx_Probe(const char* port, uint32_t timeout_ms, halyx_device_info* out);

/* Probes `count` ports at once, each as halyx_Probe with `timeout_ms`: the
 * whole call takes about one time-out, not one per port (up to 64 ports are
 * probed together). `infos` and `results` are caller arrays of `count`
 * entries; each `infos[i].size` must be set; `results[i]` gets halyx_Probe's
 * result for `ports[i].name`. A port that is a kernel console (whatever its
 * record's `console` says: the name is checked itself, links followed) is
 * not opened: its result is HALYX_ERR_INVALID_ARGUMENT, its `infos[i]` has
 * the port name and the `error` "kernel console: probed only when named".
 * Every thread it starts has ended when it returns.
 * HALYX_ERR_INVALID_ARGUMENT if `ports`, `infos` or `results` is null while
 * `count` is not 0, or an `infos[i].size` is too small (then nothing is
 * probed); else HALYX_OK, also when no device answered.
 *
 * `halyx_port_info` has no size field: arrays of it pass with the stride
 * of the header the caller was built with, so the record cannot grow
 * once released; a later field needs a new function. */
HALYX_API halyx_error halyx_ProbeAll(uint32_t timeout_ms, const halyx_port_info* ports, size_t count,
                                     halyx_device_info* infos, halyx_error* results);

/* Who the connected device is: status, identifier and firmware version from
 * the handshake of the current link, and the port name given to
 * halyx_Connect / halyx_ConnectWithBaud ("" for a link made with
 * halyx_ConnectIO_internal). HALYX_ERR_INVALID_ARGUMENT for an empty handle,
 * a null `out` or an `out->size` below sizeof(halyx_device_info);
 * HALYX_ERR_NOT_CONNECTED when the link is not live (`*out` untouched);
 * else HALYX_OK. */
HALYX_API halyx_error halyx_GetDeviceInfo(ts_base_t* handle, halyx_device_info* out);

/* ========================================================================
 * 11. Error texts and logging
 *
 * Every failure records one line saying why on the failing thread, e.g.
 * "open /dev/ttyACM0: Permission denied (add your user to the dialout
 * group)", "no answer to the handshake within 5000 ms" or "device firmware
 * 5.0.1, this library speaks 4". The library's own log goes to standard
 * output by default ("[  Halyx   ] LEVEL - Tag: text", levels WARNING and
 * above); an application can lower or raise the level and take the
 * messages itself.
 * ======================================================================== */

/* Text of the last failure on the calling thread: the most specific reason
 * known (the system's reason for a port that cannot be opened, the
 * handshake's outcome), else "function: code text" (for example
 * "halyx_SetColor: Not connected"). Successful calls leave it as it was;
 * empty before the first failure. The text belongs to the library and stays
 * valid until the next failing call on this thread. */
HALYX_API const char* halyx_GetLastErrorText(void);

/* Log levels. HALYX_LOG_NONE, as a level threshold, writes nothing. */
typedef int32_t halyx_log_level;

enum {
    HALYX_LOG_VERBOSE = 0,
    HALYX_LOG_INFO = 1,
    HALYX_LOG_WARNING = 2,
    HALYX_LOG_ERROR = 3,
    HALYX_LOG_FATAL = 4,
    HALYX_LOG_NONE = 5
};

/* Receives one log message: its level, the component tag ("HalyxTP",
 * "BaseHalyxDevice", "SDK" for the connect functions' failure lines, "" for
 * none) and the text without line break; neither pointer is null and both
 * are valid only during the call. Runs on whichever thread logs, often the
 * thread that receives the device's bytes, possibly on several threads at
 * once. It must not wait for a thread that may be logging. */
typedef void (*halyx_log_fn)(halyx_log_level level, const char* tag, const char* text, void* user);

/* Sends every message at or above the level threshold to `fn` (with `user`)
 * instead of standard output; the two standard-error lines of
 * halyx_ConnectWithBaud go to `fn` too (level HALYX_LOG_ERROR, tag "SDK").
 * A null `fn` restores the default output. Process-wide; may be called at
 * any time from any thread, also while other threads log. Once it returns,
 * the previous handler is no longer running on any other thread, so its
 * `user` data may be released. Returns HALYX_OK. */
HALYX_API halyx_error halyx_SetLogHandler(halyx_log_fn fn, void* user);

/* Sets the level threshold for the log (default HALYX_LOG_WARNING):
 * messages below it are dropped whether they go to standard output or to
 * the handler (the connect failure lines count as HALYX_LOG_ERROR);
 * HALYX_LOG_NONE drops all. Process-wide; any time, any
 * thread. HALYX_ERR_INVALID_ARGUMENT for a value outside HALYX_LOG_VERBOSE
 * to HALYX_LOG_NONE, else HALYX_OK. */
HALYX_API halyx_error halyx_SetLogLevel(halyx_log_level level);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* HALYX_HALYX_H */
