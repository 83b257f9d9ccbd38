// The exported serial functions on the Windows backend. Opening a missing
// port needs nothing; the rest needs a COM port whose far end echoes every
// byte: scripts/wine-test maps one onto a pseudo-terminal served by
// pty_echo.cpp and names it in HALYX_TEST_COM_PORT. Without it those tests
// are skipped.
#include "halyx/halyx.h"
#include "support/read_collector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using halyx::test::BytePattern;
using halyx::test::ReadCollector;
using namespace std::chrono_literals;

TEST(Win32SerialOpen, MissingPortFailsAndLeavesTheRecordAlone) {
    halyx_serial_config config{};
    config.path = "\\\\.\\COM249";
    config.baud = 115200;
    halyx_serial_io io;
    std::memset(&io, 0xA5, sizeof io);
    halyx_serial_io before;
    std::memcpy(&before, &io, sizeof io);

    EXPECT_EQ(halyx_serial_open(&config, &io), HALYX_ERR_IO);
    EXPECT_EQ(std::memcmp(&io, &before, sizeof io), 0);
}

class Win32SerialEcho : public ::testing::Test {
protected:
    void SetUp() override {
        const char* port = std::getenv("HALYX_TEST_COM_PORT");
        if (port == nullptr || port[0] == '\0') {
            GTEST_SKIP() << "HALYX_TEST_COM_PORT names no echoing COM port (scripts/wine-test sets one)";
        }
        path_ = port;
    }

    void TearDown() override { halyx_serial_io_close(&io_); }

    void Open(int32_t baud = 0) {
        halyx_serial_config config{};
        config.path = path_.c_str();
        config.baud = baud;
        ASSERT_EQ(halyx_serial_open(&config, &io_), HALYX_OK) << path_;
        io_.set_read_callback(io_.user, &ReadCollector::Callback, &collector_);
    }

    void Write(const std::vector<uint8_t>& bytes) { io_.write(io_.user, bytes.data(), bytes.size()); }

    std::string path_;
    halyx_serial_io io_{};
    ReadCollector collector_;
};

TEST_F(Win32SerialEcho, ReaderThreadDeliversEveryByteInChunksOfAtMost512) {
    Open();
    // Written in pieces a 100 ms write time-out lets through at 115200 bit/s
    // on a real line; a pseudo-terminal takes them at once.
    const std::vector<uint8_t> sent = BytePattern(3 * 1024);
    for (std::size_t at = 0; at < sent.size(); at += 512) {
        Write(std::vector<uint8_t>(sent.begin() + static_cast<std::ptrdiff_t>(at),
                                   sent.begin() + static_cast<std::ptrdiff_t>(at + 512)));
    }
    ASSERT_TRUE(collector_.WaitFor(sent.size()));
    EXPECT_EQ(collector_.Bytes(), sent);
    EXPECT_LE(collector_.largestChunk, 512u);
    EXPECT_EQ(collector_.threads.count(std::this_thread::get_id()), 0u);
}

// Speeds the application may ask for: 0 and below mean 115200, anything
// positive goes to the driver; the port must work at each.
TEST_F(Win32SerialEcho, OpensAtDefaultAndChosenSpeeds) {
    for (const int32_t baud : {0, -9600, 9600, 115200, 921600}) {
        SCOPED_TRACE(baud);
        Open(baud);
        const std::vector<uint8_t> sent{0x00, 0x11, 0x13, 0x0d, 0x0a, 0x03, 0xff};
        Write(sent);
        ASSERT_TRUE(collector_.WaitFor(sent.size()));
        EXPECT_EQ(collector_.Bytes(), sent);
        halyx_serial_io_close(&io_);
        std::lock_guard<std::mutex> lock(collector_.mutex);
        collector_.bytes.clear();
    }
}

TEST_F(Win32SerialEcho, PolledPortDeliversOnTheCallingThread) {
    Open();
    ASSERT_EQ(halyx_serial_set_threaded(&io_, false), HALYX_OK);
    // Same value again: accepted, nothing changes.
    ASSERT_EQ(halyx_serial_set_threaded(&io_, false), HALYX_OK);

    const std::vector<uint8_t> sent = BytePattern(1500);
    Write(sent);
    const auto give_up = std::chrono::steady_clock::now() + 5s;
    while (collector_.Bytes().size() < sent.size() && std::chrono::steady_clock::now() < give_up) {
        ASSERT_EQ(halyx_serial_update_timeout(&io_, 1), HALYX_OK);
    }
    EXPECT_EQ(collector_.Bytes(), sent);
    EXPECT_LE(collector_.largestChunk, 512u);
    EXPECT_EQ(collector_.threads, std::set<std::thread::id>{std::this_thread::get_id()});
}

TEST_F(Win32SerialEcho, BackToThreadedDeliveryAfterPolling) {
    Open();
    ASSERT_EQ(halyx_serial_set_threaded(&io_, false), HALYX_OK);
    ASSERT_EQ(halyx_serial_set_threaded(&io_, true), HALYX_OK);
    // A threaded port ignores polls; the reader thread delivers.
    EXPECT_EQ(halyx_serial_update(&io_), HALYX_OK);
    EXPECT_EQ(halyx_serial_update_timeout(&io_, -5), HALYX_OK);

    const std::vector<uint8_t> sent = BytePattern(700);
    Write(sent);
    ASSERT_TRUE(collector_.WaitFor(sent.size()));
    EXPECT_EQ(collector_.Bytes(), sent);
    EXPECT_EQ(collector_.threads.count(std::this_thread::get_id()), 0u);
}

TEST_F(Win32SerialEcho, NullBytesWriteNothing) {
    Open();
    io_.write(io_.user, nullptr, 0);   // handed to the OS as an empty write
    io_.write(io_.user, nullptr, 16);  // refused
    const std::vector<uint8_t> marker{'o', 'k'};
    Write(marker);
    ASSERT_TRUE(collector_.WaitFor(marker.size()));
    // Give stray bytes a moment to show up behind the marker.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(collector_.Bytes(), marker);
}

TEST_F(Win32SerialEcho, ClosingEmptiesTheRecordAndFreesThePort) {
    Open();
    halyx_serial_io_close(&io_);
    const halyx_serial_io empty{};
    EXPECT_EQ(std::memcmp(&io_, &empty, sizeof io_), 0);
    halyx_serial_io_close(&io_);  // second close: nothing to do
    EXPECT_EQ(halyx_serial_set_threaded(&io_, false), HALYX_ERR_INVALID_ARGUMENT);

    // The port opens again and works: the handle and the reader are gone
    // (a reader left over would take the echo).
    Open();
    const std::vector<uint8_t> sent{1, 2, 3};
    Write(sent);
    ASSERT_TRUE(collector_.WaitFor(sent.size()));
    EXPECT_EQ(collector_.Bytes(), sent);
}

}  // namespace
