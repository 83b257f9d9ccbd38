// Finding simulated devices through the C++ interface: probes tell several
// halyx-sim instances apart by their identifier and firmware, a probe leaves
// the device ready for the next host, and a connected facade reports who
// its device is.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "halyx/halyx.hpp"
#include "tools/sim_process.h"

namespace {

using halyx::test::SimProcess;

constexpr uint32_t kTimeoutMs = 5000;  // waited out only when a device fails to answer

halyx::PortInfo Port(const std::string& name) {
    halyx::PortInfo port;
    port.name = name;
    return port;
}

TEST(SimProbe, TellsDevicesApartByIdentifierAndFirmware) {
    SimProcess left({"--id", "left-shelf", "--no-module-data"});
    SimProcess right({"--id", "right-shelf", "--firmware", "4.7.3", "--status", "Booting", "--no-module-data"});
    SimProcess future({"--id", "next-gen", "--firmware", "5.0.1", "--no-module-data"});

    const std::vector<halyx::ProbeResult> results =
        halyx::ProbeAll({Port(left.Port()), Port(right.Port()), Port(future.Port())}, kTimeoutMs);
    ASSERT_EQ(results.size(), 3u);

    EXPECT_EQ(results[0].result, HALYX_OK);
    ASSERT_TRUE(results[0].device.has_value());
    EXPECT_EQ(results[0].device->identifier, "left-shelf");
    EXPECT_EQ(results[0].device->FirmwareVersion(), HALYX_VERSION_STRING);  // the simulator's default
    EXPECT_EQ(results[0].device->port, left.Port());
    EXPECT_EQ(results[0].port.name, left.Port());

    EXPECT_EQ(results[1].result, HALYX_OK);
    ASSERT_TRUE(results[1].device.has_value());
    EXPECT_EQ(results[1].device->identifier, "right-shelf");
    EXPECT_EQ(results[1].device->FirmwareVersion(), "4.7.3");
    EXPECT_EQ(results[1].device->status, HALYX_STATUS_BOOTING);

    EXPECT_EQ(results[2].result, HALYX_ERR_NOT_SUPPORTED);
    ASSERT_TRUE(results[2].device.has_value());
    EXPECT_EQ(results[2].device->identifier, "next-gen");
    EXPECT_EQ(results[2].device->firmwareMajor, 5);
    EXPECT_EQ(results[2].device->FirmwareVersion(), "5.0.1");
}

TEST(SimProbe, ProbedDeviceServesTheNextHostAndReportsItself) {
    SimProcess sim({"--id", "desk", "--no-module-data"});
    const halyx::ProbeResult first = halyx::Probe(sim.Port(), kTimeoutMs);
    ASSERT_EQ(first.result, HALYX_OK);
    EXPECT_EQ(first.device->identifier, "desk");
    EXPECT_EQ(halyx::Probe(sim.Port(), kTimeoutMs).result, HALYX_OK) << "second probe";

    halyx::device::Tessaron device;
    EXPECT_FALSE(device.GetDeviceInfo().has_value());
    ASSERT_EQ(device.Connect(sim.Port()), HALYX_OK);
    const std::optional<halyx::DeviceInfo> info = device.GetDeviceInfo();
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->identifier, "desk");
    EXPECT_EQ(info->status, HALYX_STATUS_ACTIVE);
    EXPECT_EQ(info->FirmwareVersion(), HALYX_VERSION_STRING);
    EXPECT_EQ(info->port, sim.Port());
    device.Disconnect();
    EXPECT_FALSE(device.GetDeviceInfo().has_value());
}

}  // namespace
