// A test-only ftd2xx.dll: the D2XX entry points the engine's d2xx backend
// binds, declared from what that backend passes and relies on, served by the
// simulated bench over TCP on the loopback address (its adapter list's
// "tcp:127.0.0.1:PORT" lines, messages as on the bench's adapter socket).
//
// Environment:
//   TARVEX_D2XX_BENCH   the bench directory (or TARVEX_ADAPTER=sim:<dir>)
//   TARVEX_D2XX_FAIL    scripted failures, comma-separated:
//                         missing:NAME  the entry point NAME is not exported
//                         nodevice      the device list is empty
//                         open          opening fails (DEVICE_NOT_OPENED)
//                         write[:N]     writes fail (IO_ERROR) after N good ones
#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <deque>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "loopback_client.h"

namespace {

using Status = ULONG;
// These numbers are part of the D2XX interface: the engine's backend turns them into names such as
// IO_ERROR, so they cannot be renumbered.
constexpr Status kOk = 0;
constexpr Status kInvalidHandle = 1;
constexpr Status kDeviceNotFound = 2;
constexpr Status kDeviceNotOpened = 3;
constexpr Status kIoError = 4;
constexpr Status kInvalidParameter = 6;

// Message types of the bench socket, the same values as in uart_line.cpp. Data goes both ways,
// while this side only sends breaks and takes one it receives as an error.
constexpr std::uint8_t kData = 0x01;
constexpr std::uint8_t kBreak = 0x02;

// The failures a test asked for. By default none happens.
struct Script {
    bool noDevice = false;
    bool openFails = false;
    long writesBeforeFailure = -1;  // -1: writes never fail
    std::vector<std::string> missing;
};

// The items combine: "write:2,missing:FT_SetRts" lets two writes pass and hides one entry point.
// Unknown items are ignored, and an unset variable gives the defaults.
Script readScript() {
    Script s;
    const char* env = std::getenv("TARVEX_D2XX_FAIL");
    std::stringstream list(env ? env : "");
    std::string item;
    while (std::getline(list, item, ',')) {
        if (item == "nodevice") s.noDevice = true;
        if (item == "open") s.openFails = true;
        if (item == "write") s.writesBeforeFailure = 0;
        // The count starts after the six characters of "write:". Plain "write" above is the same
        // as "write:0", where the first write fails.
        if (item.rfind("write:", 0) == 0) s.writesBeforeFailure = std::atol(item.c_str() + 6);
        if (item.rfind("missing:", 0) == 0) s.missing.push_back(item.substr(8));
    }
    return s;
}

const Script& script() {
    // Read once, at first use, which is while the library is being loaded. The variable must
    // therefore be set before the engine starts, and later changes have no effect.
    static const Script s = readScript();
    return s;
}

struct Listed {
    std::string description;
    std::string address;
};

// Each line holds a description, a tab and an address, split at the first tab. Lines without a tab
// are skipped, and a missing directory or file gives an empty list, which the engine sees as no
// devices.
std::vector<Listed> readAdapters() {
    std::vector<Listed> list;
    const auto dir = tarvex::standin::benchDirectory();
    if (!dir) return list;
    std::ifstream in(*dir + "/adapters", std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const auto tab = line.find('\t');
        if (line.empty() || tab == std::string::npos) continue;
        list.push_back({line.substr(0, tab), line.substr(tab + 1)});
    }
    return list;
}

// Guards gList. Device indexes refer to the list as last read, so they may mean another adapter
// after it is rebuilt.
std::mutex gListMutex;
std::vector<Listed> gList;

// One open adapter: the bench connection, a reader thread that queues the
// DUT's bytes and sets the notification event.
struct Device {
    // Set before the reader thread starts and closed only after it has ended, so the thread can
    // use it without a lock.
    SOCKET socket = INVALID_SOCKET;
    // Guards rx, failed and event, which the reader thread shares with the engine's calls.
    std::mutex m;
    std::deque<std::uint8_t> rx;
    // Set once, when the reader thread ends for whatever reason, and not cleared again: a new
    // connection needs a new FT_Open.
    bool failed = false;
    HANDLE event = nullptr;
    std::thread reader;
    // Keeps messages whole when several threads send. It is separate from m, so a send that blocks
    // does not stop the reader from queueing bytes.
    std::mutex txMutex;
    // Counts FT_Write calls on this adapter, and only while a write failure is scripted.
    std::atomic<long> writes{0};

    // Takes m itself, and std::mutex is not recursive, so callers must have released it. That is
    // why readLoop() closes its locked blocks before calling this.
    void notify() {
        std::lock_guard g(m);
        if (event) SetEvent(event);
    }

