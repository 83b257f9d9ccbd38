#include "mqtt_cli.h"

#include <CLI/CLI.hpp>

#include "mqtt_config.h"

namespace halyx::bridge::mqtt {

CLI::Option* AddMqttOption(CLI::App& app, std::string& endpoint) {
    return app
        .add_option("--mqtt", endpoint,
                    "Also publish the devices to Home Assistant through this MQTT broker (port 1883 unless "
                    "given); the broker account, TLS and topics come from the \"mqtt\" object of --config")
        ->type_name("HOST[:PORT]")
        ->check(CLI::Validator(
            [](const std::string& text) {
                MqttConfig probe;
                std::string error;
                return ParseMqttEndpoint(text, probe, error) ? std::string() : error;
            },
            /*validator_desc=*/""));
}

}  // namespace halyx::bridge::mqtt
