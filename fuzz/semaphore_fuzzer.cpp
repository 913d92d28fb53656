// Any reply the semaphore partner may leave: the driver's semaphoreRead
// returns it as it was written (line ends aside) or, past the size limit,
// ends the run with a short message; the retimersCtr reading of the same
// bytes gives a count only for decimal text and quotes little of the rest.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "device/device.h"
#include "device/semaphore_files.h"
#include "exits.h"
#include "partner_file.h"
#include "partner_messages.h"
#include "../tests/support/null_sideband.h"

namespace {

using namespace tarvex;

// Pauses take no time.
class InstantClock : public Clock {
public:
    time_point now() const override { return t_; }
    void sleepFor(duration d) override { t_ += d; }

private:
    time_point t_{};
};

const std::string& scratch() {
    static const std::string dir = [] {
        const auto d = std::filesystem::temp_directory_path() /
                       ("tarvex-semaphore-fuzz-" + std::to_string(::getpid()));
        std::filesystem::create_directories(d);
        return d.string();
    }();
    return dir;
}

void write(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
}

std::string withoutCr(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i)
        if (!(s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n')) out += s[i];
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string content(reinterpret_cast<const char*>(data), size);
    const std::string path = scratch() + "/semaphore.txt";

    EngineValues engine;
    engine.args.fileSemaphore = true;
    engine.args.fileSemaphorePath = path;
    tarvex::test::NullSideband dut;
    InstantClock clock;
    std::istringstream in;
    std::ostringstream out, err;
    Device device(dut, engine, clock, in, out, err);

    write(path, content);
    try {
        const std::string reply = device.semaphoreRead(std::string(partner::kPresetLoopQuestion));
        if (size > kPartnerFileLimit || reply != withoutCr(content)) std::abort();
        if (std::filesystem::exists(path)) std::abort();  // taken: removed
    } catch (const EngineExit& e) {
        // Only an oversize reply ends the run, with a message that quotes
        // no more than a short prefix of it.
        if (e.status != 1 || size <= kPartnerFileLimit || err.str().size() > 400) std::abort();
    }

    const std::string counter = retimersCtrPath(path);
    write(counter, content);
    const auto count = readRetimersCtr(counter);
    if (count) {
        // Decimal text between blanks (a "-0" reads as 0).
        if (*count < 0 || content.find_first_not_of(" \t\r\n-0123456789") != std::string::npos ||
            std::stoll(content) != *count)
            std::abort();
    } else if (count.error().size() > counter.size() + 300) {
        std::abort();
    }
    return 0;
}
