// VXI-11 through liblxi (Linux). liblxi keeps the devices in a table of its
// own and says only whether a call worked: a failed receive counts as no
// answer, a failed send as a dropped connection.
#include <lxi.h>

#include <algorithm>
#include <mutex>

#include "links.h"

namespace tarvex::scpi {

namespace {

int ms(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 1, 1 << 30));
}

class LxiLink : public Link {
public:
    explicit LxiLink(int device) : device_(device) {}
    ~LxiLink() override { lxi_disconnect(device_); }
    LxiLink(const LxiLink&) = delete;
    LxiLink& operator=(const LxiLink&) = delete;

    void send(std::string_view bytes, Clock::time_point deadline) override {
        if (lxi_send(device_, bytes.data(), static_cast<int>(bytes.size()), ms(deadline)) < 0)
            throw ScpiError(ScpiError::Kind::Dropped, "VXI-11 write failed");
    }

    std::size_t receive(char* buf, std::size_t n, Clock::time_point deadline) override {
        if (!pending_.empty()) return take(buf, n);
        // One read is one whole message (up to its END); the message's end
        // stands for the line end an instrument may leave out over VXI-11.
        pending_.resize(1 << 16);
        const int got = lxi_receive(device_, pending_.data(), static_cast<int>(pending_.size()),
                                    ms(deadline));
        if (got <= 0) {
            pending_.clear();
            throw ScpiError(ScpiError::Kind::Timeout, "no answer");
        }
        pending_.resize(static_cast<std::size_t>(got));
        if (got < (1 << 16) && pending_.back() != '\n') pending_ += '\n';
        return take(buf, n);
    }

private:
    std::size_t take(char* buf, std::size_t n) {
        const std::size_t k = std::min(n, pending_.size());
        pending_.copy(buf, k);
        pending_.erase(0, k);
        return k;
    }
    int device_;
    std::string pending_;
};

}  // namespace

std::string vxi11Problem() { return {}; }

std::unique_ptr<Link> openVxi11(const Resource& r, std::chrono::milliseconds timeout) {
    static std::once_flag once;
    std::call_once(once, [] { lxi_init(); });
    const int device = lxi_connect(r.host.c_str(), 0, r.device.c_str(),
                                   static_cast<int>(timeout.count()), VXI11);
    if (device < 0)
        throw ScpiError(ScpiError::Kind::Unreachable,
                        r.text + ": cannot connect over VXI-11 (refused, no such device, or the "
                                 "name does not resolve)");
    return std::make_unique<LxiLink>(device);
}

}  // namespace tarvex::scpi
