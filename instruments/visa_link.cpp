// VXI-11 and other INSTR resources on Windows through the VISA library the
// instrument maker installed, loaded at run time (visa64.dll, else
// visa32.dll): the few entry points used are declared here from the VISA
// library's documented C interface. Without one, such resources are refused.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <mutex>

#include "links.h"

namespace tarvex::scpi {

namespace {

// The VISA C interface's types and values this link needs.
using ViStatus = std::int32_t;
using ViSession = std::uint32_t;
using ViUInt32 = std::uint32_t;
#ifdef _WIN64
using ViAttrState = std::uint64_t;
#else
using ViAttrState = std::uint32_t;
#endif
constexpr ViUInt32 kAttrTimeout = 0x3FFF001Au;      // VI_ATTR_TMO_VALUE
constexpr ViUInt32 kAttrTermCharEnable = 0x3FFF0038u;  // VI_ATTR_TERMCHAR_EN
// Negative statuses are failures, zero and positive ones successes. This one is a success that
// says the read filled the space it was given, so more of the message may follow.
constexpr ViStatus kMaxCount = 0x3FFF0006;           // VI_SUCCESS_MAX_CNT
// The value does not fit a signed 32-bit integer, and the cast makes it negative like every other
// failure. A test for it therefore has to come before the general test for a status below zero.
constexpr ViStatus kErrorTimeout = static_cast<ViStatus>(0xBFFF0015u);  // VI_ERROR_TMO

using OpenDefaultRM = ViStatus(__stdcall*)(ViSession*);
using Open = ViStatus(__stdcall*)(ViSession, const char*, ViUInt32, ViUInt32, ViSession*);
using Write = ViStatus(__stdcall*)(ViSession, const unsigned char*, ViUInt32, ViUInt32*);
using Read = ViStatus(__stdcall*)(ViSession, unsigned char*, ViUInt32, ViUInt32*);
using Close = ViStatus(__stdcall*)(ViSession);
using SetAttribute = ViStatus(__stdcall*)(ViSession, ViUInt32, ViAttrState);

// The entry points may be called only while problem is empty. Otherwise some of them, or all, can
// still be null.
struct Visa {
    HMODULE module = nullptr;
    OpenDefaultRM openDefaultRM = nullptr;
    Open open = nullptr;
    Write write = nullptr;
    Read read = nullptr;
    Close close = nullptr;
    SetAttribute setAttribute = nullptr;
    ViSession manager = 0;
    std::string problem;
};

// F is deduced from the member passed in, so each pointer gets its own signature. Only the first
// missing name is recorded, and the lookups after it still run.
template <class F>
void entry(Visa& v, F& f, const char* name) {
    f = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(v.module, name)));
    if (!f && v.problem.empty()) v.problem = std::string("the VISA library has no ") + name;
}

// The first call loads the library, and the outcome is kept for the life of the process, failure
// included: a library installed later is noticed only after a restart. call_once makes threads
// that arrive together wait for one finished load.
const Visa& visa() {
    static Visa v;
    static std::once_flag once;
    std::call_once(once, [] {
        for (const char* dll : {"visa64.dll", "visa32.dll"})
            if ((v.module = LoadLibraryA(dll))) break;
        if (!v.module) {
            v.problem = "::INSTR resources need an installed VISA library (visa64.dll or "
                        "visa32.dll), none was found; use the instrument's raw socket "
                        "(TCPIP::host::5025::SOCKET)";
            return;
        }
        entry(v, v.openDefaultRM, "viOpenDefaultRM");
        entry(v, v.open, "viOpen");
        entry(v, v.write, "viWrite");
        entry(v, v.read, "viRead");
        entry(v, v.close, "viClose");
        entry(v, v.setAttribute, "viSetAttribute");
        // The test for an empty problem comes first because openDefaultRM may be null when an
        // entry was missing.
        if (v.problem.empty() && v.openDefaultRM(&v.manager) < 0)
            v.problem = "the VISA library's resource manager did not open";
    });
    return v;
}

