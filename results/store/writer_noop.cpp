// Windows: the programs write only their record; the store is left out.
#include "writer.h"

namespace tarvex::store {

void storeEngineRun(const std::optional<std::string>&, const std::optional<std::string>&,
                    const std::string&) {}
Target targetFromEnvironment() { return {}; }
void storePlanRun(const std::string&, const Target&) {}
std::string pendingLinesPath() { return {}; }
std::string pendingPlansPath() { return {}; }

}  // namespace tarvex::store
