#pragma once
// A fake sysfs tree laid out as the kernel lays it out: /class/tty/<name>
// leads through relative links to the usb-serial port, under its USB
// interface, under its USB device.
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace tarvex::test {

namespace fs = std::filesystem;

struct Port {
    unsigned interfaceNo;
    std::string tty;
};

struct UsbDevice {
    std::string vendor;
    std::string productId;
    std::string product;  // "" writes no product file
    unsigned interfaces;
    std::vector<Port> ports;
    bool cdc = false;  // a CDC device's tty hangs right under the interface
};

class FakeSysfs {
public:
    FakeSysfs() {
        char tmpl[] = "/tmp/tarvex-sysfs-XXXXXX";
        root_ = ::mkdtemp(tmpl);
        fs::create_directories(root_ / "class" / "tty");
    }
    ~FakeSysfs() { fs::remove_all(root_); }
    const fs::path& root() const { return root_; }

    void add(const UsbDevice& d) {
        const std::string usbName = "1-" + std::to_string(++devices_);
        const fs::path usb = root_ / "devices/pci0000:00/0000:00:14.0/usb1" / usbName;
        fs::create_directories(usb);
        write(usb / "idVendor", d.vendor);
        write(usb / "idProduct", d.productId);
        if (!d.product.empty()) write(usb / "product", d.product);
        write(usb / "serial", "FT" + std::to_string(devices_));
        write(usb / "bNumInterfaces",
              (d.interfaces < 10 ? " " : "") + std::to_string(d.interfaces));
        for (const Port& p : d.ports) {
            const fs::path iface = usb / (usbName + ":1." + std::to_string(p.interfaceNo));
            fs::create_directories(iface);
            char hex[8];
            std::snprintf(hex, sizeof hex, "%02x", p.interfaceNo);
            write(iface / "bInterfaceNumber", hex);
            // usb-serial: <iface>/ttyUSBn/tty/ttyUSBn, device -> ../../../ttyUSBn;
            // cdc-acm: <iface>/tty/ttyACMn, device -> ../../../<iface>.
            const fs::path port = d.cdc ? iface : iface / p.tty;
            const fs::path classDev = port / "tty" / p.tty;
            fs::create_directories(classDev);
            fs::create_directory_symlink(
                d.cdc ? "../../../" + iface.filename().string() : "../../../" + p.tty,
                classDev / "device");
            fs::create_directory_symlink(fs::relative(classDev, root_ / "class" / "tty"),
                                         root_ / "class" / "tty" / p.tty);
        }
    }
    // A terminal with no device behind it (a console, a pseudo-terminal).
    void addVirtual(const std::string& name) {
        fs::create_directories(root_ / "devices/virtual/tty" / name);
        fs::create_directory_symlink("../../devices/virtual/tty/" + name,
                                     root_ / "class" / "tty" / name);
    }

private:
    static void write(const fs::path& p, const std::string& text) {
        std::ofstream(p) << text << "\n";
    }
    fs::path root_;
    int devices_ = 0;
};

}  // namespace tarvex::test
