// The per-user folders from the environment as each platform names them, a
// run folder's name, the check a results folder gets before a run, and the
// default results folder of the real environment outside the program's own
// (install) folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <string>
#include <system_error>

#include "user_folders.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace fs = std::filesystem;

namespace {

struct FolderCase {
    const char* name;
    // A variable left out of the map counts as unset.
    std::map<std::string, std::string> env;
    std::string expected;  // generic form; empty: no folder
};

void PrintTo(const FolderCase& c, std::ostream* os) { *os << c.name; }

// The lambda keeps its own copy of the map, so the lookup may outlive the argument. An unset
// variable gives an empty path, the same as one set to an empty string, so the code under test
// cannot tell the two apart.
tarvex::EnvironmentLookup fake(const std::map<std::string, std::string>& env) {
    return [env](const char* name) {
        const auto it = env.find(name);
        return it == env.end() ? fs::path() : fs::path(it->second);
    };
}

class DataFolder : public ::testing::TestWithParam<FolderCase> {};

// The results folder must be the data folder plus "/results". Without a data folder it must stay
// empty too, as a bare "/results" would point at the root of the file system.
TEST_P(DataFolder, FromTheEnvironment) {
    const FolderCase& c = GetParam();
    const fs::path data = tarvex::userDataFolder(fake(c.env));
    EXPECT_EQ(data.generic_string(), c.expected);
    const fs::path results = tarvex::defaultResultsFolder(fake(c.env));
    EXPECT_EQ(results.generic_string(), c.expected.empty() ? "" : c.expected + "/results");
}

#ifdef _WIN32
// LOCALAPPDATA wins if it is absolute; otherwise the path is built from USERPROFILE with
// AppData/Local added. The inputs have backslashes and the expected values slashes, because the
// test compares generic strings.
INSTANTIATE_TEST_SUITE_P(
    Windows, DataFolder,
    ::testing::Values(
        FolderCase{"LocalAppData",
                   {{"LOCALAPPDATA", "C:\\Users\\op\\AppData\\Local"}, {"USERPROFILE", "C:\\Users\\op"}},
                   "C:/Users/op/AppData/Local/TarvexTool"},
        FolderCase{"ProfileWithoutLocalAppData",
                   {{"USERPROFILE", "D:\\Profiles\\op"}},
                   "D:/Profiles/op/AppData/Local/TarvexTool"},
        FolderCase{"RelativeLocalAppDataIgnored",
                   {{"LOCALAPPDATA", "AppData"}, {"USERPROFILE", "C:\\Users\\op"}},
                   "C:/Users/op/AppData/Local/TarvexTool"},
        FolderCase{"NoHome", {}, ""}),
    [](const auto& info) { return std::string(info.param.name); });
#else
// XDG_DATA_HOME wins if it is absolute. Unset, empty or relative, it gives way to HOME with
// .local/share added, and with neither variable there is no folder.
INSTANTIATE_TEST_SUITE_P(
    Linux, DataFolder,
    ::testing::Values(
        FolderCase{"XdgDataHome", {{"XDG_DATA_HOME", "/srv/op/data"}, {"HOME", "/home/op"}},
                   "/srv/op/data/TarvexTool"},
        FolderCase{"HomeWithoutXdg", {{"HOME", "/home/op"}}, "/home/op/.local/share/TarvexTool"},
        FolderCase{"RelativeXdgIgnored", {{"XDG_DATA_HOME", "data"}, {"HOME", "/home/op"}},
                   "/home/op/.local/share/TarvexTool"},
        FolderCase{"EmptyXdgIgnored", {{"XDG_DATA_HOME", ""}, {"HOME", "/home/op"}},
                   "/home/op/.local/share/TarvexTool"},
        FolderCase{"NoHome", {}, ""}),
    [](const auto& info) { return std::string(info.param.name); });
#endif

TEST(RunFolderName, AsTarvexPlanNamesIt) {
    // 2026-12-16 08:40:00 UTC
    const std::time_t when = 1797410400;
    // The time is written in UTC, hence the Z, so the result does not depend on the time zone of
    // the machine.
    EXPECT_EQ(tarvex::runFolderName("Quick check against the simulated bench", when),
              "Quick_check_against_the_simulated_bench-20261216T084000Z");
    // A run of unsuitable characters becomes one underscore, and none is left at the end: ": " and
    // " & " each shrink to "_", and the final dot disappears.
    EXPECT_EQ(tarvex::runFolderName("lane 0/1: RX & TX.", when), "lane_0_1_RX_TX-20261216T084000Z");
    // Nothing usable remains of this title, so "plan" takes its place; the name cannot climb out
    // of the results folder.
    EXPECT_EQ(tarvex::runFolderName("../..", when), "plan-20261216T084000Z");
    EXPECT_EQ(tarvex::runFolderName("", when), "plan-20261216T084000Z");
}

// An empty string means the folder can be used. The check creates missing parents itself, so "a"
// need not exist before "a/b" is asked for.
TEST(FolderProblem, MakesTheFolderOrSaysWhy) {
    // The time in the name keeps runs apart to the second; what an earlier run in the same second
    // left is removed first.
    const fs::path scratch = fs::temp_directory_path() / ("user-folders-" + std::to_string(std::time(nullptr)));
    std::error_code ec;
    fs::remove_all(scratch, ec);
    EXPECT_EQ(tarvex::folderProblem(scratch / "a" / "b"), "");
    EXPECT_TRUE(fs::is_directory(scratch / "a" / "b"));
    EXPECT_EQ(std::distance(fs::directory_iterator(scratch / "a" / "b"), fs::directory_iterator()), 0)
        << "the write check leaves nothing behind";
    // The temporary stream closes at the end of the statement, so the file is on disk before the
    // checks. A file blocks the path both as the folder itself and as its parent.
    std::ofstream(scratch / "file") << "x";
    EXPECT_NE(tarvex::folderProblem(scratch / "file"), "");
    EXPECT_NE(tarvex::folderProblem(scratch / "file" / "results"), "");
    EXPECT_EQ(tarvex::folderProblem(""), "no folder given");
    fs::remove_all(scratch, ec);
}

fs::path ownFolder() {
#ifdef _WIN32
    // Longer than MAX_PATH, so that long install paths fit. The call returns the length without
    // the terminator, and the resize cuts the buffer to it.
    std::wstring buffer(32768, L'\0');
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    buffer.resize(n);
    return fs::path(buffer).parent_path();
#else
    return fs::read_symlink("/proc/self/exe").parent_path();
#endif
}

// Run from the installed folder too (scripts/test-windows.sh): the folder a
// run goes to by default is the user's, not the one the programs lie in.
TEST(DefaultResultsFolder, OutsideTheProgramsFolder) {
    const fs::path results = tarvex::defaultResultsFolder();
    ASSERT_FALSE(results.empty());
    ASSERT_TRUE(results.is_absolute()) << results;
    // Both paths are resolved first, so links and ".." cannot hide that one lies in the other. The
    // weak form is needed because the results folder may not exist yet.
    const fs::path own = fs::weakly_canonical(ownFolder());
    const fs::path chosen = fs::weakly_canonical(results);
    // Compares component by component: if every component of own matches, chosen lies inside it
    // and end reaches own.end(). With /opt/tool and /opt/tool2/results the walk stops at "tool",
    // where a comparison of string prefixes would wrongly match.
    const auto [end, _] = std::mismatch(own.begin(), own.end(), chosen.begin(), chosen.end());
    EXPECT_NE(end, own.end()) << chosen << " lies in " << own;
#ifdef _WIN32
    // LOCALAPPDATA as the system (or the test) set it.
    const fs::path local = tarvex::environmentPath("LOCALAPPDATA");
    if (!local.empty()) {
        EXPECT_EQ(results, local / "TarvexTool" / "results");
    }
#endif
}

}  // namespace
