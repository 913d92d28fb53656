// A build without a VXI-11 library: such resources are refused up front.
#include "links.h"

namespace tarvex::scpi {

std::string vxi11Problem() {
    return "VXI-11 (::INSTR) resources need liblxi, which this build was made without; use the "
           "instrument's raw socket (TCPIP::host::5025::SOCKET)";
}

std::unique_ptr<Link> openVxi11(const Resource& r, std::chrono::milliseconds) {
    throw ScpiError(ScpiError::Kind::Unsupported, r.text + ": " + vxi11Problem());
}

}  // namespace tarvex::scpi
