// halyx: command-line front end of the SDK.
#include <CLI/CLI.hpp>

#include <cstdint>
#include <cstdio>
#include <limits>

#include "commands.h"
#include "device_session.h"
#include "file_io.h"
#include "halyx/halyx.h"
#include "suggest.h"

using namespace halyx::cli;

namespace {

// Widths that numeric options travel in to the device.
constexpr int kMax16 = std::numeric_limits<std::uint16_t>::max();
constexpr int kMax8 = std::numeric_limits<std::uint8_t>::max();
constexpr int kMinSigned8 = std::numeric_limits<std::int8_t>::min();
constexpr int kMaxSigned8 = std::numeric_limits<std::int8_t>::max();
constexpr int kMaxInt = std::numeric_limits<int>::max();
constexpr int kMaxPreviewFrames = 100000;
constexpr int kMaxPreviewScale = 64;

// Library log lines go to standard error, so that standard output carries
// only the tool's results. They are shown with --verbose only: a failure is
// reported as one line with the library's reason (ReportError).
void LogToStandardError(halyx_log_level level, const char* tag, const char* text, void* /*user*/) {
    static constexpr const char* kLevelNames[] = {"VERBOSE", "INFO", "WARNING", "ERROR", "FATAL"};
    const bool known = level >= HALYX_LOG_VERBOSE && level <= HALYX_LOG_FATAL;
    std::fprintf(stderr, "[  Halyx   ] %s - %s: %s\n", known ? kLevelNames[level] : "UNKNOWN", tag, text);
}

// The port is optional everywhere: without it the tool takes HALYX_PORT or
// the one device that answers a probe.
CLI::Option* AddLinkOptions(CLI::App* cmd, LinkOptions& link) {
    return cmd->add_option("PORT", link.port,
                           "Serial port, e.g. /dev/ttyACM0 or COM3 (default: HALYX_PORT, or the one device found)");
}

// The words of "[PORT] ARGUMENT" as given: CLI11 fills PORT first, so one
// word lands in the port, and it is the argument. An empty word is refused,
// not skipped: skipping it would shift the others (an empty text would send
// the port's name). `argument` is null for a command without one. kExitOk,
// or the usage error's status after printing it.
int TakeWords(LinkOptions& link, const CLI::Option* port, std::string* argument, const CLI::Option* given,
              const char* name) {
    bool port_given = port->count() > 0;
    if (argument != nullptr) {
        if (given->count() == 0) {
            if (!port_given) return UsageError(std::string(name) + " is required");
            std::swap(*argument, link.port);
            port_given = false;
        }
        if (argument->empty()) return UsageError(std::string(name) + " is empty");
    }
    if (port_given && link.port.empty()) return UsageError("PORT is empty");
    return kExitOk;
}

// A subcommand of "[PORT]" and maybe one ARGUMENT; `run` goes ahead only
// when the words are as they should be.
struct Words {
    CLI::Option* port = nullptr;
    std::string* argument = nullptr;
    CLI::Option* given = nullptr;
    const char* name = "";
};

template <typename Run>
void OnWords(CLI::App* cmd, LinkOptions& link, const Words& words, int& status, Run run) {
    cmd->callback([&link, words, &status, run] {
        status = TakeWords(link, words.port, words.argument, words.given, words.name);
        if (status == kExitOk) status = run();
    });
}

void AddTargetOptions(CLI::App* cmd, TargetOptions& target) {
    auto* zone = cmd->add_option("-z,--zone", target.zone, "Zone to drive");
    auto* group = cmd->add_option("-g,--group", target.group, "Group of zones to drive");
    zone->excludes(group);
}

// The first word that is neither an option nor an option's value: the
// command the user meant. Empty when there is none.
std::string CommandWord(CLI::App& app, int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (word == "--") return i + 1 < argc ? argv[i + 1] : "";
        if (word.size() < 2 || word[0] != '-') return word;
        if (word.find('=') != std::string::npos) continue;
        const bool attached_value = word[1] != '-' && word.size() > 2;  // -b9600
        const CLI::Option* option = app.get_option_no_throw(word);
        if (option != nullptr && !attached_value && option->get_items_expected_max() > 0) ++i;
    }
    return "";
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"halyx: drive addressable-LED controllers through the halyx SDK"};
    app.set_version_flag("--version", std::string("halyx SDK ") + halyx_GetVersion());
    app.require_subcommand(1);
    app.fallthrough();  // --baud and --check-ms also after the subcommand

    halyx_SetLogHandler(LogToStandardError, nullptr);
    halyx_SetLogLevel(HALYX_LOG_NONE);
    app.add_flag_callback(
        "-v,--verbose", [] { halyx_SetLogLevel(HALYX_LOG_WARNING); },
        "Show the library's warnings and errors (on standard error)");

    LinkOptions link;
    TargetOptions target;
    app.add_option("-b,--baud", link.baud, "Baud rate")->capture_default_str()->check(CLI::Range(1, kMaxInt));
    app.add_option("--check-ms", link.check_ms,
                   "After a command, listen this long for an error the device reports (0: don't)")
        ->capture_default_str()
        ->check(CLI::Range(0, kMaxInt));

    int status = kExitOk;
    bool ports_probe = false;
    bool ports_json = false;
    bool ports_watch = false;
    auto* ports = app.add_subcommand("ports", "List serial ports with their USB identity and stable names");
    auto* probe_flag =
        ports->add_flag("--probe", ports_probe, "Ask each port for a device: its identifier and firmware");
    ports->add_flag("--json", ports_json, "One JSON array (with --watch: one JSON object per change)");
    ports->add_flag("--watch", ports_watch,
                    "List the ports present, then report each port that comes or goes, until Ctrl-C "
                    "(every port, whatever HALYX_PORT says)")
        ->excludes(probe_flag);
    ports->callback([&] { status = ports_watch ? RunPortsWatch(ports_json) : RunPorts(ports_probe, ports_json); });

    bool info_json = false;
    auto* info = app.add_subcommand("info", "Connect and show link state, device status and SDK version");
    Words info_words{AddLinkOptions(info, link)};
    info->add_flag("--json", info_json, "One JSON object");
    OnWords(info, link, info_words, status, [&] { return RunInfo(link, info_json); });

    std::string color;
    auto* color_cmd = app.add_subcommand("color", "Show a solid colour");
    Words color_words{AddLinkOptions(color_cmd, link), &color,
                      color_cmd->add_option("COLOR", color, "#rrggbb or r,g,b"), "COLOR"};
    AddTargetOptions(color_cmd, target);
    OnWords(color_cmd, link, color_words, status, [&] { return RunColor(link, target, color); });

    AnimateOptions animate;
    auto* animate_cmd = app.add_subcommand("animate", "Play a named animation (--list shows the names)");
    auto* animate_port = AddLinkOptions(animate_cmd, link);
    auto* animate_name = animate_cmd->add_option("ANIMATION", animate.name, "Animation name in any case, e.g. fire");
    animate_cmd->add_option("-c,--color", animate.color, "Colour (default: the animation's own)");
    animate_cmd
        ->add_option("-d,--delay", animate.delay_ms, "Milliseconds between frames (default: the animation's own)")
        ->check(CLI::Range(0, kMax16));
    animate_cmd->add_flag("-r,--reverse", animate.reverse, "Play backwards");
    animate_cmd->add_flag("-1,--once", animate.once, "Play once and stop on the last frame");
    animate_cmd->add_flag("-l,--list", animate.list, "List the animation names and defaults");
    AddTargetOptions(animate_cmd, target);
    animate_cmd->callback([&] {
        // --list needs no device and no name.
        status = animate.list ? kExitOk
                              : TakeWords(link, animate_port, &animate.name, animate_name, "ANIMATION (or --list)");
        if (status == kExitOk) status = RunAnimate(link, target, animate);
    });

    std::string sequence;
    auto* sequence_cmd = app.add_subcommand("sequence", "Play an animation sequence from the device's configuration");
    Words sequence_words{AddLinkOptions(sequence_cmd, link), &sequence,
                         sequence_cmd->add_option("SEQUENCE", sequence, "Sequence name"), "SEQUENCE"};
    AddTargetOptions(sequence_cmd, target);
    OnWords(sequence_cmd, link, sequence_words, status, [&] { return RunSequence(link, target, sequence); });

    std::string image;
    std::string image_color;
    bool image_once = false;
    auto* image_cmd = app.add_subcommand("image", "Play an image sequence on a matrix zone");
    Words image_words{AddLinkOptions(image_cmd, link), &image,
                      image_cmd->add_option("IMAGE", image, "Image sequence name"), "IMAGE"};
    image_cmd->add_option("-c,--color", image_color, "Tint colour (default: none)");
    image_cmd->add_flag("-1,--once", image_once, "Play once");
    AddTargetOptions(image_cmd, target);
    OnWords(image_cmd, link, image_words, status,
            [&] { return RunImage(link, target, image, image_color, image_once); });

    TextOptions text;
    auto* text_cmd = app.add_subcommand("text", "Scroll text on a matrix zone");
    Words text_words{AddLinkOptions(text_cmd, link), &text.text,
                     text_cmd->add_option("TEXT", text.text, "At most 24 bytes"), "TEXT"};
    text_cmd->add_option("-c,--color", text.color, "Text colour")->capture_default_str();
    text_cmd->add_option("--direction", text.direction, "left, right, up or down")->capture_default_str();
    text_cmd->add_option("-d,--delay", text.delay_ms, "Milliseconds per scroll step")
        ->capture_default_str()
        ->check(CLI::Range(0, kMax16));
    text_cmd->add_flag("-1,--once", text.once, "Scroll once");
    text_cmd->add_option("--background", text.background, "Background colour");
    text_cmd->add_option("--font", text.font, "Font number")->capture_default_str()->check(CLI::Range(0, kMax8));
    text_cmd->add_option("--align", text.align, "left, center or right")->capture_default_str();
    text_cmd->add_flag("--smooth", text.smooth, "Smooth scrolling");
    text_cmd->add_flag("--show-background", text.show_background, "Paint the background colour");
    text_cmd->add_flag("--ping-pong", text.ping_pong, "Scroll back and forth");
    text_cmd->add_flag("--no-scroll", text.no_scroll, "Do not scroll");
    text_cmd->add_option("--y-offset", text.y_offset, "Vertical offset in rows")
        ->capture_default_str()
        ->check(CLI::Range(kMinSigned8, kMaxSigned8));
    AddTargetOptions(text_cmd, target);
    OnWords(text_cmd, link, text_words, status, [&] { return RunText(link, target, text); });

    std::string raw;
    auto* raw_cmd = app.add_subcommand("raw", "Send raw command bytes (header and payload) as given");
    Words raw_words{AddLinkOptions(raw_cmd, link), &raw,
                    raw_cmd->add_option("HEX", raw, "Bytes in hex, e.g. \"02 01 ...\""), "HEX"};
    OnWords(raw_cmd, link, raw_words, status, [&] { return RunRaw(link, raw); });

    int restart_delay = 0;
    auto* restart_cmd = app.add_subcommand("restart", "Ask the device to restart");
    Words restart_words{AddLinkOptions(restart_cmd, link)};
    restart_cmd->add_option("-d,--delay", restart_delay, "Milliseconds before the restart")
        ->capture_default_str()
        ->check(CLI::Range(0, kMax16));
    OnWords(restart_cmd, link, restart_words, status, [&] { return RunRestart(link, restart_delay); });

    WatchOptions event_watch;
    bool events_json = false;
    auto* events_cmd = app.add_subcommand("events", "Print the device's events, one per line");
    Words events_words{AddLinkOptions(events_cmd, link)};
    events_cmd->add_option("-t,--duration", event_watch.seconds, "Seconds to listen (0: until Ctrl-C)")
        ->capture_default_str()
        ->check(CLI::Range(0.0, kMaxDurationSeconds));
    events_cmd->add_flag("--follow", event_watch.follow, "When the device goes away, wait for it and carry on");
    events_cmd->add_flag("--json", events_json, "One JSON object per line");
    OnWords(events_cmd, link, events_words, status, [&] { return RunEvents(link, event_watch, events_json); });

    auto* config_cmd = app.add_subcommand("config", "Download, upload or show the device's configuration");
    config_cmd->require_subcommand(1);
    int config_timeout = kDefaultConfigTimeoutMs;
    config_cmd->add_option("--timeout", config_timeout, "Download time-out in ms")
        ->capture_default_str()
        ->check(CLI::Range(1, kMaxInt));
    std::string config_out;
    bool get_json = false;
    auto* get_cmd = config_cmd->add_subcommand("get", "Print the configuration JSON (or save it with -o)");
    Words get_words{AddLinkOptions(get_cmd, link)};
    get_cmd->add_option("-o,--output", config_out, "File to write");
    get_cmd->add_flag("--json", get_json, "One JSON object: port, size and the configuration (or the file)");
    OnWords(get_cmd, link, get_words, status,
            [&] { return RunConfigGet(link, config_out, config_timeout, get_json); });
    ConfigPutOptions put;
    auto* put_cmd = config_cmd->add_subcommand("put", "Check a configuration JSON file and upload it");
    Words put_words{AddLinkOptions(put_cmd, link), &put.file, put_cmd->add_option("FILE", put.file, "Configuration JSON"),
                    "FILE"};
    put_cmd->add_flag("--force", put.force, "Upload even when known keys hold values of unusable types");
    put_cmd->callback([&] {
        // One word naming a serial port is the port, not a file to read.
        if (put_words.given->count() == 0 && IsDeviceNode(link.port)) {
            status = UsageError("FILE is required");
            return;
        }
        status = TakeWords(link, put_words.port, put_words.argument, put_words.given, put_words.name);
        if (status == kExitOk) status = RunConfigPut(link, put);
    });
    std::string show_file;
    bool show_json = false;
    auto* show_cmd = config_cmd->add_subcommand(
        "show", "Channels and zones with LED counts, groups, sequences, bitmaps and modules as tables");
    Words show_words{AddLinkOptions(show_cmd, link)};
    show_cmd->add_option("-f,--file", show_file, "Read a local JSON file instead of the device");
    show_cmd->add_flag("--json", show_json, "One JSON object");
    OnWords(show_cmd, link, show_words, status,
            [&] { return RunConfigShow(link, show_file, config_timeout, show_json); });

    std::vector<std::string> module_ids;
    WatchOptions module_watch;
    bool modules_json = false;
    auto* modules_cmd = app.add_subcommand("modules", "Print sensor module data as it arrives");
    Words modules_words{AddLinkOptions(modules_cmd, link)};
    // One name per -m (repeat it for more), so that a PORT after it stays the port.
    modules_cmd->add_option("-m,--module", module_ids, "Module to watch (default: all in the configuration)")
        ->allow_extra_args(false);
    modules_cmd->add_option("-t,--duration", module_watch.seconds, "Seconds to listen (0: until Ctrl-C)")
        ->capture_default_str()
        ->check(CLI::Range(0.0, kMaxDurationSeconds));
    modules_cmd->add_flag("--follow", module_watch.follow, "When the device goes away, wait for it and carry on");
    modules_cmd->add_flag("--json", modules_json, "One JSON object per line");
    OnWords(modules_cmd, link, modules_words, status,
            [&] { return RunModules(link, module_ids, module_watch, modules_json); });

    PreviewOptions preview;
    auto* preview_cmd = app.add_subcommand("preview", "Render an animation offline to the terminal or a PNG");
    preview_cmd->add_option("ANIMATION", preview.name, "Animation name in any case")->required();
    preview_cmd->add_option("-n,--leds", preview.leds, "Strip length")
        ->capture_default_str()
        ->check(CLI::Range(1, kMax16));
    preview_cmd->add_option("-f,--frames", preview.frames, "Frames to render")
        ->capture_default_str()
        ->check(CLI::Range(1, kMaxPreviewFrames));
    preview_cmd->add_option("-c,--color", preview.color, "Colour (default: the animation's own)");
    preview_cmd->add_option("--png", preview.png, "Write a PNG strip image, one row per frame");
    preview_cmd->add_option("--scale", preview.scale, "PNG pixels per LED")
        ->capture_default_str()
        ->check(CLI::Range(1, kMaxPreviewScale));
    preview_cmd->callback([&] { status = RunPreview(preview); });

    // A misspelt command would otherwise only be reported as a missing one.
    const std::string word = CommandWord(app, argc, argv);
    std::vector<std::string> names;
    bool known = false;
    for (CLI::App* sub : app.get_subcommands({})) {
        names.push_back(sub->get_name());
        known = known || sub->check_name(word);
    }
    if (!word.empty() && !known) {
        const std::string closest = ClosestName(word, names);
        std::fprintf(stderr, "halyx: unknown command '%s'%s (halyx --help lists the commands)\n", word.c_str(),
                     closest.empty() ? "" : ("; did you mean '" + closest + "'?").c_str());
        return kExitUsage;
    }

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // --help and --version end here with 0; every parse error is a usage error.
        status = app.exit(e) == 0 ? kExitOk : kExitUsage;
    }
    // Output lost on the way (a full disk, a closed pipe) is a failure.
    if (std::string error; !StandardOutputWritten(error)) return ReportMessage(error);
    return status;
}
