#pragma once
// Test-only: an umockdev test bed, the USB devices and serial devices of a
// lab PC in its sysfs and /dev, and the environment that runs a program in
// it (libumockdev-preload, after the sanitizer's runtime where the build has
// one). One per process: umockdev names it in UMOCKDEV_DIR.
#include <umockdev.h>

#include <memory>
#include <string>
#include <vector>

#include "ft2232h.h"
#include "reap_gate.h"

namespace tarvex::usbtest {

// One channel of an FTDI chip as the kernel's ftdi_sio driver offers it.
struct TtyChannel {
    std::string name;      // "ttyUSB1"
    std::string terminal;  // the pseudo-terminal behind /dev/<name>; empty: one of umockdev's
};

class UsbBed {
public:
    UsbBed();
    ~UsbBed();
    UsbBed(const UsbBed&) = delete;
    UsbBed& operator=(const UsbBed&) = delete;

    // An FT2232H at port `port` of bus 1 (address port + 1), through usbfs.
    Ft2232h& plugFt2232h(const Ft2232h::Config& config, unsigned port);
    // An FT2232H at `port` bound to ftdi_sio: /dev/<name> per channel, with
    // the sysfs the driver gives it (interface, usb-serial port with its
    // latency_timer, tty).
    void plugFtdiTtys(const std::string& product, unsigned port,
                      const std::vector<TtyChannel>& channels);

    // The test bed's own files: "dev/bus/usb/001/002", "sys/bus/usb-serial/...".
    std::string path(const std::string& inBed) const { return root_ + "/" + inBed; }
    static std::string usbNode(unsigned port);
    // Lets programs of any user run in the test bed: libusb's device monitor
    // binds a socket in its root, and umockdev's preload connects to the
    // ioctl sockets whether or not the device node opened.
    void letEveryUserIn();
    // NAME=value entries that run a program in the test bed.
    std::vector<std::string> env() const;

private:
    UMockdevTestbed* bed_ = nullptr;
    std::string root_;
    struct Plugged {
        std::unique_ptr<ReapGate> gate;
        std::unique_ptr<Ft2232h> chip;
    };
    std::vector<Plugged> chips_;
};

}  // namespace tarvex::usbtest
