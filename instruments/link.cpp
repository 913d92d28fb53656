/*
 * Chooses the link by the resource's kind: sockets open directly, while VXI-11 is first checked
 * with vxi11Problem, whose text becomes the Unsupported error.
 */
#include "links.h"

namespace tarvex::scpi {

std::string supportProblem(const Resource& r) {
    return r.kind == Resource::Kind::Vxi11 ? vxi11Problem() : std::string();
}

std::unique_ptr<Link> openLink(const Resource& r, std::chrono::milliseconds timeout) {
    if (r.kind == Resource::Kind::Socket) return openSocketLink(r, timeout);
    if (const std::string p = vxi11Problem(); !p.empty())
        throw ScpiError(ScpiError::Kind::Unsupported, r.text + ": " + p);
    return openVxi11(r, timeout);
}

}  // namespace tarvex::scpi
