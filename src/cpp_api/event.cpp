// Owning copies of C event records.

#include "halyx/event.hpp"

namespace halyx {

Event::Event() : halyx_event{} {}

Event::Event(const halyx_event& record) : halyx_event(record) {
    extra = nullptr;
    if (record.extra != nullptr) extraText = record.extra;
}

}  // namespace halyx
