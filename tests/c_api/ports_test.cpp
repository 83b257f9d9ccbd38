// The port listing through the public interfaces. The machine's ports are
// whatever they are (none under Wine, say): the listing must succeed and
// hand out well-formed records.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "halyx/halyx.h"
#include "halyx/halyx.hpp"

namespace {

TEST(ListPorts, SucceedsWithWellFormedRecords) {
    halyx_port_info* ports = nullptr;
    size_t count = 99;
    ASSERT_EQ(halyx_ListPortsAlloc(&ports, &count), HALYX_OK);
    EXPECT_EQ(ports == nullptr, count == 0);
    for (size_t i = 0; i < count; ++i) {
        const halyx_port_info& p = ports[i];
        ASSERT_NE(p.name, nullptr);
        ASSERT_NE(p.alias, nullptr);
        ASSERT_NE(p.serialNumber, nullptr);
        ASSERT_NE(p.manufacturer, nullptr);
        ASSERT_NE(p.product, nullptr);
        SCOPED_TRACE(p.name);
        EXPECT_NE(std::string(p.name), "");
        EXPECT_GE(p.kind, HALYX_PORT_KIND_UNKNOWN);
        EXPECT_LE(p.kind, HALYX_PORT_KIND_PTY);
        if (p.kind != HALYX_PORT_KIND_USB) {
            EXPECT_EQ(p.vendorId, 0);
            EXPECT_EQ(p.productId, 0);
            EXPECT_EQ(p.interfaceNumber, -1);
        }
    }
    halyx_FreePorts(ports, count);
    halyx_FreePorts(nullptr, 0);

    EXPECT_EQ(halyx_ListPortsAlloc(nullptr, &count), HALYX_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(halyx_ListPortsAlloc(&ports, nullptr), HALYX_ERR_INVALID_ARGUMENT);
}

TEST(ListPorts, CppListingCarriesTheSameFields) {
    for (const halyx::PortInfo& port : halyx::ListPorts()) {
        SCOPED_TRACE(port.name);
        EXPECT_FALSE(port.name.empty());
        if (port.kind != halyx::PortKind::Usb) {
            EXPECT_EQ(port.vendorId, 0);
        }
    }
    // An empty list probes nothing and returns at once.
    EXPECT_TRUE(halyx::ProbeAll({}, 1000).empty());
}

TEST(ProbePorts, CppResultsSayWhyAPortCouldNotBeAsked) {
#ifdef _WIN32
    const std::string missing = "COM250";  // the system's wording varies: not compared
#else
    const std::string missing = "/nonexistent/ttyHALYX";
#endif
    const halyx::ProbeResult one = halyx::Probe(missing, 10);
    EXPECT_EQ(one.result, HALYX_ERR_IO);
    EXPECT_FALSE(one.device);
    halyx::PortInfo port;
    port.name = missing;
    const std::vector<halyx::ProbeResult> all = halyx::ProbeAll({port}, 10);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].result, HALYX_ERR_IO);
    EXPECT_EQ(all[0].error, one.error);
#ifdef _WIN32
    EXPECT_FALSE(one.error.empty());
#else
    EXPECT_EQ(one.error, "No such file or directory");
#endif
}

}  // namespace
