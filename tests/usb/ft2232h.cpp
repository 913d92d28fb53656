/*
 * Plays a two-channel FTDI chip to a program whose usbfs ioctls umockdev redirects here. A
 * submitted URB is acknowledged at once and its outcome follows later: control and bulk-out
 * transfers finish immediately, while bulk-in ones wait in pendingIn_ until their UART line fills
 * them or the latency timer runs out. finish() moves a URB to its client's reapable queue, from
 * which reap() hands it back. The ioctl side works on these queues under lines_.mutex(), and
 * reapGate_ is told whether any client has something to reap.
 */
#include "ft2232h.h"

#include <linux/types.h>
#include <sys/ioctl.h>
// After the two above: the header uses their types and macros.
#include <linux/usbdevice_fs.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>

namespace tarvex::usbtest {

namespace {

constexpr std::size_t kPacket = 512;  // high-speed bulk
constexpr std::size_t kStatusBytes = 2;
// Each packet gives up two bytes to status, which leaves 510 for data.
constexpr std::size_t kPayload = kPacket - kStatusBytes;
// Modem status (CTS and DSR up, bits 0-3 as the chip sends them) and line
// status (transmitter empty).
constexpr std::uint8_t kModemStatus = 0x31;
constexpr std::uint8_t kLineStatus = 0x60;

// Request types and the vendor requests libftdi sends (FTDI's names).
constexpr std::uint8_t kVendorOut = 0x40, kVendorIn = 0xC0, kStandardIn = 0x80;
constexpr std::uint8_t kReset = 0x00, kModemCtrl = 0x01, kFlowCtrl = 0x02, kSetBaud = 0x03,
                       kSetData = 0x04, kPollModemStatus = 0x05, kSetEventChar = 0x06,
                       kSetErrorChar = 0x07, kSetLatency = 0x09, kGetLatency = 0x0A,
                       kSetBitmode = 0x0B, kReadPins = 0x0C, kReadEeprom = 0x90;
// The same number as kSetEventChar; control() tells them apart by the request type.
constexpr std::uint8_t kGetDescriptor = 0x06;
constexpr std::uint16_t kBreakBit = 1u << 14;

constexpr std::uint8_t kDeviceDescriptor[] = {
    0x12, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x40,  // USB 2.0, vendor class, EP0 64 bytes
    0x03, 0x04, 0x10, 0x60, 0x00, 0x07,              // 0403:6010, release 0x0700
    0x01, 0x02, 0x03, 0x01};                         // strings 1-3, one configuration
// submit() routes by these endpoint addresses and claim() accepts interfaces 0 and 1, so a change
// here needs one there.
constexpr std::uint8_t kConfigDescriptor[] = {
    0x09, 0x02, 0x37, 0x00, 0x02, 0x01, 0x00, 0x80, 0x4B,  // 2 interfaces, bus powered, 150 mA
    0x09, 0x04, 0x00, 0x00, 0x02, 0xFF, 0xFF, 0xFF, 0x02,  // interface 0: channel A
    0x07, 0x05, 0x81, 0x02, 0x00, 0x02, 0x00,              //   bulk in 0x81, 512 bytes
    0x07, 0x05, 0x02, 0x02, 0x00, 0x02, 0x00,              //   bulk out 0x02
    0x09, 0x04, 0x01, 0x00, 0x02, 0xFF, 0xFF, 0xFF, 0x02,  // interface 1: channel B
    0x07, 0x05, 0x83, 0x02, 0x00, 0x02, 0x00,              //   bulk in 0x83
    0x07, 0x05, 0x04, 0x02, 0x00, 0x02, 0x00};             //   bulk out 0x04

// A length byte, the string type and the text as UTF-16LE, which holds for ASCII only. "FTDI"
// gives 2 + 2 * 4 = 10 bytes; as the length is a single byte, the text may have at most 126
// characters.
std::string stringDescriptor(const std::string& text) {
    std::string d{static_cast<char>(2 + 2 * text.size()), 0x03};
    // The braces matter: they make a string of two characters, where parentheses would mean a
    // count and a fill character.
    for (char c : text) d += std::string{c, 0};
    return d;
}

// The FT2232H's divisor: 14 bits of integer, 3 bits coding eighths, and
// bit 17 choosing the 120 MHz clock (12 MHz base rate) over 48 MHz (3 MHz).
unsigned baudOf(std::uint32_t encoded) {
    static constexpr unsigned kEighths[8] = {0, 4, 2, 1, 3, 5, 6, 7};
    const double base = (encoded & 0x20000) ? 12e6 : 3e6;
    const unsigned whole = encoded & 0x3FFF;
    const unsigned eighths = kEighths[(encoded >> 14) & 7];
    double divisor = whole + eighths / 8.0;
    // Two encodings are special: 0 stands for 1, which also avoids a division by zero, and 1
    // stands for 1.5. At the 12 MHz base they give 12 and 8 Mbaud.
    if (whole == 0 && eighths == 0) divisor = 1;
    if (whole == 1 && eighths == 0) divisor = 1.5;
    return static_cast<unsigned>(base / divisor + 0.5);
}

// wIndex's low byte names the channel: 1 = A, 2 = B (0 is taken as A).
unsigned channelOf(std::uint16_t index) { return (index & 0xFF) == 2 ? 1 : 0; }

// A view into d, valid only as long as a reference to d is held.
usbdevfs_urb* urbOf(UMockdevIoctlData* d) { return reinterpret_cast<usbdevfs_urb*>(d->data); }

}  // namespace

// The later initialisers read config_, because config has already been moved from. The lines start
// last, once the backlog is set and the signals are connected.
Ft2232h::Ft2232h(Config config, std::function<void(bool)> reapGate)
    : config_(std::move(config)),
      reapGate_(std::move(reapGate)),
      handler_(umockdev_ioctl_base_new()),
      lines_({config_.benchSockets[0], config_.benchSockets[1]}) {
    for (unsigned ch = 0; ch < 2; ++ch) lines_.line(ch).setBacklog(config_.backlog);
    g_signal_connect(handler_, "handle-ioctl", G_CALLBACK(onIoctl), this);
    g_signal_connect(handler_, "client-connected", G_CALLBACK(onConnected), this);
    g_signal_connect(handler_, "client-vanished", G_CALLBACK(onVanished), this);
    // Called both for arriving data and for an expired timer. Only the expiry lets bulkIn() send a
    // short packet; arrival alone can merely add full ones.
    lines_.start([this](unsigned line, bool timerExpired) {
        if (!timerExpired && config_.backlog > 0) lines_.restartTimer(line);
        bulkIn(line, timerExpired);
    });
}

// The sources of new work, the lines and the signals, are cut off before the queues are emptied. A
// queued Urb owns one reference to its data and sits in one queue at a time, so each is dropped
// once. handler_ goes last, as disconnecting needs it.
Ft2232h::~Ft2232h() {
    lines_.stop();
    g_signal_handlers_disconnect_by_data(handler_, this);
    std::lock_guard g(lines_.mutex());
    for (auto& [client, c] : clients_)
        for (auto& u : c.reapable) g_object_unref(u.data);
    for (auto& q : pendingIn_)
        for (auto& u : q) g_object_unref(u.data);
    g_object_unref(handler_);
}

// Two digits per byte, high nibble first, with the device descriptor ahead of the configuration,
// the order of the kernel's sysfs "descriptors" attribute.
std::string Ft2232h::descriptorsHex() {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    const auto add = [&](std::uint8_t v) {
        hex += kDigits[v >> 4];
        hex += kDigits[v & 15];
    };
    for (std::uint8_t v : kDeviceDescriptor) add(v);
    for (std::uint8_t v : kConfigDescriptor) add(v);
    return hex;
}

// Waiting reads end with -ENODEV but still go through the reapable queue, so the program can
// collect them after the unplug; only then does reap() itself report ENODEV.
void Ft2232h::unplug() {
    std::lock_guard g(lines_.mutex());
    unplugged_ = true;
    for (unsigned ch = 0; ch < 2; ++ch) {
        while (!pendingIn_[ch].empty()) {
            Urb u = pendingIn_[ch].front();
            pendingIn_[ch].pop_front();
            finish(u, -ENODEV, 0);
        }
        lines_.close(ch);
    }
    updateGate();
}

// Returns a copy taken under the lock, so the caller can look at it while the lines go on changing
// theirs.
LineLog Ft2232h::log(unsigned channel) {
    std::lock_guard g(lines_.mutex());
    return lines_.line(channel).log();
}

// TRUE tells umockdev that the request is dealt with, refused ones included: ioctl() completes
// those with an errno.
gboolean Ft2232h::onIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self) {
    static_cast<Ft2232h*>(self)->ioctl(client);
    return TRUE;
}