    // TCP keeps no message borders, so bytes collect in pending until a message is complete. From
    // 01 00 02 41 42 01 00 the loop queues 41 42, moves on by 5 and keeps the last two bytes as
    // the start of the next header.
    void readLoop() {
        std::vector<std::uint8_t> pending;
        char buf[4096];
        for (;;) {
            const int n = ::recv(socket, buf, sizeof buf, 0);
            // Covers the bench closing, a socket error and the shutdown that FT_Close makes to end
            // this thread.
            if (n <= 0) break;
            pending.insert(pending.end(), buf, buf + n);
            std::size_t at = 0;
            bool bad = false;
            while (pending.size() - at >= 3) {
                const std::size_t len = (std::size_t{pending[at + 1]} << 8) | pending[at + 2];
                // Only data is expected from the bench. After another type the connection counts
                // as failed, though the messages before it are already queued.
                if (pending[at] != kData) {
                    bad = true;
                    break;
                }
                if (pending.size() - at < 3 + len) break;
                {
                    std::lock_guard g(m);
                    rx.insert(rx.end(), pending.begin() + static_cast<std::ptrdiff_t>(at + 3),
                              pending.begin() + static_cast<std::ptrdiff_t>(at + 3 + len));
                }
                at += 3 + len;
                notify();
            }
            if (bad) break;
            pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(at));
        }
        {
            std::lock_guard g(m);
            failed = true;
        }
        // A host that sleeps on the event would not learn of the lost connection otherwise. Woken,
        // it finds the error through FT_GetStatus once the queue is empty.
        notify();
    }

    // n must fit the two length bytes, so FT_Write cuts longer buffers first. Header and payload
    // go out as one string under the lock, so a break from another thread cannot land inside a
    // data message.
    bool send(std::uint8_t type, const std::uint8_t* p, std::size_t n) {
        std::lock_guard g(txMutex);
        std::string msg;
        msg.push_back(static_cast<char>(type));
        msg.push_back(static_cast<char>(n >> 8));
        msg.push_back(static_cast<char>(n & 0xFF));
        msg.append(reinterpret_cast<const char*>(p), n);
        return tarvex::standin::sendAll(socket, msg.data(), msg.size());
    }
};

// A handle is simply the Device pointer that FT_Open gave out. Null stays null, and null is the
// only bad handle the callers detect.
Device* device(PVOID handle) { return static_cast<Device*>(handle); }

// Removes the named entry points from this DLL's export table, so that the
// loader's GetProcAddress finds nothing for them (an older or partial
// driver library).
void hideExports(HMODULE self) {
    if (script().missing.empty()) return;
    // A module handle is the address at which the image is mapped. The offsets in its headers
    // count from there, hence the base added to each of them.
    auto* base = reinterpret_cast<std::uint8_t*>(self);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const auto& dirEntry = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    const auto* exports = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + dirEntry.VirtualAddress);
    const auto* names = reinterpret_cast<const DWORD*>(base + exports->AddressOfNames);
    const auto* ordinals = reinterpret_cast<const WORD*>(base + exports->AddressOfNameOrdinals);
    auto* functions = reinterpret_cast<DWORD*>(base + exports->AddressOfFunctions);
    // The name and ordinal tables run in parallel, but the function table has its own order. If
    // name 3 has ordinal entry 7, its address is in functions[7], so the slot must be looked up
    // through ordinals.
    for (DWORD i = 0; i < exports->NumberOfNames; ++i) {
        const char* name = reinterpret_cast<const char*>(base + names[i]);
        for (const auto& hidden : script().missing) {
            if (hidden != name) continue;
            DWORD* slot = &functions[ordinals[i]];
            DWORD old = 0;
            // The export table is normally mapped read-only, and writing to it without this change
            // would fault. Only the one slot is asked for, though protection applies to whole
            // pages.
            if (VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &old)) {
                *slot = 0;
                // Puts the former protection back. The call must be given somewhere to store the
                // previous value, and old serves for that too.
                VirtualProtect(slot, sizeof *slot, old, &old);
            }
        }
    }
}

}  // namespace

extern "C" {

BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID) {
    // At this point LoadLibrary has not returned yet, so the entries are gone before the engine
    // can look up the first one.
    if (reason == DLL_PROCESS_ATTACH) hideExports(self);
    return TRUE;
}

