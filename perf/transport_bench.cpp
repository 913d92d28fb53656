// The sideband connection's speed: a register read round trip through the
// real FTDI class and sim backend against a bench that answers at once, the
// same through the tty backend on a pseudo-terminal bridged to that bench
// (Linux) and through the libftdi backend, libftdi1 and libusb on the FT2232H
// the usb suite emulates in an umockdev test bed (Linux, with umockdev), and
// the CPU an open, idle connection uses (receive thread running, main thread
// waiting). Run: build/bin/transport_bench
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <streambuf>
#include <thread>
#include <vector>

#include "transport/frames.h"
#include "transport/ftdi.h"
#ifdef __linux__
#include "pty_bridge.h"
#endif
#ifdef TARVEX_PERF_LIBFTDI
#include <cstring>

#include "usb_bed.h"
#endif

namespace {

using namespace tarvex;

// A one-adapter bench whose DUT answers every AT read at once with 0x1234.
class ImmediateBench {
public:
    ImmediateBench() {
        char tmpl[] = "/tmp/tarvex-perf-XXXXXX";
        dir_ = ::mkdtemp(tmpl);
        std::ofstream(dir_ + "/adapters") << "Perf A\tperf.sock\nPerf B\tperf.sock\n";
        listener_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const std::string path = dir_ + "/perf.sock";
        std::copy(path.begin(), path.end(), addr.sun_path);
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(listener_, 1) != 0) {
            std::cerr << "cannot listen on " << path << "\n";
            std::exit(1);
        }
        thread_ = std::thread([this] { serve(); });
    }
    ~ImmediateBench() {
        ::shutdown(listener_, SHUT_RDWR);
        if (conn_ >= 0) ::shutdown(conn_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
        std::filesystem::remove_all(dir_);
    }
    std::string selector() const { return "sim:" + dir_; }
    std::string socket() const { return dir_ + "/perf.sock"; }

private:
    static bool readFull(int fd, std::uint8_t* p, std::size_t n) {
        while (n > 0) {
            const ssize_t r = ::recv(fd, p, n, 0);
            if (r <= 0) return false;
            p += r;
            n -= static_cast<std::size_t>(r);
        }
        return true;
    }

    void serve() {
        conn_ = ::accept(listener_, nullptr, nullptr);
        if (conn_ < 0) return;
        std::uint8_t header[3];
        std::vector<std::uint8_t> payload;
        while (readFull(conn_, header, 3)) {
            payload.resize((std::size_t{header[1]} << 8) | header[2]);
            if (!readFull(conn_, payload.data(), payload.size())) break;
            // An AT read request: DLE, 0x05, address, length (bit 7 clear).
            if (header[0] != 0x01 || payload.size() < 4 || payload[1] != 0x05 ||
                (payload[3] & 0x80))
                continue;
            Bytes answer = AT_Packet().readResp(payload[2], 0x1234, payload[3] & 0x7F);
            Bytes msg{0x01, 0x00, static_cast<std::uint8_t>(answer.size())};
            msg.insert(msg.end(), answer.begin(), answer.end());
            (void)!::send(conn_, msg.data(), msg.size(), MSG_NOSIGNAL);
        }
        ::close(conn_);
    }

    std::string dir_;
    int listener_ = -1;
    int conn_ = -1;
    std::thread thread_;
};

// Where the connection's progress lines go: they are not benchmark output.
class Discard : public std::streambuf {
protected:
    int_type overflow(int_type ch) override { return traits_type::not_eof(ch); }
};

std::unique_ptr<FTDI> openQuietly(const std::string& selector) {
    static Discard discard;
    static std::ostream quiet(&discard);
    static std::istringstream noInput;
    ConnectionConfig config;
    // No fixture controller runs with FullControllerOperation off; the path
    // only has to exist.
    config.fixtureProgram = "/";
    config.adapterSelector = selector;
    config.settings = TransportSettings{false, false, false};
    config.out = &quiet;
    config.err = &std::cerr;
    config.in = &noInput;
    return std::make_unique<FTDI>(false, std::nullopt, std::move(config));
}

void closeQuietly(FTDI& con) { con.close(); }

void measureRoundTrips(benchmark::State& state, FTDI* con) {
    std::vector<double> us;
    us.reserve(100000);
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(con->read_SB_AT(0, 4));
        us.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0)
                .count());
    }
    std::sort(us.begin(), us.end());
    state.counters["median_us"] = us[us.size() / 2];
    state.counters["p99_us"] = us[us.size() * 99 / 100];
    state.counters["max_us"] = us.back();
}

