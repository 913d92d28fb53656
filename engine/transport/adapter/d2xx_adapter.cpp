// The vendor's D2XX library on Windows, loaded at run time so that the engine
// starts (and says what is missing) on a machine without the driver. The
// entry points are declared here from the library's documented C interface.
#include <windows.h>

#include <string>
#include <vector>

#include "transport/adapter/backends.h"

namespace tarvex {

namespace {

using Status = ULONG;
using Handle = PVOID;
// The one status that check() lets pass; any other value becomes an AdapterError.
constexpr Status kOk = 0;
// The event mask open() hands to SetEventNotification, so that received bytes signal rxEvent_.
constexpr ULONG kEventRxChar = 1;

// Names of the library's status codes, as its documentation lists them.
std::string statusText(Status s) {
    static const char* const names[] = {"OK",
                                        "INVALID_HANDLE",
                                        "DEVICE_NOT_FOUND",
                                        "DEVICE_NOT_OPENED",
                                        "IO_ERROR",
                                        "INSUFFICIENT_RESOURCES",
                                        "INVALID_PARAMETER",
                                        "INVALID_BAUD_RATE",
                                        "DEVICE_NOT_OPENED_FOR_ERASE",
                                        "DEVICE_NOT_OPENED_FOR_WRITE",
                                        "FAILED_TO_WRITE_DEVICE",
                                        "EEPROM_READ_FAILED",
                                        "EEPROM_WRITE_FAILED",
                                        "EEPROM_ERASE_FAILED",
                                        "EEPROM_NOT_PRESENT",
                                        "EEPROM_NOT_PROGRAMMED",
                                        "INVALID_ARGS",
                                        "NOT_SUPPORTED",
                                        "OTHER_ERROR",
                                        "DEVICE_LIST_NOT_READY"};
    if (s < sizeof names / sizeof names[0]) return names[s];
    return "status " + std::to_string(s);
}

// The loaded library and its entry points. The constructor either fills every pointer or throws,
// so the adapter calls them without null checks. The signatures and WINAPI must match the library
// exactly, because a lookup by name checks neither.
struct Api {
    HMODULE dll = nullptr;
    Status(WINAPI* CreateDeviceInfoList)(DWORD*) = nullptr;
    Status(WINAPI* GetDeviceInfoDetail)(DWORD, DWORD*, DWORD*, DWORD*, DWORD*, LPVOID, LPVOID,
                                        Handle*) = nullptr;
    Status(WINAPI* Open)(int, Handle*) = nullptr;
    Status(WINAPI* GetDeviceInfo)(Handle, ULONG*, DWORD*, char*, char*, LPVOID) = nullptr;
    Status(WINAPI* ResetDevice)(Handle) = nullptr;
    Status(WINAPI* SetBaudRate)(Handle, ULONG) = nullptr;
    Status(WINAPI* SetDataCharacteristics)(Handle, UCHAR, UCHAR, UCHAR) = nullptr;
    Status(WINAPI* SetRts)(Handle) = nullptr;
    Status(WINAPI* SetFlowControl)(Handle, USHORT, UCHAR, UCHAR) = nullptr;
    Status(WINAPI* SetLatencyTimer)(Handle, UCHAR) = nullptr;
    Status(WINAPI* SetEventNotification)(Handle, DWORD, PVOID) = nullptr;
    Status(WINAPI* GetStatus)(Handle, DWORD*, DWORD*, DWORD*) = nullptr;
    Status(WINAPI* Read)(Handle, LPVOID, DWORD, DWORD*) = nullptr;
    Status(WINAPI* Write)(Handle, LPVOID, DWORD, DWORD*) = nullptr;
    Status(WINAPI* SetBreakOn)(Handle) = nullptr;
    Status(WINAPI* SetBreakOff)(Handle) = nullptr;
    Status(WINAPI* Close)(Handle) = nullptr;

    template <typename F>
    void bind(F& fn, const char* name) {
        // F is deduced from the member passed in, so each pointer keeps its own declared
        // signature. The step through void* turns GetProcAddress's generic function type into that
        // one.
        fn = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(dll, name)));
        if (!fn) throw AdapterError(std::string("the D2XX library ftd2xx.dll lacks ") + name);
    }

    Api() {
        dll = LoadLibraryA("ftd2xx.dll");
        if (!dll)
            throw AdapterError(
                "the FTDI D2XX driver (ftd2xx.dll) is not installed; install FTDI's D2XX driver");
        bind(CreateDeviceInfoList, "FT_CreateDeviceInfoList");
        bind(GetDeviceInfoDetail, "FT_GetDeviceInfoDetail");
        bind(Open, "FT_Open");
        bind(GetDeviceInfo, "FT_GetDeviceInfo");
        bind(ResetDevice, "FT_ResetDevice");
        bind(SetBaudRate, "FT_SetBaudRate");
        bind(SetDataCharacteristics, "FT_SetDataCharacteristics");
        bind(SetRts, "FT_SetRts");
        bind(SetFlowControl, "FT_SetFlowControl");
        bind(SetLatencyTimer, "FT_SetLatencyTimer");
        bind(SetEventNotification, "FT_SetEventNotification");
        bind(GetStatus, "FT_GetStatus");
        bind(Read, "FT_Read");
        bind(Write, "FT_Write");
        bind(SetBreakOn, "FT_SetBreakOn");
        bind(SetBreakOff, "FT_SetBreakOff");
        bind(Close, "FT_Close");
    }
    ~Api() {
        if (dll) FreeLibrary(dll);
    }
    // A copy would call FreeLibrary a second time for a single LoadLibrary.
    Api(const Api&) = delete;
    Api& operator=(const Api&) = delete;
};

