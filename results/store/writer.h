#pragma once
// What the programs call as a run ends, after its record line or results
// folder is written: the run into the results store (location.h). It never
// throws and never changes the run's status: a store that cannot be
// reached or refuses costs one line on standard error saying where the run
// waits for `tarvex-results sync`. On Windows the programs are built
// without the store (no SQLite or PostgreSQL client there): these do
// nothing and the record alone keeps the runs.
#include <optional>
#include <string>

#include "location.h"

namespace tarvex::store {

// `line`: the record line the run made (nothing: no line, nothing stored);
// `recordPath`: the file it went to (none: the line waits in the pending
// file beside the default store); `scanJsonPath`: a margin scan's --json.
void storeEngineRun(const std::optional<std::string>& line,
                    const std::optional<std::string>& recordPath,
                    const std::string& scanJsonPath = {});

// Whether and where to store, as the environment says now: a program that
// changes the environment for its children takes this first.
struct Target {
    bool wanted = false;
    Location where;
};
Target targetFromEnvironment();

// A plan's results folder, once its run.json is final. A folder the store
// did not take is listed in the pending file for sync.
void storePlanRun(const std::string& folder, const Target& target = targetFromEnvironment());

// Where runs wait when the store was away: lines without a record of their
// own (pending.jsonl), plan folders (pending-plans.txt), beside the default
// SQLite file.
std::string pendingLinesPath();
std::string pendingPlansPath();

}  // namespace tarvex::store
