#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// Installing the issuing authority's CA certificates into the user's certificate store (NSS), each
// checked against the SHA-256 fingerprint the app is built with.
namespace lumid::monitor::MUPCertificates {

struct CAEntry {
    std::string resourceName;  // the file name without ".cer"
    std::string fingerprint;   // SHA-256 of the file's bytes, 64 lower-case hexadecimal digits
};

// The authority's root, then the intermediate that issues the card certificates (build settings).
const std::vector<CAEntry>& caList();

// Whether the build ships the virtual card's test CA instead of the authority's files.
bool shipsTestCA();
// What the log and lumid-cli install-ca say when it does.
inline constexpr std::string_view testCANotice =
    "MUPRootCA4 i MUPGradjaniCA4 ove verzije su probni CA virtuelne kartice, ne MUP-ovi: samo za razvoj";

// Where the files are and where they go.
struct Places {
    std::filesystem::path resourceDirectory;  // holds <resourceName>.cer
    std::filesystem::path database;           // an NSS database directory (sql:), created if missing

    // The app's CA directory and Chromium's shared database ~/.pki/nssdb.
    static Places standard();
};

// The files of caList in `places`' resource directory, in its order; a signature's chain is built from them.
std::vector<std::filesystem::path> caFiles(const Places& places = Places::standard());

struct CAError {
    enum class Kind { missing, pinMismatch, invalid, keychain };
    Kind kind = Kind::missing;
    std::string resourceName;
    std::int32_t status = 0;  // keychain: the store's error number

    std::string errorDescription() const;
    bool operator==(const CAError&) const = default;
};

// true: newly added; false: it was already there.
std::variant<bool, CAError> installOne(const std::string& resourceName, const std::string& fingerprint,
                                       const Places& places = Places::standard());

// "instaliran" (newly added), "već postoji" (already there), or the error's description.
std::string outcomeText(const std::variant<bool, CAError>& outcome);

// Every entry of caList in order, each outcome logged (category "ca"), after the test CA notice when
// the build ships the test CA; never fails.
void installAll(const Places& places = Places::standard());

}  // namespace lumid::monitor::MUPCertificates
