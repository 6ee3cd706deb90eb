// lumid-cli report against the virtual card through pcscd: the page of the card in the reader, written
// without a dialogue; an unwritable target is a clear error that leaves no file.
#include <gtest/gtest.h>

#include <string.h>

#include <filesystem>
#include <set>
#include <string>

#include "Poppler.hpp"
#include "Process.hpp"
#include "TemporaryDirectory.hpp"
#include "VirtualReader.hpp"

namespace lumid::e2e {
namespace {

namespace fs = std::filesystem;

ProcessResult report(const fs::path& out) {
    // No display and no runtime directory: the command needs neither, and Qt's notes about them are
    // not its output.
    return runProcess({LUMID_CLI_PATH, "report", "--out", out.string(), "--reader", readerName},
                      {"DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM=", "XDG_RUNTIME_DIR="});
}

std::set<fs::path> entries(const fs::path& directory) {
    std::set<fs::path> found;
    for (const auto& entry : fs::recursive_directory_iterator(directory)) found.insert(entry.path());
    return found;
}

using ReportCommand = RealStack;

TEST_F(ReportCommand, WritesThePageOfTheCardInTheReader) {
    insertVirtualCard();
    const TemporaryDirectory directory("lumid-report-cli");
    const fs::path out = directory.path() / "Lična karta.pdf";
    const auto result = report(out);
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(result.out, out.string() + "\n");
    EXPECT_EQ(result.err, "");

    EXPECT_EQ(report::test::pdfInfo(out).at("Pages"), "1");
    std::set<std::string> words;
    for (const auto& word : report::test::pdfWords(out)) words.insert(word.text);
    // The default card's holder, document and Cyrillic residence reach the page.
    for (const std::string expected : {"PETROVIĆ", "PETAR", "1506985712349", "123456789", "КРУНСКА"}) {
        EXPECT_TRUE(words.count(expected)) << expected;
    }
    // The card's photo sits in its box: the middle of the box is not the white page.
    const QImage page =
        report::test::renderedPage(out, 72, fs::path(LUMID_REPORT_RENDER_DIR) / "cli-report.png");
    const QColor middle = report::test::pixelAt(page, 72, 58.9 + 60, 96.8 + 75);
    EXPECT_FALSE(middle.red() > 235 && middle.green() > 235 && middle.blue() > 235)
        << middle.name().toStdString();
}

TEST_F(ReportCommand, UnwritableTargetIsAClearErrorAndLeavesNoFile) {
    insertVirtualCard();
    const TemporaryDirectory directory("lumid-report-cli");
    const fs::path out = directory.path() / "missing" / "karta.pdf";
    const auto result = report(out);
    EXPECT_EQ(result.exitStatus, 5);
    EXPECT_EQ(result.err, std::string("PDF nije sačuvan: ") + strerror(ENOENT) + "\n");
    EXPECT_EQ(result.out, "");
    EXPECT_TRUE(entries(directory.path()).empty());
}

}  // namespace
}  // namespace lumid::e2e
