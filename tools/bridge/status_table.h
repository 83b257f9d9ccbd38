// The status document as tables for a terminal (halyx-bridge --status).
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace halyx::bridge {

// Tables of devices, zones, protocols and sync. Missing or mistyped members
// show as "-": the document comes over the network.
std::string FormatStatusTable(const nlohmann::json& status);

// Fetches GET /status from 127.0.0.1:`port` and prints it as tables; the
// exit code (1 when the bridge cannot be reached or answers nonsense).
int PrintStatus(uint16_t port);

}  // namespace halyx::bridge