void Ft2232h::onConnected(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self) {
    auto* chip = static_cast<Ft2232h*>(self);
    std::lock_guard g(chip->lines_.mutex());
    // The lookup itself creates the empty entry. finish() drops transfers of clients without one.
    chip->clients_[client];
}

void Ft2232h::onVanished(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self) {
    auto* chip = static_cast<Ft2232h*>(self);
    std::lock_guard g(chip->lines_.mutex());
    auto it = chip->clients_.find(client);
    if (it == chip->clients_.end()) return;
    // Walks a copy, because release() erases from the set.
    for (unsigned i : std::set<unsigned>(it->second.claimed)) chip->release(it->second, i);
    for (auto& u : it->second.reapable) g_object_unref(u.data);
    for (auto& q : chip->pendingIn_) {
        // The references go first, since erasing an Urb does not drop the one it owns. The erase
        // afterwards compares only the client and does not touch the data.
        for (auto& u : q)
            if (u.client == client) g_object_unref(u.data);
        std::erase_if(q, [client](const Urb& u) { return u.client == client; });
    }
    chip->clients_.erase(it);
    chip->updateGate();
}

void Ft2232h::ioctl(UMockdevIoctlClient* client) {
    const gulong request = umockdev_ioctl_client_get_request(client);
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    std::lock_guard g(lines_.mutex());
    // The URB requests are handled ahead of the unplugged check, because finished transfers must
    // remain reapable after the device is gone. submit() makes that check itself.
    switch (request) {
        case USBDEVFS_SUBMITURB:
            return submit(client, arg);
        case USBDEVFS_REAPURB:
        case USBDEVFS_REAPURBNDELAY:
            return reap(client, arg);
        case USBDEVFS_DISCARDURB:
            return discard(client, arg);
        default:
            break;
    }
    if (unplugged_) return umockdev_ioctl_client_complete(client, -1, ENODEV);
    switch (request) {
        case USBDEVFS_GET_CAPABILITIES: {
            UMockdevIoctlData* caps = umockdev_ioctl_data_resolve(arg, 0, sizeof(__u32), nullptr);
            // These flags allow libusb to pass a long read as one URB, which bulkIn() then fills
            // with several packets, and to go on reaping after a disconnect.
            const __u32 value = USBDEVFS_CAP_BULK_CONTINUATION | USBDEVFS_CAP_NO_PACKET_SIZE_LIM |
                                USBDEVFS_CAP_REAP_AFTER_DISCONNECT | USBDEVFS_CAP_ZERO_PACKET;
            std::memcpy(caps->data, &value, sizeof value);
            g_object_unref(caps);
            return umockdev_ioctl_client_complete(client, 0, 0);
        }
        case USBDEVFS_CLAIMINTERFACE:
            return claim(client, arg, false);
        case USBDEVFS_RELEASEINTERFACE:
            return claim(client, arg, true);
        // No kernel driver is bound to the channels: nothing to detach.
        case USBDEVFS_GETDRIVER:
        case USBDEVFS_IOCTL:
            return umockdev_ioctl_client_complete(client, -1, ENODATA);
        // Accepted without effect: claims, queues and line settings stay as they are.
        case USBDEVFS_SETCONFIGURATION:
        case USBDEVFS_RESET:
        case USBDEVFS_CLEAR_HALT:
        case USBDEVFS_RESETEP:
            return umockdev_ioctl_client_complete(client, 0, 0);
        default:
            return umockdev_ioctl_client_complete(client, -1, ENOTTY);
    }
}

