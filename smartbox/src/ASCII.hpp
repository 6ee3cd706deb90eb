#pragma once

#include <string>
#include <string_view>

namespace lumid::smartbox {

// Origins are compared in lower case, as browsers send them; only ASCII letters change.
inline std::string lowerASCII(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lower;
}

}  // namespace lumid::smartbox
