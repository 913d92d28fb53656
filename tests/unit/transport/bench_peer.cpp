#include "bench_peer.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>

#include "transport/frames.h"

namespace tarvex::test {

namespace {

void sendAll(int fd, const Bytes& b) {
    std::size_t at = 0;
    while (at < b.size()) {
        const ssize_t n = ::send(fd, b.data() + at, b.size() - at, MSG_NOSIGNAL);
        if (n <= 0) return;
        at += static_cast<std::size_t>(n);
    }
}

}  // namespace

BenchPeer::BenchPeer(std::initializer_list<const char*> descriptions)
    : BenchPeer([&] {
          std::vector<Adapter> a;
          for (const char* d : descriptions) a.push_back({d, true});
          return a;
      }()) {}

BenchPeer::BenchPeer(std::vector<Adapter> adapters) {
    char tmpl[] = "/tmp/tarvex-bench-XXXXXX";
    if (!::mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
    dir_ = tmpl;
    std::ofstream list(dir_ + "/adapters");
    for (std::size_t i = 0; i < adapters.size(); ++i) {
        const std::string file = "adapter" + std::to_string(i) + ".sock";
        list << adapters[i].description << '\t' << file << "\n\n";  // empty lines are ignored
        if (!adapters[i].listening) {
            listeners_.push_back(-1);
            continue;
        }
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const std::string path = dir_ + "/" + file;
        std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(fd, 4) != 0)
            throw std::runtime_error("cannot listen on " + path);
        listeners_.push_back(fd);
    }
    list.close();
    if (::pipe2(wakePipe_, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    thread_ = std::thread([this] { serve(); });
}

BenchPeer::~BenchPeer() {
    stop_ = true;
    (void)!::write(wakePipe_[1], "x", 1);
    thread_.join();
    for (int fd : listeners_)
        if (fd >= 0) ::close(fd);
    if (conn_ >= 0) ::close(conn_);
    ::close(wakePipe_[0]);
    ::close(wakePipe_[1]);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

void BenchPeer::setResponder(Responder r) {
    std::lock_guard g(m_);
    responder_ = std::move(r);
}

BenchPeer::Responder BenchPeer::registers(std::vector<std::pair<unsigned, RegValue>> values) {
    auto regs = std::make_shared<std::map<unsigned, RegValue>>(values.begin(), values.end());
    return [regs](const Bytes& f) -> Bytes {
        const auto r = parseRequest(f);
        if (!r || !r->at()) return {};
        if (r->write) {
            (*regs)[r->addr] = r->data;
            return AT_Packet().writeResp(r->addr, 0, r->len);
        }
        return AT_Packet().readResp(r->addr, (*regs)[r->addr], r->len);
    };
}

void BenchPeer::sendRaw(const Bytes& bytes) {
    int fd;
    {
        // The engine's connect() returns before this bench has accepted.
        std::unique_lock lk(m_);
        cv_.wait_for(lk, std::chrono::seconds(2), [&] { return conn_ >= 0; });
        fd = conn_;
    }
    if (fd >= 0) sendAll(fd, bytes);
}

void BenchPeer::sendData(const Bytes& uart) {
    Bytes msg{0x01, static_cast<std::uint8_t>(uart.size() >> 8),
              static_cast<std::uint8_t>(uart.size() & 0xFF)};
    msg.insert(msg.end(), uart.begin(), uart.end());
    sendRaw(msg);
}

void BenchPeer::dropConnection() {
    std::lock_guard g(m_);
    if (conn_ >= 0) ::shutdown(conn_, SHUT_RDWR);
}

std::vector<Bytes> BenchPeer::dataMessages() const {
    std::lock_guard g(m_);
    return data_;
}

std::vector<Bytes> BenchPeer::breakMessages() const {
    std::lock_guard g(m_);
    return breaks_;
}

int BenchPeer::connectedAdapter() const {
    std::lock_guard g(m_);
    return connectedAdapter_;
}

bool BenchPeer::connectionClosed() const {
    std::lock_guard g(m_);
    return closed_;
}

bool BenchPeer::waitForData(std::size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock lk(m_);
    return cv_.wait_for(lk, timeout, [&] { return data_.size() >= n; });
}

bool BenchPeer::waitForClose(std::chrono::milliseconds timeout) const {
    std::unique_lock lk(m_);
    return cv_.wait_for(lk, timeout, [&] { return closed_; });
}

void BenchPeer::onMessage(std::uint8_t type, const Bytes& payload) {
    Bytes answer;
    {
        std::lock_guard g(m_);
        if (type == 0x01) {
            data_.push_back(payload);
            if (responder_) answer = responder_(payload);
        } else {
            breaks_.push_back(payload);
        }
    }
    cv_.notify_all();
    if (!answer.empty()) sendData(answer);
}

void BenchPeer::serve() {
    Bytes pending;
    int conn = -1;
    while (!stop_) {
        std::vector<pollfd> fds{{wakePipe_[0], POLLIN, 0}};
        if (conn >= 0) fds.push_back({conn, POLLIN, 0});
        std::vector<int> which;
        for (std::size_t i = 0; i < listeners_.size(); ++i) {
            if (listeners_[i] < 0 || conn >= 0) continue;
            fds.push_back({listeners_[i], POLLIN, 0});
            which.push_back(static_cast<int>(i));
        }
        if (::poll(fds.data(), fds.size(), 100) <= 0) continue;
        if (fds[0].revents) break;
        if (conn >= 0 && fds[1].revents) {
            std::uint8_t buf[4096];
            const ssize_t n = ::recv(conn, buf, sizeof buf, 0);
            if (n <= 0) {
                std::lock_guard g(m_);
                ::close(conn);
                conn = conn_ = -1;
                closed_ = true;
                pending.clear();
                cv_.notify_all();
                continue;
            }
            pending.insert(pending.end(), buf, buf + n);
            while (pending.size() >= 3) {
                const std::size_t len = (std::size_t{pending[1]} << 8) | pending[2];
                if (pending.size() < 3 + len) break;
                const Bytes payload(pending.begin() + 3,
                                    pending.begin() + 3 + static_cast<std::ptrdiff_t>(len));
                const std::uint8_t type = pending[0];
                pending.erase(pending.begin(),
                              pending.begin() + 3 + static_cast<std::ptrdiff_t>(len));
                onMessage(type, payload);
            }
            continue;
        }
        const std::size_t first = conn >= 0 ? 2 : 1;
        for (std::size_t k = first; k < fds.size(); ++k) {
            if (!fds[k].revents) continue;
            const int c = ::accept4(fds[k].fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            std::lock_guard g(m_);
            conn = conn_ = c;
            connectedAdapter_ = which[k - first];
            closed_ = false;
            cv_.notify_all();
            break;
        }
    }
}

}  // namespace tarvex::test
