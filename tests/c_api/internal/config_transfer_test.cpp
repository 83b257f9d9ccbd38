// Configuration download and upload end to end over a pseudo-terminal.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "c_api/internal/pty_device_fixture.h"
#include "halyx/halyx.h"

namespace halyx::test {
namespace {

// A configuration-like text of exactly `length` bytes that changes along
// its length, so a cut or shifted copy is noticed.
std::string TextOf(std::size_t length) {
    std::string text = "{\"team\": \"";
    for (std::size_t i = 0; text.size() < length - 2; ++i) {
        text.push_back(static_cast<char>('a' + (i * 7 + i / 26) % 26));
    }
    text += "\"}";
    return text;
}

using ConfigTransferTest = PtyDeviceTest;

TEST_P(ConfigTransferTest, DownloadReportsTheSizeThenCopiesIntoALargeEnoughBuffer) {
    const std::string text = TextOf(3000);
    fake_.SetConfigText(text);

    uint64_t size = 0;
    ASSERT_EQ(halyx_RequestConfig(&handle_, nullptr, &size, 2000), HALYX_OK);
    EXPECT_EQ(size, 3001U);

    std::vector<char> small(3000, '#');
    size = small.size();
    EXPECT_EQ(halyx_RequestConfig(&handle_, small.data(), &size, 2000), HALYX_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(size, 3001U);
    EXPECT_EQ(std::string(small.begin(), small.end()), std::string(3000, '#'));  // untouched

    std::vector<char> buffer(3100, '#');
    size = buffer.size();
    ASSERT_EQ(halyx_RequestConfig(&handle_, buffer.data(), &size, 2000), HALYX_OK);
    EXPECT_EQ(size, 3001U);
    EXPECT_EQ(std::string(buffer.data()), text);
    EXPECT_EQ(buffer[3001], '#');  // nothing written past the terminator
}

TEST_P(ConfigTransferTest, DownloadIntoANewStringWhetherOrNotTheAnswerIsCompressed) {
    for (const bool compressed : {false, true}) {
        SCOPED_TRACE(compressed ? "compressed" : "plain");
        // Long runs make the compressed form much shorter than the text.
        const std::string text = "{\"team\": \"" + std::string(1500, 'x') + TextOf(200) + std::string(1200, ' ') + "\"}";
        fake_.SetConfigText(text, compressed);
        char* out = nullptr;
        ASSERT_EQ(halyx_RequestConfigAlloc(&handle_, &out, 2000), HALYX_OK);
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(std::strlen(out), text.size());
        EXPECT_EQ(std::string(out), text);
        halyx_FreeString(out);
    }
    halyx_FreeString(nullptr);  // ignored
}

TEST_P(ConfigTransferTest, DownloadWithoutAnAnswerTimesOut) {
    fake_.SetResponder([](FakeDevice&, uint8_t type, uint32_t) { return type == 13; });  // stays silent

    uint64_t size = 77;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(halyx_RequestConfig(&handle_, nullptr, &size, 150), HALYX_ERR_TIMEOUT);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(140));
    EXPECT_EQ(size, 77U);

    char* out = reinterpret_cast<char*>(&size);
    EXPECT_EQ(halyx_RequestConfigAlloc(&handle_, &out, 100), HALYX_ERR_TIMEOUT);
    EXPECT_EQ(out, nullptr);
}

TEST_P(ConfigTransferTest, AnAnswerOfAnotherTypeCountsAsAFailedDownload) {
    fake_.SetConfigText("{}");
    fake_.SetConfigResponseType(12);
    uint64_t size = 0;
    EXPECT_EQ(halyx_RequestConfig(&handle_, nullptr, &size, 300), HALYX_ERR_TIMEOUT);
}

// The File transmission of an upload: kind, data length, 32 name bytes, text.
void ExpectConfigurationFile(const Bytes& payload, const std::string& text) {
    ASSERT_EQ(payload.size(), 37 + text.size());
    EXPECT_EQ(payload[0], 1);  // Configuration
    const uint32_t length = static_cast<uint32_t>(payload[1]) | (static_cast<uint32_t>(payload[2]) << 8) |
                            (static_cast<uint32_t>(payload[3]) << 16) | (static_cast<uint32_t>(payload[4]) << 24);
    EXPECT_EQ(length, text.size());
    EXPECT_EQ(Bytes(payload.begin() + 5, payload.begin() + 37), Bytes(32, 0));
    EXPECT_EQ(std::string(payload.begin() + 37, payload.end()), text);
}

TEST_P(ConfigTransferTest, UploadSendsOneConfigurationFileWithTheTextIntact) {
    const std::string medium = TextOf(2000);
    const std::string largest = TextOf(HALYX_CONFIG_MAX_BYTES);  // the most one transmission carries
    ASSERT_EQ(HALYX_CONFIG_MAX_BYTES, 4047);
    ASSERT_EQ(halyx_ApplyConfig(&handle_, medium.data(), medium.size()), HALYX_OK);
    ASSERT_EQ(halyx_ApplyConfig(&handle_, largest.data(), largest.size()), HALYX_OK);

    // A longer text could never arrive: refused up front, saying why, nothing
    // sent.
    const std::string tooLong = TextOf(HALYX_CONFIG_MAX_BYTES + 1);
    EXPECT_EQ(halyx_ApplyConfig(&handle_, tooLong.data(), tooLong.size()), HALYX_ERR_INVALID_ARGUMENT);
    EXPECT_STREQ(halyx_GetLastErrorText(), "configuration is 4048 bytes; the device takes at most 4047");
    const std::string marker = "{}";
    ASSERT_EQ(halyx_ApplyConfig(&handle_, marker.data(), marker.size()), HALYX_OK);

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    std::vector<Bytes> files;
    while ((files = ReceivedOfType(kFileTransmission)).size() < 3 && std::chrono::steady_clock::now() < deadline) {
        fake_.WaitForReceived(fake_.Received().size() + 1, std::chrono::milliseconds(50));
    }
    ASSERT_EQ(files.size(), 3U);
    ExpectConfigurationFile(files[0], medium);
    ExpectConfigurationFile(files[1], largest);
    ExpectConfigurationFile(files[2], marker);
}

TEST_P(ConfigTransferTest, UploadNeedsALiveLinkAndValidArguments) {
    const std::string text = "{}";
    EXPECT_EQ(halyx_ApplyConfig(&handle_, nullptr, 2), HALYX_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(halyx_ApplyConfig(&handle_, text.data(), 0), HALYX_ERR_INVALID_ARGUMENT);
    ASSERT_EQ(halyx_Disconnect(&handle_), HALYX_OK);
    EXPECT_EQ(halyx_ApplyConfig(&handle_, text.data(), text.size()), HALYX_ERR_NOT_CONNECTED);
}

INSTANTIATE_TEST_SUITE_P(Kinds, ConfigTransferTest,
                         ::testing::Values(DeviceKind::Tessaron, DeviceKind::TessaronAnimate), DeviceKindName);

}  // namespace
}  // namespace halyx::test
