// The virtual device's live web page: an HTTP server (cpp-httplib) on
// threads of its own that serves one page built into the program, streams
// the zones' pictures, the log, the connection state and the counters as
// Server-Sent Events, and takes the page's control requests (events, module
// data, heartbeat, restart).
//
// Pictures: each zone at most once per frame period (about 30 times a
// second), and only when it changed. A zone of more than kMaxPixels LEDs is
// downsampled: every k-th LED of a strip, every k-th row and column of a
// matrix, so a 65535-LED zone costs no more than a 4096-LED one.
//
// Safety: every request must name the server in its Host header by a
// loopback name or an address literal (a DNS name could be rebound to this
// address by another site). Requests that change the device must come from
// the page itself: an Origin or Sec-Fetch-Site header, when present, must
// say so, and the body must be JSON, which a cross-site form cannot send
// without the browser asking first (and that is never allowed).
//
// Thread contract: Start and Stop on one thread. The handlers run on the
// server's worker threads and reach the device only through SimDevice's
// locked methods and the log's.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include <nlohmann/json_fwd.hpp>

#include "zone_state.h"

namespace httplib {
class Server;
}

namespace halyx::sim {

class EventLog;
class SimDevice;
struct DeviceSnapshot;

struct HttpAddress {
    std::string host = "127.0.0.1";
    int port = 0;  // 0: any free port
};

// "PORT", "HOST:PORT" or "[IPV6]:PORT". False when the port is missing or
// not 0 to 65535, or the host is empty.
bool ParseHttpAddress(std::string_view text, HttpAddress& out);
// localhost, 127.0.0.0/8 or ::1.
bool IsLoopbackHost(std::string_view host);
// Whether a Host header names the server listening on `port` by "localhost"
// or an address literal, with that port (or none for port 80).
bool HostHeaderAllowed(std::string_view host, int port);
// Whether an Origin header is the origin of the page served under `host`.
bool OriginAllowed(std::string_view origin, std::string_view host);

// How a zone's picture travels to the page.
struct WebZoneLayout {
    bool grid = false;     // a matrix shown as its grid (else a row of LEDs)
    uint32_t stride = 1;   // every stride-th LED (row and column for a grid)
    uint32_t rows = 1;     // pixels sent: rows x cols
    uint32_t cols = 0;
};
inline constexpr uint32_t kMaxPixels = 4096;
WebZoneLayout LayoutFor(const ZoneInfo& info, std::size_t renderedLeds);
// The pixels of a zone as RGB bytes, in the layout's order (row by row for
// a grid).
std::string ZonePixels(const ZoneView& zone, const WebZoneLayout& layout);

std::string Base64(std::string_view bytes);

class WebView {
public:
    WebView(SimDevice& device, EventLog& log);
    ~WebView();

    WebView(const WebView&) = delete;
    WebView& operator=(const WebView&) = delete;

    // Binds and starts serving; false with `error` set when the address
    // cannot be bound.
    bool Start(const HttpAddress& address, std::string& error);
    // "http://HOST:PORT/" once started.
    const std::string& Url() const { return url_; }
    // Ends the event streams and the server. Idempotent.
    void Stop();

    static constexpr auto kFramePeriod = std::chrono::milliseconds(33);
    static constexpr auto kStatusPeriod = std::chrono::milliseconds(250);
    static constexpr unsigned kMaxStreams = 4;

private:
    struct Stream;
    void Routes();
    bool WaitFrame(bool first);
    nlohmann::json StatusJson(const DeviceSnapshot& s) const;

    SimDevice& device_;
    EventLog& log_;
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    std::string url_;
    int port_ = 0;

    std::mutex mutex_;  // stopping_ with cv_
    std::condition_variable cv_;
    bool stopping_ = false;
    std::atomic<bool> listenEnded_{false};
    std::atomic<unsigned> streams_{0};
    std::atomic<uint64_t> bytesStreamed_{0};
    std::atomic<uint64_t> refused_{0};
};

}  // namespace halyx::sim
