#pragma once
// tarvex-results' commands over the store (store/store.h). Exit status: 0
// done, 1 the store or a run could not be had, 2 the command line refused.
#include <ostream>
#include <string>
#include <vector>

#include "compare/compare.h"
#include "store/store.h"

namespace tarvex::results {

int runResults(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// A plan run as compare reads it: a results folder, a stored plan run.
// Empty, or why not.
std::string sideFromFolder(const std::string& folder, RunSide& side);
RunSide sideFromStore(const store::PlanRun& run);

}  // namespace tarvex::results
