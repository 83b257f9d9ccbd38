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
 * the call. Runs on the thread that receives the device's bytes. */
typedef void (*halyx_event_callback)(struct halyx_event* event, void* user);

/* Told about link changes: true on a Connected event, false on a
 * Disconnected event and on halyx_Disconnect. Runs with the handle's
 * connection-state lock held: it must not call
 * halyx_SetConnectionStateCallback or halyx_Disconnect on the same handle. */
typedef void (*halyx_connection_state_callback)(bool connected, void* user);

/* Receives the payload of a registered sensor module; the text and bytes
 * are valid only during the call. */
typedef void (*halyx_module_data_callback)(const char* module_id, const uint8_t* data, size_t length,
                                           void* user);

/* Text of a result code ("OK", "Invalid argument", ...); "Unknown error" for
 * values outside the table. The text is constant and owned by the library. */
HALYX_API const char* Halyx_ErrorString(halyx_error code);

/* Library version: "4.2.0" (constant text owned by the library), and its
 * three numbers. */
HALYX_API const char* halyx_GetVersion(void);
HALYX_API int32_t halyx_GetVersionMajor(void);
HALYX_API int32_t halyx_GetVersionMinor(void);
HALYX_API int32_t halyx_GetVersionPatch(void);

/* Creates a device of the first kind into the caller's record (its previous
 * contents are overwritten, not destroyed). 1 if `handle` is null, 6 if the
 * device cannot be allocated, else 0. Release with halyx_DestroyTessaron. */
HALYX_API halyx_error halyx_CreateTessaron(ts_base_t* handle);

/* As halyx_CreateTessaron, but also allocates the record: 1 if `out` is
 * null, 6 if allocation fails, else 0 with `*out` set. Release with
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
 * the device, disconnecting an earlier link first. 1 for an empty handle or
 * null port; the code of halyx_serial_open (1, 5 or 6) when the port cannot
 * be opened; 5 when the handshake fails (no answer or wrong firmware major
 * version); 6 on allocation failure; else 0. Failures print one line to
 * standard error. */
HALYX_API halyx_error halyx_ConnectWithBaud(ts_base_t* handle, const char* port, int32_t baud);

/* Connects over a caller-supplied byte transport (a copy of the record is
 * taken). Results as halyx_ConnectWithBaud without the messages. On 1 the
 * caller still owns the transport; on any other result the library has
 * taken it over (and, unless the result is 0, already closed it). */
HALYX_API halyx_error halyx_ConnectIO_internal(ts_base_t* handle, const halyx_serial_io* io);

/* Closes the link and calls the connection-state callback with false.
 * 2 for an empty handle, else 0. Queued events stay readable. Stops an
 * automatic reconnection in progress at once. */
HALYX_API halyx_error halyx_Disconnect(ts_base_t* handle);

/* Switches automatic reconnection on or off (off by default). Whether on or
 * off, a port that hangs up or fails (device unplugged, reset or restarted)
 * is released at once, the link counts as down (sends give
 * HALYX_ERR_NOT_CONNECTED) and the connection-state callback is called with
 * false, from a thread of the library. When on, and the link was opened by
 * port name (halyx_Connect, halyx_ConnectWithBaud), that thread then opens
 * the same port name again, retrying after 100 ms, doubling up to every
 * 2 s, handshakes, and calls the connection-state callback with true.
 * Event handlers, module registrations, the connection-state callback and
 * direct LED objects stay as they were; a direct LED object sends a full
 * frame first after an automatic reconnection (the device lost its picture). halyx_Disconnect, a new connect and
 * destroying the handle stop the retries at once. Switching it on while the
 * link is down starts reconnecting. HALYX_ERR_INVALID_ARGUMENT for an empty
 * handle, else HALYX_OK. */
HALYX_API halyx_error halyx_SetAutoReconnect(ts_base_t* handle, bool enabled);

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

/* Asks the device to restart after `delay_ms` (capped at 65535). An empty
 * handle is ignored; nothing is sent before the first connect. */
