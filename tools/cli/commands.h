// Subcommands of the `halyx` tool. Each returns the process exit status and
// prints its own messages (errors to standard error).
#ifndef HALYX_CLI_COMMANDS_H
#define HALYX_CLI_COMMANDS_H

#include <cstdint>
#include <string>
#include <vector>

namespace halyx::cli {

// Exit statuses of the tool.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;  // the device, the port or a file failed, or a time-out
inline constexpr int kExitUsage = 2;    // the command line or an argument is wrong

// Default link rate of the device.
inline constexpr int kDefaultBaud = 115200;
// How long a configuration download waits for the device by default.
inline constexpr int kDefaultConfigTimeoutMs = 3000;

// Longest --duration of events and modules: about 115 days, far inside the
// steady clock's range.
inline constexpr double kMaxDurationSeconds = 1e7;

struct LinkOptions {
    std::string port;
    int baud = kDefaultBaud;
    // How long to listen after a command for the device to report an error
    // about it (unknown zone, animation, ...); 0 disables the check.
    int check_ms = 300;
};

struct TargetOptions {
    std::string zone;
    std::string group;
};

struct AnimateOptions {
    std::string name;
    std::string color;  // empty: the catalogue's default colour
    int delay_ms = -1;  // negative: the catalogue's default delay
    bool reverse = false;
    bool once = false;
    bool list = false;
};

struct TextOptions {
    std::string text;
    std::string color = "255,255,255";
    std::string direction = "left";
    int delay_ms = 50;
    bool once = false;
    std::string background;  // set: advanced form
    int font = 0;
    std::string align = "left";
    bool smooth = false;
    bool show_background = false;
    bool ping_pong = false;
    bool no_scroll = false;
    int y_offset = 0;
};

struct PreviewOptions {
    std::string name;
    int leds = 30;
    int frames = 24;
    std::string color;
    std::string png;
    int scale = 8;
};

// Largest PNG a preview writes, in pixels: rows are compressed as they are
// made, so memory stays at one row, but the file must stay reasonable.
inline constexpr std::uint64_t kMaxPreviewPixels = std::uint64_t{1} << 28;

// events and modules.
struct WatchOptions {
    double seconds = 0;   // 0: until stopped
    bool follow = false;  // reconnect when the link drops, instead of ending
};

struct ConfigPutOptions {
    std::string file;
    bool force = false;  // upload even with keys of unusable types
};

int RunPorts(bool probe, bool json);
// ports --watch: one line (or JSON object) per port change until stopped.
int RunPortsWatch(bool json);
int RunAnimationsList();
int RunInfo(const LinkOptions& link, bool json);
int RunColor(const LinkOptions& link, const TargetOptions& target, const std::string& color);
int RunAnimate(const LinkOptions& link, const TargetOptions& target, const AnimateOptions& options);
int RunSequence(const LinkOptions& link, const TargetOptions& target, const std::string& sequence);
int RunImage(const LinkOptions& link, const TargetOptions& target, const std::string& sequence,
             const std::string& color, bool once);
int RunText(const LinkOptions& link, const TargetOptions& target, const TextOptions& options);
int RunRaw(const LinkOptions& link, const std::string& hex);
int RunRestart(const LinkOptions& link, int delay_ms);
int RunEvents(const LinkOptions& link, const WatchOptions& watch, bool json);
int RunConfigGet(const LinkOptions& link, const std::string& out_path, int timeout_ms, bool json);
int RunConfigPut(const LinkOptions& link, const ConfigPutOptions& options);
int RunConfigShow(const LinkOptions& link, const std::string& file, int timeout_ms, bool json);
int RunModules(const LinkOptions& link, const std::vector<std::string>& modules, const WatchOptions& watch,
               bool json);
int RunPreview(const PreviewOptions& options);

}  // namespace halyx::cli

#endif  // HALYX_CLI_COMMANDS_H
