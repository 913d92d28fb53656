#pragma once
// Small helpers of the engine-entry unit tests: a scratch directory removed
// at the end, and a clock that only pretends to sleep.
#include <chrono>
#include <filesystem>
#include <random>
#include <string>

#include "clock.h"

namespace tarvex {

struct ScratchDir {
    std::filesystem::path path;
    ScratchDir() {
        std::random_device rd;
        path = std::filesystem::temp_directory_path() /
               ("tarvex-cli-" + std::to_string(rd()) + std::to_string(rd()));
        std::filesystem::create_directories(path);
    }
    ~ScratchDir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
};

class FakeClock final : public Clock {
public:
    time_point now() const override { return t_; }
    void sleepFor(duration d) override {
        t_ += d;
        slept += d;
    }
    duration slept{};

private:
    time_point t_{};
};

}  // namespace tarvex
