#pragma once
// Test-only: a pseudo-terminal joined to a simulated bench's adapter socket,
// so that the tty backend reaches the bench through a real serial device
// node. Bytes from the terminal go to the bench as DATA messages; the
// payloads of the bench's DATA messages go to the terminal. A UART break
// cannot cross: a pseudo-terminal accepts one and shows it to no one.
#include <string>

namespace tarvex::test {

class PtyBridge {
public:
    // Creates the terminal and connects to the adapter socket at once.
    explicit PtyBridge(const std::string& socketPath);
    // Closes both sides: whoever has the terminal open sees it hang up.
    ~PtyBridge();
    PtyBridge(const PtyBridge&) = delete;
    PtyBridge& operator=(const PtyBridge&) = delete;

    // The terminal's device node (/dev/pts/N).
    const std::string& device() const { return device_; }
    // Carries bytes until stop() or until the bench closes the connection.
    void run();
    // Ends run(); safe from another thread and from a signal handler.
    void stop();

private:
    bool toBench();
    bool toTerminal();

    std::string device_;
    int master_ = -1;
    int slave_ = -1;  // held so the master never sees "no one attached"
    int socket_ = -1;
    int stop_[2] = {-1, -1};
    std::string fromBench_;
};

// The socket file of the adapter described as `description` in the bench
// directory's adapter list; throws std::runtime_error when there is none.
std::string adapterSocket(const std::string& benchDir, const std::string& description);

}  // namespace tarvex::test
