#pragma once

#include <chrono>
#include <filesystem>
#include <string>

#include "lumid/pades/NewObjects.hpp"

namespace lumid::pades {

// What a visible signature shows: "Digitalno potpisao", the signer's name and the local date and time.
struct AppearanceText {
    std::string signerName;
    std::chrono::system_clock::time_point time;
};

// The font the build names (a TrueType font with Serbian Latin and Cyrillic letters).
std::filesystem::path defaultSignatureFont();

// Adds the visible signature's appearance, a form XObject `width` x `height` points, and the subset of
// `font` it uses (embedded, with a ToUnicode map) to `objects`. Returns the form XObject's number.
// Throws PDFSigningError (font) when the font cannot be read or lacks a letter of the text.
int addSignatureAppearance(NewObjects& objects, const AppearanceText& text, double width, double height,
                           const std::filesystem::path& font = defaultSignatureFont());

}  // namespace lumid::pades
