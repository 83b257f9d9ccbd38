#pragma once

// Checks of the port changes a watcher reported while a test made a port
// come and go, then a second one (which may reuse the first one's freed
// name), as "+NAME" / "-NAME" lines per port name.

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace halyx::test {

// Other programs may take a freed terminal number between the events a test
// watches: their changes follow the test's own, always one removed per added.
inline void ExpectStartsAndAlternates(const std::vector<std::string>& lines, const std::vector<std::string>& expected) {
    ASSERT_GE(lines.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(expected.size())),
              expected);
    for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i][0], i % 2 == 0 ? '+' : '-') << i;
}

// `linesOf(name)`: the lines reported for that port name, in order.
inline void ExpectEachCameAndWent(const std::function<std::vector<std::string>(const std::string&)>& linesOf,
                                  const std::string& first, const std::string& second) {
    if (first == second) {
        ExpectStartsAndAlternates(linesOf(first), {"+" + first, "-" + first, "+" + first, "-" + first});
    } else {
        ExpectStartsAndAlternates(linesOf(first), {"+" + first, "-" + first});
        ExpectStartsAndAlternates(linesOf(second), {"+" + second, "-" + second});
    }
}

}  // namespace halyx::test
