#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>

#include "lumid/base/Bytes.hpp"
#include "lumid/sim/TestPKI.hpp"

namespace lumid::sim {

// A profile that cannot describe a card; the message names the offending key.
class ProfileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One identity file's entries: tag number to UTF-8 text.
using TagMap = std::map<std::uint16_t, std::string>;

struct HolderData {
    TagMap document;
    TagMap personal;
    TagMap residence;

    bool operator==(const HolderData&) const = default;
};

// A fictional holder with Latin and Cyrillic values in every tag the readers use.
HolderData defaultHolderData();

// A small baseline JPEG portrait that ships with the library.
Bytes builtinPhoto();

// Supported card ATRs by number, 1 to 4. Throws std::out_of_range for other numbers.
Bytes supportedATR(int number);

enum class CertificateStorage {
    deflate,  // raw DEFLATE after a 4-byte header
    der,      // the certificate as it is
};

struct CertificateProfile {
    CertificateValidity validity = defaultHolderValidity();
    CertificateStorage storage = CertificateStorage::deflate;
    // A DER file stored instead of the certificate the test PKI issues, so that tests can put any
    // certificate (a hostile one too) on the card. The card keeps its own key pair: its signatures
    // do not verify against this certificate.
    std::optional<std::filesystem::path> derFile;

    // The content of `derFile`. Throws ProfileError naming `where` (the profile key of this
    // certificate) when the file cannot be read or is empty.
    Bytes readDERFile(std::string_view where) const;

    bool operator==(const CertificateProfile&) const = default;
};

// Everything that makes one virtual card. A value-initialised profile is the default card: the
// fictional holder with the built-in photo, PIN 1234 with 3 tries, ATR 1, identity application 1,
// both certificates stored deflated, no latency.
struct CardProfile {
    HolderData holder = defaultHolderData();
    Bytes photo = builtinPhoto();
    std::string pin = "1234";
    int triesLeft = 3;
    Bytes atr = supportedATR(1);
    std::optional<int> identityAID = 1;  // which of the three identity applications answers; none
    std::optional<CertificateProfile> auth = CertificateProfile{};
    std::optional<CertificateProfile> sign = CertificateProfile{};
    std::chrono::milliseconds latency{0};
    std::set<std::uint16_t> filesWithoutSize;  // files whose SELECT answer announces no size

    // Parses a JSON profile (format in docs/virtual-card.md); keys left out keep their default.
    // Relative photo and certificate paths are taken from `baseDirectory`. Throws ProfileError.
    static CardProfile parse(std::string_view json, const std::filesystem::path& baseDirectory = {});
    // Reads and parses a profile file; its photo and certificate paths are relative to the file.
    // Throws ProfileError.
    static CardProfile load(const std::filesystem::path& file);

    // Throws ProfileError when the profile cannot be put on a card (PIN format, tries, sizes...).
    void validate() const;

    // The holder certificates' names and validity: given name 1560, surname 1559, the document
    // number 1546 as the run of digits and the personal number 1558 as serial number.
    CertificateHolder certificateHolder() const;

    bool operator==(const CardProfile&) const = default;
};

}  // namespace lumid::sim