// Reads the bench's list anew on each call. The index taken by FT_GetDeviceInfoDetail and FT_Open
// is a position in this result.
__declspec(dllexport) Status WINAPI FT_CreateDeviceInfoList(DWORD* count) {
    if (!count) return kInvalidParameter;
    std::lock_guard g(gListMutex);
    // An empty list is still a success: the count is 0 and the status kOk, so the engine has to
    // look at the count.
    gList = script().noDevice ? std::vector<Listed>{} : readAdapters();
    *count = static_cast<DWORD>(gList.size());
    return kOk;
}

__declspec(dllexport) Status WINAPI FT_GetDeviceInfoDetail(DWORD index, DWORD* flags, DWORD* type,
                                                          DWORD* id, DWORD* location,
                                                          LPVOID serial, LPVOID description,
                                                          PVOID* handle) {
    // Does not read the list itself, so FT_CreateDeviceInfoList or FT_Open has to come first,
    // otherwise every index is out of range.
    std::lock_guard g(gListMutex);
    if (index >= gList.size()) return kDeviceNotFound;
    if (flags) *flags = 0;
    if (type) *type = 0;
    if (id) *id = 0;
    if (location) *location = 0;
    // The caller's buffer needs at least 8 bytes, seven letters and the terminator.
    if (serial) std::strcpy(static_cast<char*>(serial), "STANDIN");
    if (description) {
        // The driver's description field holds 64 bytes with its terminator.
        const std::string d = gList[index].description.substr(0, 63);
        // Copies at most 63 characters and the terminating zero, so a buffer of 64 bytes is
        // enough.
        std::memcpy(description, d.c_str(), d.size() + 1);
    }
    if (handle) *handle = nullptr;
    return kOk;
}

__declspec(dllexport) Status WINAPI FT_Open(int index, PVOID* handle) {
    if (!handle) return kInvalidParameter;
    std::string address;
    {
        std::lock_guard g(gListMutex);
        // A host may open by index without listing first, so an empty list is read here. With
        // "nodevice" scripted it stays empty, and the index check then answers kDeviceNotFound.
        if (gList.empty() && !script().noDevice) gList = readAdapters();
        if (index < 0 || static_cast<std::size_t>(index) >= gList.size()) return kDeviceNotFound;
        // The address is copied so that the lock can be released before connecting, which may take
        // a while.
        address = gList[static_cast<std::size_t>(index)].address;
    }
    // Checked after the index, so the scripted failure shows only for an adapter that is listed.
    if (script().openFails) return kDeviceNotOpened;
    const auto port = tarvex::standin::loopbackPort(address);
    if (!port) return kDeviceNotOpened;
    const SOCKET s = tarvex::standin::connectLoopback(*port);
    if (s == INVALID_SOCKET) return kDeviceNotOpened;
    // From here the Device belongs to the caller, and FT_Close is what frees it.
    auto* d = new Device;
    d->socket = s;
    // The socket is already stored at this point, because the thread reads from it right away.
    d->reader = std::thread([d] { d->readLoop(); });
    *handle = d;
    return kOk;
}

__declspec(dllexport) Status WINAPI FT_Close(PVOID handle) {
    Device* d = device(handle);
    if (!d) return kInvalidHandle;
    ::shutdown(d->socket, SD_BOTH);
    // The shutdown above makes the blocked recv return, so this join can finish. The socket is
    // closed and the Device deleted only afterwards, since the thread uses both, and destroying a
    // thread that is still joinable would end the process.
    if (d->reader.joinable()) d->reader.join();
    ::closesocket(d->socket);
    // The handle is dead from here on, so no other call may still be using it.
    delete d;
    return kOk;
}

// Reports no chip type or ID and an empty description. The names come from the device list
// instead.
__declspec(dllexport) Status WINAPI FT_GetDeviceInfo(PVOID handle, ULONG* type, DWORD* id,
                                                    char* serial, char* description, LPVOID) {
    if (!handle) return kInvalidHandle;
    if (type) *type = 0;
    if (id) *id = 0;
    if (serial) std::strcpy(serial, "STANDIN");
    if (description) description[0] = '\0';
    return kOk;
}

