// A port's facts as the ports command prints them: one line of key=value
// fields, or one JSON object (defined in commands.cpp).
#ifndef HALYX_CLI_PORT_FORMAT_H
#define HALYX_CLI_PORT_FORMAT_H

#include <string>

#include <nlohmann/json.hpp>

#include "halyx/discovery.hpp"

namespace halyx::cli {

std::string PortText(const halyx::PortInfo& port);
nlohmann::ordered_json PortObject(const halyx::PortInfo& port);

}  // namespace halyx::cli

#endif  // HALYX_CLI_PORT_FORMAT_H
