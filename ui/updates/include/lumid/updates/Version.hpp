#pragma once

#include <QStringView>

#include <compare>
#include <optional>
#include <vector>

namespace lumid::updates {

// A release number: dot-separated decimal numbers ("2", "0.1.0", "1.10.3"), compared number by number;
// missing trailing parts count as zeros, so "1.2" and "1.2.0" are the same release.
class Version final {
public:
    // Absent for anything else: letters, empty parts, signs, spaces, or parts of more than nine digits.
    static std::optional<Version> parse(QStringView text);

    friend std::strong_ordering operator<=>(const Version&, const Version&) = default;
    friend bool operator==(const Version&, const Version&) = default;

private:
    explicit Version(std::vector<unsigned> parts) : parts_(std::move(parts)) {}
    std::vector<unsigned> parts_;  // without trailing zeros
};

}  // namespace lumid::updates
