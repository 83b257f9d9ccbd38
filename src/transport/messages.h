#pragma once

// Payload layouts carried inside transmissions (requests, responses, events,
// files, module data) and the in-memory records the host keeps them in. All
// wire layouts are packed and little-endian; offsets count from the first
// payload byte.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "support/ref_counted.h"

namespace halyx::internal {

namespace Request {

enum class RequestType : uint8_t {
    Handshake = 0,
    Configuration = 13,
};

// Highest request type the listener sends; anything above is refused.
inline constexpr uint8_t kMaxRequestType = 13;
// Parameter the host sends with every handshake request.
inline constexpr uint8_t kHandshakeParameter = 2;
// Size of the request header on the wire (type + identifier).
inline constexpr std::size_t kRequestHeaderSize = 5;

#pragma pack(push, 1)
// In-memory request filled by callers. The listener overwrites requestId.
// Type 0 uses param[0]; types 7 to 10 use both bytes (little-endian).
struct Request {
    uint8_t requestType = 0;
    uint32_t requestId = 0;
    uint8_t param[2] = {0, 0};
};
#pragma pack(pop)
static_assert(sizeof(Request) == 7);

// Number of parameter bytes a request of this type carries on the wire.
constexpr std::size_t ParameterSize(uint8_t requestType) {
    if (requestType == 0) return 1;
    if (requestType >= 7 && requestType <= 10) return 2;
    return 0;
}

}  // namespace Request

namespace Response {

inline constexpr std::size_t kResponseHeaderSize = 5;
inline constexpr std::size_t kResponseBodySize = 55;

#pragma pack(push, 1)
// In-memory response handed to the waiting requester. The body holds the
// first min(received, 55) body bytes, zero-filled beyond; configuration
// responses (type 13) keep their body in the listener instead.
struct Response {
    uint8_t requestType = 0;
    uint32_t requestId = 0;
    uint8_t data[kResponseBodySize] = {};
};

// Body of the answer to a handshake request.
struct ResponseHandshakeInfo {
    int8_t status = -1;          // Eventing::Status
    uint8_t reserved[27] = {};   // not interpreted by the host
    char deviceId[24] = {};      // NUL-terminated text (not trusted to be)
    uint8_t versionMajor = 0;
    uint8_t versionMinor = 0;
    uint8_t versionPatch = 0;
};
#pragma pack(pop)
static_assert(sizeof(Response) == 60);
static_assert(sizeof(ResponseHandshakeInfo) == kResponseBodySize);
static_assert(offsetof(ResponseHandshakeInfo, deviceId) == 28);
static_assert(offsetof(ResponseHandshakeInfo, versionMajor) == 52);

}  // namespace Response

namespace Eventing {

// Event type bits as sent by the device.
enum class EventType : uint32_t {
    BeginInitialization = 0,
    FinishInitialization = 1,
    Enabled = 2,
    Disabled = 4,
    Connected = 8,
    Disconnected = 16,
    Error = 32,
    FatalError = 64,
    RegisteredEntity = 128,
    Custom = 256,
    PinInterrupt = 512,
    HeartBeat = 1024,
    OTA = 2048,
    Module = 4096,
};

// Device status as one signed byte.
enum class Status : int8_t {
    Unknown = -1,
    Booting = 0,
    Active = 1,
    Error = 2,
    Fatal = 3,
};

inline constexpr std::size_t kEventRecordSize = 22;
inline constexpr std::size_t kEventDataSize = 18;

// Extra bytes that follow an event record (for example a longer message).
// The object and its bytes are one block from the C allocator; the count
// starts at 1 and the last Release() frees the block. No terminator is kept.
class ExtraMessagePayload final : public RefCounted {
public:
    // New payload holding a copy of `length` bytes; null if allocation fails.
    static ExtraMessagePayload* Create(const uint8_t* bytes, uint16_t length);

    void Release() override;

    uint16_t Length() const { return length_; }
    const uint8_t* Data() const { return reinterpret_cast<const uint8_t*>(this + 1); }
    std::string_view Text() const {
        return {reinterpret_cast<const char*>(Data()), length_};
    }

private:
    explicit ExtraMessagePayload(uint16_t length) : length_(length) {}
    ~ExtraMessagePayload() override = default;

    uint16_t length_;
};

// In-memory event: the type and 18 data bytes exactly as received, and an
// optional shared extra payload. Copies share the payload by reference count.
class Event {
public:
    Event() = default;
    // Builds an event from a 22-byte record; takes a new reference to `extra`.
    Event(const uint8_t* record, ExtraMessagePayload* extra);
    Event(const Event& other);
    Event(Event&& other) noexcept;
    Event& operator=(const Event& other);
    Event& operator=(Event&& other) noexcept;
    ~Event();

    uint32_t type = 0;
    std::array<uint8_t, kEventDataSize> data{};

    ExtraMessagePayload* Extra() const { return extra_; }
    // Byte `index` of the 22-byte record (0-3 type, 4-21 data); 0 outside.
    uint8_t RecordByte(std::size_t index) const;
    bool Is(EventType t) const { return type == static_cast<uint32_t>(t); }

private:
    void Reset();
    ExtraMessagePayload* extra_ = nullptr;
};

}  // namespace Eventing

namespace File {

enum class FileKind : uint8_t {
    Transfer = 0,
    Configuration = 1,
    SetPixelBuffer = 2,
};

inline constexpr std::size_t kFileNameSize = 32;
inline constexpr std::size_t kMaxPathLength = kFileNameSize - 1;

#pragma pack(push, 1)
struct FileHeader {
    uint8_t kind = 0;
    uint32_t dataLength = 0;
    char name[kFileNameSize] = {};
};
#pragma pack(pop)
static_assert(sizeof(FileHeader) == 37);

}  // namespace File

namespace ModuleData {

// Header of a module data payload: one uninterpreted byte, then the first
// record's module identifier and data length.
inline constexpr std::size_t kModuleDataHeaderSize = 5;
// moduleId + length in front of every further record.
inline constexpr std::size_t kModuleDataRecordHeaderSize = 4;

#pragma pack(push, 1)
struct ModuleDataRecord {
    uint16_t moduleId = 0;
    uint16_t length = 0;
};
#pragma pack(pop)
static_assert(sizeof(ModuleDataRecord) == kModuleDataRecordHeaderSize);

struct ParsedRecord {
    uint16_t moduleId = 0;
    std::vector<uint8_t> data;
};

// Splits a module data payload into its records, in order. Returns false and
// leaves `out` empty when the payload is malformed: shorter than the header,
// or the first record claims more bytes than follow. Trailing further records
// are read while complete ones remain; an incomplete tail ends the parse.
bool ParseModuleData(const uint8_t* payload, std::size_t length, std::vector<ParsedRecord>& out);

}  // namespace ModuleData

// Wire form of a request: the 5-byte header, then 1 parameter byte for type
// 0, 2 little-endian bytes for types 7 to 10, nothing otherwise.
std::vector<uint8_t> EncodeRequest(uint8_t requestType, uint32_t requestId, uint16_t param);
std::vector<uint8_t> EncodeRequest(const Request::Request& request);

// Wire form of a file: the 37-byte header (the path cut to 31 characters and
// NUL-padded for Transfer; all zero otherwise) followed by the data bytes.
// A null data pointer sends no bytes and a data length of 0.
std::vector<uint8_t> EncodeFile(File::FileKind kind, std::string_view name, const uint8_t* data,
                                uint32_t length);

// Little-endian readers for unaligned wire fields.
inline uint16_t ReadU16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint32_t ReadU32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace halyx::internal
