#include "core/tessaron_core.h"

namespace halyx::internal {

TessaronCore::~TessaronCore() { Disconnect(); }

void TessaronCore::OnEvent(const Eventing::Event&) {}

TessaronAnimateCore::~TessaronAnimateCore() { Disconnect(); }

void TessaronAnimateCore::OnEvent(const Eventing::Event&) {}

}  // namespace halyx::internal
