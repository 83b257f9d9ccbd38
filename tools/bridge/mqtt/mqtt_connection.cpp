#include "mqtt_connection.h"

#include <mosquitto.h>

#include <algorithm>
#include <chrono>

namespace halyx::bridge::mqtt {
namespace {

// Published state is sent again in full after every reconnection, so QoS 0
// suffices, and libmosquitto then keeps no stale messages to replay on a new
// connection (it would resend unacknowledged QoS 1 messages, older than the
// republished state). Subscriptions ask for QoS 1.
constexpr int kPublishQos = 0;
constexpr int kSubscribeQos = 1;
constexpr int kWillQos = 1;
constexpr std::chrono::seconds kFirstRetryDelay{1};

void InitLibraryOnce() {
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

}  // namespace

MqttConnection::MqttConnection(MqttConfig config, MqttMessage will, Handlers handlers, LogSink log)
    : config_(std::move(config)), will_(std::move(will)), handlers_(std::move(handlers)), log_(std::move(log)) {}

MqttConnection::~MqttConnection() {
    Stop();
    if (client_ != nullptr) mosquitto_destroy(client_);
}

std::string MqttConnection::Where() const {
    const bool v6 = config_.host.find(':') != std::string::npos;
    return (v6 ? "[" + config_.host + "]" : config_.host) + ":" + std::to_string(config_.port);
}

bool MqttConnection::Start(std::string& error) {
    InitLibraryOnce();
    client_ = mosquitto_new(config_.clientId.c_str(), /*clean_session=*/true, this);
    if (client_ == nullptr) {
        error = "cannot create an MQTT client";
        return false;
    }
    mosquitto_threaded_set(client_, true);
    // A state goes out right after the command it answers; without this the
    // small packet may wait for the broker's delayed acknowledgement of the
    // one before (some 40 ms).
    mosquitto_int_option(client_, MOSQ_OPT_TCP_NODELAY, 1);
    int rc = mosquitto_will_set(client_, will_.topic.c_str(), static_cast<int>(will_.payload.size()),
                                will_.payload.data(), kWillQos, /*retain=*/true);
    if (rc == MOSQ_ERR_SUCCESS && config_.username) {
        rc = mosquitto_username_pw_set(client_, config_.username->c_str(),
                                       config_.password ? config_.password->c_str() : nullptr);
    }
    if (rc == MOSQ_ERR_SUCCESS && config_.caFile) {
        rc = mosquitto_tls_set(client_, config_.caFile->c_str(), nullptr, nullptr, nullptr, nullptr);
        if (rc != MOSQ_ERR_SUCCESS) {
            error = "mqtt.caFile: " + std::string(mosquitto_strerror(rc));
            return false;
        }
    }
    if (rc == MOSQ_ERR_SUCCESS) {
        rc = mosquitto_reconnect_delay_set(client_, static_cast<unsigned>(kFirstRetryDelay.count()),
                                           static_cast<unsigned>(kMaxReconnectDelay.count()), true);
    }
    if (rc != MOSQ_ERR_SUCCESS) {
        error = "MQTT client setup: " + std::string(mosquitto_strerror(rc));
        return false;
    }
    mosquitto_connect_callback_set(client_, &MqttConnection::OnConnect);
    mosquitto_disconnect_callback_set(client_, &MqttConnection::OnDisconnect);
    mosquitto_message_callback_set(client_, &MqttConnection::OnMessage);

    std::string who = "connecting to " + Where() + " as " + config_.clientId;
    if (config_.username) who += ", user " + *config_.username;
    if (config_.caFile) who += ", TLS";
    log_(LogLevel::Info, who);
    thread_ = std::thread([this] { Run(); });
    return true;
}

// libmosquitto's loop reconnects by itself after a lost connection, with the
// back-off set above; it returns only on errors it takes as final (a name
// that does not resolve, a TLS failure) or on Stop. Those are retried here
// too, since a broker's name or certificate may be fixed while the bridge runs.
void MqttConnection::Run() {
    const int keepAliveSeconds = static_cast<int>(config_.keepAlive.count());
    auto delay = std::chrono::duration_cast<std::chrono::seconds>(kFirstRetryDelay);
    for (;;) {
        int rc = MOSQ_ERR_SUCCESS;
        {
            std::lock_guard lock(stopLock_);
            if (stopping_) return;
            rc = mosquitto_connect_async(client_, config_.host.c_str(), config_.port, keepAliveSeconds);
        }
        // A refused or unreachable broker comes back as an errno: the loop
        // itself tries again.
        if (rc == MOSQ_ERR_SUCCESS || rc == MOSQ_ERR_ERRNO) {
            if (rc == MOSQ_ERR_ERRNO) log_(LogLevel::Warning, "broker " + Where() + " not reachable; trying again");
            rc = mosquitto_loop_forever(client_, keepAliveSeconds * 1000, 1);
        }
        std::unique_lock lock(stopLock_);
        if (stopping_) return;
        log_(LogLevel::Warning, "broker " + Where() + ": " + mosquitto_strerror(rc) + "; trying again in " +
                                    std::to_string(delay.count()) + " s");
        if (stopSignal_.wait_for(lock, delay, [this] { return stopping_; })) return;
        delay = std::min(delay * 2, std::chrono::duration_cast<std::chrono::seconds>(kMaxReconnectDelay));
    }
}

void MqttConnection::Stop(const std::vector<MqttMessage>& farewell) {
    {
        std::lock_guard lock(stopLock_);
        if (stopping_) return;
        stopping_ = true;
    }
    stopSignal_.notify_all();
    if (client_ == nullptr) return;
    if (connected_) {
        for (const MqttMessage& m : farewell) Publish(m.topic, m.payload, true);
    }
    mosquitto_disconnect(client_);
    if (thread_.joinable()) thread_.join();
    connected_ = false;
}

bool MqttConnection::Publish(const std::string& topic, const std::string& payload, bool retain) {
    if (!connected_) return false;
    const int rc = mosquitto_publish(client_, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                                     payload.data(), kPublishQos, retain);
    return rc == MOSQ_ERR_SUCCESS;
}

bool MqttConnection::Subscribe(const std::string& pattern) {
    if (!connected_) return false;
    return mosquitto_subscribe(client_, nullptr, pattern.c_str(), kSubscribeQos) == MOSQ_ERR_SUCCESS;
}

void MqttConnection::OnConnect(mosquitto* /*client*/, void* self, int rc) {
    auto* c = static_cast<MqttConnection*>(self);
    if (rc != 0) {
        // Logged once per kind of refusal, not on every retry.
        if (rc != c->lastRefusal_) {
            c->log_(LogLevel::Error, "broker " + c->Where() + " refused the connection: " + mosquitto_connack_string(rc));
        }
        c->lastRefusal_ = rc;
        return;
    }
    c->lastRefusal_ = 0;
    c->connected_ = true;
    ++c->connections_;
    c->log_(LogLevel::Info, "connected to " + c->Where());
    if (c->handlers_.connected) c->handlers_.connected();
}

void MqttConnection::OnDisconnect(mosquitto* /*client*/, void* self, int rc) {
    auto* c = static_cast<MqttConnection*>(self);
    const bool was = c->connected_.exchange(false);
    if (!was) return;
    if (rc != 0) {
        c->log_(LogLevel::Warning, "connection to " + c->Where() + " lost (" + mosquitto_strerror(rc) + "); reconnecting");
    }
    if (c->handlers_.disconnected) c->handlers_.disconnected();
}

void MqttConnection::OnMessage(mosquitto* /*client*/, void* self, const mosquitto_message* message) {
    auto* c = static_cast<MqttConnection*>(self);
    if (!c->handlers_.message || message == nullptr || message->topic == nullptr || message->payloadlen < 0) return;
    const std::string_view payload(static_cast<const char*>(message->payload),
                                   static_cast<std::size_t>(message->payloadlen));
    c->handlers_.message(message->topic, message->payloadlen == 0 ? std::string_view() : payload, message->retain);
}

}  // namespace halyx::bridge::mqtt
