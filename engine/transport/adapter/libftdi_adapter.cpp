// Real FTDI adapters through libftdi1. Every channel of a multi-channel chip
// is its own device, described as the vendor's driver shows it: the USB
// product string plus " A", " B", ... libftdi has no "bytes waiting" call, so
// waitForData() reads from the chip into a buffer that getStatus() reports.
#include <ftdi.h>
#include <libusb.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "transport/adapter/backends.h"
#include "transport/adapter/rx_queue.h"

namespace tarvex {

namespace {

// The udev rule as the Debian package installs it (lib/udev/rules.d under
// its prefix); by hand it goes to /etc/udev/rules.d under the same name.
constexpr const char* kRuleName = "70-tarvex-ftdi.rules";

// Said when the current user may not open the adapter's USB device, fitting
// how the program was installed: where the rule is in place (the package, or
// an install by hand) the adapter needs re-plugging and the user the group;
// a build from a checkout has the rule in its packaging/ folder.
std::string udevHint() {
    namespace fs = std::filesystem;
    std::error_code ec;
    std::vector<fs::path> places;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) places.push_back(exe.parent_path().parent_path() / "lib/udev/rules.d" / kRuleName);
    for (const char* dir : {"/usr/lib/udev/rules.d", "/lib/udev/rules.d", "/etc/udev/rules.d"})
        places.push_back(fs::path(dir) / kRuleName);
    for (const fs::path& rule : places)
        if (fs::exists(rule, ec))
            return " (the current user may not use the adapter's USB device, which the udev rule " +
                   rule.lexically_normal().string() +
                   " gives to the plugdev group: re-plug the adapter, and if that does not help, "
                   "add the user to the group (\"sudo usermod -aG plugdev $USER\") and log in "
                   "again)";
    return std::string(
               " (the current user may not use the adapter's USB device: install "
               "packaging/99-tarvex-ftdi.rules as /etc/udev/rules.d/") +
           kRuleName +
           ", run \"sudo udevadm control --reload-rules && sudo udevadm trigger\" and re-plug "
           "the adapter)";
}

// ftdi_read_data() passes libusb's error code through with a text of its own
// that gives no reason ("usb bulk read failed"): libusb's says what happened.
std::string withReason(const std::string& text, int code) {
    const bool fromLibusb =
        (code < 0 && code >= LIBUSB_ERROR_NOT_SUPPORTED) || code == LIBUSB_ERROR_OTHER;
    if (!fromLibusb) return text;
    return text + " (" + libusb_strerror(code) + ")";
}

struct Channel {
    libusb_device* dev = nullptr;  // one reference held per channel
    int interfaceNo = 0;           // 0 = A, 1 = B, ...
    std::string description;
};

// The product string from sysfs, readable without access to the device node.
std::string sysfsProduct(libusb_device* dev) {
    std::uint8_t ports[8];
    const int n = libusb_get_port_numbers(dev, ports, sizeof ports);
    if (n <= 0) return {};
    std::string name = std::to_string(libusb_get_bus_number(dev)) + "-";
    for (int i = 0; i < n; ++i) name += (i ? "." : "") + std::to_string(ports[i]);
    std::ifstream in("/sys/bus/usb/devices/" + name + "/product");
    std::string product;
    std::getline(in, product);
    return product;
}

class LibftdiAdapter final : public AdapterDriver {
public:
    LibftdiAdapter() {
        ctx_ = ftdi_new();
        if (!ctx_) throw AdapterError("libftdi could not be initialised (libusb failed to start)");
    }

    ~LibftdiAdapter() override {
        if (open_) ftdi_usb_close(ctx_);
        releaseList();
        ftdi_free(ctx_);
    }

    unsigned createDeviceInfoList() override {
        releaseList();
        ftdi_device_list* list = nullptr;
        const int n = ftdi_usb_find_all(ctx_, &list, 0, 0);  // 0, 0: the FTDI chips libftdi knows
        if (n < 0) throw AdapterError(error());
        for (ftdi_device_list* d = list; d; d = d->next) {
            const std::string product = productOf(d->dev);
            const int channels = channelCount(d->dev);
            for (int ch = 0; ch < channels; ++ch) {
                libusb_ref_device(d->dev);
                std::string description = product;
                if (channels > 1) description += std::string(" ") + static_cast<char>('A' + ch);
                channels_.push_back({d->dev, ch, description});
            }
        }
        ftdi_list_free(&list);
        return static_cast<unsigned>(channels_.size());
    }

    DeviceInfoDetail getDeviceInfoDetail(unsigned listIndex) override {
        if (listIndex >= channels_.size())
            throw AdapterError("no device at list index " + std::to_string(listIndex));
        return {channels_[listIndex].description, listIndex};
    }

    void open(unsigned index) override {
        if (index >= channels_.size())
            throw AdapterError("DEVICE_NOT_FOUND (no FTDI device with index " +
                               std::to_string(index) + ")");
        const Channel& c = channels_[index];
        check(ftdi_set_interface(ctx_, static_cast<ftdi_interface>(INTERFACE_A + c.interfaceNo)));
        const int rc = ftdi_usb_open_dev(ctx_, c.dev);
        if (rc == -8) throw AdapterError(error() + udevHint());
        // libftdi's "libusb_open() failed" keeps libusb's reason: asked again.
        if (rc == -4) {
            libusb_device_handle* handle = nullptr;
            const int why = libusb_open(c.dev, &handle);
            if (why == 0) libusb_close(handle);
            const std::string text = withReason(error(), why);
            throw AdapterError(why == LIBUSB_ERROR_ACCESS ? text + udevHint() : text);
        }
        // The kernel refuses the interface to a second program as well.
        if (rc == -5) throw AdapterError(error() + " (or another program has this channel open)");
        if (rc < 0) throw AdapterError(error());
        open_ = true;
    }

