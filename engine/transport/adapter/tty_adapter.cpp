// An FTDI adapter through the kernel's serial driver (ftdi_sio, /dev/ttyUSBn):
// usable by every member of the dialout group without detaching the driver,
// unlike libftdi. "tty:<device>" opens that device whatever index the engine
// chooses (the selector has chosen already); "tty:auto" lists the FTDI serial
// devices sysfs knows, described as the other backends describe them, so that
// -Nf and the default choice pick among them in the same way.
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <vector>

#include "system_error_text.h"
#include "transport/adapter/backends.h"
#include "transport/adapter/rx_queue.h"
#include "transport/adapter/tty_finder.h"

namespace tarvex {

namespace {

namespace fs = std::filesystem;

constexpr const char* kDialoutHint =
    "; serial devices belong to the dialout group: \"sudo usermod -aG dialout $USER\", "
    "then log in again";
// A write the driver cannot take within this is a device that stopped.
constexpr int kWriteStallMs = 2000;

struct BaudCode {
    unsigned baud;
    speed_t code;
};
constexpr BaudCode kBauds[] = {
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {921600, B921600},   {1000000, B1000000}, {1500000, B1500000}, {2000000, B2000000},
    {3000000, B3000000},
};

bool isGone(int err) { return err == EIO || err == ENODEV || err == ENXIO || err == EPIPE; }

class TtyAdapter final : public AdapterDriver {
public:
    TtyAdapter(std::string device, fs::path sysfs)
        : auto_(device == "auto"), given_(std::move(device)), sysfs_(std::move(sysfs)) {
        if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0)
            throw AdapterError("pipe: " + errnoText(errno));
    }
    ~TtyAdapter() override {
        close();
        ::close(wake_[0]);
        ::close(wake_[1]);
    }

    unsigned createDeviceInfoList() override {
        devices_.clear();
        if (auto_) {
            const std::vector<TtyDevice> usb = findUsbTtys(sysfs_);
            for (const TtyDevice& d : usb)
                if (d.usbId.rfind("0403:", 0) == 0)
                    devices_.push_back({"/dev/" + d.name, d.description});
            // Serial adapters of other makers: named, so that a wrong guess
            // about what is plugged in shows at once.
            if (devices_.empty() && !usb.empty()) {
                std::string others;
                for (const TtyDevice& d : usb)
                    others += (others.empty() ? "" : ", ") + ("/dev/" + d.name) + " (" + d.usbId +
                              (d.description.empty() ? "" : " " + d.description) + ")";
                throw AdapterError(
                    "no FTDI serial device (USB vendor 0403); serial devices found: " + others);
            }
        } else {
            // An FTDI channel keeps its usual description (a /dev/serial/by-id
            // link is followed); any other serial device is named by its path.
            std::error_code ec;
            const fs::path real = fs::canonical(given_, ec);
            const auto ftdi = ec ? std::nullopt : ftdiTtyNamed(sysfs_, real.filename().string());
            devices_.push_back({given_, ftdi ? ftdi->description : given_});
        }
        listed_ = true;
        return static_cast<unsigned>(devices_.size());
    }

    DeviceInfoDetail getDeviceInfoDetail(unsigned listIndex) override {
        if (!listed_) createDeviceInfoList();
        if (listIndex >= devices_.size())
            throw AdapterError("no device at list index " + std::to_string(listIndex));
        return {devices_[listIndex].description, listIndex};
    }

