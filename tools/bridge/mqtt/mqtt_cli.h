// The bridge's command-line option for its MQTT front.
#pragma once

#include <string>

namespace CLI {
class App;
class Option;
}  // namespace CLI

namespace halyx::bridge::mqtt {

// Adds "--mqtt HOST[:PORT]" to `app`. The text is checked while parsing
// (ParseMqttEndpoint) and lands in `endpoint`; empty when not given. The
// broker account is never a command-line option: a password there would be
// visible to every user of the machine.
CLI::Option* AddMqttOption(CLI::App& app, std::string& endpoint);

}  // namespace halyx::bridge::mqtt
