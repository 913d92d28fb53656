// Line ends of the files shared with the other side of the semaphore
// protocol: written with the platform's line end byte for byte (CR LF on
// Windows, LF elsewhere), read back with CR LF or LF alike.
#include <gtest/gtest.h>

#include <fstream>

#include "device/semaphore_files.h"
#include "fakes.h"

namespace tarvex::test {
namespace {

TEST(LineEnds, WrittenWithThePlatformLineEnd) {
    const std::string eol = kPartnerLineEnd;
#ifdef _WIN32
    EXPECT_EQ(eol, "\r\n");
#else
    EXPECT_EQ(eol, "\n");
#endif
    const struct {
        std::string text, bytes, readBack;
    } cases[] = {
        {"DWCTR:123\nERRCTR:0\n", "DWCTR:123" + eol + "ERRCTR:0" + eol, "DWCTR:123\nERRCTR:0\n"},
        {"already\r\nmixed\n", "already" + eol + "mixed" + eol, "already\nmixed\n"},
        {"\n\n", eol + eol, "\n\n"},
        {"no line end", "no line end", "no line end"},
        {"", "", ""},
    };
    const auto dir = std::filesystem::path(::testing::TempDir()) / "tarvex_line_ends";
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "file.txt").string();
    for (const auto& c : cases) {
        ASSERT_TRUE(writeTextFileAtomically(path, c.text));
        EXPECT_EQ(fileContent(path), c.bytes);
        const auto read = readTextFile(path);
        ASSERT_TRUE(read) << read.error();
        EXPECT_EQ(*read, c.readBack);
    }
    std::filesystem::remove_all(dir);
}

TEST(LineEnds, ReadWithEitherLineEnd) {
    const auto dir = std::filesystem::path(::testing::TempDir()) / "tarvex_line_ends_read";
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "reply.txt").string();
    const struct {
        std::string bytes, text;
    } cases[] = {
        {"END\r\n", "END\n"},
        {"END\n", "END\n"},
        {"a\r\nb\nc", "a\nb\nc"},
        {"lone\rCR", "lone\rCR"},
        {"ends in CR\r", "ends in CR\r"},
    };
    for (const auto& c : cases) {
        std::ofstream(path, std::ios::binary) << c.bytes;
        const auto read = readTextFile(path);
        ASSERT_TRUE(read) << read.error();
        EXPECT_EQ(*read, c.text) << c.bytes;
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tarvex::test
