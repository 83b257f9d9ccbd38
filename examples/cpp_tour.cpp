// A tour of the halyx C++ interface: connect to a controller, light a zone,
// run one builder of each kind, print the device's events through an event
// manager and a sensor module's data through the module dispatcher, then
// disconnect.
//
//     cpp_tour <port> [seconds]      e.g. cpp_tour /dev/ttyACM0 5
//
// The zone is "zone0", the matrix "matrix0" and the module "sensor0".

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "halyx/halyx.hpp"

namespace {

std::mutex gOutput;  // handlers print from the library's threads

void Say(const std::string& line) {
    std::lock_guard lock(gOutput);
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <port> [seconds]\n", argv[0]);
        return 2;
    }
    const std::string port = argv[1];
    double seconds = argc > 2 ? std::strtod(argv[2], nullptr) : 5.0;
    if (seconds < 0) seconds = 0;

    halyx::device::Tessaron device;
    device.SetConnectionStateCallback([](bool up) { Say(up ? "Link up" : "Link down"); });

    // Events: every one is printed as it arrives, on the receiving thread.
    halyx::managers::EventManager events(device.GetCBasePtr());
    events.AddEventHandler([](const halyx_event& event) {
        char line[160];
        if (halyx_snprintf_event(line, sizeof line, &event) >= 0) Say(line);
    });

    const halyx_error rc = device.Connect(port);
    if (rc != HALYX_OK) {
        std::fprintf(stderr, "connect: %s\n", Halyx_ErrorString(rc));
        return 1;
    }
    Say("Connected to " + port + ", status " + halyx_StatusToString(device.GetDeviceHealth()));

    // Sensor data: the dispatcher polls on its own thread and calls back.
    auto& dispatcher = device.GetModuleDispatcher();
    dispatcher.RegisterListener("sensor0", [](const std::vector<halyx::modules::ModuleDataEntry>& batch) {
        for (const auto& entry : batch) {
            std::string line = "Module sensor0:";
            char byte[4];
            for (uint8_t b : entry.data) {
                std::snprintf(byte, sizeof byte, " %02x", b);
                line += byte;
            }
            Say(line);
        }
    });

    device.SetColor("zone0", {255, 96, 0});
    device.SetAnimation(halyx::led::Animation::Comet).ForZone("zone0").WithColor({0, 128, 255}).Reverse(true).execute();
    device.SetImageSequence("logo").ForZone("matrix0").SetColor(false).RunOnce(true);
    device.SetText("Hello").ForZone("matrix0").WithDelay(80u).PingPong(true).execute();
    Say("Commands sent");

    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));

    // Leftover queued events (the handler has printed them already).
    const std::vector<halyx::Event> queued = device.GetEvents();
    Say("Queued events: " + std::to_string(queued.size()));
    // Disconnecting ends event delivery, so the event manager (destroyed
    // before the device) is never called again.
    device.Disconnect();
    Say("Disconnected");
    return 0;
}
