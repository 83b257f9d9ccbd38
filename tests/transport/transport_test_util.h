#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "transport/transmission_pool.h"

namespace halyx::internal::testutil {

using Bytes = std::vector<uint8_t>;

// Captures what the logger writes to standard output between construction
// and Take().
class LogCapture {
public:
    LogCapture() { testing::internal::CaptureStdout(); }
    ~LogCapture() {
        if (!taken_) Take();
    }
    std::string Take() {
        std::fflush(stdout);
        taken_ = true;
        return testing::internal::GetCapturedStdout();
    }

private:
    bool taken_ = false;
};

inline std::size_t CountOccurrences(const std::string& text, const std::string& needle) {
    std::size_t count = 0;
    for (std::size_t pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + 1)) ++count;
    return count;
}

inline Bytes RandomBytes(std::mt19937& rng, std::size_t n) {
    Bytes out(n);
    std::uniform_int_distribution<int> byte(0, 255);
    for (auto& b : out) b = static_cast<uint8_t>(byte(rng));
    return out;
}

// Fixture that fails a test which leaves pool slots taken.
class PoolCheckedTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(TransmissionPool::Instance().FreeSlotCount(), TransmissionPool::kSlotCount)
            << "an earlier test leaked pool slots";
    }
    void TearDown() override {
        EXPECT_EQ(TransmissionPool::Instance().FreeSlotCount(), TransmissionPool::kSlotCount)
            << "pool slots leaked";
    }
};

}  // namespace halyx::internal::testutil
