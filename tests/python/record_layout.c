/* Prints what the C compiler makes of the records and constants of halyx.h
 * that the Python package mirrors, one fact per line:
 *   record NAME SIZE
 *   field NAME.FIELD OFFSET SIZE
 *   const NAME VALUE
 * The Python tests compare these with the ctypes mirrors. */
#include <stddef.h>
#include <stdio.h>

#include "halyx/halyx.h"

#define RECORD(type) printf("record %s %zu\n", #type, sizeof(type))
#define FIELD(type, field) \
    printf("field %s.%s %zu %zu\n", #type, #field, offsetof(type, field), sizeof(((type*)0)->field))
#define CONST(name) printf("const %s %lld\n", #name, (long long)(name))

int main(void) {
    RECORD(ts_base_t);
    FIELD(ts_base_t, internal);
    FIELD(ts_base_t, ops);

    RECORD(halyx_color);
    FIELD(halyx_color, r);
    FIELD(halyx_color, g);
    FIELD(halyx_color, b);

    RECORD(halyx_connection_status);
    FIELD(halyx_connection_status, connected);
    FIELD(halyx_connection_status, enabled);

    /* Bit fields have no offset; the Python test sets each flag and compares
     * the byte with these. */
    RECORD(halyx_matrix_text_flags);
    {
        halyx_matrix_text_flags flags = {0};
        const unsigned char* byte = (const unsigned char*)&flags;
        flags.smoothScroll = 1;
        printf("bit halyx_matrix_text_flags.smoothScroll %u\n", (unsigned)*byte);
        flags.smoothScroll = 0;
        flags.showBackground = 1;
        printf("bit halyx_matrix_text_flags.showBackground %u\n", (unsigned)*byte);
        flags.showBackground = 0;
        flags.pingPong = 1;
        printf("bit halyx_matrix_text_flags.pingPong %u\n", (unsigned)*byte);
        flags.pingPong = 0;
        flags.noScroll = 1;
        printf("bit halyx_matrix_text_flags.noScroll %u\n", (unsigned)*byte);
    }

    RECORD(halyx_event_disabled);
    FIELD(halyx_event_disabled, cause);
    RECORD(halyx_event_connection);
    FIELD(halyx_event_connection, connType);
    RECORD(halyx_event_error);
    FIELD(halyx_event_error, errorType);
    FIELD(halyx_event_error, msg);
    RECORD(halyx_event_fatal_error);
    FIELD(halyx_event_fatal_error, fatalType);
    FIELD(halyx_event_fatal_error, msg);
    RECORD(halyx_event_registered_entity);
    FIELD(halyx_event_registered_entity, id);
    RECORD(halyx_event_custom);
    FIELD(halyx_event_custom, customType);
    FIELD(halyx_event_custom, data);
    FIELD(halyx_event_custom, length);
    RECORD(halyx_event_pin_interrupt);
    FIELD(halyx_event_pin_interrupt, pin);
    RECORD(halyx_event_heart_beat);
    FIELD(halyx_event_heart_beat, status);
    FIELD(halyx_event_heart_beat, enabled);
    FIELD(halyx_event_heart_beat, usb);
    FIELD(halyx_event_heart_beat, can);

    RECORD(halyx_event);
    FIELD(halyx_event, type);
    FIELD(halyx_event, disabled);
    FIELD(halyx_event, connection);
    FIELD(halyx_event, error);
    FIELD(halyx_event, fatalError);
    FIELD(halyx_event, registeredEntity);
    FIELD(halyx_event, custom);
    FIELD(halyx_event, pinInterrupt);
    FIELD(halyx_event, heartBeat);
    FIELD(halyx_event, extra);

    RECORD(halyx_port_info);
    FIELD(halyx_port_info, name);
    FIELD(halyx_port_info, alias);
    FIELD(halyx_port_info, kind);
    FIELD(halyx_port_info, vendorId);
    FIELD(halyx_port_info, productId);
    FIELD(halyx_port_info, interfaceNumber);
    FIELD(halyx_port_info, serialNumber);
    FIELD(halyx_port_info, manufacturer);
    FIELD(halyx_port_info, product);
    FIELD(halyx_port_info, console);

    RECORD(halyx_port_event);
    FIELD(halyx_port_event, size);
    FIELD(halyx_port_event, change);
    FIELD(halyx_port_event, port);

    RECORD(halyx_device_info);
    FIELD(halyx_device_info, size);
    FIELD(halyx_device_info, status);
    FIELD(halyx_device_info, identifier);
    FIELD(halyx_device_info, firmwareMajor);
    FIELD(halyx_device_info, firmwareMinor);
    FIELD(halyx_device_info, firmwarePatch);
    FIELD(halyx_device_info, port);
    FIELD(halyx_device_info, error);

    CONST(HALYX_PORT_KIND_UNKNOWN);
    CONST(HALYX_PORT_KIND_USB);
    CONST(HALYX_PORT_KIND_UART);
    CONST(HALYX_PORT_KIND_PTY);
    CONST(HALYX_PORT_ADDED);
    CONST(HALYX_PORT_REMOVED);
    CONST(HALYX_RECONNECT_ANY_DEVICE);
    CONST(HALYX_RECONNECT_SAME_DEVICE);

    CONST(HALYX_OK);
    CONST(HALYX_ERR_INVALID_ARGUMENT);
    CONST(HALYX_ERR_INVALID_HANDLE);
    CONST(HALYX_ERR_NOT_CONNECTED);
    CONST(HALYX_ERR_TIMEOUT);
    CONST(HALYX_ERR_IO);
    CONST(HALYX_ERR_INTERNAL);
    CONST(HALYX_ERR_NOT_SUPPORTED);
    CONST(HALYX_ERR_PARSE);

    CONST(HALYX_STATUS_UNKNOWN);
    CONST(HALYX_STATUS_BOOTING);
    CONST(HALYX_STATUS_ACTIVE);
    CONST(HALYX_STATUS_ERROR);
    CONST(HALYX_STATUS_FATAL);

    CONST(HALYX_EVENT_BEGIN_INITIALIZATION);
    CONST(HALYX_EVENT_FINISH_INITIALIZATION);
    CONST(HALYX_EVENT_ENABLED);
    CONST(HALYX_EVENT_DISABLED);
    CONST(HALYX_EVENT_CONNECTED);
    CONST(HALYX_EVENT_DISCONNECTED);
    CONST(HALYX_EVENT_ERROR);
    CONST(HALYX_EVENT_FATAL_ERROR);
    CONST(HALYX_EVENT_REGISTERED_ENTITY);
    CONST(HALYX_EVENT_CUSTOM);
    CONST(HALYX_EVENT_PIN_INTERRUPT);
    CONST(HALYX_EVENT_HEART_BEAT);
    CONST(HALYX_EVENT_OTA);
    CONST(HALYX_EVENT_MODULE);

    CONST(HALYX_DISABLED_NO_HEARTBEAT);
    CONST(HALYX_DISABLED_MANUAL);
    CONST(HALYX_DISABLED_ESTOP);
    CONST(HALYX_DISABLED_RESTART);

    CONST(HALYX_CONNECTION_USB);
    CONST(HALYX_CONNECTION_WEBUSB);
    CONST(HALYX_CONNECTION_I2C);
    CONST(HALYX_CONNECTION_CAN);
    CONST(HALYX_CONNECTION_UART);

    CONST(HALYX_ERROR_TYPE_FILE_NOT_FOUND);
    CONST(HALYX_ERROR_TYPE_INVALID_FILE);
    CONST(HALYX_ERROR_TYPE_ENTITY_NOT_FOUND);
    CONST(HALYX_ERROR_TYPE_DEVICE_MALFUNCTION);
    CONST(HALYX_ERROR_TYPE_QUEUE_FULL);
    CONST(HALYX_ERROR_TYPE_LED_STRIP);
    CONST(HALYX_ERROR_TYPE_LED_MATRIX);
    CONST(HALYX_ERROR_TYPE_INVALID_ANIMATION_SEQUENCE);
    CONST(HALYX_ERROR_TYPE_INVALID_CHANNEL);
    CONST(HALYX_ERROR_TYPE_DUPLICATE_ID);
    CONST(HALYX_ERROR_TYPE_INVALID_CONFIG_UPLOAD);
    CONST(HALYX_ERROR_TYPE_MODULE_ERROR);

    CONST(HALYX_FATAL_INIT_ERROR);
    CONST(HALYX_FATAL_BAD_CONFIG);
    CONST(HALYX_FATAL_START_TASK);
    CONST(HALYX_FATAL_CREATE_QUEUE);

    CONST(HALYX_MATRIX_TEXT_SCROLL_LEFT);
    CONST(HALYX_MATRIX_TEXT_SCROLL_RIGHT);
    CONST(HALYX_MATRIX_TEXT_SCROLL_UP);
    CONST(HALYX_MATRIX_TEXT_SCROLL_DOWN);
    CONST(HALYX_MATRIX_TEXT_ALIGN_LEFT);
    CONST(HALYX_MATRIX_TEXT_ALIGN_CENTER);
    CONST(HALYX_MATRIX_TEXT_ALIGN_RIGHT);
    CONST(HALYX_ANIMATION_FILL);
    CONST(HALYX_ANIMATION_BLINK);
    CONST(HALYX_ANIMATION_BREATHE);
    CONST(HALYX_ANIMATION_RAINBOW_ROLL);
    CONST(HALYX_ANIMATION_SINE_ROLL);
    CONST(HALYX_ANIMATION_CHASE);
    CONST(HALYX_ANIMATION_FADE_IN);
    CONST(HALYX_ANIMATION_FADE_OUT);
    CONST(HALYX_ANIMATION_RAINBOW_CYCLE);
    CONST(HALYX_ANIMATION_ALTERNATE_BREATHE);
    CONST(HALYX_ANIMATION_GROWING_BREATHE);
    CONST(HALYX_ANIMATION_COMET);
    CONST(HALYX_ANIMATION_SPARKLE);
    CONST(HALYX_ANIMATION_FIRE);
    CONST(HALYX_ANIMATION_SCANNER);
    CONST(HALYX_ANIMATION_THEATER_CHASE);
    CONST(HALYX_ANIMATION_TWINKLE);
    CONST(HALYX_ANIMATION_METEOR);
    CONST(HALYX_ANIMATION_WAVE);
    CONST(HALYX_ANIMATION_PULSE);
    CONST(HALYX_ANIMATION_LARSON);
    CONST(HALYX_ANIMATION_RIPPLE);
    CONST(HALYX_ANIMATION_CONFETTI);
    CONST(HALYX_ANIMATION_LAVA);
    CONST(HALYX_ANIMATION_PLASMA);
    CONST(HALYX_ANIMATION_HEARTBEAT);
    return 0;
}
