#pragma once
// The adapter-driver layer: the operations the connection needs of an FTDI
// USB-to-UART adapter, whatever library sits underneath (the vendor's D2XX on
// Windows, libftdi1 elsewhere, a simulated bench over Unix sockets).
//
// Contract: one driver serves one connection. The list operations may be
// called before open(); everything else needs a successful open(). close() is
// idempotent and the destructor closes. The receive thread alone calls
// waitForData(), getStatus() and read(); the main thread calls the rest, and
// write()/setBreakOn()/setBreakOff() and interruptWait() also concurrently with
// the receive thread (the connection serialises its writes). Every failure throws AdapterError
// carrying a text that the connection puts into its message; what a backend
// could not set up but runs on without goes to the note stream.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "transport/reg_value.h"

namespace tarvex {

class AdapterError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The values the connection passes; the backends map them onto their library.
enum class WordLength : std::uint8_t { Bits7 = 7, Bits8 = 8 };
enum class StopBits : std::uint8_t { One = 0, Two = 2 };
enum class Parity : std::uint8_t { None = 0, Odd = 1, Even = 2, Mark = 3, Space = 4 };
enum class FlowControl : std::uint16_t {
    None = 0x0000,
    RtsCts = 0x0100,
    DtrDsr = 0x0200,
    XonXoff = 0x0400
};

struct DeviceInfoDetail {
    std::string description;  // UTF-8 bytes as the device reports them
    unsigned index = 0;       // what open() takes
};

struct AdapterStatus {
    std::size_t rxQueue = 0;  // bytes received and not yet read
    std::size_t txQueue = 0;
    std::uint32_t eventStatus = 0;
};

class AdapterDriver {
public:
    virtual ~AdapterDriver() = default;

    virtual unsigned createDeviceInfoList() = 0;
    virtual DeviceInfoDetail getDeviceInfoDetail(unsigned listIndex) = 0;

    virtual void open(unsigned index) = 0;
    virtual void getDeviceInfo() = 0;
    virtual void resetDevice() = 0;
    virtual void setBaudRate(unsigned baud) = 0;
    virtual void setDataCharacteristics(WordLength bits, StopBits stop, Parity parity) = 0;
    virtual void setRts() = 0;
    // xon/xoff play no part without flow control; they are passed through.
    virtual void setFlowControl(FlowControl flow, std::uint8_t xon, std::uint8_t xoff) = 0;
    // How long the chip holds back a short packet before sending it to the host.
    virtual void setLatencyTimer(std::chrono::milliseconds latency) = 0;

    virtual AdapterStatus getStatus() = 0;
    // Exactly n bytes (n no more than getStatus() reported), in order.
    virtual Bytes read(std::size_t n) = 0;
    // One whole frame; returns the number of bytes written.
    virtual std::size_t write(const Bytes& bytes) = 0;
    virtual void setBreakOn() = 0;
    virtual void setBreakOff() = 0;
    virtual void close() = 0;

    // Blocks until received bytes may be waiting or `max` has passed, without
    // spinning; returns early the moment data arrives. A true result only
    // means getStatus() is worth asking.
    virtual bool waitForData(std::chrono::microseconds max) = 0;
    // Makes a waitForData() in progress, or the next one, return at once.
    // Any thread may call it (close() uses it to stop the receive thread).
    virtual void interruptWait() = 0;

    // Where the backend writes a note on something it could not set up but
    // runs on without; the connection gives its error stream as soon as it
    // has the driver. Unset: such notes are not shown. Not owned.
    void setNoteStream(std::ostream* notes) { notes_ = notes; }

protected:
    std::ostream* noteStream() const { return notes_; }

private:
    std::ostream* notes_ = nullptr;
};

// Chooses the backend from a selector as TARVEX_ADAPTER gives it (unset: the
// platform's default). Throws AdapterError with a complete, user-facing
// explanation for an unknown value or a backend not built into this binary.
std::unique_ptr<AdapterDriver> makeAdapterDriver(const std::optional<std::string>& selector);

}  // namespace tarvex
