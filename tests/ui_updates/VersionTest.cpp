// Release numbers: which texts are numbers, and how they order.
#include <gtest/gtest.h>

#include <QString>

#include "lumid/updates/Version.hpp"

using lumid::updates::Version;

namespace {

struct Ordering {
    const char* left;
    const char* right;
    std::strong_ordering expected;
};

void PrintTo(const Ordering& row, std::ostream* out) {
    *out << row.left << " vs " << row.right;
}

class VersionOrder : public testing::TestWithParam<Ordering> {};

TEST_P(VersionOrder, ComparesNumberByNumber) {
    const auto left = Version::parse(QString::fromLatin1(GetParam().left));
    const auto right = Version::parse(QString::fromLatin1(GetParam().right));
    // Both must have parsed before they are dereferenced below; an empty optional there would be
    // undefined behaviour.
    ASSERT_TRUE(left && right);
    // Compared inside EXPECT_TRUE with the texts added by hand, since GoogleTest has no readable
    // form for a strong_ordering.
    EXPECT_TRUE((*left <=> *right) == GetParam().expected) << GetParam().left << " vs " << GetParam().right;
}

INSTANTIATE_TEST_SUITE_P(Table, VersionOrder,
                         testing::Values(Ordering{"1.2.0", "1.2.0", std::strong_ordering::equal},
                                         Ordering{"1.2", "1.2.0", std::strong_ordering::equal},
                                         Ordering{"1", "1.0.0.0", std::strong_ordering::equal},
                                         Ordering{"01.2", "1.2", std::strong_ordering::equal},
                                         Ordering{"1.10", "1.9", std::strong_ordering::greater},
                                         Ordering{"1.2.1", "1.2", std::strong_ordering::greater},
                                         Ordering{"0.9.99", "1.0", std::strong_ordering::less},
                                         Ordering{"2", "10", std::strong_ordering::less},
                                         Ordering{"999999999", "999999998.9",
                                                  std::strong_ordering::greater}));

class NotAVersion : public testing::TestWithParam<const char*> {};

TEST_P(NotAVersion, IsRefused) {
    // Read as UTF-8, unlike the ASCII table above, because the last row has digits outside ASCII.
    EXPECT_FALSE(Version::parse(QString::fromUtf8(GetParam())));
}

// Ten digits are refused while the nine of 999999999 parse above, so the limit is on length. The
// last row holds digits that QChar::isDigit() accepts, so a parser must test for 0 to 9 itself.
INSTANTIATE_TEST_SUITE_P(Table, NotAVersion,
                         testing::Values("", ".", "1.", ".1", "1..2", "1.2-beta", "v1.2", " 1.2", "-1", "+1",
                                         "1,2", "1.2.x", "1234567890", "١.٢"));

}  // namespace
