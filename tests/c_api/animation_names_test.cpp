// Animation names at the C boundary: the same table as the C++ enumeration.

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <string>

#include "halyx/animation.hpp"
#include "halyx/halyx.h"

namespace {

// Copies the text and applies fn to each character; the cast to unsigned char keeps bytes above
// 127 out of the negative range, where toupper and tolower are undefined.
std::string Transformed(std::string_view text, int (*fn)(int)) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(fn(static_cast<unsigned char>(c)));
    return out;
}

TEST(CApiAnimationNames, EveryNamedAnimationRoundTripsInAnyCase) {
    // Pins the table at 26 entries, so adding or removing a name fails here until the count is
    // changed too.
    ASSERT_EQ(halyx::led::animationNames.size(), 26u);
    for (const auto& [value, name] : halyx::led::animationNames) {
        const auto number = static_cast<uint16_t>(value);
        EXPECT_EQ(halyx_AnimationToString(number), name);
        // The listed spelling, all upper case and all lower case must each parse back to the same
        // number, so name lookup ignores case.
        for (const std::string& spelling :
             {std::string(name), Transformed(name, ::toupper), Transformed(name, ::tolower)}) {
            uint16_t out = 0;
            EXPECT_EQ(halyx_AnimationFromString(spelling.c_str(), &out), HALYX_OK) << spelling;
            EXPECT_EQ(out, number) << spelling;
        }
    }
}

TEST(CApiAnimationNames, ValuesWithoutANameAreUnknown) {
    // Each of these values, including both 16-bit extremes, is expected to give the literal text
    // Unknown rather than a null pointer.
    for (uint16_t value : {0, 27, 1000, 65535}) {
        EXPECT_STREQ(halyx_AnimationToString(value), "Unknown") << value;
    }
}

TEST(CApiAnimationNames, UnknownNamesAndNullArgumentsAreRefused) {
    // "None" is what an unnamed value plays, and "Stripes" a catalogue row;
    // neither is an animation value.
    for (const char* name : {"", "None", "Stripes", "Fir", "Fire ", " Fire", "Fire\t", "Fillx"}) {
        // The preset 4242 shows whether a refused call wrote the output; the names cover a prefix,
        // padding with space or tab and a near miss, so matching is whole-name with no trimming.
        uint16_t out = 4242;
        EXPECT_EQ(halyx_AnimationFromString(name, &out), HALYX_ERR_INVALID_ARGUMENT) << '"' << name << '"';
        EXPECT_EQ(out, 4242) << name;
    }
    uint16_t out = 4242;
    // A null name and a null output pointer are both refused the same way as an unknown name.
    EXPECT_EQ(halyx_AnimationFromString(nullptr, &out), HALYX_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(out, 4242);
    EXPECT_EQ(halyx_AnimationFromString("Fire", nullptr), HALYX_ERR_INVALID_ARGUMENT);
}

}  // namespace
