#pragma once
// The links a resource can take, each in its own file.
#include "scpi.h"

namespace tarvex::scpi {

std::unique_ptr<Link> openSocketLink(const Resource& r, std::chrono::milliseconds timeout);
// VXI-11 (TCPIP::host::INSTR): liblxi on Linux, the VISA library on Windows.
// Empty when this build or system has none; openVxi11 throws Unsupported then.
std::string vxi11Problem();
std::unique_ptr<Link> openVxi11(const Resource& r, std::chrono::milliseconds timeout);

}  // namespace tarvex::scpi
