#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>
#include "halyx/halyx.hpp"

int main(int argc, char** argv) {
    using halyx::led::Animation;
    halyx::device::Tessaron device;  // throws std::runtime_error if it cannot be created
    halyx::managers::EventManager events(device.GetCBasePtr());
    events.AddEventHandler([](const halyx_event& event) {
        char line[160];
        halyx_snprintf_event(line, sizeof line, &event);
        std::printf("%s\n", line);  // runs on the library's reader thread
    });
    if (device.Connect(argc > 1 ? argv[1] : "/dev/ttyACM0") != HALYX_OK) return 1;

    device.SetColor("desk", {0, 64, 255});
    device.SetAnimation(Animation::Comet).ForZone("shelf").WithColor({255, 120, 0}).Reverse(true).execute();
    device.SetText("Hello").ForZone("matrix").WithDelay(40u).PingPong(true).execute();

    halyx::device::DirectLED strip = device.CreateDirectLED("desk", 60, 10);
    std::vector<halyx_color> frame(60, halyx_color{0, 0, 0});
    for (size_t i = 0; i < frame.size(); ++i) {
        frame[i] = {255, 255, 255};
        strip.Update(frame);  // sends only what changed, with a full frame every 10
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    device.Disconnect();
    return 0;
}