// Serves both requests, as they take the same argument, an interface number. Releasing one that
// this client does not hold is EINVAL.
void Ft2232h::claim(UMockdevIoctlClient* client, UMockdevIoctlData* arg, bool release) {
    UMockdevIoctlData* d = umockdev_ioctl_data_resolve(arg, 0, sizeof(unsigned), nullptr);
    unsigned interface = 0;
    std::memcpy(&interface, d->data, sizeof interface);
    g_object_unref(d);
    if (interface > 1) return umockdev_ioctl_client_complete(client, -1, EINVAL);
    Client& c = clients_[client];
    if (release) {
        if (!c.claimed.count(interface)) return umockdev_ioctl_client_complete(client, -1, EINVAL);
        // Needs this->, as the parameter hides the method of the same name.
        this->release(c, interface);
        return umockdev_ioctl_client_complete(client, 0, 0);
    }
    // Another program has the channel: the kernel says busy.
    for (auto& [other, oc] : clients_)
        if (other != client && oc.claimed.count(interface))
            return umockdev_ioctl_client_complete(client, -1, EBUSY);
    // Claiming again what the client already holds succeeds too, but does not open the line a
    // second time.
    if (c.claimed.insert(interface).second) lines_.open(interface);
    umockdev_ioctl_client_complete(client, 0, 0);
}

