/*
 * Pins the byte layouts built by the request and file encoders, the module-data parser and the
 * reference counting of event payloads. Requests are a type byte, a little-endian identifier and a
 * parameter whose width depends on the type; files are a 37-byte header followed by the data;
 * module data is a 5-byte header holding the first record, then further records of identifier,
 * length and bytes. The event test counts references step by step, so its numbers depend on the
 * order of copies, moves and releases.
 */
#include "transport/messages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace halyx::internal {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(EncodeRequest, WireFormByType) {
    struct Case {
        uint8_t type;
        uint16_t param;
        Bytes expected;
    };
    const Case cases[] = {
        {0, 2, {0x00, 0x04, 0x03, 0x02, 0x01, 0x02}},
        {0, 0x1202, {0x00, 0x04, 0x03, 0x02, 0x01, 0x02}},  // type 0 sends the low byte only
        {7, 0x1234, {0x07, 0x04, 0x03, 0x02, 0x01, 0x34, 0x12}},
        {10, 0xBEEF, {0x0A, 0x04, 0x03, 0x02, 0x01, 0xEF, 0xBE}},
        {6, 0x1234, {0x06, 0x04, 0x03, 0x02, 0x01}},
        {11, 0x1234, {0x0B, 0x04, 0x03, 0x02, 0x01}},
        {13, 0, {0x0D, 0x04, 0x03, 0x02, 0x01}},
    };
    for (const auto& c : cases) {
        // The identifier 0x01020304 always appears as 04 03 02 01; in these cases types 7 and 10
        // add the parameter as two little-endian bytes, type 0 adds only its low byte, and types
        // 6, 11 and 13 add nothing.
        EXPECT_EQ(EncodeRequest(c.type, 0x01020304, c.param), c.expected) << "type " << int(c.type);
    }
}

TEST(EncodeRequest, RecordOverloadReadsParameterLittleEndian) {
    Request::Request request;
    request.requestType = 8;
    request.requestId = 0xA1B2C3D4;
    request.param[0] = 0x34;
    request.param[1] = 0x12;
    // param holds 34 12, read as 0x1234 and written back in the same order after the identifier
    // bytes D4 C3 B2 A1.
    EXPECT_EQ(EncodeRequest(request), (Bytes{0x08, 0xD4, 0xC3, 0xB2, 0xA1, 0x34, 0x12}));
}

TEST(EncodeFile, TransferPathIsCutTo31CharactersAndTerminated) {
    const std::string path(40, 'p');
    const Bytes data{1, 2, 3};
    const Bytes out = EncodeFile(File::FileKind::Transfer, path, data.data(), 3);
    // Byte 0 is the kind, bytes 1 to 4 the data length, bytes 5 to 36 the name field, then the 3
    // data bytes.
    ASSERT_EQ(out.size(), 37u + 3u);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(ReadU32(out.data() + 1), 3u);
    // A 40-character path keeps its first 31 characters, leaving byte 36 for the terminating zero.
    EXPECT_EQ(std::string(out.begin() + 5, out.begin() + 36), std::string(31, 'p'));
    EXPECT_EQ(out[36], 0);
    EXPECT_EQ(Bytes(out.begin() + 37, out.end()), data);
}

TEST(EncodeFile, ShortPathIsPaddedAndConfigurationCarriesNoName) {
    const Bytes data{9};
    const Bytes transfer = EncodeFile(File::FileKind::Transfer, "/a.bin", data.data(), 1);
    EXPECT_EQ(std::string(transfer.begin() + 5, transfer.begin() + 11), "/a.bin");
    for (std::size_t i = 11; i < 37; ++i) EXPECT_EQ(transfer[i], 0) << i;

    const Bytes config = EncodeFile(File::FileKind::Configuration, "ignored", data.data(), 1);
    EXPECT_EQ(config[0], 1);
    // A configuration file leaves the whole name field zero whatever path is passed, and its data
    // starts at byte 37.
    for (std::size_t i = 5; i < 37; ++i) EXPECT_EQ(config[i], 0) << i;
    EXPECT_EQ(config[37], 9);
}

TEST(EncodeFile, NullDataSendsNoBytesAndDeclaresNone) {
    const Bytes out = EncodeFile(File::FileKind::Configuration, {}, nullptr, 500);
    ASSERT_EQ(out.size(), 37u);
    // With a null pointer the declared length of 500 becomes 0 and only the header is produced.
    EXPECT_EQ(ReadU32(out.data() + 1), 0u);
}

struct ModuleCase {
    const char* name;
    Bytes payload;
    bool valid;
    std::vector<std::pair<uint16_t, Bytes>> records;
};