// Turns an absolute deadline into the relative timeout VISA takes. The lower bound matters: a
// deadline missed by 1 ms gives -1, which as an unsigned value would be 0xFFFFFFFF, VISA's
// infinite timeout. It becomes 1 instead.
ViUInt32 ms(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<ViUInt32>(std::clamp<long long>(left, 1, 1 << 30));
}

// Owns one open session and closes it on destruction; copying is deleted so that it cannot be
// closed twice. It is built only after openVxi11 found the library usable, so its methods call the
// entry points unchecked.
class VisaLink : public Link {
public:
    explicit VisaLink(ViSession s) : s_(s) {}
    ~VisaLink() override { visa().close(s_); }
    VisaLink(const VisaLink&) = delete;
    VisaLink& operator=(const VisaLink&) = delete;

    void send(std::string_view bytes, Clock::time_point deadline) override {
        // The timeout is a property of the session, not an argument of the write, so it is set
        // again from the deadline before each transfer.
        visa().setAttribute(s_, kAttrTimeout, ms(deadline));
        ViUInt32 done = 0;
        const ViStatus st = visa().write(s_, reinterpret_cast<const unsigned char*>(bytes.data()),
                                         static_cast<ViUInt32>(bytes.size()), &done);
        if (st == kErrorTimeout)
            throw ScpiError(ScpiError::Kind::Timeout, "the instrument takes no more input");
        if (st < 0) throw ScpiError(ScpiError::Kind::Dropped, "VISA write failed (" + hex(st) + ")");
    }

    std::size_t receive(char* buf, std::size_t n, Clock::time_point deadline) override {
        visa().setAttribute(s_, kAttrTimeout, ms(deadline));
        ViUInt32 got = 0;
        // One byte of the buffer stays free for the line end that may be added below. With n =
        // 4096 at most 4095 bytes are read, and the added one still fits at index 4095.
        const std::size_t room = std::min<std::size_t>(n - 1, 1 << 20);
        const ViStatus st =
            visa().read(s_, reinterpret_cast<unsigned char*>(buf), static_cast<ViUInt32>(room), &got);
        if (st == kErrorTimeout) throw ScpiError(ScpiError::Kind::Timeout, "no answer");
        if (st < 0) throw ScpiError(ScpiError::Kind::Dropped, "VISA read failed (" + hex(st) + ")");
        // A read that ended at the message's END (not a full buffer): the
        // END stands for a line end the instrument left out.
        if (st != kMaxCount && (got == 0 || buf[got - 1] != '\n')) buf[got++] = '\n';
        return got;
    }

private:
    // Eight hex digits, the notation VISA statuses are listed in: the timeout status would read
    // 0xBFFF0015 rather than a negative decimal. The text takes 11 bytes with its terminator.
    static std::string hex(ViStatus st) {
        char b[16];
        snprintf(b, sizeof b, "0x%08X", static_cast<unsigned>(st));
        return b;
    }
    ViSession s_;
};

}  // namespace

// Empty when VISA can be used. Asking is enough to load the library if nothing has done so yet.
std::string vxi11Problem() { return visa().problem; }

std::unique_ptr<Link> openVxi11(const Resource& r, std::chrono::milliseconds timeout) {
    const Visa& v = visa();
    // This check guards every call through v below, and the ones the link makes later.
    if (!v.problem.empty()) throw ScpiError(ScpiError::Kind::Unsupported, r.text + ": " + v.problem);
    ViSession s = 0;
    const ViStatus st = v.open(v.manager, r.text.c_str(), 0, static_cast<ViUInt32>(timeout.count()), &s);
    if (st < 0)
        throw ScpiError(ScpiError::Kind::Unreachable,
                        r.text + ": the VISA library cannot open it (status " +
                            std::to_string(st) + ")");
    // Binary blocks may hold any byte: reads end at the message's END only.
    v.setAttribute(s, kAttrTermCharEnable, 0);
    return std::make_unique<VisaLink>(s);
}

}  // namespace tarvex::scpi
