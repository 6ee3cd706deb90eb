#include "lumid/updates/Version.hpp"

#include <QList>

#include <algorithm>

namespace lumid::updates {

namespace {

// Nine digits always fit an unsigned, so no part can overflow.
constexpr qsizetype maxDigits = 9;

}  // namespace

std::optional<Version> Version::parse(QStringView text) {
    std::vector<unsigned> parts;
    for (const QStringView part : text.split(u'.')) {
        const bool digitsOnly =
            std::all_of(part.begin(), part.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
        if (part.isEmpty() || part.size() > maxDigits || !digitsOnly) return std::nullopt;
        parts.push_back(part.toUInt());
    }
    while (!parts.empty() && parts.back() == 0) parts.pop_back();
    return Version(std::move(parts));
}

}  // namespace lumid::updates
