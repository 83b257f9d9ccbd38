// Uses the installed SDK without a device: version, error texts, the
// configuration reader (C and C++) and the animation catalogue.
#include <cstdio>
#include <cstring>
#include <string>

#include "halyx/halyx.h"
#include "halyx/halyx.hpp"

int main() {
    int failures = 0;
    auto check = [&](bool ok, const char* what) {
        if (!ok) {
            std::fprintf(stderr, "consumer: %s failed\n", what);
            ++failures;
        }
    };

    std::printf("halyx SDK %s\n", halyx_GetVersion());
    // The installed header, the installed library and the package agree.
    check(std::strcmp(halyx_GetVersion(), HALYX_EXPECTED_VERSION) == 0, "library version");
    check(std::strcmp(HALYX_VERSION_STRING, HALYX_EXPECTED_VERSION) == 0, "header version");
    check(halyx_GetVersionMajor() == HALYX_VERSION_MAJOR, "major version");
    check(std::strcmp(Halyx_ErrorString(HALYX_ERR_NOT_CONNECTED), "Not connected") == 0, "error text");

    const std::string json =
        R"({"channels":{"c1":{"id":"front","length":60,"zones":[{"id":"desk","type":"strip","length":60}]}}})";
    halyx_config* config = nullptr;
    check(halyx_ParseConfig(json.data(), json.size(), &config) == HALYX_OK, "C parse");
    check(halyx_ConfigGetChannelCount(config) == 1, "C channel count");
    check(halyx_ZoneGetLedCount(halyx_ChannelGetZone(halyx_ConfigGetChannel(config, 0), 0)) == 60, "C LED count");
    halyx_FreeConfig(config);

    auto parsed = halyx::config::ParseConfig(json);
    check(parsed && parsed->channels && parsed->channels->at(0).zones.at(0).LedCount() == 60, "C++ parse");

    check(halyx::led::FindAnimation("Fire").has_value(), "catalogue");

    // A command without a link reports "Not connected".
    ts_base_t device{};
    check(halyx_CreateTessaron(&device) == HALYX_OK, "create");
    check(halyx_SetColor(&device, "desk", {1, 2, 3}) == HALYX_ERR_NOT_CONNECTED, "command without link");
    halyx_DestroyTessaron(&device);

    std::printf("%s\n", failures == 0 ? "consumer OK" : "consumer FAILED");
    return failures == 0 ? 0 : 1;
}