    void getDeviceInfo() override { requireOpen(); }
    void resetDevice() override {
        requireOpen();
        check(ftdi_usb_reset(ctx_));
    }
    void setBaudRate(unsigned baud) override {
        requireOpen();
        check(ftdi_set_baudrate(ctx_, static_cast<int>(baud)));
    }
    void setDataCharacteristics(WordLength bits, StopBits stop, Parity parity) override {
        requireOpen();
        bits_ = bits == WordLength::Bits7 ? BITS_7 : BITS_8;
        stop_ = stop == StopBits::Two ? STOP_BIT_2 : STOP_BIT_1;
        parity_ = static_cast<ftdi_parity_type>(static_cast<int>(parity));
        check(ftdi_set_line_property2(ctx_, bits_, stop_, parity_, BREAK_OFF));
    }
    void setRts() override {
        requireOpen();
        check(ftdi_setrts(ctx_, 1));
    }
    void setFlowControl(FlowControl flow, std::uint8_t, std::uint8_t) override {
        requireOpen();
        int mode = SIO_DISABLE_FLOW_CTRL;
        switch (flow) {
            case FlowControl::None:
                mode = SIO_DISABLE_FLOW_CTRL;
                break;
            case FlowControl::RtsCts:
                mode = SIO_RTS_CTS_HS;
                break;
            case FlowControl::DtrDsr:
                mode = SIO_DTR_DSR_HS;
                break;
            case FlowControl::XonXoff:
                mode = SIO_XON_XOFF_HS;
                break;
        }
        check(ftdi_setflowctrl(ctx_, mode));
    }
    void setLatencyTimer(std::chrono::milliseconds latency) override {
        requireOpen();
        check(ftdi_set_latency_timer(ctx_, static_cast<unsigned char>(latency.count())));
    }

    // One bulk read returns within the latency timer (1 ms): the chip sends a
    // status packet then even when it has nothing.
    bool waitForData(std::chrono::microseconds) override {
        if (available() > 0 || failure_) return true;
        if (!open_) return false;
        std::uint8_t buf[4096];
        const int n = ftdi_read_data(ctx_, buf, sizeof buf);
        if (n < 0) {
            failure_ = withReason(error(), n);
        } else if (n > 0) {
            rx_.append(buf, static_cast<std::size_t>(n));
        }
        return available() > 0 || failure_;
    }

    // Nothing to interrupt: a read never outlasts the latency timer.
    void interruptWait() override {}

    AdapterStatus getStatus() override {
        requireOpen();
        if (available() == 0 && failure_) throw AdapterError(*failure_);
        return {available(), 0, 0};
    }

    Bytes read(std::size_t n) override {
        requireOpen();
        return rx_.take(n);
    }

    std::size_t write(const Bytes& bytes) override {
        requireOpen();
        const int n = ftdi_write_data(ctx_, bytes.data(), static_cast<int>(bytes.size()));
        // ftdi_write_data() gives -1 for every failure of libusb's: no reason to add.
        if (n < 0) throw AdapterError(error());
        return static_cast<std::size_t>(n);
    }

    void setBreakOn() override {
        requireOpen();
        check(ftdi_set_line_property2(ctx_, bits_, stop_, parity_, BREAK_ON));
    }
    void setBreakOff() override {
        requireOpen();
        check(ftdi_set_line_property2(ctx_, bits_, stop_, parity_, BREAK_OFF));
    }

    void close() override {
        if (!open_) return;
        open_ = false;
        check(ftdi_usb_close(ctx_));
    }

private:
    std::string error() const { return ftdi_get_error_string(ctx_); }
    void check(int rc) const {
        if (rc < 0) throw AdapterError(error());
    }
    void requireOpen() const {
        if (!open_) throw AdapterError("DEVICE_NOT_OPENED");
    }
    std::size_t available() const { return rx_.size(); }

    std::string productOf(libusb_device* dev) {
        char product[128] = {};
        if (ftdi_usb_get_strings2(ctx_, dev, nullptr, 0, product, sizeof product, nullptr, 0) == 0)
            return product;
        // Reading the string needs access to the device node; sysfs does not.
        std::string fromSysfs = sysfsProduct(dev);
        if (!fromSysfs.empty()) return fromSysfs;
        throw AdapterError(error() + udevHint());
    }

    static int channelCount(libusb_device* dev) {
        libusb_config_descriptor* config = nullptr;
        if (libusb_get_config_descriptor(dev, 0, &config) != 0 || !config) return 1;
        const int n = std::max<int>(1, config->bNumInterfaces);
        libusb_free_config_descriptor(config);
        return n;
    }

    void releaseList() {
        for (auto& c : channels_) libusb_unref_device(c.dev);
        channels_.clear();
    }

    ftdi_context* ctx_ = nullptr;
    std::vector<Channel> channels_;
    bool open_ = false;
    ftdi_bits_type bits_ = BITS_8;
    ftdi_stopbits_type stop_ = STOP_BIT_1;
    ftdi_parity_type parity_ = NONE;

    // Receive side, used by the receive thread only.
    RxQueue rx_;
    std::optional<std::string> failure_;
};

}  // namespace

std::unique_ptr<AdapterDriver> makeLibftdiAdapter() { return std::make_unique<LibftdiAdapter>(); }

}  // namespace tarvex
