// VTableSerialIO: the ISerialIO adapter over a C transport record.
#include "serial/serial_io.h"

#include "halyx/halyx.h"
#include "support/pty.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace halyx::internal {
namespace {

using namespace std::chrono_literals;

// A C transport that records what is done to it. `pending` bytes are
// delivered from inside set_read_callback, as a transport with buffered
// input may do.
struct FakeTransport {
    std::string written;
    std::string writtenAlt;
    int closes = 0;
    int installs = 0;
    halyx_serial_read_fn callback = nullptr;
    void* callbackContext = nullptr;
    std::string pending;

    static FakeTransport& Of(void* user) { return *static_cast<FakeTransport*>(user); }

    static void Write(void* user, const uint8_t* data, std::size_t len) {
        Of(user).written.append(reinterpret_cast<const char*>(data), len);
    }
    static void WriteAlt(void* user, const uint8_t* data, std::size_t len) {
        Of(user).writtenAlt.append(reinterpret_cast<const char*>(data), len);
    }
    static void SetReadCallback(void* user, halyx_serial_read_fn callback, void* context) {
        FakeTransport& self = Of(user);
        ++self.installs;
        self.callback = callback;
        self.callbackContext = context;
        if (!self.pending.empty() && callback != nullptr) {
            callback(reinterpret_cast<const uint8_t*>(self.pending.data()), self.pending.size(), context);
            self.pending.clear();
        }
    }
    static void Close(void* user) { ++Of(user).closes; }

    halyx_serial_io Record() {
        return {&FakeTransport::Write, &FakeTransport::WriteAlt, &FakeTransport::SetReadCallback,
                &FakeTransport::Close, this};
    }

    // Delivers bytes the way the transport's reader would.
    void Receive(const std::string& bytes) const {
        ASSERT_NE(callback, nullptr);
        callback(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), callbackContext);
    }
};

const uint8_t kHello[] = {'h', 'e', 'l', 'l', 'o'};

TEST(VTableSerialIO, WriteUsesTheAlternateEntryFirstThenWriteThenNothing) {
    struct Case {
        const char* what;
        bool withWrite;
        bool withAlt;
        std::string expectWritten;
        std::string expectAlt;
    };
    const Case cases[] = {
        {"both set", true, true, "", "hello"},
        {"write only", true, false, "hello", ""},
        {"alternate only", false, true, "", "hello"},
        {"neither", false, false, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeTransport fake;
        halyx_serial_io record = fake.Record();
        if (!c.withWrite) record.write = nullptr;
        if (!c.withAlt) record.write_alt = nullptr;
        VTableSerialIO io(record);
        io.Write(kHello, sizeof kHello);
        EXPECT_EQ(fake.written, c.expectWritten);
        EXPECT_EQ(fake.writtenAlt, c.expectAlt);
    }
}

TEST(VTableSerialIO, DestructionClosesTheTransportOnceAndReleasesTheHandler) {
    FakeTransport fake;
    auto token = std::make_shared<int>(0);
    {
        VTableSerialIO io(fake.Record());
        io.SetReadCallback([token](const uint8_t*, std::size_t) {});
        EXPECT_EQ(token.use_count(), 2);
        EXPECT_EQ(fake.closes, 0);
    }
    EXPECT_EQ(fake.closes, 1);
    EXPECT_EQ(token.use_count(), 1);

    halyx_serial_io withoutClose = fake.Record();
    withoutClose.close = nullptr;
    { VTableSerialIO io(withoutClose); }
    EXPECT_EQ(fake.closes, 1);
}

TEST(VTableSerialIO, RelaysBytesToTheCurrentHandlerAndDropsThemWithNone) {
    FakeTransport fake;
    VTableSerialIO io(fake.Record());
    std::string first;
    std::string second;

    io.SetReadCallback([&](const uint8_t* data, std::size_t len) { first.append(reinterpret_cast<const char*>(data), len); });
    EXPECT_EQ(fake.installs, 1);
    EXPECT_EQ(fake.callbackContext, &io);
    fake.Receive("one");

    io.SetReadCallback([&](const uint8_t* data, std::size_t len) { second.append(reinterpret_cast<const char*>(data), len); });
    fake.Receive("two");

    io.SetReadCallback(nullptr);
    EXPECT_EQ(fake.installs, 3);
    fake.Receive("dropped");

    EXPECT_EQ(first, "one");
    EXPECT_EQ(second, "two");
}

TEST(VTableSerialIO, TransportWithoutCallbackInstallerStillStoresTheHandler) {
    FakeTransport fake;
    halyx_serial_io record = fake.Record();
    record.set_read_callback = nullptr;
    VTableSerialIO io(record);
    io.SetReadCallback([](const uint8_t*, std::size_t) {});
    io.Write(kHello, sizeof kHello);
    EXPECT_EQ(fake.installs, 0);
    EXPECT_EQ(fake.writtenAlt, "hello");
}

TEST(VTableSerialIO, TransportMayDeliverFromInsideTheCallbackInstaller) {
    FakeTransport fake;
    fake.pending = "early";
    VTableSerialIO io(fake.Record());
    std::string received;
    io.SetReadCallback([&](const uint8_t* data, std::size_t len) { received.append(reinterpret_cast<const char*>(data), len); });
    EXPECT_EQ(received, "early");
}

// Over a real port: bytes both ways, no byte lost or doubled while the
// handler is replaced under a running stream, and destruction hangs up.
TEST(VTableSerialIO, OverASerialPortHandlersCanBeSwappedWhileBytesArrive) {
    test::PtyPair pty;
    halyx_serial_config config{pty.slavePath().c_str(), 0, 100, 1};
    halyx_serial_io record{};
    ASSERT_EQ(halyx_serial_open(&config, &record), HALYX_OK);
    auto io = std::make_unique<VTableSerialIO>(record);

    std::mutex mutex;
    std::vector<uint8_t> received;
    std::atomic<std::size_t> byA{0};
    std::atomic<std::size_t> byB{0};
    auto handler = [&](std::atomic<std::size_t>& count) {
        return [&](const uint8_t* data, std::size_t len) {
            std::lock_guard<std::mutex> lock(mutex);
            received.insert(received.end(), data, data + len);
            count += len;
        };
    };
    io->SetReadCallback(handler(byA));

    std::vector<uint8_t> sent(32 * 1024);
    for (std::size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<uint8_t>(i ^ (i >> 8));
    std::atomic<bool> done{false};
    std::thread peer([&] {
        for (std::size_t at = 0; at < sent.size(); at += 1024) {
            pty.WriteAll(sent.data() + at, 1024);
            std::this_thread::sleep_for(500us);
        }
        done = true;
    });
    bool useB = true;
    while (!done) {
        io->SetReadCallback(useB ? handler(byB) : handler(byA));
        useB = !useB;
        std::this_thread::sleep_for(100us);
    }
    peer.join();

    const auto deadline = std::chrono::steady_clock::now() + 2s;
    while (byA + byB < sent.size() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        EXPECT_EQ(received, sent);
    }
    EXPECT_GT(byA.load(), 0u);
    EXPECT_GT(byB.load(), 0u);

    io->Write(kHello, sizeof kHello);
    EXPECT_EQ(pty.Read(sizeof kHello, 2s), std::vector<uint8_t>(kHello, kHello + sizeof kHello));

    io.reset();
    pollfd pfd{pty.master(), POLLIN, 0};
    ASSERT_EQ(poll(&pfd, 1, 1000), 1);
    EXPECT_NE(pfd.revents & POLLHUP, 0) << "port still open after the adapter was destroyed";
}

}  // namespace
}  // namespace halyx::internal
