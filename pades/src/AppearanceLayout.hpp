#pragma once

#include <string>
#include <vector>

#include "FontSubset.hpp"

namespace lumid::pades {

// The visible signature's texts, one line each; the name may take two.
struct AppearanceLines {
    std::u32string heading;
    std::u32string name;
    std::u32string time;
};

// A line placed in the appearance box: its size and the left end of its baseline, in points from the
// box's lower left corner.
struct PlacedLine {
    std::u32string text;
    double size = 0;
    double x = 0;
    double baseline = 0;
};

// The inner margin of a `width` x `height` box.
double appearanceMargin(double width, double height);

// Fits the lines into the box inside its margin, top to bottom, the name up to 1.4 times larger than the
// rest and never smaller. A name too wide for its line shrinks; when that would make it smaller than the
// other lines could be and it has a space, it is broken in two where that lets it be largest.
std::vector<PlacedLine> layoutAppearance(const FontSubset& font, const AppearanceLines& lines, double width,
                                         double height);

}  // namespace lumid::pades
