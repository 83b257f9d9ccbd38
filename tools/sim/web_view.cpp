#include "web_view.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <strings.h>

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <sstream>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "event_log.h"
#include "script_runner.h"
#include "sim_device.h"

namespace halyx::sim {

std::string_view WebPage();  // the page, built into the program (web/index.html)

namespace {

using nlohmann::json;
constexpr int kHttpDefaultPort = 80;
constexpr std::size_t kLogLinesOnConnect = 100;
constexpr auto kPingPeriod = std::chrono::seconds(5);
constexpr unsigned kWorkerThreads = WebView::kMaxStreams + 4;
constexpr time_t kKeepAliveSeconds = 1;
constexpr time_t kSocketTimeoutSeconds = 2;
constexpr std::size_t kMaxRequestBytes = 4096;

bool ParsePort(std::string_view text, int& port) {
    int value = -1;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value < 0 || value > 65535) {
        return false;
    }
    port = value;
    return true;
}

bool IsAddressLiteral(const std::string& host) {
    in_addr v4{};
    in6_addr v6{};
    return ::inet_pton(AF_INET, host.c_str(), &v4) == 1 || ::inet_pton(AF_INET6, host.c_str(), &v6) == 1;
}

bool EqualNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// Splits "name:port", "[v6]:port", "name" or "[v6]".
bool SplitHostPort(std::string_view text, std::string& host, std::string_view& port) {
    port = {};
    if (!text.empty() && text.front() == '[') {
        const auto close = text.find(']');
        if (close == std::string_view::npos) return false;
        host = std::string(text.substr(1, close - 1));
        const std::string_view rest = text.substr(close + 1);
        if (rest.empty()) return true;
        if (rest.front() != ':') return false;
        port = rest.substr(1);
        return true;
    }
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos) {
        host = std::string(text);
        return true;
    }
    if (text.find(':') != colon) return false;  // a bare IPv6 address needs brackets
    host = std::string(text.substr(0, colon));
    port = text.substr(colon + 1);
    return true;
}

std::string PixelsOf(const std::vector<Rgb>& leds, std::size_t count, std::size_t stride) {
    std::string out;
    out.reserve(count * 3);
    for (std::size_t i = 0; i < count; ++i) {
        const Rgb& c = leds[i * stride];
        out += static_cast<char>(c.r);
        out += static_cast<char>(c.g);
        out += static_cast<char>(c.b);
    }
    return out;
}

std::string Sse(std::string_view event, const json& data) {
    return "event: " + std::string(event) + "\ndata: " +
           data.dump(-1, ' ', false, json::error_handler_t::replace) + "\n\n";
}

json LayoutJson(const DeviceSnapshot& s) {
    json zones = json::array();
    for (const ZoneView& z : s.zones) {
        const WebZoneLayout l = LayoutFor(z.info, z.leds.size());
        json zone = {{"id", z.info.id},     {"channel", z.info.channel}, {"type", z.info.matrix ? "matrix" : "strip"},
                     {"ledCount", z.info.ledCount}, {"grid", l.grid},    {"stride", l.stride},
                     {"rows", l.rows},      {"cols", l.cols}};
        if (z.info.matrix) {
            zone["matrixRows"] = z.info.rows;
            zone["matrixCols"] = z.info.cols;
        }
        zones.push_back(std::move(zone));
    }
    return {{"zones", std::move(zones)}, {"sensors", s.sensors}};
}

json ZoneJson(std::size_t index, const ZoneView& z, const std::string& pixels) {
    return {{"i", index}, {"mode", ModeName(z.mode)}, {"label", z.label}, {"detail", z.detail}, {"px", Base64(pixels)}};
}

// Script verbs the page may use; the others wait, sleep or end the program.
bool VerbAllowed(ScriptVerb verb) {
    switch (verb) {
    case ScriptVerb::Sleep:
    case ScriptVerb::WaitHandshake:
    case ScriptVerb::Quit: return false;
    default: return true;
    }
}

void Reply(httplib::Response& res, int status, const json& body) {
    res.status = status;
    res.set_content(body.dump(-1, ' ', false, json::error_handler_t::replace), "application/json");
}

