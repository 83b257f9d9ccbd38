#include <stdio.h>
#include "halyx/halyx.h"

int main(int argc, char** argv) {
    const char* port = argc > 1 ? argv[1] : "/dev/ttyACM0";
    ts_base_t device = {0};
    halyx_CreateTessaron(&device);
    halyx_error rc = halyx_Connect(&device, port);
    if (rc != HALYX_OK) {
        fprintf(stderr, "connect: %s\n", Halyx_ErrorString(rc));
        halyx_DestroyTessaron(&device);
        return 1;
    }
    halyx_color orange = {255, 96, 0};
    halyx_SetColor(&device, "desk", orange);
    /* Delay 0 lets the device use the animation's own. */
    halyx_SetAnimation(&device, "shelf", HALYX_ANIMATION_FIRE, orange, 0, false, false);

    halyx_event events[16];
    int32_t count = 0;
    if (halyx_GetEvents(&device, events, 16, &count) == HALYX_OK) {
        for (int32_t i = 0; i < count; ++i) {
            char line[160];
            halyx_snprintf_event(line, sizeof line, &events[i]);
            printf("%s\n", line);
        }
    }
    halyx_Disconnect(&device);
    halyx_DestroyTessaron(&device);
    return 0;
}
