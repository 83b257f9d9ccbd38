/* A small host for the web view's browser tests: drives the virtual device
 * through the SDK's C interface, one action per run.
 *
 *   web_test_host PORT color ZONE R G B
 *   web_test_host PORT animate ZONE ANIMATION R G B DELAY_MS
 *   web_test_host PORT text ZONE TEXT R G B
 *   web_test_host PORT stream ZONE LEDS FRAMES PERIOD_MS
 *   web_test_host PORT events SECONDS
 *
 * `stream` sends FRAMES direct-LED frames; frame k lights LEDs 0 to k in
 * blue, the rest stay off. `events` prints READY once connected, then one
 * line per event: "EVENT type=T", with " custom=C data=HEX" for custom
 * events. Exit status 0 on success, 1 on a failed call, 2 on bad usage. */
#define _POSIX_C_SOURCE 200809L  /* nanosleep */

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "halyx/halyx.h"

static void SleepMs(long ms) {
    struct timespec t = {ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&t, NULL);
}

static halyx_color Color(char** argv) {
    halyx_color c = {(uint8_t)atoi(argv[0]), (uint8_t)atoi(argv[1]), (uint8_t)atoi(argv[2])};
    return c;
}

static void PrintEvent(halyx_event* event, void* user) {
    (void)user;
    printf("EVENT type=%d", (int)event->type);
    if (event->type == HALYX_EVENT_CUSTOM) {
        printf(" custom=%u data=", (unsigned)event->custom.customType);
        for (int i = 0; i < event->custom.length && i < 16; ++i) printf("%02x", event->custom.data[i]);
    }
    printf("\n");
    fflush(stdout);
}

static int Check(halyx_error rc, const char* what) {
    if (rc == HALYX_OK) return 0;
    fprintf(stderr, "web_test_host: %s failed: %s\n", what, Halyx_ErrorString(rc));
    return 1;
}

static int Stream(ts_base_t* device, const char* zone, int leds, int frames, int periodMs) {
    halyx_direct_led* direct = NULL;
    if (leds <= 0 || Check(halyx_DirectLEDCreate(device, zone, (uint64_t)leds, 0, &direct), "direct LED object")) {
        return 1;
    }
    halyx_color* colors = calloc((size_t)leds, sizeof *colors);
    int failed = colors == NULL;
    for (int k = 0; k < frames && !failed; ++k) {
        if (k < leds) colors[k].b = 255;
        failed = Check(halyx_DirectLEDUpdate(direct, colors, (uint64_t)leds), "direct LED frame");
        SleepMs(periodMs);
    }
    free(colors);
    halyx_DirectLEDDestroy(direct);
    return failed;
}

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: web_test_host PORT ACTION ARGS...\n");
        return 2;
    }
    const char* port = argv[1];
    const char* action = argv[2];
    char** args = argv + 3;
    const int count = argc - 3;
    ts_base_t device;
    if (Check(halyx_CreateTessaron(&device), "create")) return 1;
    if (strcmp(action, "events") == 0) halyx_AddEventHandler(&device, PrintEvent, NULL);
    int status = Check(halyx_Connect(&device, port), "connect");
    if (status == 0) {
        if (strcmp(action, "color") == 0 && count == 4) {
            status = Check(halyx_SetColor(&device, args[0], Color(args + 1)), "color");
        } else if (strcmp(action, "animate") == 0 && count == 6) {
            status = Check(halyx_SetAnimation(&device, args[0], (uint16_t)atoi(args[1]), Color(args + 2),
                                              (uint32_t)atol(args[5]), false, false),
                           "animation");
        } else if (strcmp(action, "text") == 0 && count == 5) {
            const halyx_color background = {0, 0, 40};
            halyx_matrix_text_flags flags;
            memset(&flags, 0, sizeof flags);
            flags.showBackground = 1;
            flags.noScroll = 1;
            status = Check(halyx_SetTextAdvanced(&device, args[0], args[1], Color(args + 2),
                                                 HALYX_MATRIX_TEXT_SCROLL_LEFT, 100, false, background,
                                                 HALYX_MATRIX_TEXT_FONT_DEFAULT, HALYX_MATRIX_TEXT_ALIGN_CENTER,
                                                 flags, 0),
                           "text");
        } else if (strcmp(action, "stream") == 0 && count == 4) {
            status = Stream(&device, args[0], atoi(args[1]), atoi(args[2]), atoi(args[3]));
        } else if (strcmp(action, "events") == 0 && count == 1) {
            printf("READY\n");
            fflush(stdout);
            SleepMs(atol(args[0]) * 1000);
        } else {
            fprintf(stderr, "web_test_host: bad action or arguments\n");
            status = 2;
        }
    }
    halyx_Disconnect(&device);
    halyx_DestroyTessaron(&device);
    return status;
}
