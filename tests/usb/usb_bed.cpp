/*
 * Describes USB hardware to umockdev as text records and then ties the resulting device nodes to
 * something that answers. A chip reached through usbfs gets a FIFO and an emulation that serves
 * its requests, while a channel of the serial driver gets a link to a pseudo-terminal on which the
 * program's own calls are carried out. Devices have to be plugged in before the programs that
 * should find them start, and those programs need the environment built here. Errors that umockdev
 * reports while a device is set up are thrown as std::runtime_error with its message.
 */
#include "usb_bed.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>

namespace tarvex::usbtest {

namespace {

namespace fs = std::filesystem;

constexpr const char* kHostController = "/devices/pci0000:00/0000:00:14.0/usb1";

// Bus addresses are padded with zeros in node names: 2 becomes "002".
std::string threeDigits(unsigned n) {
    char b[8];
    std::snprintf(b, sizeof b, "%03u", n);
    return b;
}

void add(UMockdevTestbed* bed, const std::string& record) {
    GError* error = nullptr;
    if (!umockdev_testbed_add_from_string(bed, record.c_str(), &error)) {
        // The message is copied before g_clear_error frees the object that holds it.
        const std::string what = error ? error->message : "unknown error";
        g_clear_error(&error);
        throw std::runtime_error("umockdev: " + what);
    }
}

// The USB device's own record: what libusb and the finders read in sysfs.
std::string usbDeviceRecord(unsigned port, const std::string& product, const std::string& serial,
                            bool node) {
    // Address and minor number both follow from the port: port 1 gives address 002, node
    // bus/usb/001/002 and minor 1. Two devices in one bed therefore need different ports.
    const std::string address = threeDigits(port + 1);
    std::string r = std::string("P: ") + kHostController + "/1-" + std::to_string(port) + "\n";
    // Without the N: line the device shows in sysfs but has no usbfs node, which is what a chip
    // held by the serial driver needs here. In the A: lines below, the doubled backslash leaves an
    // escaped line end in the record, which umockdev turns into the newline that ends a sysfs
    // attribute.
    if (node) r += "N: bus/usb/001/" + address + "\n";
    r += "E: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: DRIVER=usb\nE: BUSNUM=001\n"
         "E: DEVNUM=" +
         address + "\nE: DEVNAME=/dev/bus/usb/001/" + address +
         "\n"
         "E: MAJOR=189\nE: MINOR=" +
         std::to_string(port) +
         "\nE: PRODUCT=403/6010/700\n"
         "A: busnum=1\\n\nA: devnum=" +
         std::to_string(port + 1) +
         "\\n\n"
         "A: devpath=" +
         std::to_string(port) +
         "\\n\nA: speed=480\\n\n"
         "A: bConfigurationValue=1\\n\nA: bNumConfigurations=1\\n\nA: bNumInterfaces= 2\\n\n"
         "A: idVendor=0403\\n\nA: idProduct=6010\\n\nA: bcdDevice=0700\\n\n"
         "A: manufacturer=FTDI\\n\nA: product=" +
         product + "\\n\nA: serial=" + serial +
         "\\n\n"
         "H: descriptors=" +
         Ft2232h::descriptorsHex() + "\n";
    return r;
}

// umockdev hands the ioctls, reads and writes on a /dev node of its test bed
// to a handler (by default one that knows no request): for a node that leads
// to a real pseudo-terminal they are done on it, in the program.
gboolean onTheTerminal(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer) {
    int err = 0;
    GError* error = nullptr;
    // The call is carried out inside the client process, on its own descriptor, and its result and
    // errno are then handed back as the answer. If that exchange itself fails, the client gets -1
    // with EIO. Each path completes the request, since the client waits for it, and returns TRUE
    // to mark it as handled.
    const gint result = umockdev_ioctl_client_execute(client, &err, &error);
    if (error) {
        g_clear_error(&error);
        umockdev_ioctl_client_complete(client, -1, EIO);
        return TRUE;
    }
    umockdev_ioctl_client_complete(client, result, err);
    return TRUE;
}

}  // namespace

UsbBed::UsbBed() : bed_(umockdev_testbed_new()) {
    // The returned string belongs to the caller, so it is copied into root_ and freed.
    char* root = umockdev_testbed_get_root_dir(bed_);
    root_ = root;
    g_free(root);
}

UsbBed::~UsbBed() {
    // The test bed first: its thread is the one that calls the emulations.
    g_object_unref(bed_);
    // In each entry the chip is declared after its gate and so is destroyed first. That order
    // matters because the chip's callback holds a plain pointer to the gate.
    chips_.clear();
}

std::string UsbBed::usbNode(unsigned port) { return "/dev/bus/usb/001/" + threeDigits(port + 1); }

// The order of steps is fixed: the record creates the node, the gate replaces that file with its
// FIFO, the chip is built around the gate, and only then is its handler attached.
Ft2232h& UsbBed::plugFt2232h(const Ft2232h::Config& config, unsigned port) {
    Plugged p;
    // The emulation answers from the moment libusb may open the node.
    add(bed_, usbDeviceRecord(port, config.product, config.serial, true));
    p.gate = std::make_unique<ReapGate>(root_ + usbNode(port));
    // The plain pointer stays valid when the entry moves into chips_, because moving a unique_ptr
    // leaves the object where it is. For the same reason the returned reference survives later
    // calls that make the vector grow.
    ReapGate* gate = p.gate.get();
    p.chip = std::make_unique<Ft2232h>(config, [gate](bool open) { gate->set(open); });
    GError* error = nullptr;
    if (!umockdev_testbed_attach_ioctl(bed_, usbNode(port).c_str(), p.chip->handler(), &error)) {
        const std::string what = error ? error->message : "unknown error";
        g_clear_error(&error);
        throw std::runtime_error("umockdev: " + what);
    }
    chips_.push_back(std::move(p));
    return *chips_.back().chip;
}

void UsbBed::plugFtdiTtys(const std::string& product, unsigned port,
                          const std::vector<TtyChannel>& channels) {
    // The serial number is made from the port, so port 1 reads "FT2232H1", and no usbfs node is
    // asked for.
    add(bed_, usbDeviceRecord(port, product, "FT2232H" + std::to_string(port), false));
    const std::string device = std::string(kHostController) + "/1-" + std::to_string(port);
    for (unsigned i = 0; i < channels.size(); ++i) {
        const TtyChannel& c = channels[i];
        // Three records nest for each channel. On port 1 the second channel, ttyUSB1, gets the
        // interface 1-1/1-1:1.1, below it the serial port ttyUSB1, and below that tty/ttyUSB1. The
        // position in the list gives the interface number, so channel A has to come first.
        const std::string interface =
            device + "/1-" + std::to_string(port) + ":1." + std::to_string(i);
        const std::string serialPort = interface + "/" + c.name;
        add(bed_, "P: " + interface +
                      "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_interface\nE: DRIVER=ftdi_sio\n"
                      "A: bInterfaceNumber=0" +
                      std::to_string(i) +
                      "\\n\n"
                      "A: bInterfaceClass=ff\\n\n");
        // The latency timer starts at 16 as an ordinary attribute in the bed, so a suite can read
        // back what a program wrote to it.
        add(bed_, "P: " + serialPort +
                      "\nE: SUBSYSTEM=usb-serial\nE: DRIVER=ftdi_sio\n"
                      "A: latency_timer=16\\n\nA: port_number=0\\n\n");
        // The device link set below climbs two levels, from ttyUSB1/tty/ttyUSB1 back to the serial
        // port's own directory, where latency_timer lies.
        add(bed_, "P: " + serialPort + "/tty/" + c.name + "\nN: " + c.name +
                      "\nE: SUBSYSTEM=tty\nE: MAJOR=188\nE: MINOR=" + std::to_string(i) +
                      "\nE: DEVNAME=/dev/" + c.name + "\n");
        // class/tty/<name>/device leads to the usb-serial port, as the kernel's does.
        umockdev_testbed_set_attribute_link(bed_, ("/sys" + serialPort + "/tty/" + c.name).c_str(),
                                            "device", "../..");
        // The node leads to the pseudo-terminal the suite joined to the bench
        // (or to umockdev's own, joined to nothing).
        if (c.terminal.empty()) continue;
        const std::string node = root_ + "/dev/" + c.name;
        std::error_code ec;
        // A link cannot be created over an existing file, so the node goes first. A node that is
        // not there is no error, whereas a link that cannot be made throws.
        fs::remove(node, ec);
        fs::create_symlink(c.terminal, node);
        // Reads and writes go through the same handler as ioctls, so all three signals are
        // connected before it is attached.
        UMockdevIoctlBase* handler = umockdev_ioctl_base_new();
        for (const char* signal : {"handle-ioctl", "handle-read", "handle-write"})
            g_signal_connect(handler, signal, G_CALLBACK(onTheTerminal), nullptr);
        GError* error = nullptr;
        const bool attached =
            umockdev_testbed_attach_ioctl(bed_, ("/dev/" + c.name).c_str(), handler, &error);
        // The test bed keeps its own reference once attached, so ours is dropped here whether or
        // not attaching worked.
        g_object_unref(handler);
        if (!attached) {
            const std::string what = error ? error->message : "unknown error";
            g_clear_error(&error);
            throw std::runtime_error("umockdev: " + what);
        }
    }
}

// Call this after plugging in the devices: the walk changes only the sockets that exist at that
// moment. The root becomes writable for all with the sticky bit, like /tmp, and the sockets get
// 0777 because connecting to one needs write permission.
void UsbBed::letEveryUserIn() {
    ::chmod(root_.c_str(), 01777);
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(root_ + "/ioctl", ec))
        if (e.is_socket(ec)) ::chmod(e.path().c_str(), 0777);
}

std::vector<std::string> UsbBed::env() const {
    // Order counts in LD_PRELOAD: where two libraries define the same function, the earlier one is
    // called first. The one named by the macro therefore has to stay ahead of umockdev's.
    std::string preload = TARVEX_USB_REALPATH_FIX ":libumockdev-preload.so.0";
#ifdef TARVEX_USB_ASAN_RUNTIME
    // AddressSanitizer's runtime must come first of all.
    preload = std::string(TARVEX_USB_ASAN_RUNTIME) + ":" + preload;
#endif
    return {"LD_PRELOAD=" + preload, "UMOCKDEV_DIR=" + root_};
}

}  // namespace tarvex::usbtest
