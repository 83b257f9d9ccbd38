// Port listing: the classification of tty devices (fed made-up device
// trees), and the parsing of the identifiers and listings the systems hand
// out. Runs on every platform.
#include "serial/device_tree.h"
#include "serial/port_list.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace halyx::internal {
namespace {

using namespace std::string_literals;

// A device of a made-up tree; the tty at the bottom owns its ancestors.
struct FakeNode final : DeviceNode {
    std::string subsystem, devType, devNode;
    std::map<std::string, std::string> attributes;
    std::vector<std::string> links;
    std::unique_ptr<FakeNode> parent;

    std::string Subsystem() const override { return subsystem; }
    std::string DevType() const override { return devType; }
    std::optional<std::string> Attribute(const std::string& name) const override {
        const auto it = attributes.find(name);
        if (it == attributes.end()) return std::nullopt;
        return it->second;
    }
    const DeviceNode* Parent() const override { return parent.get(); }
    std::string DevNode() const override { return devNode; }
    std::vector<std::string> DevLinks() const override { return links; }
};

std::unique_ptr<FakeNode> Node(std::string subsystem, std::string devType = {},
                               std::map<std::string, std::string> attributes = {},
                               std::unique_ptr<FakeNode> parent = nullptr) {
    auto node = std::make_unique<FakeNode>();
    node->subsystem = std::move(subsystem);
    node->devType = std::move(devType);
    node->attributes = std::move(attributes);
    node->parent = std::move(parent);
    return node;
}

// usb_device -> usb_interface -> tty, as a USB CDC adapter shows up (sysfs
// attributes end with a newline).
std::unique_ptr<FakeNode> UsbTty(std::map<std::string, std::string> deviceAttributes, std::string interfaceNumber) {
    auto device = Node("usb", "usb_device", std::move(deviceAttributes), Node("pci"));
    auto interface = Node("usb", "usb_interface", {{"bInterfaceNumber", interfaceNumber}}, std::move(device));
    auto tty = Node("tty", {}, {{"dev", "166:0\n"}}, std::move(interface));
    tty->devNode = "/dev/ttyACM0";
    return tty;
}

TEST(PortListTree, UsbPortCarriesTheIdentityOfItsDeviceAndInterface) {
    auto tty = UsbTty({{"idVendor", "2e8a\n"},
                       {"idProduct", "000A\n"},
                       {"serial", "E66138935F4B2D28\n"},
                       {"manufacturer", "Maker Ltd\n"},
                       {"product", "LED Controller\n"}},
                      "02\n");
    tty->links = {"/dev/serial/by-path/pci-0000:00:14.0-usb-0:1:1.2", "/dev/serial/by-id/usb-Maker_LED-if02"};
    const std::optional<PortRecord> port = DescribeTty(*tty);
    ASSERT_TRUE(port.has_value());
    EXPECT_EQ(port->name, "/dev/ttyACM0");
    EXPECT_EQ(port->alias, "/dev/serial/by-id/usb-Maker_LED-if02");
    EXPECT_EQ(port->kind, PortKind::Usb);
    EXPECT_EQ(port->vendorId, 0x2e8a);
    EXPECT_EQ(port->productId, 0x000a);
    EXPECT_EQ(port->interfaceNumber, 2);
    EXPECT_EQ(port->serialNumber, "E66138935F4B2D28");
    EXPECT_EQ(port->manufacturer, "Maker Ltd");
    EXPECT_EQ(port->product, "LED Controller");
}

TEST(PortListTree, UsbDeviceWithoutStringsOrValidIdsLeavesThemEmpty) {
    auto tty = UsbTty({{"idVendor", "zz12\n"}, {"idProduct", "12345\n"}}, "\n");
    const std::optional<PortRecord> port = DescribeTty(*tty);
    ASSERT_TRUE(port.has_value());
    EXPECT_EQ(port->kind, PortKind::Usb);
    EXPECT_EQ(port->vendorId, 0);
    EXPECT_EQ(port->productId, 0);
    EXPECT_EQ(port->interfaceNumber, -1);
    EXPECT_EQ(port->serialNumber, "");
    EXPECT_EQ(port->alias, "");
}

TEST(PortListTree, WhichTtyDevicesArePorts) {
    struct Case {
        const char* what;
        std::unique_ptr<FakeNode> tty;
        std::optional<PortKind> kind;  // empty: not listed
    };
    auto withDevNode = [](std::unique_ptr<FakeNode> n, const char* path) {
        n->devNode = path;
        return n;
    };
    std::vector<Case> cases;
    cases.push_back({"virtual console (no parent)", withDevNode(Node("tty"), "/dev/tty1"), std::nullopt});
    cases.push_back({"UART slot with no UART",
                     withDevNode(Node("tty", {}, {{"type", "0\n"}}, Node("platform")), "/dev/ttyS3"), std::nullopt});
    cases.push_back({"on-board UART", withDevNode(Node("tty", {}, {{"type", "4\n"}}, Node("pnp")), "/dev/ttyS0"),
                     PortKind::Uart});
    cases.push_back({"SoC UART without a type", withDevNode(Node("tty", {}, {}, Node("amba")), "/dev/ttyAMA0"),
                     PortKind::Uart});
    cases.push_back({"device without a device file", Node("tty", {}, {}, Node("platform")), std::nullopt});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::optional<PortRecord> port = DescribeTty(*c.tty);
        ASSERT_EQ(port.has_value(), c.kind.has_value());
        if (port) {
            EXPECT_EQ(port->kind, *c.kind);
            EXPECT_EQ(port->vendorId, 0);
            EXPECT_EQ(port->interfaceNumber, -1);
        }
    }
}

