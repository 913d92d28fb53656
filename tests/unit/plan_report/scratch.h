#pragma once
// A scratch folder per test, and the sample results folder copied into it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace plan_report_test {

namespace fs = std::filesystem;

inline std::string readText(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void writeText(const fs::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
}

class Scratch : public testing::Test {
protected:
    void SetUp() override {
        const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string("tarvex_plan_report_") + info->test_suite_name() + "_" +
                           info->name();
        for (char& c : name)
            if (c == '/') c = '_';
        dir_ = fs::temp_directory_path() / name;
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    // The sample results folder, copied so the reports are written here.
    fs::path sample() {
        const fs::path to = dir_ / "sample";
        fs::copy(TARVEX_PLAN_SAMPLE, to, fs::copy_options::recursive);
        return to;
    }
    fs::path dir_;
};

}  // namespace plan_report_test
