// Conversion of session events into the public C record.

#include <algorithm>
#include <cstring>

#include "c_api/device_internal.h"

namespace halyx::internal {

namespace {

using halyx::internal::Eventing::EventType;

// Message bytes of Error and FatalError events: record bytes 5 to 21.
constexpr std::size_t kMessageOffset = 1;
constexpr std::size_t kMessageBytes = halyx::internal::Eventing::kEventDataSize - kMessageOffset;
static_assert(kMessageBytes == 17);

// Copies the message up to its first zero byte; `msg` stays terminated.
template <std::size_t N>
void CopyMessage(const InternalEvent& event, char (&msg)[N]) {
    static_assert(N > kMessageBytes);
    const uint8_t* begin = event.data.data() + kMessageOffset;
    const uint8_t* end = std::find(begin, begin + kMessageBytes, uint8_t{0});
    std::memcpy(msg, begin, static_cast<std::size_t>(end - begin));
}

}  // namespace

void ConvertEvent(const InternalEvent& event, halyx_event& out, std::string& extraText) {
    std::memset(&out, 0, sizeof out);
    out.type = static_cast<halyx_event_type>(event.type);
    const auto& d = event.data;  // d[0] is record byte 4

    switch (static_cast<EventType>(event.type)) {
        case EventType::Disabled:
            out.disabled.cause = d[0];
            break;
        case EventType::Connected:
        case EventType::Disconnected:
            out.connection.connType = d[0];
            break;
        case EventType::Error:
            out.error.errorType = d[0];
            CopyMessage(event, out.error.msg);
            break;
        case EventType::FatalError:
            out.fatalError.fatalType = d[0];
            CopyMessage(event, out.fatalError.msg);
            break;
        case EventType::RegisteredEntity:
            out.registeredEntity.id = static_cast<int32_t>(d[0] | (d[1] << 8));
            break;
        case EventType::Custom:
            out.custom.customType = d[0];
            std::memcpy(out.custom.data, &d[1], sizeof out.custom.data);
            out.custom.length = d[17];
            break;
        case EventType::PinInterrupt:
            out.pinInterrupt.pin = d[0];
            break;
        case EventType::HeartBeat:
            out.heartBeat.status = static_cast<int8_t>(d[0]);
            out.heartBeat.enabled = d[1];
            out.heartBeat.usb = d[2];
            out.heartBeat.can = d[3];
            break;
        default:
            break;
    }

    extraText.clear();
    const halyx::internal::Eventing::ExtraMessagePayload* extra = event.Extra();
    if (extra != nullptr && extra->Length() != 0) extraText.assign(extra->Text());
}

}  // namespace halyx::internal
