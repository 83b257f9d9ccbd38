// Event manager (several handlers behind one C callback, draining, latest
// event) and configuration manager, on a facade's handle.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "cpp_api/cpp_api_test_util.h"

namespace halyx::test {
namespace {

using managers::ConfigManager;
using managers::EventManager;

TEST(ManagersWithoutHandle, RefuseEverything) {
    EventManager events(nullptr);
    bool called = false;
    EXPECT_EQ(events.AddEventHandler([&](const halyx_event&) { called = true; }), HALYX_ERR_INVALID_ARGUMENT);
    EXPECT_TRUE(events.GetEvents().empty());
    EXPECT_FALSE(events.GetLatestEvent().has_value());
    halyx_event record{};
    EXPECT_EQ(events.GetLatestEvent(record), HALYX_ERR_INVALID_ARGUMENT);
    EXPECT_FALSE(called);

    ts_base_t empty{};
    for (ts_base_t* handle : {static_cast<ts_base_t*>(nullptr), &empty}) {
        ConfigManager config(handle);
        std::string out = "kept";
        EXPECT_EQ(config.RequestConfig(out, 10), HALYX_ERR_INVALID_ARGUMENT);
        EXPECT_EQ(out, "kept");
        char* text = nullptr;
        EXPECT_EQ(config.RequestConfigAlloc(&text, 10), HALYX_ERR_INVALID_ARGUMENT);
        EXPECT_EQ(text, nullptr);
    }
    EXPECT_EQ(ConfigManager(nullptr).SetConfig("{}"), HALYX_ERR_INVALID_ARGUMENT);
}

// A connected device and an event manager on its handle; the device goes
// first at tear-down, as the manager must outlive its event delivery.
class EventManagerTest : public ConnectedFacade {
protected:
    void SetUp() override {
        ConnectedFacade::SetUp();
        manager_ = std::make_unique<EventManager>(device_->GetCBasePtr());
    }

    void TearDown() override {
        ConnectedFacade::TearDown();
        manager_.reset();
    }

    // Handler that records "<name>:<type>[:<extra>]".
    EventManager::Handler Recorder(const std::string& name) {
        return [this, name](const halyx_event& e) {
            std::string entry = name + ":" + std::to_string(e.type);
            if (e.extra != nullptr) entry += std::string(":") + e.extra;
            std::lock_guard lock(mutex_);
            log_.push_back(entry);
        };
    }

    bool WaitForLog(std::size_t size) {
        return WaitUntil([&] {
            std::lock_guard lock(mutex_);
            return log_.size() >= size;
        });
    }

    std::vector<std::string> Log() {
        std::lock_guard lock(mutex_);
        return log_;
    }

    void SendEntities(int count) {
        for (int i = 0; i < count; ++i) {
            char line[32];
            std::snprintf(line, sizeof line, "event 128 %02x", i);
            ASSERT_TRUE(peer_->Command(line));
        }
        ASSERT_TRUE(WaitUntil([&] {
            const auto latest = manager_->GetLatestEvent();
            return latest && latest->type == HALYX_EVENT_REGISTERED_ENTITY &&
                   latest->registeredEntity.id == count - 1;
        }));
    }