void BM_RegisterReadRoundTrip(benchmark::State& state) {
    ImmediateBench bench;
    auto con = openQuietly(bench.selector());
    measureRoundTrips(state, con.get());
    closeQuietly(*con);
}
BENCHMARK(BM_RegisterReadRoundTrip)->Unit(benchmark::kMicrosecond)->MinTime(2.0)->UseRealTime();

#ifdef __linux__
// The tty backend: termios on a pseudo-terminal, a bridge thread carrying
// the bytes to the same bench (two more hops than the sim backend's).
void BM_RegisterReadRoundTripTty(benchmark::State& state) {
    ImmediateBench bench;
    tarvex::test::PtyBridge bridge(bench.socket());
    std::thread carrier([&] { bridge.run(); });
    auto con = openQuietly("tty:" + bridge.device());
    measureRoundTrips(state, con.get());
    closeQuietly(*con);
    bridge.stop();
    carrier.join();
}
BENCHMARK(BM_RegisterReadRoundTripTty)->Unit(benchmark::kMicrosecond)->MinTime(2.0)->UseRealTime();
#endif

#ifdef TARVEX_PERF_LIBFTDI
// The libftdi backend on the emulated FT2232H, its channel B joined to the
// same bench: libusb's URBs go to the emulation through umockdev's preload
// (main re-executes the benchmark under it), and the chip sends the answer
// when its latency timer (1 ms, as the engine sets it) runs out, as a real
// one does.
void BM_RegisterReadRoundTripLibftdi(benchmark::State& state) {
    ImmediateBench bench;
    tarvex::usbtest::UsbBed bed;
    tarvex::usbtest::Ft2232h::Config chip;
    chip.benchSockets = {"", bench.socket()};
    bed.plugFt2232h(chip, 1);
    auto con = openQuietly("libftdi");
    measureRoundTrips(state, con.get());
    closeQuietly(*con);
}
BENCHMARK(BM_RegisterReadRoundTripLibftdi)
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(2.0)
    ->UseRealTime();

// libusb must meet umockdev's preload from the start of the process.
void runUnderUmockdev(char** argv) {
    const char* preload = std::getenv("LD_PRELOAD");
    if (preload && std::strstr(preload, "libumockdev-preload")) return;
    std::string value = "libumockdev-preload.so.0";
    if (preload && *preload) value += std::string(":") + preload;
    ::setenv("LD_PRELOAD", value.c_str(), 1);
    ::execv("/proc/self/exe", argv);
}
#endif

double cpuSeconds() {
    rusage ru{};
    ::getrusage(RUSAGE_SELF, &ru);
    return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

void BM_IdleConnectionCpu(benchmark::State& state) {
    ImmediateBench bench;
    auto con = openQuietly(bench.selector());
    const double seconds = 5.0;
    double percent = 0;
    for (auto _ : state) {
        const double cpu0 = cpuSeconds();
        const auto t0 = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        percent = 100.0 * (cpuSeconds() - cpu0) / wall;
    }
    state.counters["cpu_percent_of_core"] = percent;
    closeQuietly(*con);
}
BENCHMARK(BM_IdleConnectionCpu)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
#ifdef TARVEX_PERF_LIBFTDI
    runUnderUmockdev(argv);
#endif
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
