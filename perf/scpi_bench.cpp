// SCPI on the loopback against the in-test scope: a *IDN? round trip through
// tarvex_scpi set against a plain blocking socket client doing the same
// (target: within 1.2x), and a 1 MB definite-length block read (target:
// under 100 ms).
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "fake_scope.h"
#include "scpi.h"

namespace {

using namespace std::chrono_literals;

tarvex::scpi::Instrument instrumentFor(const tarvex::test::FakeScope& scope) {
    std::string error;
    return tarvex::scpi::Instrument(*tarvex::scpi::parseResource(scope.resource(), error), 5000ms);
}

void BM_IdnRoundTrip_Scpi(benchmark::State& state) {
    tarvex::test::FakeScope scope;
    auto inst = instrumentFor(scope);
    inst.connect();
    for (auto _ : state) benchmark::DoNotOptimize(inst.query("*IDN?"));
}
BENCHMARK(BM_IdnRoundTrip_Scpi)->Unit(benchmark::kMicrosecond);

// The same exchange on a plain blocking socket: send, read to the newline.
void BM_IdnRoundTrip_PlainSocket(benchmark::State& state) {
    tarvex::test::FakeScope scope;
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(scope.port()));
    if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        state.SkipWithError("connect failed");
        return;
    }
    int one = 1;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::string answer;
    for (auto _ : state) {
        ::send(s, "*IDN?\n", 6, 0);
        answer.clear();
        char buf[256];
        while (answer.empty() || answer.back() != '\n') {
            const auto n = ::recv(s, buf, sizeof buf, 0);
            if (n <= 0) break;
            answer.append(buf, static_cast<std::size_t>(n));
        }
        benchmark::DoNotOptimize(answer);
    }
    ::close(s);
}
BENCHMARK(BM_IdnRoundTrip_PlainSocket)->Unit(benchmark::kMicrosecond);

void BM_BlockRead_1MB(benchmark::State& state) {
    tarvex::test::FakeScope scope;
    scope.blockBytes = 1 << 20;
    auto inst = instrumentFor(scope);
    inst.connect();
    for (auto _ : state) {
        const auto data = inst.queryBlock(":DISP:DATA? PNG", 8 << 20);
        if (data.size() != (1u << 20)) state.SkipWithError("short block");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (1 << 20));
}
BENCHMARK(BM_BlockRead_1MB)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