// Both callers hold the lock and pass an interface that is in c.claimed.
void Ft2232h::release(Client& c, unsigned interface) {
    c.claimed.erase(interface);
    lines_.close(interface);
}

void Ft2232h::submit(UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
    if (unplugged_) return umockdev_ioctl_client_complete(client, -1, ENODEV);
    UMockdevIoctlData* data = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), nullptr);
    usbdevfs_urb* urb = urbOf(data);
    if (urb->buffer_length > 0) {
        // Resolving points urb->buffer at a local copy, synced back on reaping.
        UMockdevIoctlData* buffer = umockdev_ioctl_data_resolve(
            data, offsetof(usbdevfs_urb, buffer), static_cast<gsize>(urb->buffer_length), nullptr);
        // Only this reference is dropped. The parent data keeps the buffer, which is used until
        // the URB is reaped.
        g_object_unref(buffer);
    }
    Urb u{data, client};
    auto* bytes = static_cast<std::uint8_t*>(urb->buffer);
    const auto length = static_cast<std::size_t>(std::max(urb->buffer_length, 0));
    // Submitting succeeds before the transfer is looked at; from here on errors travel in the
    // URB's status, as usbfs transfers are asynchronous.
    umockdev_ioctl_client_complete(client, 0, 0);

    // The buffer begins with the 8-byte setup packet. A shorter one falls through to -EINVAL,
    // which control() relies on when it subtracts 8.
    if (urb->type == USBDEVFS_URB_TYPE_CONTROL && length >= 8) {
        std::size_t n = 0;
        const int status = control(bytes, length, n);
        return finish(u, status, n);
    }
    if (urb->type != USBDEVFS_URB_TYPE_BULK) return finish(u, -EINVAL, 0);
    switch (urb->endpoint) {
        case 0x02:
        case 0x04:
            lines_.line(urb->endpoint == 0x02 ? 0 : 1).send(bytes, length);
            return finish(u, 0, length);
        case 0x81:
        case 0x83: {
            const unsigned ch = urb->endpoint == 0x81 ? 0 : 1;
            pendingIn_[ch].push_back(u);
            // The latency timer ran out since the last packet: one goes out at once.
            const auto latency = std::chrono::milliseconds(lines_.line(ch).latencyMs());
            // With a latency of 16 ms and the last packet 20 ms ago, the read is answered now, if
            // need be with the status bytes alone. After only 5 ms it waits for a full packet or
            // the timer.
            return bulkIn(ch, SteadyClock::now() - lastPacket_[ch] >= latency);
        }
        default:
            return finish(u, -EINVAL, 0);
    }
}

