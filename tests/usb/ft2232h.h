#pragma once
// Test-only: an FT2232H as libusb meets it through usbfs, answering the
// ioctls umockdev hands over from the program under test: URBs submitted,
// reaped and discarded, interfaces claimed. As the datasheet has it:
// vendor 0x0403, product 0x6010, device release 0x0700 (what makes libftdi
// pick the FT2232H), two interfaces with high-speed bulk endpoints of 512
// bytes; every bulk-in packet starts with the two modem-status bytes, and a
// short one goes out when the latency timer runs out. The vendor requests
// for reset and purge, baud rate, line properties (with the break bit),
// modem and flow control and the latency timer act on the channel's UART
// line, which is joined to the bench. Unplugged, it answers "no device".
#include <umockdev.h>

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>

#include "line_service.h"

namespace tarvex::usbtest {

class Ft2232h {
public:
    struct Config {
        std::string product = "Dual RS232-HS";
        std::string serial = "FT2232H1";
        // The bench adapter socket behind channel A and B; empty: nothing.
        std::array<std::string, 2> benchSockets;
        // Bytes of 0x00 waiting in the chip ahead of each of the bench's
        // messages (see UartLine::setBacklog). The latency timer then starts
        // anew with each message, so that a message has crossed the line
        // before the chip sends what it has.
        std::size_t backlog = 0;
    };

    // `reapGate` is told whether a URB waits to be reaped (see ReapGate).
    Ft2232h(Config config, std::function<void(bool)> reapGate);
    ~Ft2232h();
    Ft2232h(const Ft2232h&) = delete;
    Ft2232h& operator=(const Ft2232h&) = delete;

    UMockdevIoctlBase* handler() const { return handler_; }
    // The device and configuration descriptors as sysfs shows them (hex).
    static std::string descriptorsHex();

    // The cable is pulled: transfers in flight end with "no device", and so
    // does every request after them.
    void unplug();
    // What channel 0 (A) or 1 (B) saw.
    LineLog log(unsigned channel);

private:
    struct Urb {
        UMockdevIoctlData* data = nullptr;  // the client's usbdevfs_urb, resolved; a reference held
        UMockdevIoctlClient* client = nullptr;
        std::size_t filled = 0;  // bulk in: bytes placed so far
        std::size_t packets = 0;
    };
    struct Client {
        std::set<unsigned> claimed;
        std::deque<Urb> reapable;
    };

    static gboolean onIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self);
    static void onConnected(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self);
    static void onVanished(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self);

    void ioctl(UMockdevIoctlClient* client);
    void submit(UMockdevIoctlClient* client, UMockdevIoctlData* arg);
    void reap(UMockdevIoctlClient* client, UMockdevIoctlData* arg);
    void discard(UMockdevIoctlClient* client, UMockdevIoctlData* arg);
    void claim(UMockdevIoctlClient* client, UMockdevIoctlData* arg, bool release);
    // A control transfer's status (0, or -EPIPE for a stall) and its data length.
    int control(std::uint8_t* setupAndData, std::size_t capacity, std::size_t& length);
    void bulkIn(unsigned channel, bool timerExpired);
    void finish(Urb urb, int status, std::size_t length);
    void updateGate();
    void release(Client& c, unsigned interface);

    Config config_;
    std::function<void(bool)> reapGate_;
    UMockdevIoctlBase* handler_ = nullptr;
    LineService lines_;
    std::map<UMockdevIoctlClient*, Client> clients_;
    std::array<std::deque<Urb>, 2> pendingIn_;
    std::array<SteadyClock::time_point, 2> lastPacket_{};
    bool unplugged_ = false;
};

}  // namespace tarvex::usbtest
