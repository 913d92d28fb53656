#include "standard_streams.h"

#include <cstdio>
#include <iostream>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#endif

namespace tarvex {

namespace {

// A descriptor left free would be taken by the first file or socket the
// program opens, and the output lines would go there (into the adapter's
// connection, say).
bool occupyClosedStandardStreams() {
    bool outputClosed = false;
#ifndef _WIN32
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1) continue;
        if (fd == 1) outputClosed = true;
        const int null = ::open("/dev/null", O_RDWR);
        if (null >= 0 && null != fd) {
            ::dup2(null, fd);
            ::close(null);
        }
    }
#endif
    return outputClosed;
}

}  // namespace

bool setUpStandardStreams() {
    const bool outputClosed = occupyClosedStandardStreams();
#ifndef _WIN32
    // A reader that went away is a write error to report, not a signal that
    // ends the run in the middle of a test without its clean-up.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    // Unbuffered rather than line-buffered: the Windows C runtime treats
    // _IOLBF as full buffering and rejects it with a zero size.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    std::cout << std::unitbuf;
    std::cerr << std::unitbuf;
    return outputClosed;
}

}  // namespace tarvex
