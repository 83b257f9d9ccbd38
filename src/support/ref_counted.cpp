#include "support/ref_counted.h"

namespace halyx::internal {

void RefCounted::Release() {
    if (DropRef()) delete this;
}

}  // namespace halyx::internal