// Turns the library's returned status into the exception the driver contract asks for; the text is
// only the status name, which the connection puts into its own message.
void check(Status s) {
    if (s != kOk) throw AdapterError(statusText(s));
}

class D2xxAdapter final : public AdapterDriver {
public:
    // An auto-reset event that starts unsignalled: one wait that it releases also clears it, so no
    // explicit reset is needed.
    D2xxAdapter() : rxEvent_(CreateEventA(nullptr, FALSE, FALSE, nullptr)) {
        if (!rxEvent_) throw AdapterError("CreateEvent failed");
    }
    // The device goes first, since the library may signal rxEvent_ while the handle is open. api_
    // is a member and is destroyed after this body, so the DLL is still loaded for Close.
    ~D2xxAdapter() override {
        if (handle_) api_.Close(handle_);
        CloseHandle(rxEvent_);
    }

    unsigned createDeviceInfoList() override {
        DWORD n = 0;
        check(api_.CreateDeviceInfoList(&n));
        return n;
    }

    DeviceInfoDetail getDeviceInfoDetail(unsigned listIndex) override {
        DWORD flags = 0, type = 0, id = 0, loc = 0;
        char serial[16] = {};
        char description[64] = {};
        Handle h = nullptr;
        check(
            api_.GetDeviceInfoDetail(listIndex, &flags, &type, &id, &loc, serial, description, &h));
        // Guarantees an end for the std::string built from the buffer, even if the library filled
        // all 64 bytes.
        description[sizeof description - 1] = '\0';
        return {description, listIndex};
    }

    void open(unsigned index) override {
        // handle_ is set before the event is registered, so if the registration throws, close() or
        // the destructor still closes the device.
        check(api_.Open(static_cast<int>(index), &handle_));
        // Wakes the receive thread the moment a byte arrives.
        check(api_.SetEventNotification(handle_, kEventRxChar, rxEvent_));
    }

    // Only the status counts: the call fails if the device cannot be queried, and the values it
    // fills in are dropped.
    void getDeviceInfo() override {
        ULONG type = 0;
        DWORD id = 0;
        char serial[16] = {};
        char description[64] = {};
        check(api_.GetDeviceInfo(handle_, &type, &id, serial, description, nullptr));
    }
    void resetDevice() override { check(api_.ResetDevice(handle_)); }
    void setBaudRate(unsigned baud) override { check(api_.SetBaudRate(handle_, baud)); }
    void setDataCharacteristics(WordLength bits, StopBits stop, Parity parity) override {
        // The enum values are passed on unchanged, so they must stay the numbers the library
        // expects: 7 or 8 bits, 0 or 2 for the stop bits, 0 to 4 for the parity.
        check(api_.SetDataCharacteristics(handle_, static_cast<UCHAR>(bits),
                                          static_cast<UCHAR>(stop), static_cast<UCHAR>(parity)));
    }
    void setRts() override { check(api_.SetRts(handle_)); }
    void setFlowControl(FlowControl flow, std::uint8_t xon, std::uint8_t xoff) override {
        check(api_.SetFlowControl(handle_, static_cast<USHORT>(flow), xon, xoff));
    }
    void setLatencyTimer(std::chrono::milliseconds latency) override {
        // The library takes a single byte, so the latency has to lie within 0 to 255 ms.
        check(api_.SetLatencyTimer(handle_, static_cast<UCHAR>(latency.count())));
    }

    bool waitForData(std::chrono::microseconds max) override {
        // Rounds up to whole milliseconds: 1500 us waits 2 ms and 1 us waits 1 ms. Rounding down
        // would turn waits under 1 ms into 0, and the receive loop would spin.
        const auto ms = static_cast<DWORD>((max.count() + 999) / 1000);
        WaitForSingleObject(rxEvent_, ms);
        return true;  // getStatus() says whether anything came
    }

    // The event stays signalled until a wait consumes it, so a call made just before waitForData()
    // still makes that wait return at once. It needs no device handle and shares the event with
    // arriving data.
    void interruptWait() override { SetEvent(rxEvent_); }

    AdapterStatus getStatus() override {
        DWORD rx = 0, tx = 0, events = 0;
        check(api_.GetStatus(handle_, &rx, &tx, &events));
        return {rx, tx, events};
    }

    Bytes read(std::size_t n) override {
        Bytes out(n);
        DWORD got = 0;
        check(api_.Read(handle_, out.data(), static_cast<DWORD>(n), &got));
        // Drops the zero bytes at the end that the library did not fill when it delivers fewer
        // than n.
        out.resize(got);
        return out;
    }

    std::size_t write(const Bytes& bytes) override {
        DWORD written = 0;
        Bytes copy = bytes;  // the library's signature takes a non-const buffer
        check(api_.Write(handle_, copy.data(), static_cast<DWORD>(copy.size()), &written));
        // A short write with a good status does not throw; the caller sees it by comparing this
        // count with the frame's size.
        return written;
    }

    void setBreakOn() override { check(api_.SetBreakOn(handle_)); }
    void setBreakOff() override { check(api_.SetBreakOff(handle_)); }

    void close() override {
        if (!handle_) return;
        Handle h = handle_;
        // Cleared before the call, so if Close fails and check() throws, neither a second close()
        // nor the destructor closes the same handle again.
        handle_ = nullptr;
        check(api_.Close(h));
    }

private:
    // Declared first and therefore destroyed last, and built before the event: a missing DLL
    // throws before there is an event to release.
    Api api_;
    Handle handle_ = nullptr;
    HANDLE rxEvent_;
};

}  // namespace

// Loads the DLL and creates the event, but opens no device; a missing library or entry point shows
// up here as an AdapterError.
std::unique_ptr<AdapterDriver> makeD2xxAdapter() { return std::make_unique<D2xxAdapter>(); }

}  // namespace tarvex
