#include "report/report.h"

namespace tarvex::plan {

std::string writeReports(const std::filesystem::path&) { return {}; }
std::string printPdf(const std::filesystem::path&) { return "not built yet"; }
std::string reportFromRecord(const std::filesystem::path&, const std::filesystem::path&) {
    return "not built yet";
}

}  // namespace tarvex::plan