    void open(unsigned index) override {
        if (!listed_) createDeviceInfoList();
        if (fd_ >= 0) throw AdapterError("the adapter is already open");
        if (auto_ && index >= devices_.size())
            throw AdapterError("DEVICE_NOT_FOUND (no FTDI serial device with index " +
                               std::to_string(index) + ")");
        path_ = auto_ ? devices_[index].path : given_;

        // Only a character device is opened at all: the path is the user's.
        struct stat st {};
        if (::stat(path_.c_str(), &st) != 0) throw AdapterError(openErrorText(errno));
        if (!S_ISCHR(st.st_mode))
            throw AdapterError("DEVICE_NOT_OPENED (" + path_ + " is not a serial device)");
        // Non-blocking: a serial open otherwise waits for the carrier line.
        const int fd = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) throw AdapterError(openErrorText(errno));
        termios t{};
        if (::tcgetattr(fd, &t) != 0) {
            const int err = errno;
            ::close(fd);
            throw AdapterError(
                "DEVICE_NOT_OPENED (" + path_ +
                (err == ENOTTY ? std::string(" is not a serial device") : ": " + errnoText(err)) +
                ")");
        }
        // TIOCEXCL refuses other programs, but not root; the lock refuses a
        // second engine whoever runs it.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::ioctl(fd, TIOCEXCL) != 0) {
            const int err = errno;
            ::close(fd);
            if (err == EWOULDBLOCK || err == EBUSY)
                throw AdapterError("DEVICE_NOT_OPENED (" + path_ +
                                   " is in use: another program holds it open)");
            throw AdapterError("DEVICE_NOT_OPENED (" + path_ + ": " + errnoText(err) + ")");
        }
        // Raw bytes both ways, no flow control. VMIN 1 with the non-blocking
        // descriptor: "nothing yet" is EAGAIN, so a read of 0 bytes means
        // the line hung up (with VMIN 0 it would mean either).
        ::cfmakeraw(&t);
        t.c_cflag |= CLOCAL | CREAD;
        t.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS | HUPCL);
        t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
        t.c_cc[VMIN] = 1;
        t.c_cc[VTIME] = 0;
        fd_ = fd;
        apply(t);
        failure_.reset();
    }

    void getDeviceInfo() override { requireOpen(); }

    void resetDevice() override {
        requireOpen();
        // What either side left queued belongs to an earlier run.
        if (::tcflush(fd_, TCIOFLUSH) != 0) throw AdapterError(errorText("reset", errno));
    }

    void setBaudRate(unsigned baud) override {
        termios t = current();
        for (const BaudCode& b : kBauds) {
            if (b.baud != baud) continue;
            ::cfsetispeed(&t, b.code);
            ::cfsetospeed(&t, b.code);
            apply(t);
            return;
        }
        throw AdapterError(std::to_string(baud) + " baud is not a rate the serial driver offers");
    }

    void setDataCharacteristics(WordLength bits, StopBits stop, Parity parity) override {
        termios t = current();
        t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | CSTOPB | PARENB | PARODD | CMSPAR);
        t.c_cflag |= bits == WordLength::Bits7 ? CS7 : CS8;
        if (stop == StopBits::Two) t.c_cflag |= CSTOPB;
        switch (parity) {
            case Parity::None:
                break;
            case Parity::Odd:
                t.c_cflag |= PARENB | PARODD;
                break;
            case Parity::Even:
                t.c_cflag |= PARENB;
                break;
            case Parity::Mark:
                t.c_cflag |= PARENB | PARODD | CMSPAR;
                break;
            case Parity::Space:
                t.c_cflag |= PARENB | CMSPAR;
                break;
        }
        apply(t);
    }

    void setRts() override {
        requireOpen();
        const int rts = TIOCM_RTS;
        // A line without modem control (a pseudo-terminal) has no RTS to raise.
        if (::ioctl(fd_, TIOCMBIS, &rts) != 0 && errno != ENOTTY && errno != EINVAL)
            throw AdapterError(errorText("set RTS on", errno));
    }

    void setFlowControl(FlowControl flow, std::uint8_t xon, std::uint8_t xoff) override {
        termios t = current();
        t.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
        t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
        if (flow == FlowControl::RtsCts) t.c_cflag |= CRTSCTS;
        if (flow == FlowControl::DtrDsr)
            throw AdapterError("DTR/DSR flow control is not offered by the serial driver");
        if (flow == FlowControl::XonXoff) {
            t.c_iflag |= IXON | IXOFF;
            t.c_cc[VSTART] = xon;
            t.c_cc[VSTOP] = xoff;
        }
        apply(t);
    }

    // The chip holds short packets back for its latency timer (16 ms unless
    // set). Low-latency mode, where the driver offers it, is open to any user
    // and makes ftdi_sio set its timer to 1 ms itself; the sysfs file, often
    // writable by root only, is the other way. Neither is worth failing a run
    // for: one line on the note stream says what stays.
    void setLatencyTimer(std::chrono::milliseconds latency) override {
        requireOpen();
        std::string problem;
        serial_struct s{};
        if (::ioctl(fd_, TIOCGSERIAL, &s) == 0 && !(s.flags & ASYNC_LOW_LATENCY)) {
            s.flags |= ASYNC_LOW_LATENCY;
            if (::ioctl(fd_, TIOCSSERIAL, &s) != 0)
                problem = "low-latency mode: " + errnoText(errno);
        }
        std::error_code ec;
        const fs::path real = fs::canonical(path_, ec);
        const fs::path timer = sysfs_ / "bus/usb-serial/devices" /
                               (ec ? fs::path() : real.filename()) / "latency_timer";
        if (!ec && fs::exists(timer, ec)) {
            problem.clear();  // the timer is what decides
            std::ifstream in(timer);
            unsigned now = 0;
            in >> now;
            if (now != static_cast<unsigned>(latency.count())) {
                std::ofstream out(timer);
                out << latency.count() << '\n';
                out.flush();
                if (!out) problem = timer.string() + ": " + errnoText(errno ? errno : EACCES);
            }
        }
        if (!problem.empty() && noteStream())
            *noteStream() << "Note: " << path_ << " keeps its slower latency setting (" << problem
                          << "); answers may arrive up to 16 ms late. A udev rule can set the "
                             "latency timer to 1 ms when the adapter is plugged in.\n"
                          << std::flush;
    }

    bool waitForData(std::chrono::microseconds max) override {
        if (rx_.size() > 0 || failure_) return true;
        if (fd_ < 0) return false;
        pollfd p[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        const auto s = std::chrono::duration_cast<std::chrono::seconds>(max);
        const timespec ts{
            static_cast<time_t>(s.count()),
            static_cast<long>(
                std::chrono::duration_cast<std::chrono::nanoseconds>(max - s).count())};
        const int n = ::ppoll(p, 2, &ts, nullptr);
        if (n > 0 && p[1].revents) {
            char buf[64];
            while (::read(wake_[0], buf, sizeof buf) > 0) {
            }
        }
        return n > 0 && p[0].revents != 0;
    }

    void interruptWait() override { (void)!::write(wake_[1], "w", 1); }

    AdapterStatus getStatus() override {
        requireOpen();
        drain();
        // Bytes that arrived before a failure are still delivered first.
        if (rx_.size() == 0 && failure_) throw AdapterError(*failure_);
        return {rx_.size(), 0, 0};
    }

    Bytes read(std::size_t n) override {
        requireOpen();
        return rx_.take(n);
    }

    std::size_t write(const Bytes& bytes) override {
        requireOpen();
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
            if (n >= 0) {
                done += static_cast<std::size_t>(n);
                continue;
            }
            if (errno == EINTR) continue;
            if (errno != EAGAIN) throw AdapterError(errorText("write to", errno));
            pollfd p{fd_, POLLOUT, 0};
            if (::poll(&p, 1, kWriteStallMs) == 0)
                throw AdapterError("write to " + path_ + " failed: the device takes no data");
        }
        return done;
    }

    void setBreakOn() override { breakControl(TIOCSBRK, "set a break on"); }
    void setBreakOff() override { breakControl(TIOCCBRK, "clear the break on"); }

    void close() override {
        if (fd_ < 0) return;
        ::ioctl(fd_, TIOCNXCL);
        ::close(fd_);
        fd_ = -1;
    }