// The paths served and the method each takes (GET also answers HEAD).
struct Route {
    std::string_view path;
    std::string_view method;
};
constexpr Route kRoutes[] = {{"/", "GET"},
                             {"/api/state", "GET"},
                             {"/events", "GET"},
                             {"/api/heartbeat", "POST"},
                             {"/api/action", "POST"}};

const Route* FindRoute(std::string_view path) {
    for (const Route& route : kRoutes) {
        if (route.path == path) return &route;
    }
    return nullptr;
}

// The body of an error reply the server made by itself.
std::string ErrorText(int status) {
    switch (status) {
        case 400: return "bad request";
        case 404: return "no such page";
        case 413: return "request too large";
        default: return "request failed (" + std::to_string(status) + ")";
    }
}

bool MethodAllowed(const Route& route, std::string_view method) {
    return method == route.method || (route.method == "GET" && method == "HEAD");
}

}  // namespace

bool ParseHttpAddress(std::string_view text, HttpAddress& out) {
    HttpAddress address;
    std::string_view port = text;
    if (text.find(':') != std::string_view::npos) {
        if (!SplitHostPort(text, address.host, port) || address.host.empty()) return false;
    }
    if (!ParsePort(port, address.port)) return false;
    out = std::move(address);
    return true;
}

bool IsLoopbackHost(std::string_view host) {
    if (EqualNoCase(host, "localhost")) return true;
    in_addr v4{};
    in6_addr v6{};
    const std::string text(host);
    if (::inet_pton(AF_INET, text.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    return ::inet_pton(AF_INET6, text.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

bool HostHeaderAllowed(std::string_view host, int port) {
    std::string name;
    std::string_view portText;
    if (!SplitHostPort(host, name, portText)) return false;
    if (!EqualNoCase(name, "localhost") && !IsAddressLiteral(name)) return false;
    int given = kHttpDefaultPort;
    if (!portText.empty() && !ParsePort(portText, given)) return false;
    return given == port;
}

bool OriginAllowed(std::string_view origin, std::string_view host) {
    constexpr std::string_view kScheme = "http://";
    return origin.size() == kScheme.size() + host.size() && EqualNoCase(origin.substr(0, kScheme.size()), kScheme) &&
           EqualNoCase(origin.substr(kScheme.size()), host);
}

WebZoneLayout LayoutFor(const ZoneInfo& info, std::size_t renderedLeds) {
    WebZoneLayout l;
    if (ShownAsMatrix(info, renderedLeds)) {
        l.grid = true;
        while ((uint64_t{info.rows} + l.stride - 1) / l.stride * ((uint64_t{info.cols} + l.stride - 1) / l.stride) >
               kMaxPixels) {
            ++l.stride;
        }
        l.rows = (info.rows + l.stride - 1) / l.stride;
        l.cols = (info.cols + l.stride - 1) / l.stride;
        return l;
    }
    const auto n = static_cast<uint32_t>(renderedLeds);
    l.stride = std::max<uint32_t>(1, (n + kMaxPixels - 1) / kMaxPixels);
    l.cols = (n + l.stride - 1) / l.stride;
    return l;
}

std::string ZonePixels(const ZoneView& zone, const WebZoneLayout& layout) {
    if (!layout.grid) {
        const std::size_t n = zone.leds.size();
        return PixelsOf(zone.leds, std::min<std::size_t>(layout.cols, (n + layout.stride - 1) / layout.stride),
                        layout.stride);
    }
    const std::vector<Rgb> grid = MatrixGrid(zone.info, zone.leds);
    if (grid.empty()) return {};
    std::string out;
    out.reserve(std::size_t{layout.rows} * layout.cols * 3);
    for (uint32_t r = 0; r < layout.rows; ++r) {
        const std::size_t row = std::size_t{r} * layout.stride * zone.info.cols;
        for (uint32_t c = 0; c < layout.cols; ++c) {
            const Rgb& p = grid[row + std::size_t{c} * layout.stride];
            out += static_cast<char>(p.r);
            out += static_cast<char>(p.g);
            out += static_cast<char>(p.b);
        }
    }
    return out;
}

std::string Base64(std::string_view bytes) {
    static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const uint32_t v = static_cast<uint8_t>(bytes[i]) << 16 | static_cast<uint8_t>(bytes[i + 1]) << 8 |
                           static_cast<uint8_t>(bytes[i + 2]);
        out += kDigits[v >> 18];
        out += kDigits[(v >> 12) & 63];
        out += kDigits[(v >> 6) & 63];
        out += kDigits[v & 63];
    }
    if (i < bytes.size()) {
        const bool two = i + 1 < bytes.size();
        const uint32_t v = static_cast<uint8_t>(bytes[i]) << 16 | (two ? static_cast<uint8_t>(bytes[i + 1]) << 8 : 0);
        out += kDigits[v >> 18];
        out += kDigits[(v >> 12) & 63];
        out += two ? kDigits[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// What one page has been sent, so only changes follow.
struct WebView::Stream {
    bool first = true;
    std::string layout;
    std::vector<std::string> pixels;
    std::vector<std::string> meta;
    json status;
    Clock::time_point statusAt{};
    Clock::time_point pingAt{};
    uint64_t logSeq = 0;
};

WebView::WebView(SimDevice& device, EventLog& log) : device_(device), log_(log) {}

WebView::~WebView() { Stop(); }

json WebView::StatusJson(const DeviceSnapshot& s) const {
    uint64_t directFrames = 0;
    for (const ZoneView& z : s.zones) directFrames += z.directFrames;
    json status = {{"id", s.id},
                   {"firmware", s.firmware},
                   {"status", s.status},
                   {"config", s.configSource},
                   {"up", s.up},
                   {"hostAttached", s.hostAttached},
                   {"heartbeatOn", s.heartbeatOn},
                   {"enabled", s.enabled},
                   {"heartbeatAgeMs", s.heartbeatAgeMs ? json(*s.heartbeatAgeMs) : json(nullptr)},
                   {"handshakes", s.handshakes},
                   {"restarts", s.restarts},
                   {"commands", s.commands},
                   {"badCommands", s.badCommands},
                   {"errorEvents", s.errorEvents},
                   {"directFrames", directFrames},
                   {"transmissionsIn", s.link.transmissionsIn},
                   {"transmissionsOut", s.link.transmissionsOut},
                   {"bytesIn", s.link.bytesIn},
                   {"bytesOut", s.link.bytesOut},
                   {"dropped", s.link.dropped},
                   {"webStreams", streams_.load()},
                   {"webBytes", bytesStreamed_.load()},
                   {"webRefused", refused_.load()}};
    return status;
}

bool WebView::WaitFrame(bool first) {
    std::unique_lock lock(mutex_);
    if (!first) cv_.wait_for(lock, kFramePeriod, [&] { return stopping_; });
    return !stopping_;
}

void WebView::Routes() {
    httplib::Server& svr = *server_;

    // Every request: the Host header must not be a name another site
    // controls. Then a known path asked with another method gets 405 and
    // the method it takes.
    svr.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        const std::string host = req.get_header_value("Host");
        if (!HostHeaderAllowed(host, port_)) {
            ++refused_;
            log_.Line("WEB refused reason=host host=" + QuoteText(host));
            Reply(res, 403, {{"error", "the Host header must be localhost or an address literal with the port"}});
            return httplib::Server::HandlerResponse::Handled;
        }
        const Route* route = FindRoute(req.path);
        if (route == nullptr || MethodAllowed(*route, req.method)) return httplib::Server::HandlerResponse::Unhandled;
        const std::string allow = route->method == "GET" ? "GET, HEAD" : std::string(route->method);
        res.set_header("Allow", allow);
        Reply(res, 405, {{"error", req.method + " is not taken here; use " + allow}});
        return httplib::Server::HandlerResponse::Handled;
    });
    // Whatever ends in an error without saying why (an unknown path) says so.
    svr.set_error_handler(httplib::Server::HandlerWithResponse(
        [](const httplib::Request&, httplib::Response& res) {
            if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
            Reply(res, res.status, {{"error", ErrorText(res.status)}});
            return httplib::Server::HandlerResponse::Handled;
        }));
    svr.set_default_headers({{"Cache-Control", "no-store"},
                             {"X-Content-Type-Options", "nosniff"},
                             {"Content-Security-Policy", "frame-ancestors 'none'"},
                             {"X-Frame-Options", "DENY"}});

    svr.Get("/", [](const httplib::Request&, httplib::Response& res) {
        const std::string_view page = WebPage();
        res.set_content(page.data(), page.size(), "text/html; charset=utf-8");
    });

    svr.Get("/api/state", [this](const httplib::Request&, httplib::Response& res) {
        const DeviceSnapshot s = device_.Snapshot();
        json zones = json::array();
        for (std::size_t i = 0; i < s.zones.size(); ++i) {
            const ZoneView& z = s.zones[i];
            zones.push_back(ZoneJson(i, z, ZonePixels(z, LayoutFor(z.info, z.leds.size()))));
        }
        uint64_t seq = 0;
        Reply(res, 200,
              {{"layout", LayoutJson(s)}, {"status", StatusJson(s)}, {"zones", std::move(zones)},
               {"log", log_.Since(seq)}});
    });

    svr.Get("/events", [this](const httplib::Request&, httplib::Response& res) {
        if (streams_.fetch_add(1) >= kMaxStreams) {
            --streams_;
            Reply(res, 503, {{"error", "too many pages open"}});
            return;
        }
        auto stream = std::make_shared<Stream>();
        res.set_chunked_content_provider(
            "text/event-stream",
            [this, stream](std::size_t, httplib::DataSink& sink) {
                if (!WaitFrame(stream->first)) return false;
                const bool first = std::exchange(stream->first, false);
                const Clock::time_point now = Clock::now();
                const DeviceSnapshot s = device_.Snapshot();
                std::string out;
                if (first) {
                    out += "retry: 1000\n\n";
                    // Only the newest lines of the log on connect.
                    uint64_t newest = 0;
                    log_.Since(newest);
                    stream->logSeq = newest > kLogLinesOnConnect ? newest - kLogLinesOnConnect : 0;
                }
                const json layout = LayoutJson(s);
                std::string layoutText = layout.dump(-1, ' ', false, json::error_handler_t::replace);
                if (layoutText != stream->layout) {
                    out += Sse("layout", layout);
                    stream->layout = std::move(layoutText);
                    stream->pixels.assign(s.zones.size(), std::string());
                    stream->meta.assign(s.zones.size(), std::string());
                }
                for (std::size_t i = 0; i < s.zones.size() && i < stream->pixels.size(); ++i) {
                    const ZoneView& z = s.zones[i];
                    std::string pixels = ZonePixels(z, LayoutFor(z.info, z.leds.size()));
                    std::string meta = std::string(ModeName(z.mode)) + '\n' + z.label + '\n' + z.detail;
                    if (pixels == stream->pixels[i] && meta == stream->meta[i]) continue;
                    out += Sse("zone", ZoneJson(i, z, pixels));
                    stream->pixels[i] = std::move(pixels);
                    stream->meta[i] = std::move(meta);
                }
                std::vector<std::string> lines = log_.Since(stream->logSeq);
                if (!lines.empty()) out += Sse("log", {{"lines", std::move(lines)}});
                if (now - stream->statusAt >= kStatusPeriod) {
                    json status = StatusJson(s);
                    if (status != stream->status) {
                        out += Sse("status", status);
                        stream->status = std::move(status);
                        stream->statusAt = now;
                    }
                }
                // A comment now and then finds a page that went away.
                if (out.empty() && now - stream->pingAt >= kPingPeriod) out = ": ping\n\n";
                if (out.empty()) return true;
                stream->pingAt = now;
                if (!sink.write(out.data(), out.size())) return false;
                bytesStreamed_ += out.size();
                return true;
            },
            [this](bool) { --streams_; });
    });

    // Requests that change the device: only from the page itself.
    auto allowed = [this](const httplib::Request& req, httplib::Response& res) {
        const std::string origin = req.get_header_value("Origin");
        const std::string site = req.get_header_value("Sec-Fetch-Site");
        std::string reason;
        if (!origin.empty() && !OriginAllowed(origin, req.get_header_value("Host"))) {
            reason = "origin origin=" + QuoteText(origin);
        } else if (!site.empty() && site != "same-origin" && site != "none") {
            reason = "site site=" + QuoteText(site);
        } else if (req.get_header_value("Content-Type").rfind("application/json", 0) != 0) {
            reason = "content-type";
        }
        if (reason.empty()) return true;
        ++refused_;
        log_.Line("WEB refused reason=" + reason + " path=" + req.path);
        Reply(res, 403, {{"error", "refused: " + reason.substr(0, reason.find(' '))}});
        return false;
    };

    svr.Post("/api/heartbeat", [this, allowed](const httplib::Request& req, httplib::Response& res) {
        if (!allowed(req, res)) return;
        log_.Line("WEB heartbeat");
        device_.SendHeartbeatNow();
        Reply(res, 200, {{"ok", true}});
    });

    svr.Post("/api/action", [this, allowed](const httplib::Request& req, httplib::Response& res) {
        if (!allowed(req, res)) return;
        const json body = json::parse(req.body, nullptr, false);
        if (!body.is_object() || !body.contains("line") || !body["line"].is_string()) {
            Reply(res, 400, {{"error", "expected {\"line\": \"ACTION ...\"}"}});
            return;
        }
        const std::string line = body["line"].get<std::string>();
        std::istringstream in(line);
        std::vector<ScriptStep> steps;
        std::string error;
        if (line.find_first_of("\r\n") != std::string::npos || !ParseScript(in, steps, error) || steps.size() != 1) {
            Reply(res, 400, {{"error", error.empty() ? "one action expected" : error}});
            return;
        }
        ScriptStep step = steps.front();
        if (!VerbAllowed(step.verb)) {
            Reply(res, 400, {{"error", "not available from the page"}});
            return;
        }
        if (step.verb == ScriptVerb::Module) {
            const std::vector<std::string> sensors = device_.Snapshot().sensors;
            if (std::find(sensors.begin(), sensors.end(), step.text) == sensors.end()) {
                Reply(res, 404, {{"error", "no module " + step.text + " in the configuration"}});
                return;
            }
        }
        log_.Line("WEB " + step.source);
        step.line = 0;  // not from a script file: no SCRIPT line
        ScriptRunner runner({}, device_);
        runner.Execute(step);
        Reply(res, 200, {{"ok", true}});
    });
}

bool WebView::Start(const HttpAddress& address, std::string& error) {
    server_ = std::make_unique<httplib::Server>();
    server_->new_task_queue = [] { return new httplib::ThreadPool(kWorkerThreads); };
    server_->set_keep_alive_timeout(kKeepAliveSeconds);
    server_->set_read_timeout(kSocketTimeoutSeconds);
    server_->set_write_timeout(kSocketTimeoutSeconds);
    server_->set_payload_max_length(kMaxRequestBytes);
    // The library's default also sets SO_REUSEPORT, with which a second
    // simulator could bind the same port and take half of the requests.
    // SO_REUSEADDR alone still allows a restart while old connections linger.
    server_->set_socket_options([](int sock) {
        const int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    errno = 0;
    const int port = address.port == 0 ? server_->bind_to_any_port(address.host)
                                       : (server_->bind_to_port(address.host, address.port) ? address.port : -1);
    if (port <= 0) {
        const int code = errno;
        error = "cannot listen on " + address.host + ":" + std::to_string(address.port) +
                (code != 0 ? ": " + std::string(std::strerror(code)) : std::string());
        server_.reset();
        return false;
    }
    port_ = port;
    Routes();
    const bool v6 = address.host.find(':') != std::string::npos;
    url_ = "http://" + (v6 ? "[" + address.host + "]" : address.host) + ":" + std::to_string(port) + "/";
    thread_ = std::thread([this] {
        server_->listen_after_bind();
        listenEnded_ = true;
    });
    // Stop works only on a running server: wait until it is.
    while (!server_->is_running() && !listenEnded_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return true;
}

void WebView::Stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    cv_.notify_all();
    if (server_) server_->stop();
    if (thread_.joinable()) thread_.join();
    server_.reset();
}

}  // namespace halyx::sim
