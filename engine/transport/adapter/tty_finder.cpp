// /sys/class/tty/<name>/device leads to the usb-serial port; above it sits
// the USB interface (bInterfaceNumber: the chip's channel) and above that the
// USB device (idVendor, idProduct, product, serial, bNumInterfaces). A CDC
// device's link leads to the interface itself, hence the walk upwards.
#include "transport/adapter/tty_finder.h"

#include <algorithm>
#include <cctype>
#include <fstream>

namespace tarvex {

namespace {

namespace fs = std::filesystem;

constexpr const char* kFtdiVendor = "0403";

std::string firstLine(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    const auto notBlank = [](unsigned char c) { return !std::isspace(c); };
    line.erase(line.begin(), std::find_if(line.begin(), line.end(), notBlank));
    line.erase(std::find_if(line.rbegin(), line.rend(), notBlank).base(), line.end());
    return line;
}

unsigned number(const std::string& text, int base) {
    try {
        return static_cast<unsigned>(std::stoul(text, nullptr, base));
    } catch (const std::exception&) {
        return 0;
    }
}

std::optional<TtyDevice> describe(const fs::path& classDir, const std::string& name,
                                  bool ftdiOnly) {
    std::error_code ec;
    fs::path at = fs::canonical(classDir / name / "device", ec);
    if (ec) return std::nullopt;  // a virtual terminal: no device behind it
    for (int up = 0; up < 3 && !fs::exists(at / "bInterfaceNumber", ec); ++up)
        at = at.parent_path();
    if (!fs::exists(at / "bInterfaceNumber", ec)) return std::nullopt;
    const fs::path usb = at.parent_path();
    const std::string vendor = firstLine(usb / "idVendor");
    if (vendor.empty() || (ftdiOnly && vendor != kFtdiVendor)) return std::nullopt;

    TtyDevice d;
    d.name = name;
    d.interfaceNo = number(firstLine(at / "bInterfaceNumber"), 16);
    d.usbId = vendor + ":" + firstLine(usb / "idProduct");
    d.serial = firstLine(usb / "serial");
    d.description = firstLine(usb / "product");
    if (vendor != kFtdiVendor) return d;
    if (d.description.empty()) d.description = "FTDI " + d.usbId;
    // Channels of a multi-channel chip are told apart by a letter, as the
    // vendor's driver shows them.
    if (number(firstLine(usb / "bNumInterfaces"), 10) > 1)
        d.description += std::string(" ") + static_cast<char>('A' + std::min(d.interfaceNo, 25u));
    return d;
}

// "ttyUSB10" after "ttyUSB2": the trailing number compared as a number.
bool nameOrder(const std::string& a, const std::string& b) {
    const auto split = [](const std::string& s) {
        const auto digits = s.find_last_not_of("0123456789") + 1;
        return std::make_pair(s.substr(0, digits),
                              digits < s.size() ? number(s.substr(digits), 10) : 0u);
    };
    return split(a) < split(b);
}

}  // namespace

std::vector<TtyDevice> findUsbTtys(const fs::path& sysfsRoot) {
    const fs::path classDir = sysfsRoot / "class" / "tty";
    std::vector<TtyDevice> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(classDir, ec)) {
        if (auto d = describe(classDir, entry.path().filename().string(), false))
            found.push_back(*d);
    }
    std::sort(found.begin(), found.end(),
              [](const TtyDevice& a, const TtyDevice& b) { return nameOrder(a.name, b.name); });
    return found;
}

std::vector<TtyDevice> findFtdiTtys(const fs::path& sysfsRoot) {
    std::vector<TtyDevice> found = findUsbTtys(sysfsRoot);
    std::erase_if(found, [](const TtyDevice& d) { return d.usbId.rfind(kFtdiVendor, 0) != 0; });
    return found;
}

std::optional<TtyDevice> ftdiTtyNamed(const fs::path& sysfsRoot, const std::string& name) {
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..")
        return std::nullopt;
    return describe(sysfsRoot / "class" / "tty", name, true);
}

}  // namespace tarvex
