#pragma once
// Test-only: a FIFO in place of an emulated usbfs node, so that libusb's
// poll() waits for the emulation. umockdev hands the node's ioctls to the
// emulation, but poll() reaches the node itself, and on the plain file
// umockdev creates it returns at once: libusb, which waits for POLLOUT
// ("a URB to reap"), would spin. The emulation fills the FIFO while nothing
// waits to be reaped and drains it when something does: with room for one
// page, one byte in it takes POLLOUT away.
#include <string>

namespace tarvex::usbtest {

class ReapGate {
public:
    // Replaces the file at `node` with the FIFO, mode 0666, closed.
    explicit ReapGate(const std::string& node);
    ~ReapGate();
    ReapGate(const ReapGate&) = delete;
    ReapGate& operator=(const ReapGate&) = delete;

    void set(bool open);

private:
    int fd_ = -1;
    bool open_ = false;
};

}  // namespace tarvex::usbtest