// p holds the setup packet, its fields little-endian, and then the data. Returns 0 or a negative
// errno for the URB's status; n counts the data bytes alone, without the setup packet.
int Ft2232h::control(std::uint8_t* p, std::size_t capacity, std::size_t& n) {
    const std::uint8_t type = p[0], request = p[1];
    const std::uint16_t value = static_cast<std::uint16_t>(p[2] | (p[3] << 8));
    const std::uint16_t index = static_cast<std::uint16_t>(p[4] | (p[5] << 8));
    const std::size_t wanted = std::min<std::size_t>(p[6] | (p[7] << 8), capacity - 8);
    std::uint8_t* data = p + 8;
    // Cuts the answer to the length asked for, so a host can read the first 9 bytes of the
    // configuration to learn its full size.
    const auto answer = [&](const std::string& bytes) {
        n = std::min(wanted, bytes.size());
        std::memcpy(data, bytes.data(), n);
        return 0;
    };
    n = 0;
    if (type == kStandardIn && request == kGetDescriptor) {
        const unsigned kind = value >> 8, which = value & 0xFF;
        if (kind == 1)
            return answer(std::string(std::begin(kDeviceDescriptor), std::end(kDeviceDescriptor)));
        if (kind == 2)
            return answer(std::string(std::begin(kConfigDescriptor), std::end(kConfigDescriptor)));
        if (kind == 3 && which == 0) return answer(std::string("\x04\x03\x09\x04", 4));
        if (kind == 3 && which == 1) return answer(stringDescriptor("FTDI"));
        if (kind == 3 && which == 2) return answer(stringDescriptor(config_.product));
        if (kind == 3 && which == 3) return answer(stringDescriptor(config_.serial));
        // -EPIPE is how usbfs reports a stalled endpoint, a device's way of refusing a control
        // request.
        return -EPIPE;
    }
    UartLine& line = lines_.line(channelOf(index));
    if (type == kVendorIn) {
        if (request == kGetLatency)
            return answer(std::string(1, static_cast<char>(line.latencyMs())));
        if (request == kPollModemStatus)
            return answer(
                std::string{static_cast<char>(kModemStatus), static_cast<char>(kLineStatus)});
        if (request == kReadPins) return answer(std::string(1, '\0'));
        if (request == kReadEeprom) return answer(std::string("\xFF\xFF", 2));
        return -EPIPE;
    }
    if (type != kVendorOut) return -EPIPE;
    switch (request) {
        case kReset:
            if (value == 0) line.reset();
            if (value == 1) line.purgeRx();
            if (value == 2) line.purgeTx();
            return value <= 2 ? 0 : -EPIPE;
        case kSetBaud: {
            // The divisor's low 16 bits come in wValue and the rest in wIndex's high byte, above
            // the channel. Value 0xC068 with index 0x0201 gives 0x2C068 for channel A.
            const std::uint32_t encoded = value | (static_cast<std::uint32_t>(index & 0xFF00) << 8);
            line.log().divisors.push_back(encoded);
            line.setBaud(baudOf(encoded));
            return 0;
        }
        case kSetData:
            // Break shares the word with the line format, so it is split off and a change of break
            // does not look like a new format.
            line.setLineProperties(value & ~kBreakBit);
            line.setBreak((value & kBreakBit) != 0);
            return 0;
        case kFlowCtrl:
            line.setFlowControl(index & 0xFF00);
            return 0;
        case kSetLatency:
            // The upper bound also keeps the value within the single byte that kGetLatency
            // returns.
            if (value < 1 || value > 255) return -EPIPE;
            line.setLatency(value);
            lines_.restartTimer(channelOf(index));
            return 0;
        case kModemCtrl:
        case kSetEventChar:
        case kSetErrorChar:
        case kSetBitmode:
            return 0;
        default:
            return -EPIPE;
    }
}

