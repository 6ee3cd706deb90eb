#pragma once

#include <string>

#include "lumid/pades/NewObjects.hpp"

namespace lumid::pades::test {

// Where the appearance stands on the page, in points from the page's lower left corner.
struct Placement {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
};

inline constexpr double pageWidth = 400;
inline constexpr double pageHeight = 300;

// The first object number the appearance's objects may take: the page's objects come before.
inline constexpr int firstAppearanceObject = 5;

// A complete one-page PDF whose page draws the form XObject `appearance` (one of `objects`) at `placement`.
std::string onePagePDF(const NewObjects& objects, int appearance, const Placement& placement);

}  // namespace lumid::pades::test
