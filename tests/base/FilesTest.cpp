/*
 * Checks readWholeFile against files that exist, are missing, are too large or cannot be read as
 * plain files. Each case builds its own subject inside a fresh temporary folder, hands back the
 * path, and names the size limit and the expected outcome. The parameterised test runs the builder
 * first, then compares the result in one step, so content and refusal are checked by the same
 * line. A separate test reads a kernel file without passing a limit.
 */
#include "lumid/base/Files.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "TemporaryDirectory.hpp"

namespace lumid {
namespace {

namespace fs = std::filesystem;

void write(const fs::path& file, const std::string& content) {
    // The stream is a temporary, closed at the end of this statement, so the bytes are in the file
    // before the caller returns its path.
    std::ofstream(file, std::ios::binary) << content;
}

struct ReadCase {
    const char* name;
    // Makes the thing to read in the folder and returns its path.
    std::function<fs::path(const fs::path& folder)> make;
    std::size_t maximumSize;
    // nullopt means the read was refused; an empty string is a successful read of an empty file,
    // and the two must stay distinct.
    std::optional<std::string> expected;
};

const std::string bigContent(100'000, 'x');

class WholeFile : public testing::TestWithParam<ReadCase> {};

TEST_P(WholeFile, IsReadOrRefused) {
    const TemporaryDirectory folder;
    const fs::path path = GetParam().make(folder.path());
    EXPECT_EQ(readWholeFile(path, GetParam().maximumSize), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WholeFile,
    testing::Values(
        ReadCase{"Content",
                 [](const fs::path& d) {
                     // The explicit length keeps the zero byte: built from the literal alone, the
                     // string would stop after "a".
                     write(d / "f", std::string("a\0b\n", 4));
                     return d / "f";
                 },
                 100, std::string("a\0b\n", 4)},
        ReadCase{"Empty",
                 [](const fs::path& d) {
                     write(d / "f", "");
                     return d / "f";
                 },
                 100, std::string()},
        ReadCase{"LargerThanOneRead",
                 [](const fs::path& d) {
                     // The limit equals the file size here, so this case also shows that the limit
                     // itself is still allowed.
                     write(d / "f", bigContent);
                     return d / "f";
                 },
                 bigContent.size(), bigContent},
        ReadCase{"OneByteOverTheLimit",
                 [](const fs::path& d) {
                     // Five bytes against a limit of 4: the file is refused as a whole, not cut to
                     // "1234".
                     write(d / "f", "12345");
                     return d / "f";
                 },
                 4, std::nullopt},
        ReadCase{"ThroughALink",
                 [](const fs::path& d) {
                     write(d / "f", "linked");
                     fs::create_symlink(d / "f", d / "link");
                     return d / "link";
                 },
                 100, std::string("linked")},
        ReadCase{"Missing", [](const fs::path& d) { return d / "missing"; }, 100, std::nullopt},
        ReadCase{"Folder", [](const fs::path& d) { return d; }, 100, std::nullopt},
        // Nobody writes to it: a plain open would wait forever.
        ReadCase{"FifoWithoutWriter",
                 [](const fs::path& d) {
                     ::mkfifo((d / "fifo").c_str(), 0600);
                     return d / "fifo";
                 },
                 100, std::nullopt},
        // Kernel files say they are empty and still have content: the read must not trust the size.
        ReadCase{"SizeThatLies", [](const fs::path&) { return fs::path("/proc/self/status"); }, 16,
                 std::nullopt}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST(WholeFile, ReadsFilesWhoseSizeSaysNothing) {
    const auto status = readWholeFile("/proc/self/status");
    ASSERT_TRUE(status);
    // The content changes from run to run, so the test looks for a field name instead of comparing
    // the text.
    EXPECT_NE(status->find("Pid:"), std::string::npos);
}

}  // namespace
}  // namespace lumid
