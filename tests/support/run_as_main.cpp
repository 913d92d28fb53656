// tarvex-run-as UID GID PROGRAM [ARGS...]: runs PROGRAM as that user, with no
// supplementary groups, so that a suite run as root can see what an ordinary
// user is refused. Test use only.
#include <grp.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>

int main(int argc, char** argv) {
    if (argc < 4) {
        std::cerr << "usage: tarvex-run-as UID GID PROGRAM [ARGS...]\n";
        return 2;
    }
    const auto uid = static_cast<uid_t>(std::strtoul(argv[1], nullptr, 10));
    const auto gid = static_cast<gid_t>(std::strtoul(argv[2], nullptr, 10));
    if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) {
        std::cerr << "tarvex-run-as: cannot become " << uid << ":" << gid << "\n";
        return 2;
    }
    ::execv(argv[3], argv + 3);
    std::cerr << "tarvex-run-as: cannot start " << argv[3] << "\n";
    return 2;
}
