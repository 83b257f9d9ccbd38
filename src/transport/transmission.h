#pragma once

#include <bit>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "support/ref_counted.h"
#include "transport/transmission_pool.h"

namespace halyx::internal::Transmission {

static_assert(std::endian::native == std::endian::little,
              "wire records are read in place and are little-endian");

// Kind of a transmission, first header byte.
enum class TransmissionType : uint8_t {
    Request = 0,
    Response = 1,
    Event = 2,
    Command = 3,
    File = 4,
    ModuleData = 5,
};

inline constexpr uint8_t kCompressedFlag = 0x80;
inline constexpr uint8_t kProtocolVersion = 4;
inline constexpr std::size_t kHeaderSize = 12;
inline constexpr std::size_t kMaxTransmissionSize = 4096;
inline constexpr std::size_t kMaxPayloadSize = kMaxTransmissionSize - kHeaderSize;  // 4084

#pragma pack(push, 1)
// Header at offset 0 of every transmission; the payload follows at offset 12.
struct TransmissionHeader {
    uint8_t type;          // TransmissionType
    uint32_t dataLength;   // payload bytes after the header
    uint16_t packetCount;  // packets the transmission travels in
    uint8_t flags;         // bit 7: payload is run-length compressed
    uint8_t version;       // protocol version
    uint8_t reserved[3];
};
#pragma pack(pop)
static_assert(sizeof(TransmissionHeader) == kHeaderSize);

// A protocol message living in one pool slot, shared by reference counting.
// Passed between components as a raw pointer: whoever creates one or receives
// it from a callback releases it; anyone keeping it beyond a call AddRef()s.
class Transmission final : public RefCounted {
public:
    // New transmission (count 1) holding header and payload in a fresh slot
    // of `pool`, waiting up to `wait` for one to come free. The reserved
    // header bytes are written as zero. Null when no slot fits.
    static Transmission* Build(TransmissionType type, const uint8_t* payload, std::size_t length,
                               uint16_t packetCount);
    static Transmission* Build(TransmissionType type, const uint8_t* payload, std::size_t length,
                               uint16_t packetCount, TransmissionPool& pool, std::chrono::milliseconds wait);

    // Wraps an already filled slot (count 1); null for a null slot or when
    // the object cannot be allocated (the slot is then returned to the pool).
    static Transmission* FromSlot(PoolSlot* slot);

    void Release() override;

    uint8_t* Data() const;                // slot buffer, or null
    TransmissionHeader* Header() const;   // buffer when used >= 12, else null
    uint8_t* Payload() const;             // buffer + 12 when used >= 12, else null
    std::size_t TotalSize() const;        // 12 + dataLength when used >= 12, else 0
    PoolSlot* Slot() const { return slot_; }
    // The pool the slot came from (the shared pool when there is no slot).
    TransmissionPool& Pool() const;

private:
    explicit Transmission(PoolSlot* slot) : slot_(slot) {}
    ~Transmission() override;

    PoolSlot* slot_ = nullptr;
};

// Owning handle that releases its reference when it goes out of scope.
struct TransmissionReleaser {
    void operator()(Transmission* t) const {
        if (t) t->Release();
    }
};
using TransmissionPtr = std::unique_ptr<Transmission, TransmissionReleaser>;

}  // namespace halyx::internal::Transmission
