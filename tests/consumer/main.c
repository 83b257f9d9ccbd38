/* A C program built against the installed SDK with only
 * `pkg-config --cflags --libs halyx_sdk_cpp`: version, error text, the
 * configuration reader and a device handle without a link. */
#include <stdio.h>
#include <string.h>

#include "halyx/halyx.h"

static int failures = 0;

static void check(int ok, const char* what) {
    if (!ok) {
        fprintf(stderr, "C consumer: %s failed\n", what);
        ++failures;
    }
}

int main(void) {
    printf("halyx SDK %s\n", halyx_GetVersion());
    check(strcmp(halyx_GetVersion(), HALYX_EXPECTED_VERSION) == 0, "library version");
    check(strcmp(HALYX_VERSION_STRING, HALYX_EXPECTED_VERSION) == 0, "header version");
    check(strcmp(Halyx_ErrorString(HALYX_ERR_PARSE), "Parse error") == 0, "error text");

    const char json[] =
        "{\"channels\":{\"c1\":{\"id\":\"front\",\"length\":8,"
        "\"zones\":[{\"id\":\"desk\",\"type\":\"strip\",\"length\":8}]}}}";
    halyx_config* config = NULL;
    check(halyx_ParseConfig(json, sizeof json - 1, &config) == HALYX_OK, "parse");
    check(halyx_ZoneGetLedCount(halyx_ChannelGetZone(halyx_ConfigGetChannel(config, 0), 0)) == 8, "LED count");
    halyx_FreeConfig(config);
    check(halyx_ParseConfig("{", 1, &config) == HALYX_ERR_PARSE, "parse error");

    ts_base_t device = {0};
    check(halyx_CreateTessaronAnimate(&device) == HALYX_OK, "create");
    halyx_color red = {255, 0, 0};
    check(halyx_SetColor(&device, "desk", red) == HALYX_ERR_NOT_CONNECTED, "command without link");
    halyx_DestroyTessaronAnimate(&device);

    printf("%s\n", failures == 0 ? "C consumer OK" : "C consumer FAILED");
    return failures == 0 ? 0 : 1;
}
