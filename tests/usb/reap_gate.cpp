/*
 * Signals through a FIFO's writability whether the gate is open: empty means open, one byte held
 * means closed.
 */
#include "reap_gate.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace tarvex::usbtest {

ReapGate::ReapGate(const std::string& node) {
    ::unlink(node.c_str());
    if (::mkfifo(node.c_str(), 0666) != 0 || ::chmod(node.c_str(), 0666) != 0)
        throw std::runtime_error("mkfifo " + node + ": " + std::strerror(errno));
    fd_ = ::open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    // With 4096-byte pages the pipe has a single buffer, so one byte is enough for poll to report
    // it not writable.
    if (fd_ < 0 || ::fcntl(fd_, F_SETPIPE_SZ, 4096) < 0)
        throw std::runtime_error("open " + node + ": " + std::strerror(errno));
    (void)!::write(fd_, "g", 1);
}

ReapGate::~ReapGate() {
    if (fd_ >= 0) ::close(fd_);
}

void ReapGate::set(bool open) {
    if (open == open_) return;
    open_ = open;
    if (!open) {
        (void)!::write(fd_, "g", 1);
        return;
    }
    // Emptying the FIFO makes it writable again.
    char buf[64];
    while (::read(fd_, buf, sizeof buf) > 0) {
    }
}

}  // namespace tarvex::usbtest
