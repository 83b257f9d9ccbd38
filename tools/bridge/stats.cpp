#include "stats.h"

namespace halyx::bridge {

std::string_view DropCauseName(DropCause cause) {
    switch (cause) {
        case DropCause::kLinkDown: return "link_down";
        case DropCause::kWriteFailed: return "write_failed";
        case DropCause::kLowerPriority: return "lower_priority";
        case DropCause::kOutOfSequence: return "out_of_sequence";
        case DropCause::kCount: break;
    }
    return "unknown";
}

}  // namespace halyx::bridge