TEST(PortListIds, WindowsHardwareIds) {
    struct Case {
        const char* id;
        std::optional<uint16_t> vid, pid;
        std::optional<int32_t> mi;
    };
    const Case cases[] = {
        {"USB\\VID_2E8A&PID_000A&MI_02", 0x2e8a, 0x000a, 2},
        {"USB\\VID_2e8a&PID_000a\\E66138935F4B2D28", 0x2e8a, 0x000a, std::nullopt},
        {"FTDIBUS\\VID_0403+PID_6001+A12BCDEF\\0000", 0x0403, 0x6001, std::nullopt},
        {"USB\\VID_1234&PID_5678&MI_0A", 0x1234, 0x5678, 10},
        {"ACPI\\PNP0501", std::nullopt, std::nullopt, std::nullopt},
        {"USB\\XVID_1234&PID_12345", std::nullopt, std::nullopt, std::nullopt},  // not a field; too long
        {"", std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        const UsbIds ids = ParseUsbIds(c.id);
        EXPECT_EQ(ids.vendorId, c.vid);
        EXPECT_EQ(ids.productId, c.pid);
        EXPECT_EQ(ids.interfaceNumber, c.mi);
    }
}

TEST(PortListIds, SerialNumberOnlyWhenTheInstanceIdCarriesOne) {
    EXPECT_EQ(SerialFromInstanceId("USB\\VID_2E8A&PID_000A\\E66138935F4B2D28"), "E66138935F4B2D28");
    // Interfaces of composite devices get a made-up instance part.
    EXPECT_EQ(SerialFromInstanceId("USB\\VID_2E8A&PID_000A&MI_00\\6&2C4E7A3B&0&0000"), "");
    EXPECT_EQ(SerialFromInstanceId("ACPI\\PNP0501"), "");
    EXPECT_EQ(SerialFromInstanceId("USB\\VID_2E8A&PID_000A\\"), "");
    EXPECT_EQ(SerialFromInstanceId(""), "");
}

TEST(PortListIds, ComPortListingAndOpenNames) {
    const std::string listing = "COM10\0LPT1\0com3\0COM3\0COMX\0COM0\0AUX\0\0"s;
    EXPECT_EQ(ComPortNames(listing), (std::vector<std::string>{"COM3", "COM10"}));
    EXPECT_TRUE(ComPortNames(""s).empty());
    EXPECT_EQ(ComPortNames("COM7"s), std::vector<std::string>{"COM7"});  // no terminator: read to the end
    EXPECT_EQ(ComPortOpenName("COM9"), "COM9");
    EXPECT_EQ(ComPortOpenName("com3"), "COM3");
    EXPECT_EQ(ComPortOpenName("COM10"), "\\\\.\\COM10");
}

TEST(PortListOrder, NumbersCountAsNumbers) {
    std::vector<std::string> names = {"/dev/ttyUSB0", "/dev/ttyACM10", "/dev/ttyACM2", "/dev/ttyACM02x", "/dev/pts/11",
                                      "/dev/pts/3"};
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) { return NaturalLess(a, b); });
    EXPECT_EQ(names, (std::vector<std::string>{"/dev/pts/3", "/dev/pts/11", "/dev/ttyACM2", "/dev/ttyACM02x",
                                               "/dev/ttyACM10", "/dev/ttyUSB0"}));
    EXPECT_FALSE(NaturalLess("COM3", "COM3"));
    EXPECT_TRUE(NaturalLess("COM", "COM1"));
}

TEST(PortListPty, ControllingTerminalFromProcessStat) {
    struct Case {
        const char* line;
        std::optional<uint64_t> tty;
    };
    const Case cases[] = {
        {"1234 (bash) S 1000 1234 1234 34817 1234 4194560 ...", 34817},
        {"77 (halyx-sim) S 1 77 77 0 -1 4194560", 0},
        // The command name is the program's to choose: fields count from its
        // last parenthesis.
        {"99 (a) S 1 2 3 34818 (x)) R 5 6 7 8 9", 8},
        {"99 (we ird) 1 2 3) S 1 99 99 34820 99", 34820},
        {"99 (short) S 1", std::nullopt},
        {"garbage", std::nullopt},
        {"5 (x) S 1 2 3 tty 4", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(ControllingTtyFromStat(c.line), c.tty);
    }
    // /dev/pts/3 is (136, 3); a minor above 255 keeps its high bits apart.
    EXPECT_EQ(DecodeTtyNr(34819), (DeviceNumber{136, 3}));
    EXPECT_EQ(DecodeTtyNr((136u << 8) | 0x2c | (0x1u << 20)), (DeviceNumber{136, 0x12c}));
}

TEST(PortListConsoles, SysfsListsAndDeviceNumbers) {
    EXPECT_EQ(SysfsNames("tty0 ttyS0\n"), (std::vector<std::string>{"tty0", "ttyS0"}));
    EXPECT_EQ(SysfsNames("  ttyAMA0  \n"), std::vector<std::string>{"ttyAMA0"});
    EXPECT_EQ(SysfsNames(""), std::vector<std::string>{});
    struct Case {
        const char* text;
        std::optional<DeviceNumber> number;
    };
    const Case cases[] = {
        {"4:64\n", DeviceNumber{4, 64}}, {"136:1048575", DeviceNumber{136, 1048575}},
        {"4:", std::nullopt},           {":64", std::nullopt},
        {"4-64", std::nullopt},         {"4:64x", std::nullopt},
        {"-4:64", std::nullopt},        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ParseDeviceNumber(c.text), c.number);
    }
}

}  // namespace
}  // namespace halyx::internal