HALYX_API void halyx_RestartDevice(ts_base_t* handle, uint32_t delay_ms);

/* ========================================================================
 * 5. LED, sequence, text and raw commands
 *
 * Each function checks, in this order: the handle and the required strings
 * (1), the link (3, not for halyx_SendRawCommand) and the device kind (7),
 * then sends the command and returns 0 without waiting for the device.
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

/* Scrolling text (at most 24 bytes) on a matrix zone / group with black
 * background and default style. Required: the name and the text. A longer
 * text gives 1 and nothing is sent. */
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
 * whatever the link state (nothing goes out before the first connect).
 * 1 if `data` is null or `length` is 0. */
HALYX_API halyx_error halyx_SendRawCommand(ts_base_t* handle, const uint8_t* data, size_t length);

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
 * 1 for an empty handle or null callback, else 0. */
HALYX_API halyx_error halyx_AddEventHandler(ts_base_t* handle, halyx_event_callback callback, void* user);

/* Takes up to `max_events` queued events, oldest first, into `events`;
 * the rest stay queued for the next call. `*count` gets the number taken
 * (written only on success). 1 for an empty handle, null `events` or
 * `count`, or `max_events` <= 0; else 0. The `extra` texts belong to the
 * library and stay valid until this thread calls halyx_GetEvents again. */
HALYX_API halyx_error halyx_GetEvents(ts_base_t* handle, halyx_event* events, int32_t max_events,
                                      int32_t* count);

/* Copies the latest event (not consumed) into `*out`. 1 for an empty handle
 * or null `out`, 3 if the link is not live, 4 if no event has arrived since
 * the link came up (`*out` untouched), else 0. The `extra` text belongs to
 * the library and stays valid until this thread calls
 * halyx_GetLatestEvent again. */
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
 * answers 1 for an empty handle and 7 when the handle has no operation table
 * or the table does not match the device's kind.
 * ======================================================================== */

/* Registers `callback` (with `user`) for `module_id`; registering an
 * identifier again replaces its callback and user pointer. 1 if `module_id`
 * or `callback` is null, else 0. The text is copied. */
HALYX_API halyx_error halyx_RegisterModule(ts_base_t* handle, const char* module_id,
                                           halyx_module_data_callback callback, void* user);

/* Removes the registration of `module_id`. 0 if one was removed, 1 if
 * `module_id` is null or was not registered. */
HALYX_API halyx_error halyx_UnregisterModule(ts_base_t* handle, const char* module_id);

/* Copies the most recent payload queued for `module_id` to the start of
 * `buffer`; older queued payloads are discarded. 1 for a null `module_id` or
 * `buffer`, a `buffer_size` of 0, or a payload longer than `buffer_size`
 * (the payload is then lost); 3 if the link is not live (nothing is taken);
 * 4 if nothing is queued or the payload is empty; else 0. The number of
 * bytes copied is not reported: the caller knows its module's payload size. */
HALYX_API halyx_error halyx_GetLatestData(ts_base_t* handle, const char* module_id, uint8_t* buffer,
                                          uint64_t buffer_size);

/* Switches halyx_PollModules on (the initial state) or off; payloads stay
 * queued while it is off. 0 on success. */
HALYX_API halyx_error halyx_SetModulePollingEnabled(ts_base_t* handle, bool enabled);

/* One polling pass on the calling thread: while the link is live and
 * polling is on, hands every payload queued for each registered module to
 * its callback, module by module in registration order, payloads in arrival
 * order. No lock is held during the callbacks; registrations they make take
 * effect on the next pass. 0 on success. */
HALYX_API halyx_error halyx_PollModules(ts_base_t* handle);

/* ========================================================================
 * 8. Configuration
 *
 * The device's configuration is a JSON text. It can be downloaded and
 * uploaded, and parsed into a read-only copy (halyx_config) whose channels,
 * zones and modules are read through accessor functions.
 * ======================================================================== */

