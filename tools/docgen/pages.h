#pragma once
// The shipped programs' pages: their option rows from the tables the
// programs parse with, and the prose around them.
#include "docgen.h"

namespace tarvex::docgen {

ProgramDoc engineDoc();    // TarvexToolCLI
ProgramDoc launcherDoc();  // TarvexTool
ProgramDoc marginDoc();    // tarvex-margin
ProgramDoc planDoc();      // tarvex-plan
ProgramDoc resultsDoc();   // tarvex-results

}  // namespace tarvex::docgen