    std::unique_ptr<EventManager> manager_;
    std::mutex mutex_;
    std::vector<std::string> log_;
};

TEST_F(EventManagerTest, HandlersRunInOrderOncePerEvent) {
    ASSERT_EQ(manager_->AddEventHandler(Recorder("A")), HALYX_OK);
    ASSERT_EQ(manager_->AddEventHandler(Recorder("B")), HALYX_OK);
    ASSERT_TRUE(peer_->Command("event 8 04 6869"));
    ASSERT_TRUE(peer_->Command("event 16 04"));
    ASSERT_TRUE(WaitForLog(4));
    // Settle: a second registration would show up as repeated entries.
    ASSERT_TRUE(peer_->Command("event 2 00"));
    ASSERT_TRUE(WaitForLog(6));
    EXPECT_EQ(Log(), (std::vector<std::string>{"A:8:hi", "B:8:hi", "A:16", "B:16", "A:2", "B:2"}));
}

TEST_F(EventManagerTest, AThrowingOrEmptyHandlerIsSkipped) {
    ASSERT_EQ(manager_->AddEventHandler([](const halyx_event&) { throw std::runtime_error("handler failure"); }),
              HALYX_OK);
    ASSERT_EQ(manager_->AddEventHandler([](const halyx_event&) { throw 42; }), HALYX_OK);
    ASSERT_EQ(manager_->AddEventHandler(EventManager::Handler{}), HALYX_OK);
    ASSERT_EQ(manager_->AddEventHandler(Recorder("last")), HALYX_OK);
    ASSERT_TRUE(peer_->Command("event 8 04 6869"));
    ASSERT_TRUE(WaitForLog(1));
    EXPECT_EQ(Log(), std::vector<std::string>{"last:8:hi"});
    // The device keeps delivering after the failures.
    ASSERT_TRUE(peer_->Command("event 16 04"));
    ASSERT_TRUE(WaitForLog(2));
}

TEST_F(EventManagerTest, AHandlerAddedDuringDeliveryStartsWithTheNextEvent) {
    std::atomic<bool> added{false};
    ASSERT_EQ(manager_->AddEventHandler([&](const halyx_event&) {
                  if (!added.exchange(true)) manager_->AddEventHandler(Recorder("late"));
              }),
              HALYX_OK);
    ASSERT_TRUE(peer_->Command("event 8 04"));
    ASSERT_TRUE(WaitUntil([&] { return added.load(); }));
    ASSERT_TRUE(peer_->Command("event 16 04"));
    ASSERT_TRUE(WaitForLog(1));
    EXPECT_EQ(Log(), std::vector<std::string>{"late:16"});
}

TEST_F(EventManagerTest, GetEventsTakesAtMostSixtyFourAndKeepsTheRest) {
    SendEntities(100);
    const std::vector<halyx_event> first = manager_->GetEvents();
    const std::vector<halyx_event> second = manager_->GetEvents();
    ASSERT_EQ(first.size(), 64u);
    ASSERT_EQ(second.size(), 36u);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(first[static_cast<std::size_t>(i)].registeredEntity.id, i);
    for (int i = 0; i < 36; ++i) EXPECT_EQ(second[static_cast<std::size_t>(i)].registeredEntity.id, 64 + i);
    EXPECT_TRUE(manager_->GetEvents().empty());

    halyx_event latest{};
    ASSERT_EQ(manager_->GetLatestEvent(latest), HALYX_OK);
    EXPECT_EQ(latest.registeredEntity.id, 99);
    device_->Disconnect();
    EXPECT_EQ(manager_->GetLatestEvent(latest), HALYX_ERR_NOT_CONNECTED);
    EXPECT_FALSE(manager_->GetLatestEvent().has_value());
}

// ------------------------------------------------------------ configuration

TEST_F(ConnectedFacade, ConfigManagerUploadsNonEmptyTextOnly) {
    ConfigManager config(device_->GetCBasePtr());
    EXPECT_EQ(config.SetConfig(""), HALYX_ERR_INVALID_ARGUMENT);
    constexpr int kFile = 4;
    EXPECT_TRUE(peer_->Settle(kFile).empty());
    const std::string json = "{\"channels\":[]}";
    EXPECT_EQ(config.SetConfig(json), HALYX_OK);
    const auto files = peer_->WaitForTransmissions(1, kFile);
    ASSERT_EQ(files.size(), 1u);
    ASSERT_GT(files[0].payload.size(), json.size());
    EXPECT_EQ(std::string(files[0].payload.end() - static_cast<std::ptrdiff_t>(json.size()), files[0].payload.end()),
              json);
    device_->Disconnect();
    EXPECT_EQ(config.SetConfig(json), HALYX_ERR_NOT_CONNECTED);
}

TEST(ConfigManagerDownload, NeverConnectedOrDisconnectedFailsAtOnce) {
    PeerProcess peer;
    device::Tessaron device;
    ConfigManager config(device.GetCBasePtr());
    std::string out = "old";
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(config.RequestConfig(out, 3000), HALYX_ERR_TIMEOUT);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500));
    EXPECT_TRUE(out.empty());

    // Disconnected, the request cannot go out: nothing to wait for.
    ASSERT_EQ(device.Connect(peer.Port()), HALYX_OK);
    device.Disconnect();
    char* text = nullptr;
    EXPECT_EQ(config.RequestConfigAlloc(&text, 60), HALYX_ERR_TIMEOUT);
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(config.RequestConfigAlloc(nullptr, 60), HALYX_ERR_INVALID_ARGUMENT);
}

}  // namespace
}  // namespace halyx::test