TEST(ParseModuleData, Table) {
    // A first record whose length runs past the payload makes the call fail, while a later short
    // record only stops the parse and still counts as success.
    const ModuleCase cases[] = {
        {"header only, L=0", {0xEE, 0x01, 0x00, 0x00, 0x00}, true, {}},
        {"header only, L>0", {0xEE, 0x01, 0x00, 0x02, 0x00}, false, {}},
        {"first record", {0xEE, 0x34, 0x12, 0x02, 0x00, 0xAA, 0xBB}, true, {{0x1234, {0xAA, 0xBB}}}},
        {"first plus two records",
         {0xEE, 0x01, 0x00, 0x01, 0x00, 0x10,         // first: id 1, [10]
          0x02, 0x00, 0x02, 0x00, 0x20, 0x21,         // id 2, [20 21]
          0x01, 0x00, 0x00, 0x00},                    // id 1, empty
         true,
         {{1, {0x10}}, {2, {0x20, 0x21}}, {1, {}}}},
        {"first claims more than follows",
         {0xEE, 0x01, 0x00, 0x09, 0x00, 0x02, 0x00, 0x01, 0x00, 0x30},
         false,
         {}},
        {"incomplete trailing record ends the parse",
         {0xEE, 0x01, 0x00, 0x01, 0x00, 0x10, 0x02, 0x00, 0x05, 0x00, 0x20},
         true,
         {{1, {0x10}}}},
        {"trailing bytes shorter than a record header are ignored",
         {0xEE, 0x01, 0x00, 0x00, 0x00, 0x07, 0x07, 0x07},
         true,
         {{1, {}}}},
        {"shorter than the header", {0xEE, 0x01, 0x00, 0x00}, false, {}},
    };
    for (const auto& c : cases) {
        // out starts with a stray record, so each case also shows that parsing replaces the
        // vector's contents and leaves it empty on failure.
        std::vector<ModuleData::ParsedRecord> out{{99, {1}}};
        EXPECT_EQ(ModuleData::ParseModuleData(c.payload.data(), c.payload.size(), out), c.valid) << c.name;
        ASSERT_EQ(out.size(), c.records.size()) << c.name;
        for (std::size_t i = 0; i < out.size(); ++i) {
            EXPECT_EQ(out[i].moduleId, c.records[i].first) << c.name << " #" << i;
            EXPECT_EQ(out[i].data, c.records[i].second) << c.name << " #" << i;
        }
    }
}

TEST(Event, CopiesShareTheExtraPayloadByReference) {
    uint8_t record[22] = {0x00, 0x04, 0x00, 0x00, 0x02, 0x01};
    const uint8_t text[] = {'a', 'b', 'c'};
    auto* extra = Eventing::ExtraMessagePayload::Create(text, 3);
    ASSERT_NE(extra, nullptr);
    extra->AddRef();  // the test's own reference, to observe the count
    {
        Eventing::Event event(record, extra);
        extra->Release();  // drop the creation reference: the event holds one
        EXPECT_EQ(extra->RefCount(), 2);
        // The leading record bytes 00 04 are read little-endian, giving type 1024.
        EXPECT_EQ(event.type, 1024u);
        EXPECT_TRUE(event.Is(Eventing::EventType::HeartBeat));
        EXPECT_EQ(event.RecordByte(4), 0x02);
        EXPECT_EQ(event.RecordByte(1), 0x04);
        EXPECT_EQ(event.Extra()->Text(), "abc");
        {
            Eventing::Event copy = event;
            EXPECT_EQ(copy.Extra(), extra);
            EXPECT_EQ(extra->RefCount(), 3);
            Eventing::Event assigned;
            assigned = copy;
            EXPECT_EQ(extra->RefCount(), 4);
            Eventing::Event moved = std::move(assigned);
            // Moving hands the reference over without changing the count and leaves the source
            // empty.
            EXPECT_EQ(extra->RefCount(), 4);
            EXPECT_EQ(assigned.Extra(), nullptr);  // NOLINT(bugprone-use-after-move)
            const Eventing::Event& alias = copy;
            copy = alias;  // self-assignment keeps the reference
            EXPECT_EQ(extra->RefCount(), 4);
        }
        // Leaving the scope destroys copy and moved; assigned, already emptied by the move, gives
        // nothing back.
        EXPECT_EQ(extra->RefCount(), 2);
    }
    // Only the test's own reference remains once event is destroyed.
    EXPECT_EQ(extra->RefCount(), 1);
    extra->Release();  // frees the block; the address sanitizer checks the pairing
}

}  // namespace
}  // namespace halyx::internal
