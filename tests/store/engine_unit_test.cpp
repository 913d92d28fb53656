// The real engine against the simulated bench writes its runs into a SQLite
// store as they end, each with the unit tag the window sets (TARVEX_UNIT,
// which --unit overrides) and the bench it ran on; tarvex-results list
// --unit finds exactly one unit's runs, as the record has them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>

#include "harness.h"

namespace tarvex::e2e::store_engine_unit {
namespace {

namespace fs = std::filesystem;

const std::vector<std::string> kCap = {"-O", "READ_LANE_MARGIN_CAP", "-D", "Router"};
const std::vector<std::string> kBer = {"-Dp", "0",  "-L0", "-L1", "-L", "0",    "-G3", "-U", "Disabled",
                                       "-Pa", "PRBS31", "-Tt", "RXBER", "-D", "All", "-Wt", "1",
                                       "-Se", "None", "-Pr", "0", "-X"};

std::vector<json> jsonLines(const std::string& text) {
    std::vector<json> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) out.push_back(json::parse(line, nullptr, false));
    return out;
}

TEST(EngineIntoStore, ListByUnitFindsExactlyThatUnitsRunsWithTheirBench) {
    World w;
    w.startBench();
    const fs::path store = w.dir() / "store.sqlite";
    const fs::path record = w.dir() / "results.jsonl";
    struct Run {
        std::vector<std::string> args;
        std::string unitVariable;
        std::string unit;  // what the run is stored with
    };
    std::vector<Run> runs = {
        {kCap, "rev-B 0042", "rev-B 0042"},
        {kBer, "rev-B 0042", "rev-B 0042"},
        {kCap, "rev-C 0007", "rev-C 0007"},
        {kCap, "rev-B 0042", "rev-C 0007"},  // --unit wins over the window's tag
        {kCap, "", ""},
    };
    runs[3].args.insert(runs[3].args.end(), {"--unit", "rev-C 0007"});
    for (const Run& run : runs) {
        std::vector<std::string> env{"TARVEX_STORE=" + store.string(), "TARVEX_RESULTS=" + record.string()};
        if (!run.unitVariable.empty()) env.push_back("TARVEX_UNIT=" + run.unitVariable);
        auto p = w.spawn(run.args, env);
        p->closeInput();
        ASSERT_EQ(p->finish(60s), 0) << p->out() << p->err();
        // Stored without a word on the console.
        EXPECT_EQ(p->err().find("store"), std::string::npos) << p->err();
    }

    char host[256] = {};
    ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
    const std::vector<json> recorded = jsonLines([&] {
        std::ifstream in(record);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }());
    ASSERT_EQ(recorded.size(), runs.size());

    for (const std::string unit : {"rev-B 0042", "rev-C 0007"}) {
        SCOPED_TRACE(unit);
        Process list({TARVEX_RESULTS_PROGRAM, "--store", store.string(), "list", "--unit", unit, "--jsonl"});
        list.closeInput();
        ASSERT_EQ(list.finish(30s), 0) << list.err();
        const std::vector<json> listed = jsonLines(list.out());
        std::multiset<std::string> want, got;
        for (std::size_t i = 0; i < runs.size(); ++i)
            if (runs[i].unit == unit) want.insert(recorded[i]["time"].dump() + recorded[i]["argv"].dump());
        std::set<std::string> ids;
        for (const json& line : listed) {
            ASSERT_TRUE(line.is_object()) << list.out();
            got.insert(line["time"].dump() + line["argv"].dump());
            EXPECT_EQ(line.value("unit", ""), unit);
            EXPECT_EQ(line["bench"].value("host", ""), host) << line.dump();
            EXPECT_EQ(line["bench"].value("adapter", ""), "sim:" + w.benchDir().string()) << line.dump();
            EXPECT_EQ(line["dut"].value("vendorId", ""), "0x1234") << line.dump();
            ids.insert(line.value("id", ""));
        }
        EXPECT_EQ(got, want) << list.out();
        EXPECT_EQ(ids.size(), listed.size());
    }
}

}  // namespace
}  // namespace tarvex::e2e::store_engine_unit
