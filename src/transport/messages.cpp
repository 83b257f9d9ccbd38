#include "transport/messages.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace halyx::internal {

namespace Eventing {

ExtraMessagePayload* ExtraMessagePayload::Create(const uint8_t* bytes, uint16_t length) {
    void* block = std::malloc(sizeof(ExtraMessagePayload) + length);
    if (block == nullptr) return nullptr;
    auto* payload = new (block) ExtraMessagePayload(length);
    if (length > 0 && bytes != nullptr) {
        std::memcpy(reinterpret_cast<uint8_t*>(payload + 1), bytes, length);
    }
    return payload;
}

void ExtraMessagePayload::Release() {
    if (DropRef()) {
        this->~ExtraMessagePayload();
        std::free(this);
    }
}

Event::Event(const uint8_t* record, ExtraMessagePayload* extra) : extra_(extra) {
    type = ReadU32(record);
    std::memcpy(data.data(), record + 4, kEventDataSize);
    if (extra_ != nullptr) extra_->AddRef();
}

Event::Event(const Event& other) : type(other.type), data(other.data), extra_(other.extra_) {
    if (extra_ != nullptr) extra_->AddRef();
}

Event::Event(Event&& other) noexcept
    : type(other.type), data(other.data), extra_(std::exchange(other.extra_, nullptr)) {}

Event& Event::operator=(const Event& other) {
    if (this != &other) {
        if (other.extra_ != nullptr) other.extra_->AddRef();
        Reset();
        type = other.type;
        data = other.data;
        extra_ = other.extra_;
    }
    return *this;
}

Event& Event::operator=(Event&& other) noexcept {
    if (this != &other) {
        Reset();
        type = other.type;
        data = other.data;
        extra_ = std::exchange(other.extra_, nullptr);
    }
    return *this;
}

Event::~Event() { Reset(); }

void Event::Reset() {
    if (extra_ != nullptr) {
        std::exchange(extra_, nullptr)->Release();
    }
}

uint8_t Event::RecordByte(std::size_t index) const {
    if (index < 4) return static_cast<uint8_t>(type >> (8 * index));
    if (index < kEventRecordSize) return data[index - 4];
    return 0;
}

}  // namespace Eventing

namespace ModuleData {

bool ParseModuleData(const uint8_t* payload, std::size_t length, std::vector<ParsedRecord>& out) {
    out.clear();
    if (payload == nullptr || length < kModuleDataHeaderSize) return false;

    const uint16_t firstId = ReadU16(payload + 1);
    const std::size_t firstLength = ReadU16(payload + 3);
    std::size_t pos = kModuleDataHeaderSize;
    const std::size_t remaining = length - pos;
    if (remaining > 0) {
        // A first record that claims more bytes than follow is not a record:
        // the rest cannot be trusted to be record-aligned either.
        if (firstLength > remaining) return false;
        out.push_back({firstId, std::vector<uint8_t>(payload + pos, payload + pos + firstLength)});
        pos += firstLength;
    } else if (firstLength > 0) {
        return false;
    }

    while (length - pos >= kModuleDataRecordHeaderSize) {
        const uint16_t id = ReadU16(payload + pos);
        const std::size_t n = ReadU16(payload + pos + 2);
        if (length - pos < n + kModuleDataRecordHeaderSize) break;
        pos += kModuleDataRecordHeaderSize;
        out.push_back({id, std::vector<uint8_t>(payload + pos, payload + pos + n)});
        pos += n;
    }
    return true;
}

}  // namespace ModuleData

std::vector<uint8_t> EncodeRequest(uint8_t requestType, uint32_t requestId, uint16_t param) {
    std::vector<uint8_t> out;
    out.reserve(Request::kRequestHeaderSize + 2);
    out.push_back(requestType);
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(requestId >> (8 * i)));
    const std::size_t paramSize = Request::ParameterSize(requestType);
    if (paramSize >= 1) out.push_back(static_cast<uint8_t>(param & 0xFF));
    if (paramSize >= 2) out.push_back(static_cast<uint8_t>(param >> 8));
    return out;
}

std::vector<uint8_t> EncodeRequest(const Request::Request& request) {
    const uint16_t param = static_cast<uint16_t>(request.param[0] | (request.param[1] << 8));
    return EncodeRequest(request.requestType, request.requestId, param);
}

std::vector<uint8_t> EncodeFile(File::FileKind kind, std::string_view name, const uint8_t* data,
                                uint32_t length) {
    // The header counts only the bytes that actually follow it.
    const uint32_t dataBytes = (data != nullptr) ? length : 0;
    std::vector<uint8_t> out(sizeof(File::FileHeader) + dataBytes, 0);
    out[0] = static_cast<uint8_t>(kind);
    for (int i = 0; i < 4; ++i) out[1 + i] = static_cast<uint8_t>(dataBytes >> (8 * i));
    if (kind == File::FileKind::Transfer) {
        const std::size_t n = std::min(name.size(), File::kMaxPathLength);
        std::memcpy(out.data() + 5, name.data(), n);
    }
    if (dataBytes > 0) std::memcpy(out.data() + sizeof(File::FileHeader), data, dataBytes);
    return out;
}

}  // namespace halyx::internal
