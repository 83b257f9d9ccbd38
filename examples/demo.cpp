// Demo tour against a controller (or the halyx-sim virtual device): solid
// colours, a few animations, scrolling text, a stream of direct LED frames
// and the device's events.
//
//     demo <port> [pace]      e.g. demo /dev/ttyACM0        (pace 0.2 = 5x faster)
//
// Zone names match the virtual device's sample configuration: strips "desk"
// and "shelf" (60 LEDs each, group "workspace") and the 8x32 "matrix".
// Exits 0 when every step was sent and the device answered with events.

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "halyx/halyx.hpp"

namespace {

std::mutex gOutput;  // event handlers print from the library's reader thread
double gPace = 1.0;

void Say(const std::string& line) {
    std::lock_guard lock(gOutput);
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

void Pause(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int>(ms * gPace)));
}

// Colour wheel position 0..255 to a saturated colour.
halyx_color Wheel(int pos) {
    pos &= 255;
    auto b = [](int v) { return static_cast<uint8_t>(v); };
    if (pos < 85) return {b(255 - pos * 3), b(pos * 3), 0};
    if (pos < 170) {
        pos -= 85;
        return {0, b(255 - pos * 3), b(pos * 3)};
    }
    pos -= 170;
    return {b(pos * 3), 0, b(255 - pos * 3)};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <port> [pace]\n", argv[0]);
        return 2;
    }
    if (argc > 2) gPace = std::strtod(argv[2], nullptr);
    if (!(gPace > 0.0) || gPace > 10.0) gPace = 1.0;

    using halyx::led::Animation;
    halyx::device::Tessaron device;
    std::atomic<int> events{0};
    std::atomic<int> errors{0};
    // Every event is printed as it arrives, on the library's receiving thread.
    halyx::managers::EventManager eventManager(device.GetCBasePtr());
    eventManager.AddEventHandler([&](const halyx_event& event) {
        char line[200];
        if (halyx_snprintf_event(line, sizeof line, &event) >= 0) Say(std::string("  ") + line);
        events.fetch_add(1);
        if (event.type == HALYX_EVENT_ERROR || event.type == HALYX_EVENT_FATAL_ERROR) errors.fetch_add(1);
    });

    Say(std::string("halyx SDK ") + halyx_GetVersion() + ", connecting to " + argv[1]);
    halyx_error rc = device.Connect(argv[1]);
    if (rc != HALYX_OK) {
        std::fprintf(stderr, "connect: %s\n", Halyx_ErrorString(rc));
        return 1;
    }

    Say("1. Solid colours");
    device.SetColor("desk", {255, 0, 0});
    device.SetColor("shelf", {0, 255, 0});
    Pause(800);
    device.SetGroupColor("workspace", {0, 64, 255});
    Pause(800);

    Say("2. Animations");
    device.SetAnimation(Animation::RainbowCycle).ForZone("desk").execute();
    device.SetAnimation(Animation::Comet).ForZone("shelf").WithColor({255, 120, 0}).Reverse(true).execute();
    Pause(2000);
    device.SetAnimation(Animation::Fire).ForGroup("workspace").execute();
    device.SetAnimation(Animation::Larson).ForZone("matrix").WithColor({255, 0, 0}).WithDelay(15u).execute();
    Pause(2000);

    Say("3. Text on the matrix");
    device.SetText("Hello halyx").ForZone("matrix").WithColor({255, 255, 255}).WithDelay(40u).execute();
    Pause(2500);

    Say("4. Direct LED stream on desk");
    {
        halyx::device::DirectLED strip = device.CreateDirectLED("desk", 60, 10);
        std::vector<halyx_color> frame(60);
        int sent = 0;
        for (int step = 0; step < 60; ++step) {
            for (int i = 0; i < 60; ++i) frame[static_cast<size_t>(i)] = Wheel(i * 4 + step * 8);
            if (strip.Update(frame)) ++sent;
            Pause(33);
        }
        Say("  " + std::to_string(sent) + " of 60 frames sent");
        if (sent != 60) {
            std::fprintf(stderr, "direct LED frames were not all sent\n");
            return 1;
        }
    }

    Say("5. Events: waiting for a heartbeat");
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(2500);
    while (!device.GetCurrentStatus().enabled && std::chrono::steady_clock::now() < until) Pause(50);
    device.SetColor("desk", {0, 0, 0});
    device.SetColor("shelf", {0, 0, 0});
    Pause(200);

    const bool live = device.IsConnected();
    device.Disconnect();  // ends event delivery before the manager goes away
    Say("Done: " + std::to_string(events.load()) + " events, " + std::to_string(errors.load()) +
        " errors reported, link " + (live ? "live" : "lost"));
    return live && events.load() > 0 && errors.load() == 0 ? 0 : 1;
}
