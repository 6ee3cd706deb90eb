/*
 * Makes, reads and spoils the files and databases the CA tests work on, and records the monitor
 * log meanwhile. The database helpers run certutil and sqlite3 through runProcess, so a listing or
 * an export does not depend on NSSDatabase, which storedCertificates reads with. A failed tool or
 * an unreadable file becomes a gtest failure rather than an exception, and the helper still
 * returns what it got. LogRecorder takes the place of the log sink from its construction to its
 * destruction, with a mutex around the collected lines for tests that log from several threads.
 */
#include "CATestSupport.hpp"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <sstream>

#include "NSSDatabase.hpp"
#include "Process.hpp"
#include "TemporaryDirectory.hpp"
#include "lumid/base/SHA256.hpp"

namespace lumid::monitor::ca_test {

namespace {

std::string sqlDatabase(const fs::path& directory) {
    return "sql:" + directory.string();
}

void run(const std::vector<std::string>& argv) {
    const auto result = runProcess(argv);
    // The assertion leaves run alone: the failure is recorded, but the calling helper and the test
    // go on.
    ASSERT_EQ(result.exitStatus, 0) << argv[0] << ": " << result.err;
}

}  // namespace

Bytes readBytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    EXPECT_TRUE(in) << file;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeBytes(const fs::path& file, const Bytes& content) {
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
}

Bytes shippedCA(const std::string& name) {
    return readBytes(shippedCAFiles / (name + ".cer"));
}

std::string sha256Hex(const Bytes& content) {
    std::string hex = toHex(sha256(content));
    // The lambda takes unsigned char because tolower is undefined for negative char values.
    std::transform(hex.begin(), hex.end(), hex.begin(), [](unsigned char c) { return std::tolower(c); });
    return hex;
}

void createDatabase(const fs::path& directory, const std::string& password) {
    fs::create_directories(directory);
    if (password.empty()) {
        run({"certutil", "-N", "-d", sqlDatabase(directory), "--empty-password"});
        return;
    }
    const TemporaryDirectory secret("lumid-ca-password");
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before certutil reads it.
    std::ofstream(secret.path() / "password") << password << '\n';
    run({"certutil", "-N", "-d", sqlDatabase(directory), "-f", (secret.path() / "password").string()});
}

void createRefusingDatabase(const fs::path& directory) {
    createDatabase(directory);
    // Aborting in a trigger refuses new rows while reads still work. The table must exist first,
    // hence createDatabase above.
    run({"sqlite3", (directory / "cert9.db").string(),
         "CREATE TRIGGER refuse BEFORE INSERT ON nssPublic BEGIN SELECT RAISE(ABORT, 'refused'); END;"});
}

std::map<std::string, std::string> listedTrust(const fs::path& directory) {
    const auto result = runProcess({"certutil", "-L", "-d", sqlDatabase(directory)});
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    // Below the heading: the nickname, blanks, and the trust attributes as the last word.
    std::map<std::string, std::string> listed;
    std::istringstream lines(result.out);
    for (std::string line; std::getline(lines, line);) {
        const auto end = line.find_last_not_of(' ');
        // The test for npos comes first, so line[0] is not read from an empty line. The second
        // heading line starts with blanks.
        if (end == std::string::npos || line[0] == ' ' || line.starts_with("Certificate Nickname")) continue;
        const std::string text = line.substr(0, end + 1);
        const auto space = text.find_last_of(' ');
        if (space == std::string::npos) {
            listed[text] = "";
            continue;
        }
        // For "MUP root od ranije   C,," the last blank is just before "C,,"; stepping back over
        // the padding leaves "MUP root od ranije" as the key, inner blanks included.
        listed[text.substr(0, text.find_last_not_of(' ', space) + 1)] = text.substr(space + 1);
    }
    return listed;
}

Bytes exportedDER(const fs::path& directory, const std::string& nickname) {
    const auto result = runProcess({"certutil", "-L", "-d", sqlDatabase(directory), "-n", nickname, "-r"});
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    return {result.out.begin(), result.out.end()};
}

std::vector<Bytes> storedCertificates(const fs::path& directory) {
    if (!fs::exists(directory / "cert9.db")) return {};
    return NSSDatabase(directory).certificates();
}

void PrintTo(const LogLine& line, std::ostream* out) {
    const char* level = line.level == LogLevel::error    ? "error"
                        : line.level == LogLevel::notice ? "notice"
                                                         : "info";
    *out << level << " [" << line.category << "] " << line.message;
}

LogRecorder::LogRecorder() {
    previous_ = setLogSink([this](LogLevel level, std::string_view category, std::string_view message) {
        const std::lock_guard lock(mutex_);
        // The views may end with the call, so the texts are copied.
        lines_.push_back({level, std::string(category), std::string(message)});
    });
}

LogRecorder::~LogRecorder() {
    // Recorders that overlap must end in reverse order, or a sink that points to a dead recorder
    // is put back.
    setLogSink(previous_);
}

std::vector<LogLine> LogRecorder::take() {
    const std::lock_guard lock(mutex_);
    // Emptying under the same lock puts a line logged meanwhile into either this batch or the
    // next, not both.
    return std::exchange(lines_, {});
}

std::vector<LogLine> LogRecorder::takeOutcomes() {
    auto lines = take();
    std::erase(lines, testCANotice);
    return lines;
}

}  // namespace lumid::monitor::ca_test
