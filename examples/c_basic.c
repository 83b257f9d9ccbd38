/*
 * A first program with the halyx C interface: connect to a controller on a
 * serial port, light a zone, start an animation, print the device's events
 * for a while, and disconnect.
 *
 *     c_basic <port> [seconds]      e.g. c_basic /dev/ttyACM0 5
 *
 * The zone is "zone0" unless the environment variable HALYX_ZONE names
 * another one.
 */
#if !defined(_WIN32) && !defined(_POSIX_C_SOURCE)
#define _POSIX_C_SOURCE 200809L /* nanosleep */
#endif

#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#if defined(_WIN32)
#include <windows.h>
#endif

#include "halyx/halyx.h"

/* Animation value 14 plays "Fire". */
#define EXAMPLE_ANIMATION 14

static double now_seconds(void) {
#if defined(_WIN32)
    /* MinGW's default C runtime has no timespec_get. */
    return (double)GetTickCount64() / 1000.0;
#else
    struct timespec ts;
    timespec_get(&ts, TIME_UTC);
    return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
#endif
}

static void sleep_ms(long ms) {
#if defined(_WIN32)
    Sleep((DWORD)ms);
#else
    struct timespec ts;
    ts.tv_sec = ms / 1000;
    ts.tv_nsec = (ms % 1000) * 1000000L;
    nanosleep(&ts, NULL);
#endif
}

static void print_event(const halyx_event* event) {
    char line[160];
    if (halyx_snprintf_event(line, sizeof line, event) >= 0) {
        printf("%s\n", line);
        fflush(stdout);
    }
}

static void on_connection_state(bool connected, void* user) {
    (void)user;
    printf("Link %s\n", connected ? "up" : "down");
    fflush(stdout);
}

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: %s <port> [seconds]\n", argv[0]);
        return 2;
    }
    const char* port = argv[1];
    double seconds = argc > 2 ? strtod(argv[2], NULL) : 5.0;
    if (seconds < 0) seconds = 0;
    const char* zone = getenv("HALYX_ZONE");
    if (zone == NULL || zone[0] == '\0') zone = "zone0";

    printf("halyx SDK %s\n", halyx_GetVersion());

    ts_base_t device = {0};
    halyx_error rc = halyx_CreateTessaron(&device);
    if (rc != HALYX_OK) {
        fprintf(stderr, "create: %s\n", Halyx_ErrorString(rc));
        return 1;
    }
    halyx_SetConnectionStateCallback(&device, on_connection_state, NULL);

    rc = halyx_Connect(&device, port);
    if (rc != HALYX_OK) {
        fprintf(stderr, "connect: %s\n", Halyx_ErrorString(rc));
        halyx_DestroyTessaron(&device);
        return 1;
    }
    printf("Connected to %s, status %s\n", port, halyx_StatusToString(halyx_GetDeviceHealth(&device)));

    const halyx_color orange = {255, 96, 0};
    rc = halyx_SetColor(&device, zone, orange);
    printf("SetColor(%s): %s\n", zone, Halyx_ErrorString(rc));

    const halyx_color red = {255, 0, 0};
    rc = halyx_SetAnimation(&device, zone, EXAMPLE_ANIMATION, red, 30, false, false);
    printf("SetAnimation(%s): %s\n", zone, Halyx_ErrorString(rc));
    fflush(stdout);

    /* Take queued events every 50 ms until the time is up. */
    const double end = now_seconds() + seconds;
    halyx_event events[16];
    for (;;) {
        int32_t count = 0;
        if (halyx_GetEvents(&device, events, 16, &count) == HALYX_OK) {
            for (int32_t i = 0; i < count; ++i) print_event(&events[i]);
        }
        if (now_seconds() >= end) break;
        sleep_ms(50);
    }

    rc = halyx_Disconnect(&device);
    printf("Disconnect: %s\n", Halyx_ErrorString(rc));
    halyx_DestroyTessaron(&device);
    return 0;
}