void Ft2232h::bulkIn(unsigned ch, bool timerExpired) {
    auto& queue = pendingIn_[ch];
    UartLine& line = lines_.line(ch);
    const auto now = SteadyClock::now();
    // A 1024-byte read with 600 bytes arrived takes one full packet of 510. The other 90 wait,
    // with the URB still queued and its progress kept in u.filled, until more data or the timer
    // comes; on expiry they go out as a short packet and the read ends with 512 + 92 = 604 bytes.
    while (!queue.empty()) {
        Urb& u = queue.front();
        usbdevfs_urb* urb = urbOf(u.data);
        auto* buffer = static_cast<std::uint8_t*>(urb->buffer);
        const auto length = static_cast<std::size_t>(urb->buffer_length);
        const auto packet = [&](std::size_t payload) {
            buffer[u.filled] = kModemStatus;
            buffer[u.filled + 1] = kLineStatus;
            const std::string bytes = line.take(payload, now);
            std::memcpy(buffer + u.filled + kStatusBytes, bytes.data(), bytes.size());
            u.filled += kStatusBytes + bytes.size();
            ++u.packets;
            ++line.log().packetsToHost;
            lastPacket_[ch] = now;
        };
        // Full packets go out as soon as the chip has them.
        while (length - u.filled >= kPacket && line.arrived(now) >= kPayload) packet(kPayload);
        const bool full = length - u.filled < kPacket;
        if (!full && !timerExpired) return;
        // The latency timer: a short packet with whatever has arrived ends the transfer.
        if (!full) packet(std::min(line.arrived(now), length - u.filled - kStatusBytes));
        // Copied first, because u refers to the queue's front and dies with the pop.
        Urb done = u;
        queue.pop_front();
        if (done.packets > 1) ++line.log().longReads;
        finish(done, 0, done.filled);
        // One expiry ends one transfer; the next read in the queue needs full packets or an expiry
        // of its own.
        timerExpired = false;
    }
}

// Takes over the Urb's reference: it passes to the client's reapable queue, or is dropped if the
// client has vanished.
void Ft2232h::finish(Urb u, int status, std::size_t length) {
    usbdevfs_urb* urb = urbOf(u.data);
    urb->status = status;
    urb->actual_length = static_cast<int>(length);
    auto it = clients_.find(u.client);
    if (it == clients_.end()) {
        g_object_unref(u.data);
        return;
    }
    it->second.reapable.push_back(u);
    updateGate();
}

// Neither reap request blocks here: with nothing finished both get EAGAIN, or ENODEV once
// unplugged.
void Ft2232h::reap(UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
    Client& c = clients_[client];
    if (c.reapable.empty()) {
        updateGate();
        return umockdev_ioctl_client_complete(client, -1, unplugged_ ? ENODEV : EAGAIN);
    }
    Urb u = c.reapable.front();
    c.reapable.pop_front();
    UMockdevIoctlData* where = umockdev_ioctl_data_resolve(arg, 0, sizeof(void*), nullptr);
    // Stores the URB's address in the client's argument and keeps hold of the data, so our own
    // reference can go. The gate is updated before the ioctl completes, so the client does not
    // return to a stale state.
    umockdev_ioctl_data_set_ptr(where, 0, u.data);
    g_object_unref(where);
    g_object_unref(u.data);
    updateGate();
    umockdev_ioctl_client_complete(client, 0, 0);
}

void Ft2232h::discard(UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
    // The argument is itself the URB's address in the client, not a pointer to one, so it is
    // compared with client_addr.
    gulong address = 0;
    std::memcpy(&address, arg->data, sizeof address);
    for (auto& q : pendingIn_) {
        for (auto it = q.begin(); it != q.end(); ++it) {
            if (it->client != client || it->data->client_addr != address) continue;
            Urb u = *it;
            q.erase(it);
            // Bytes already taken from the line are reported along with -ENOENT, as they cannot be
            // read again. A URB that has finished is no longer in pendingIn_ and gets EINVAL
            // below.
            finish(u, -ENOENT, u.filled);
            return umockdev_ioctl_client_complete(client, 0, 0);
        }
    }
    umockdev_ioctl_client_complete(client, -1, EINVAL);
}

// One gate serves all clients, so it stays open while any of them has a finished URB. Called after
// each change to a reapable queue.
void Ft2232h::updateGate() {
    bool any = false;
    for (auto& [client, c] : clients_) any |= !c.reapable.empty();
    reapGate_(any);
}

}  // namespace tarvex::usbtest
