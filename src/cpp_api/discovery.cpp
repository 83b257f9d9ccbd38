#include "halyx/discovery.hpp"

#include <cstring>

namespace halyx {
namespace {

std::string FieldText(const char* field, std::size_t size) { return std::string(field, strnlen(field, size)); }

halyx_device_info EmptyRecord() {
    halyx_device_info record;
    std::memset(&record, 0, sizeof record);
    record.size = sizeof record;
    return record;
}

ProbeResult MakeResult(PortInfo port, halyx_error result, const halyx_device_info& record) {
    ProbeResult probe;
    probe.port = std::move(port);
    probe.result = result;
    if (result == HALYX_OK || result == HALYX_ERR_NOT_SUPPORTED) probe.device = ToDeviceInfo(record);
    probe.error = FieldText(record.error, sizeof record.error);
    return probe;
}

}  // namespace

std::string DeviceInfo::FirmwareVersion() const {
    return std::to_string(firmwareMajor) + "." + std::to_string(firmwareMinor) + "." + std::to_string(firmwarePatch);
}

DeviceInfo ToDeviceInfo(const halyx_device_info& record) {
    DeviceInfo info;
    info.status = record.status;
    info.identifier = FieldText(record.identifier, sizeof record.identifier);
    info.firmwareMajor = record.firmwareMajor;
    info.firmwareMinor = record.firmwareMinor;
    info.firmwarePatch = record.firmwarePatch;
    info.port = FieldText(record.port, sizeof record.port);
    return info;
}

PortInfo ToPortInfo(const halyx_port_info& r) {
    return PortInfo{r.name, r.alias, static_cast<PortKind>(r.kind), r.vendorId, r.productId,
                    r.interfaceNumber, r.serialNumber, r.manufacturer, r.product, r.console};
}

std::vector<PortInfo> ListPorts() {
    halyx_port_info* records = nullptr;
    size_t count = 0;
    if (halyx_ListPortsAlloc(&records, &count) != HALYX_OK) return {};
    std::vector<PortInfo> ports;
    ports.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        ports.push_back(ToPortInfo(records[i]));
    }
    halyx_FreePorts(records, count);
    return ports;
}

ProbeResult Probe(const std::string& port, uint32_t timeoutMs) {
    halyx_device_info record = EmptyRecord();
    const halyx_error result = halyx_Probe(port.c_str(), timeoutMs, &record);
    PortInfo info;
    info.name = port;
    return MakeResult(std::move(info), result, record);
}

std::vector<ProbeResult> ProbeAll(const std::vector<PortInfo>& ports, uint32_t timeoutMs) {
    std::vector<halyx_port_info> records(ports.size());
    for (std::size_t i = 0; i < ports.size(); ++i) {
        const PortInfo& p = ports[i];
        records[i] = halyx_port_info{p.name.c_str(), p.alias.c_str(), static_cast<halyx_port_kind>(p.kind),
                                     p.vendorId, p.productId, p.interfaceNumber, p.serialNumber.c_str(),
                                     p.manufacturer.c_str(), p.product.c_str(), p.console};
    }
    std::vector<halyx_device_info> infos(ports.size(), EmptyRecord());
    std::vector<halyx_error> results(ports.size(), HALYX_ERR_INTERNAL);
    if (halyx_ProbeAll(timeoutMs, records.data(), records.size(), infos.data(), results.data()) != HALYX_OK) {
        results.assign(ports.size(), HALYX_ERR_INTERNAL);
    }
    std::vector<ProbeResult> out;
    out.reserve(ports.size());
    for (std::size_t i = 0; i < ports.size(); ++i) out.push_back(MakeResult(ports[i], results[i], infos[i]));
    return out;
}

std::vector<ProbeResult> ProbeAll(uint32_t timeoutMs) { return ProbeAll(ListPorts(), timeoutMs); }

}  // namespace halyx
