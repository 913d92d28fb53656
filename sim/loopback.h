#pragma once
// TCP on the loopback address, for clients without Unix-domain sockets (a
// Windows build, also under wine): listening sockets on 127.0.0.1 with a port
// the system picks, and the "tcp:127.0.0.1:PORT" text that names them.
#include <string>

namespace tarvex::sim {

struct LoopbackListener {
    int fd = -1;
    int port = 0;
};

// Listens on 127.0.0.1 on a free port, or on `port` again; throws
// BenchError on failure.
LoopbackListener listenLoopback(int port = 0);
// "tcp:127.0.0.1:" + port, as the adapter list and fixture.tcp name it.
std::string loopbackAddress(int port);
// Small messages go out at once: a request and its answer must not wait for
// the acknowledgement of the previous segment.
void setNoDelay(int fd);

}  // namespace tarvex::sim
