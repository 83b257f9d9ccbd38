// The bridge's one connection to the MQTT broker, over libmosquitto: client
// id, broker account, optional TLS, a retained last will, and reconnection
// with back-off for as long as the connection runs.
//
// Threads: Start and Stop from the owner's thread. Publish, Subscribe and
// IsConnected from any thread. The handlers run on the connection's own
// network thread, one at a time; they may call Publish and Subscribe but
// must not call Stop. Between two connections nothing is published (Publish
// returns false), so no backlog builds while the broker is away: the
// `connected` handler republishes what the broker must hold.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "discovery.h"
#include "mqtt_config.h"
#include "mqtt_log.h"

struct mosquitto;
struct mosquitto_message;

namespace halyx::bridge::mqtt {

class MqttConnection {
public:
    struct Handlers {
        std::function<void()> connected;
        std::function<void()> disconnected;
        // `retained`: the broker kept the message from earlier, rather than
        // passing it on as it was published.
        std::function<void(const std::string& topic, std::string_view payload, bool retained)> message;
    };

    // `will`: published (retained) by the broker when the bridge goes away
    // without saying goodbye.
    MqttConnection(MqttConfig config, MqttMessage will, Handlers handlers, LogSink log);
    ~MqttConnection();

    MqttConnection(const MqttConnection&) = delete;
    MqttConnection& operator=(const MqttConnection&) = delete;

    // Sets the client up and starts connecting in the background; the broker
    // need not be there yet. False with `error` set when the settings are
    // refused (e.g. an unusable CA file).
    bool Start(std::string& error);
    // Publishes `farewell` (retained) when connected, disconnects and stops
    // the network thread. Idempotent.
    void Stop(const std::vector<MqttMessage>& farewell = {});

    // QoS 0 (see mqtt_connection.cpp). False when not connected or the
    // client refused the message.
    bool Publish(const std::string& topic, const std::string& payload, bool retain);
    bool Subscribe(const std::string& pattern);
    bool IsConnected() const { return connected_.load(); }

    // Connections made so far, the first included.
    std::uint64_t Connections() const { return connections_.load(); }

private:
    static void OnConnect(mosquitto* client, void* self, int rc);
    static void OnDisconnect(mosquitto* client, void* self, int rc);
    static void OnMessage(mosquitto* client, void* self, const mosquitto_message* message);
    void Run();
    std::string Where() const;

    const MqttConfig config_;
    const MqttMessage will_;
    const Handlers handlers_;
    const LogSink log_;

    mosquitto* client_ = nullptr;
    std::thread thread_;
    std::atomic<bool> connected_{false};
    std::atomic<std::uint64_t> connections_{0};
    int lastRefusal_ = 0;  // network thread only: the last CONNACK refusal logged

    // Guards stopping_ against a connection attempt that is being started.
    std::mutex stopLock_;
    std::condition_variable stopSignal_;
    bool stopping_ = false;
};

}  // namespace halyx::bridge::mqtt