// The configuration calls reach no bench: they only need an open adapter.
__declspec(dllexport) Status WINAPI FT_ResetDevice(PVOID h) { return h ? kOk : kInvalidHandle; }
// The rate is not modelled: unlike UartLine, this adapter passes bytes intact at whatever rate the
// engine sets.
__declspec(dllexport) Status WINAPI FT_SetBaudRate(PVOID h, ULONG) {
    return h ? kOk : kInvalidHandle;
}
__declspec(dllexport) Status WINAPI FT_SetDataCharacteristics(PVOID h, UCHAR, UCHAR, UCHAR) {
    return h ? kOk : kInvalidHandle;
}
// The entry point that the MissingExport case in d2xx_test.cpp hides by name.
__declspec(dllexport) Status WINAPI FT_SetRts(PVOID h) { return h ? kOk : kInvalidHandle; }
__declspec(dllexport) Status WINAPI FT_SetFlowControl(PVOID h, USHORT, UCHAR, UCHAR) {
    return h ? kOk : kInvalidHandle;
}
// The timer has no effect, because readLoop() signals each message as soon as it is complete.
__declspec(dllexport) Status WINAPI FT_SetLatencyTimer(PVOID h, UCHAR) {
    return h ? kOk : kInvalidHandle;
}

// The event mask is ignored: the event is set for arriving data and for the end of the connection.
// It remains the caller's, and nothing here closes it.
__declspec(dllexport) Status WINAPI FT_SetEventNotification(PVOID handle, DWORD, PVOID event) {
    Device* d = device(handle);
    if (!d) return kInvalidHandle;
    std::lock_guard g(d->m);
    d->event = static_cast<HANDLE>(event);
    // Bytes queued before the event was registered had nothing to signal. Without this the host
    // could sleep beside a full queue until the next message.
    if (!d->rx.empty() && d->event) SetEvent(d->event);
    return kOk;
}

__declspec(dllexport) Status WINAPI FT_GetStatus(PVOID handle, DWORD* rx, DWORD* tx,
                                                DWORD* events) {
    Device* d = device(handle);
    if (!d) return kInvalidHandle;
    std::lock_guard g(d->m);
    // Bytes that arrived before the connection failed are delivered first.
    if (d->rx.empty() && d->failed) return kIoError;
    if (rx) *rx = static_cast<DWORD>(d->rx.size());
    // Reported as empty because FT_Write has passed its bytes to the socket by the time it
    // returns.
    if (tx) *tx = 0;
    if (events) *events = 0;
    return kOk;
}

// Does not wait for n bytes: it takes what is queued, and a short or empty read is still kOk. A
// lost connection shows in FT_GetStatus, not here.
__declspec(dllexport) Status WINAPI FT_Read(PVOID handle, LPVOID buffer, DWORD n, DWORD* got) {
    Device* d = device(handle);
    if (!d) return kInvalidHandle;
    std::lock_guard g(d->m);
    const std::size_t take = std::min<std::size_t>(n, d->rx.size());
    auto* out = static_cast<std::uint8_t*>(buffer);
    for (std::size_t i = 0; i < take; ++i) {
        out[i] = d->rx.front();
        d->rx.pop_front();
    }
    if (got) *got = static_cast<DWORD>(take);
    return kOk;
}

__declspec(dllexport) Status WINAPI FT_Write(PVOID handle, LPVOID buffer, DWORD n, DWORD* written) {
    Device* d = device(handle);
    if (!d) return kInvalidHandle;
    const long limit = script().writesBeforeFailure;
    // Counts calls, not bytes. With "write:2" the first two calls see 0 and 1 and pass, and the
    // third sees 2 and fails. The count belongs to the open adapter, so it starts again after a
    // new FT_Open.
    if (limit >= 0 && d->writes.fetch_add(1) >= limit) return kIoError;
    const auto* p = static_cast<const std::uint8_t*>(buffer);
    // Cuts the buffer to fit the length field: 100,000 bytes go out as 65,535 and 34,465. If a
    // later piece fails, earlier ones have already left and written is not set.
    for (DWORD at = 0; at < n; at += 0xFFFF) {
        const std::size_t chunk = std::min<std::size_t>(0xFFFF, n - at);
        if (!d->send(kData, p + at, chunk)) return kIoError;
    }
    if (written) *written = n;
    return kOk;
}

// The break holds until FT_SetBreakOff sends its 0, as no duration is passed along. Breaks do not
// count towards a scripted write failure.
__declspec(dllexport) Status WINAPI FT_SetBreakOn(PVOID handle) {
    Device* d = device(handle);
    if (!d) return kInvalidHandle;
    const std::uint8_t on = 1;
    return d->send(kBreak, &on, 1) ? kOk : kIoError;
}

__declspec(dllexport) Status WINAPI FT_SetBreakOff(PVOID handle) {
    Device* d = device(handle);
    if (!d) return kInvalidHandle;
    const std::uint8_t off = 0;
    return d->send(kBreak, &off, 1) ? kOk : kIoError;
}

}  // extern "C"
