// The FTDI serial devices found in a fake sysfs tree laid out as the kernel
// lays it out (fake_sysfs.h).
#include "transport/adapter/tty_finder.h"

#include <gtest/gtest.h>

#include "fake_sysfs.h"

namespace tarvex {
namespace {

namespace fs = std::filesystem;
using test::FakeSysfs;
using test::UsbDevice;

// The shared two-channel device. Its last member pairs an interface number with the tty bound to
// it, so ttyUSB0 belongs to interface 0 and ttyUSB1 to interface 1.
const UsbDevice kDual{"0403", "6010", "Dual RS232-HS", 2, {{0, "ttyUSB0"}, {1, "ttyUSB1"}}};

// Flattens each device into one string, in the order findFtdiTtys() returned them, so that a plain
// vector comparison checks the order as well as the fields.
std::vector<std::string> found(const fs::path& root) {
    std::vector<std::string> out;
    for (const TtyDevice& d : findFtdiTtys(root))
        out.push_back(d.name + " " + d.description + " if" + std::to_string(d.interfaceNo) + " " +
                      d.usbId);
    return out;
}

struct FinderCase {
    // Also becomes the test's name suffix, so it must be unique in the list and a valid identifier
    // without spaces.
    const char* name;
    std::vector<UsbDevice> devices;
    std::vector<std::string> expected;
};
// gtest finds this by argument-dependent lookup and prints the case's name on a failure instead of
// its raw bytes.
void PrintTo(const FinderCase& c, std::ostream* os) { *os << c.name; }

class Finder : public testing::TestWithParam<FinderCase> {};

// The two virtual terminals are added in each case, so an entry with no USB device behind it has
// to be skipped even where the expected list is empty.
TEST_P(Finder, ListsTheFtdiChannelsDescribedAsTheOtherBackends) {
    FakeSysfs sysfs;
    sysfs.addVirtual("tty1");
    sysfs.addVirtual("ptmx");
    for (const auto& d : GetParam().devices) sysfs.add(d);
    EXPECT_EQ(found(sysfs.root()), GetParam().expected);
}

// The channel letter follows the interface number, not the position in the list: interface 1 alone
// is B even as ttyUSB0, and a one-interface chip gets no letter. ttyUSB2 must come before
// ttyUSB10, which a plain string sort would turn round.
INSTANTIATE_TEST_SUITE_P(
    Sysfs, Finder,
    testing::Values(
        FinderCase{
            "DualChannelChipIsAThenB",
            {kDual},
            {"ttyUSB0 Dual RS232-HS A if0 0403:6010", "ttyUSB1 Dual RS232-HS B if1 0403:6010"}},
        FinderCase{"SingleChannelChipHasNoLetter",
                   {{"0403", "6001", "FT232R USB UART", 1, {{0, "ttyUSB0"}}}},
                   {"ttyUSB0 FT232R USB UART if0 0403:6001"}},
        FinderCase{"OnlyTheSecondChannelBound",
                   {{"0403", "6010", "Dual RS232-HS", 2, {{1, "ttyUSB0"}}}},
                   {"ttyUSB0 Dual RS232-HS B if1 0403:6010"}},
        FinderCase{"OtherVendorsLeftOut",
                   {{"2341", "0043", "Arduino Uno", 2, {{0, "ttyACM0"}}, true},
                    {"067b", "2303", "USB-Serial Controller", 1, {{0, "ttyUSB0"}}},
                    {"0403", "6001", "FT232R USB UART", 1, {{0, "ttyUSB1"}}}},
                   {"ttyUSB1 FT232R USB UART if0 0403:6001"}},
        FinderCase{"NoProductStringNamesTheChip",
                   {{"0403", "6014", "", 1, {{0, "ttyUSB0"}}}},
                   {"ttyUSB0 FTDI 0403:6014 if0 0403:6014"}},
        FinderCase{
            "NumbersInNumericOrder",
            {{"0403", "6001", "FT232R USB UART", 1, {{0, "ttyUSB10"}}},
             {"0403", "6001", "FT232R USB UART", 1, {{0, "ttyUSB2"}}}},
            {"ttyUSB2 FT232R USB UART if0 0403:6001", "ttyUSB10 FT232R USB UART if0 0403:6001"}},
        // Two fixtures' adapters: the same descriptions twice, which -Nf
        // then refuses as duplicated.
        FinderCase{
            "TwoDualChips",
            {kDual, {"0403", "6010", "Dual RS232-HS", 2, {{0, "ttyUSB2"}, {1, "ttyUSB3"}}}},
            {"ttyUSB0 Dual RS232-HS A if0 0403:6010", "ttyUSB1 Dual RS232-HS B if1 0403:6010",
             "ttyUSB2 Dual RS232-HS A if0 0403:6010", "ttyUSB3 Dual RS232-HS B if1 0403:6010"}},
        FinderCase{"NoSerialDevices", {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// A missing root must give an empty list, not an exception.
TEST(Finder, NoTtyClassAtAllFindsNothing) {
    EXPECT_TRUE(findFtdiTtys("/nonexistent/sysfs").empty());
}

// The lookup takes a bare device name, not a path: "../tty/ttyUSB1" would lead back to an existing
// device if it were simply joined to the class folder, yet it must find nothing. The ASSERT comes
// first because the lines after it dereference the result.
TEST(Finder, NamedDeviceIsLookedUpOnlyUnderTheTtyClass) {
    FakeSysfs sysfs;
    sysfs.add(kDual);
    sysfs.add({"067b", "2303", "USB-Serial Controller", 1, {{0, "ttyUSB5"}}});
    ASSERT_TRUE(ftdiTtyNamed(sysfs.root(), "ttyUSB1"));
    EXPECT_EQ(ftdiTtyNamed(sysfs.root(), "ttyUSB1")->description, "Dual RS232-HS B");
    EXPECT_EQ(ftdiTtyNamed(sysfs.root(), "ttyUSB1")->serial, "FT1");
    EXPECT_FALSE(ftdiTtyNamed(sysfs.root(), "ttyUSB5"));  // not an FTDI
    EXPECT_FALSE(ftdiTtyNamed(sysfs.root(), "ttyUSB9"));
    EXPECT_FALSE(ftdiTtyNamed(sysfs.root(), "../tty/ttyUSB1"));
    EXPECT_FALSE(ftdiTtyNamed(sysfs.root(), ".."));
}

}  // namespace
}  // namespace tarvex
