// E1.31 parsing: data, synchronisation and discovery packets, each refusal
// cause (identifier, the three layers' flags and lengths, vectors, ranges,
// start code) and the size boundaries.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "packets.h"
#include "protocol/e131.h"

namespace halyx::bridge {
namespace {

using test::E131DataSpec;
using Result = std::variant<E131Data, E131Sync, E131Discovery, Refusal>;

Result Parse(const std::vector<uint8_t>& bytes) { return ParseE131(bytes); }

std::string Outcome(const Result& r) {
    if (const auto* refusal = std::get_if<Refusal>(&r)) return std::string(RefusalName(*refusal));
    if (std::holds_alternative<E131Data>(r)) return "data";
    if (std::holds_alternative<E131Sync>(r)) return "sync";
    return "discovery";
}

Cid CidOf(const std::vector<uint8_t>& bytes) {
    Cid c;
    std::copy(bytes.begin(), bytes.end(), c.begin());
    return c;
}

TEST(E131, ParsesAFullDataPacket) {
    E131DataSpec spec;
    spec.universe = 63999;
    spec.priority = 200;
    spec.sequence = 42;
    spec.syncUniverse = 7;
    spec.options = 0x80 | 0x20;  // preview, force synchronisation
    const std::vector<uint8_t> bytes = test::E131Data(spec);
    ASSERT_EQ(bytes.size(), 638u);

    const Result r = Parse(bytes);
    const auto* p = std::get_if<E131Data>(&r);
    ASSERT_NE(p, nullptr) << Outcome(r);
    EXPECT_EQ(p->cid, CidOf(test::kCidA));
    EXPECT_EQ(p->sourceName, "desk console");
    EXPECT_EQ(p->priority, 200);
    EXPECT_EQ(p->syncUniverse, 7);
    EXPECT_EQ(p->sequence, 42);
    EXPECT_TRUE(p->preview);
    EXPECT_FALSE(p->streamTerminated);
    EXPECT_TRUE(p->forceSync);
    EXPECT_EQ(p->universe, 63999);
    EXPECT_EQ(std::vector<uint8_t>(p->channels.begin(), p->channels.end()), spec.slots);
    // A view into the datagram, right after the start code.
    EXPECT_EQ(p->channels.data(), bytes.data() + 126);
}

TEST(E131, DataPacketSizesAndNames) {
    const struct {
        const char* name;
        std::size_t slots;
        std::string sourceName;
        std::string expectedName;
        uint8_t options;
    } cases[] = {
        {"start code only", 0, "a", "a", 0},
        {"one slot", 1, "b", "b", 0x40},
        {"odd count", 171, "", "", 0},
        {"name fills its field without a NUL", 512, std::string(64, 'n'), std::string(64, 'n'), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        E131DataSpec spec;
        spec.slots = test::Ramp(c.slots);
        spec.sourceName = c.sourceName;
        spec.options = c.options;
        const Result r = Parse(test::E131Data(spec));
        const auto* p = std::get_if<E131Data>(&r);
        ASSERT_NE(p, nullptr) << Outcome(r);
        EXPECT_EQ(p->channels.size(), c.slots);
        EXPECT_EQ(p->sourceName, c.expectedName);
        EXPECT_EQ(p->streamTerminated, (c.options & 0x40) != 0);
    }
}

TEST(E131, ParsesSynchronisationAndDiscovery) {
    const Result sync = Parse(test::E131Sync(300, 250));
    const auto* s = std::get_if<E131Sync>(&sync);
    ASSERT_NE(s, nullptr) << Outcome(sync);
    EXPECT_EQ(s->syncUniverse, 300);
    EXPECT_EQ(s->sequence, 250);
    EXPECT_EQ(s->cid, CidOf(test::kCidA));

    EXPECT_EQ(Outcome(Parse(test::E131Discovery({}))), "discovery");
    EXPECT_EQ(Outcome(Parse(test::E131Discovery({1, 2, 3}))), "discovery");
    EXPECT_EQ(Outcome(Parse(test::E131Discovery(std::vector<uint16_t>(512, 9)))), "discovery");
}

// Byte surgery on a good packet; the helper keeps all three flags-and-length
// fields consistent with a new size so each case breaks one thing only.
void Resize(std::vector<uint8_t>& p, std::size_t size) {
    p.resize(size);
    for (std::size_t at : {16u, 38u}) test::Be16(p, at, 0x7000 | (size - at));
    if (size > 124) test::Be16(p, 115, 0x7000 | (size - 115));
}

TEST(E131, RefusesMalformedDataPackets) {
    using Edit = std::function<void(std::vector<uint8_t>&)>;
    const struct {
        const char* name;
        Edit edit;
        Refusal expected;
    } cases[] = {
        {"preamble size", [](auto& p) { p[1] = 0x11; }, Refusal::kBadIdentifier},
        {"post-amble size", [](auto& p) { p[3] = 0x01; }, Refusal::kBadIdentifier},
        {"ACN identifier", [](auto& p) { p[4] = 'a'; }, Refusal::kBadIdentifier},
        {"ACN identifier padding", [](auto& p) { p[15] = 1; }, Refusal::kBadIdentifier},
        {"root flags", [](auto& p) { p[16] = static_cast<uint8_t>(0x60 | (p[16] & 0x0F)); }, Refusal::kBadLength},
        {"root length", [](auto& p) { test::Be16(p, 16, 0x7000 | (p.size() - 17)); }, Refusal::kBadLength},
        {"framing flags", [](auto& p) { p[38] = static_cast<uint8_t>(0xF0 | (p[38] & 0x0F)); }, Refusal::kBadLength},
        {"framing length", [](auto& p) { test::Be16(p, 38, 0x7000 | (p.size() - 37)); }, Refusal::kBadLength},
        {"DMP flags", [](auto& p) { p[115] = static_cast<uint8_t>(0x30 | (p[115] & 0x0F)); }, Refusal::kBadLength},
        {"DMP length", [](auto& p) { test::Be16(p, 115, 0x7000 | (p.size() - 116)); }, Refusal::kBadLength},
        {"property count", [](auto& p) { test::Be16(p, 123, p.size() - 126); }, Refusal::kBadLength},
        {"513 slots", [](auto& p) { Resize(p, 639); test::Be16(p, 123, 514); }, Refusal::kBadLength},
        {"root vector", [](auto& p) { p[21] = 0x05; }, Refusal::kBadVector},
        {"framing vector", [](auto& p) { p[43] = 0x03; }, Refusal::kBadVector},
        {"DMP vector", [](auto& p) { p[117] = 0x03; }, Refusal::kBadVector},
        {"address and data type", [](auto& p) { p[118] = 0xa2; }, Refusal::kBadVector},
        {"first property address", [](auto& p) { p[120] = 1; }, Refusal::kBadVector},
        {"address increment", [](auto& p) { p[122] = 2; }, Refusal::kBadVector},
        {"universe 0", [](auto& p) { test::Be16(p, 113, 0); }, Refusal::kBadUniverse},
        {"universe 64000", [](auto& p) { test::Be16(p, 113, 64000); }, Refusal::kBadUniverse},
        {"universe 65535", [](auto& p) { test::Be16(p, 113, 65535); }, Refusal::kBadUniverse},
        {"sync address 64000", [](auto& p) { test::Be16(p, 109, 64000); }, Refusal::kBadUniverse},
        {"priority 201", [](auto& p) { p[108] = 201; }, Refusal::kBadPriority},
        {"start code 0xDD", [](auto& p) { p[125] = 0xDD; }, Refusal::kBadStartCode},
        {"no start code", [](auto& p) { Resize(p, 125); }, Refusal::kTooShort},
        {"cut inside the framing layer", [](auto& p) { Resize(p, 100); }, Refusal::kTooShort},
        {"cut inside the root layer", [](auto& p) { p.resize(30); }, Refusal::kTooShort},
        {"cut inside the identifier", [](auto& p) { p.resize(15); }, Refusal::kTooShort},
        {"empty", [](auto& p) { p.clear(); }, Refusal::kTooShort},
        {"trailing byte", [](auto& p) { p.push_back(0); }, Refusal::kBadLength},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        E131DataSpec spec;
        spec.slots = test::Ramp(100);
        std::vector<uint8_t> bytes = test::E131Data(spec);
        c.edit(bytes);
        EXPECT_EQ(Outcome(Parse(bytes)), RefusalName(c.expected));
    }
}

TEST(E131, UniverseAndPriorityBoundsAreAccepted) {
    const struct {
        uint16_t universe;
        uint8_t priority;
        uint16_t sync;
    } cases[] = {{1, 0, 0}, {63999, 200, 63999}, {256, 100, 1}};
    for (const auto& c : cases) {
        E131DataSpec spec;
        spec.universe = c.universe;
        spec.priority = c.priority;
        spec.syncUniverse = c.sync;
        EXPECT_EQ(Outcome(Parse(test::E131Data(spec))), "data") << c.universe;
    }
}

TEST(E131, RefusesMalformedExtendedPackets) {
    std::vector<uint8_t> syncLong = test::E131Sync(5, 1);
    Resize(syncLong, 50);
    std::vector<uint8_t> syncShort = test::E131Sync(5, 1);
    Resize(syncShort, 48);
    std::vector<uint8_t> badSyncVector = test::E131Sync(5, 1);
    badSyncVector[43] = 0x03;
    std::vector<uint8_t> oddList = test::E131Discovery({1, 2});
    Resize(oddList, oddList.size() - 1);
    test::Be16(oddList, 112, 0x7000 | (oddList.size() - 112));
    std::vector<uint8_t> listLength = test::E131Discovery({1, 2});
    test::Be16(listLength, 112, 0x7000 | (listLength.size() - 114));
    std::vector<uint8_t> listVector = test::E131Discovery({1});
    listVector[117] = 0x02;
    std::vector<uint8_t> discoveryShort = test::E131Discovery({});
    Resize(discoveryShort, 119);
    std::vector<uint8_t> tooManyUniverses = test::E131Discovery(std::vector<uint16_t>(513, 1));

    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        Refusal expected;
    } cases[] = {
        {"sync address 0", test::E131Sync(0, 1), Refusal::kBadUniverse},
        {"sync address 64000", test::E131Sync(64000, 1), Refusal::kBadUniverse},
        {"sync packet too long", syncLong, Refusal::kBadLength},
        {"sync packet too short", syncShort, Refusal::kTooShort},
        {"extended vector", badSyncVector, Refusal::kBadVector},
        {"discovery list of odd length", oddList, Refusal::kBadLength},
        {"discovery layer length", listLength, Refusal::kBadLength},
        {"discovery layer vector", listVector, Refusal::kBadVector},
        {"discovery header cut", discoveryShort, Refusal::kTooShort},
        {"513 universes", tooManyUniverses, Refusal::kBadLength},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Outcome(Parse(c.bytes)), RefusalName(c.expected));
    }
}

TEST(E131, MulticastGroupOfAUniverse) {
    EXPECT_EQ(E131MulticastGroup(1), (std::array<uint8_t, 4>{239, 255, 0, 1}));
    EXPECT_EQ(E131MulticastGroup(0x1234), (std::array<uint8_t, 4>{239, 255, 0x12, 0x34}));
    EXPECT_EQ(E131MulticastGroup(63999), (std::array<uint8_t, 4>{239, 255, 0xF9, 0xFF}));
}

}  // namespace
}  // namespace halyx::bridge
