#include "status_report.h"

#include <cmath>

#include "halyx/halyx.h"

namespace halyx::bridge {
namespace {

using nlohmann::json;

// Three decimals are plenty for milliseconds and frames per second.
double Rounded(double value) { return std::round(value * 1000.0) / 1000.0; }

json Figures(const LatencyWindow::Summary& summary) {
    return {{"p50", Rounded(summary.p50Ms)}, {"p99", Rounded(summary.p99Ms)}, {"max", Rounded(summary.maxMs)},
            {"samples", summary.count}};
}

json Zone(const ZoneView& view, Clock::time_point now) {
    ZoneStats& stats = *view.stats;
    json dropped = json::object();
    for (std::size_t c = 0; c < kDropCauseCount; ++c) {
        dropped[std::string(DropCauseName(static_cast<DropCause>(c)))] = Read(stats.dropped[c]);
    }
    json source = nullptr;
    if (const std::optional<Source> s = stats.CurrentSource()) {
        source = {{"protocol", ProtocolName(s->protocol)}, {"address", FormatAddress(s->ip, s->port)}};
        source["priority"] = s->priority >= 0 ? json(s->priority) : json(nullptr);
    }
    const LatencyWindow::Summary latency = stats.latency.Summarise(now);
    return {{"name", view.spec->name},
            {"leds", view.spec->leds},
            {"received", Read(stats.received)},
            {"written", Read(stats.written)},
            {"superseded", Read(stats.superseded)},
            {"dropped", dropped},
            {"dataLost", stats.dataLost.load()},
            {"dataLosses", Read(stats.dataLosses)},
            {"source", source},
            {"framesPerSecond", Rounded(latency.perSecond)},
            {"latencyMs", Figures(latency)}};
}

}  // namespace

nlohmann::json StatusReport(const ListenView& listen, const std::vector<DeviceView>& devices,
                            std::array<ProtocolStats, kProtocolCount>& protocols, SyncSkew& skew,
                            Clock::time_point started, Clock::time_point now) {
    json out;
    out["version"] = halyx_GetVersion();
    out["uptimeSeconds"] = Rounded(std::chrono::duration<double>(now - started).count());
    out["listen"] = {{"address", listen.address}, {"ddp", listen.ddp},       {"e131", listen.e131},
                     {"artnet", listen.artnet},   {"status", listen.status}};
    out["devices"] = json::array();
    for (const DeviceView& device : devices) {
        const DeviceLink::Description d = device.link->Describe();
        json zones = json::array();
        for (const ZoneView& zone : device.zones) zones.push_back(Zone(zone, now));
        out["devices"].push_back({{"name", d.name},
                                  {"link", d.link},
                                  {"port", d.port},
                                  {"identifier", d.identifier},
                                  {"firmware", d.firmware},
                                  {"attaches", d.attaches},
                                  {"linkDrops", d.linkDrops},
                                  {"zones", zones}});
    }
    out["protocols"] = json::object();
    for (std::size_t p = 0; p < kProtocolCount; ++p) {
        json refused = json::object();
        for (std::size_t r = 0; r < kRefusalCount; ++r) {
            refused[std::string(RefusalName(static_cast<Refusal>(r)))] = Read(protocols[p].refused[r]);
        }
        out["protocols"][std::string(ProtocolName(static_cast<Protocol>(p)))] = {
            {"accepted", Read(protocols[p].accepted)}, {"refused", refused}};
    }
    const SyncSkew::Summary sync = skew.Summarise(now);
    out["sync"] = {{"measured", sync.measured}, {"abandoned", sync.abandoned}, {"skewMs", Figures(sync.skew)}};
    return out;
}

}  // namespace halyx::bridge