/* Downloads the configuration text, waiting up to `timeout_ms` for the
 * device's answer. With `buffer` null: `*size` = text length + 1, result 0.
 * Otherwise, if `*size` is below text length + 1: `*size` = that length,
 * result 1, `buffer` untouched; else the text and a terminating zero are
 * copied, `*size` = text length + 1, result 0. 1 also for an empty handle or
 * a null `size`; 4 when the download fails (time-out, refusal or malformed
 * answer). */
HALYX_API halyx_error halyx_RequestConfig(ts_base_t* handle, char* buffer, uint64_t* size,
                                          uint32_t timeout_ms);

/* Downloads the configuration text into a new zero-terminated string that
 * the caller releases with halyx_FreeString. 1 for an empty handle or a null
 * `out`, 4 when the download fails, 6 when the copy cannot be allocated
 * (`*out` = null), else 0. */
HALYX_API halyx_error halyx_RequestConfigAlloc(ts_base_t* handle, char** out, uint32_t timeout_ms);

/* Releases a string from halyx_RequestConfigAlloc; null is ignored. */
HALYX_API void halyx_FreeString(char* text);

/* Uploads `length` bytes of configuration text and returns at once; whether
 * the device accepts it is not reported. 1 for an empty handle, a null
 * `json`, a `length` of 0 or one above 4047 bytes (the most one upload can
 * carry); 3 if the link is not live; else 0. */
HALYX_API halyx_error halyx_ApplyConfig(ts_base_t* handle, const char* json, uint64_t length);

/* Read-only copy of a parsed configuration and its entries. */
typedef struct halyx_config halyx_config;
typedef struct halyx_channel halyx_channel;
typedef struct halyx_zone halyx_zone;
typedef struct halyx_module halyx_module;

/* Parses `length` bytes of JSON text into a new copy, released with
 * halyx_FreeConfig. 1 if `json` or `out` is null or `length` is 0; 8 if the
 * text is not a configuration (not JSON, or a known key holding an unusable
 * type); 6 if memory runs out; else 0 with `*out` set. */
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
 * neither the kind nor the link is examined here). 1 for an empty handle, a
 * null `zone_id` or `out`, or `num_leds` 0 or above 1358; 6 if memory runs
 * out; else 0 with `*out` set. Release with halyx_DirectLEDDestroy. */
HALYX_API halyx_error halyx_DirectLEDCreate(ts_base_t* handle, const char* zone_id, uint64_t num_leds,
                                            int32_t full_refresh_interval, halyx_direct_led** out);

/* Releases a direct LED object; null is ignored. */
HALYX_API void halyx_DirectLEDDestroy(halyx_direct_led* led);

/* Sends a frame of `count` colours (delta or full by the refresh rule).
 * Fewer colours than LEDs turn the rest off; extra colours are ignored.
 * 1 for a null object or `colors` or a `count` of 0; 3 if the link is not
 * live (the delta chain is left as it was); 7 if the device is of neither
 * kind; else 0. */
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
 * a delta when `delta` is true (no encoding happens). 1 for an empty handle,
 * a null `zone_id` or `data`, or a `length` of 0 or above 4077; 3 if the
 * link is not live; 7 if the device is of neither kind; else 0. */
HALYX_API halyx_error halyx_UpdateDirectBuffer(ts_base_t* handle, const char* zone_id, const uint8_t* data,
                                               uint64_t length, bool delta);

/* As halyx_UpdateDirectBuffer with the zone's 16-bit name identifier. */
HALYX_API halyx_error halyx_UpdateDirectBufferByHash(ts_base_t* handle, uint16_t zone_hash,
                                                     const uint8_t* data, uint64_t length, bool delta);

/* Checks its arguments only: 1 unless the handle is not empty, `zone_id` is
 * not null and `length` is not 0, then 0. Creates nothing and keeps no
 * state. */
HALYX_API halyx_error halyx_CreateDirectBuffer(ts_base_t* handle, const char* zone_id, uint64_t length);

/* ========================================================================
 * 10. Error texts and logging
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