private:
    struct Listed {
        std::string path;
        std::string description;
    };

    std::string openErrorText(int err) const {
        if (err == ENOENT || err == ENODEV || err == ENXIO)
            return "DEVICE_NOT_FOUND (no serial device at " + path_ + ": " + errnoText(err) + ")";
        if (err == EACCES || err == EPERM)
            return "DEVICE_NOT_OPENED (" + path_ + ": " + errnoText(err) + kDialoutHint + ")";
        if (err == EBUSY)
            return "DEVICE_NOT_OPENED (" + path_ + " is in use: another program holds it open)";
        return "DEVICE_NOT_OPENED (" + path_ + ": " + errnoText(err) + ")";
    }

    std::string errorText(const std::string& what, int err) const {
        return what + " " + path_ + " failed: " +
               (isGone(err) ? "the device was unplugged (" + errnoText(err) + ")" : errnoText(err));
    }

    void breakControl(unsigned long request, const char* what) {
        requireOpen();
        if (::ioctl(fd_, request) != 0) throw AdapterError(errorText(what, errno));
    }

    termios current() const {
        requireOpen();
        termios t{};
        if (::tcgetattr(fd_, &t) != 0) throw AdapterError(errorText("configure", errno));
        return t;
    }

    void apply(const termios& t) {
        if (::tcsetattr(fd_, TCSANOW, &t) != 0) throw AdapterError(errorText("configure", errno));
    }

    void requireOpen() const {
        if (fd_ < 0) throw AdapterError("DEVICE_NOT_OPENED");
    }

    // Takes whatever the driver holds without blocking. End of file is a
    // hung-up line: the adapter was unplugged (or the pseudo-terminal's other
    // side closed).
    void drain() {
        std::uint8_t buf[4096];
        while (!failure_) {
            const ssize_t n = ::read(fd_, buf, sizeof buf);
            if (n > 0) {
                rx_.append(buf, static_cast<std::size_t>(n));
                continue;
            }
            if (n == 0) {
                failure_ = "read from " + path_ + " failed: the device was unplugged";
            } else if (errno == EINTR) {
                continue;
            } else if (errno != EAGAIN) {
                failure_ = errorText("read from", errno);
            }
            break;
        }
    }

    const bool auto_;
    const std::string given_;
    const fs::path sysfs_;
    std::vector<Listed> devices_;
    bool listed_ = false;
    std::string path_;
    int fd_ = -1;
    int wake_[2] = {-1, -1};

    // Receive side, used by the receive thread only.
    RxQueue rx_;
    std::optional<std::string> failure_;
};

}  // namespace

std::unique_ptr<AdapterDriver> makeTtyAdapter(const std::string& device,
                                              const std::string& sysfsRoot) {
    return std::make_unique<TtyAdapter>(device, sysfsRoot);
}

}  // namespace tarvex
