#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "MonitorLog.hpp"
#include "lumid/base/Bytes.hpp"

// Helpers of the CA installation tests: the build's CA files, file bytes, fingerprints, NSS databases
// looked at and spoiled with NSS's and SQLite's own tools, and the monitor log.
namespace lumid::monitor::ca_test {

namespace fs = std::filesystem;

// The CA files of the build tree, named as the app names them.
inline const fs::path shippedCAFiles = LUMID_CA_FILES_DIR;
inline const std::string rootName = "MUPRootCA4";
inline const std::string intermediateName = "MUPGradjaniCA4";

Bytes readBytes(const fs::path& file);
void writeBytes(const fs::path& file, const Bytes& content);
Bytes shippedCA(const std::string& name);

// SHA-256 as 64 lower-case hexadecimal digits.
std::string sha256Hex(const Bytes& content);

// An empty database made by certutil, with the empty password or with `password`.
void createDatabase(const fs::path& directory, const std::string& password = {});
// A database whose certificate table refuses every new row.
void createRefusingDatabase(const fs::path& directory);
// What `certutil -L` lists: nickname → trust attributes ("SSL,S/MIME,JAR/XPI").
std::map<std::string, std::string> listedTrust(const fs::path& directory);
// The DER that certutil exports for `nickname`.
Bytes exportedDER(const fs::path& directory, const std::string& nickname);
// The certificates in the database at `directory`, read with NSSDatabase; none when there is no
// database there (nothing is created).
std::vector<Bytes> storedCertificates(const fs::path& directory);

struct LogLine {
    LogLevel level;
    std::string category;
    std::string message;
    bool operator==(const LogLine&) const = default;
};
void PrintTo(const LogLine& line, std::ostream* out);

inline LogLine info(const std::string& message) {
    return {LogLevel::info, "ca", message};
}
inline LogLine error(const std::string& message) {
    return {LogLevel::error, "ca", message};
}
inline const LogLine testCANotice{
    LogLevel::notice, "ca",
    "MUPRootCA4 i MUPGradjaniCA4 ove verzije su probni CA virtuelne kartice, ne MUP-ovi: samo za razvoj"};

// Collects the monitor log while it lives; the previous sink is put back at the end.
class LogRecorder {
public:
    LogRecorder();
    ~LogRecorder();
    LogRecorder(const LogRecorder&) = delete;
    LogRecorder& operator=(const LogRecorder&) = delete;

    // The lines so far, which are then forgotten.
    std::vector<LogLine> take();
    // The same without the test CA notice, which a build with the test CA logs at each installation.
    std::vector<LogLine> takeOutcomes();

private:
    std::mutex mutex_;
    std::vector<LogLine> lines_;
    LogSink previous_;
};

}  // namespace lumid::monitor::ca_test
