#pragma once

#include <string>
#include <string_view>

#include "FontSubset.hpp"
#include "lumid/pades/NewObjects.hpp"

namespace lumid::pades {

// Embeds `font` as a Type 0 font (Identity-H over a CIDFontType2 whose CIDs are the glyph numbers) with a
// ToUnicode map, so the text can be copied and searched. Returns the font dictionary's object number.
int addType0Font(NewObjects& objects, const FontSubset& font);

// `text` as a PDF string in the Type 0 font's encoding: two bytes per glyph, in hexadecimal.
std::string glyphString(const FontSubset& font, std::u32string_view text);

}  // namespace lumid::pades
