/*
 * Feeds standard input to a stream buffer, refilling it when the reader runs dry. On POSIX the
 * refill polls standard input together with a pipe, and wake() sets a flag and writes to that pipe
 * to end the wait.
 */
#include "console_input.h"

#include <cerrno>
#include <iostream>

#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#endif

namespace tarvex {

#ifdef _WIN32

ConsoleInput::ConsoleInput() = default;
ConsoleInput::~ConsoleInput() = default;
void ConsoleInput::wake() { woken_ = true; }

ConsoleInput::int_type ConsoleInput::underflow() {
    std::streambuf* in = std::cin.rdbuf();
    // One byte per refill: sgetn() asked for more would block until it had them all.
    const auto n = in->sgetn(buffer_, 1);
    if (n <= 0) return traits_type::eof();
    setg(buffer_, buffer_, buffer_ + n);
    return traits_type::to_int_type(buffer_[0]);
}

#else

ConsoleInput::ConsoleInput() {
    // With -1 in both ends, the destructor, wake() and the poll all leave the pipe out.
    if (::pipe2(wakePipe_, O_CLOEXEC) != 0) wakePipe_[0] = wakePipe_[1] = -1;
}

ConsoleInput::~ConsoleInput() {
    for (const int fd : wakePipe_)
        if (fd >= 0) ::close(fd);
}

void ConsoleInput::wake() {
    // Set before the write, so a poll woken by the byte finds the flag already true.
    woken_ = true;
    if (wakePipe_[1] >= 0) {
        const char byte = 1;
        const ssize_t ignored = ::write(wakePipe_[1], &byte, 1);
        (void)ignored;
    }
}

ConsoleInput::int_type ConsoleInput::underflow() {
    for (;;) {
        if (woken_) return traits_type::eof();
        pollfd fds[2] = {{0, POLLIN, 0}, {wakePipe_[0], POLLIN, 0}};
        if (::poll(fds, wakePipe_[0] >= 0 ? 2 : 1, -1) < 0) {
            if (errno == EINTR) continue;
            return traits_type::eof();
        }
        if (woken_) return traits_type::eof();
        const ssize_t n = ::read(0, buffer_, sizeof buffer_);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return traits_type::eof();
        setg(buffer_, buffer_, buffer_ + n);
        return traits_type::to_int_type(buffer_[0]);
    }
}

#endif

}  // namespace tarvex
