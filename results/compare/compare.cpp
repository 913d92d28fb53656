#include "compare.h"

namespace tarvex::results {

std::string compareHtml(const RunSide& a, const RunSide& b) {
    return "<!DOCTYPE html><html><body><p>" + a.label + " / " + b.label + "</p></body></html>\n";
}

}  // namespace tarvex::results
