#pragma once

#include <filesystem>

#include <QImage>

namespace lumid::ui::CardArt {

// The primary image of a HEIF/HEIC file as an RGB image; a null image when the file cannot be
// read or decoded.
QImage decodeHeif(const std::filesystem::path& file);

}  // namespace lumid::ui::CardArt
