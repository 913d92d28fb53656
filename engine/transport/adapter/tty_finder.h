#pragma once
// The FTDI serial devices the kernel's ftdi_sio driver offers (/dev/ttyUSBn),
// found through sysfs so that no device node has to be opened to list them.
// The sysfs root is a parameter: the suites build a fake tree.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tarvex {

struct TtyDevice {
    std::string name;          // "ttyUSB1"; the node is /dev/<name>
    std::string description;   // "Dual RS232-HS B" as the other backends name an FTDI channel;
                               // other makers: the USB product string (may be empty)
    unsigned interfaceNo = 0;  // 0 = channel A, 1 = B, ...
    std::string usbId;         // "0403:6010"
    std::string serial;        // the chip's serial number; may be empty
};

// Every USB serial device under <sysfsRoot>/class/tty, whatever its vendor,
// in the order of their names (ttyUSB2 before ttyUSB10).
std::vector<TtyDevice> findUsbTtys(const std::filesystem::path& sysfsRoot);
// Those of them of USB vendor 0403.
std::vector<TtyDevice> findFtdiTtys(const std::filesystem::path& sysfsRoot);

// The entry named `name` ("ttyUSB0") when it is an FTDI serial device.
std::optional<TtyDevice> ftdiTtyNamed(const std::filesystem::path& sysfsRoot,
                                      const std::string& name);

}  // namespace tarvex
