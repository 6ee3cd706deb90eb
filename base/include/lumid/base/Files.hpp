#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace lumid {

// Far above any settings, certificate or table file Lumid reads; far below what would hurt.
inline constexpr std::size_t defaultMaximumFileSize = 16 * 1024 * 1024;

// The whole content of a regular file; nothing when it cannot be opened or read, is not a regular file
// (a FIFO or a device is never waited on) or holds more than `maximumSize` bytes. The descriptor is
// close-on-exec, so a program that another thread starts meanwhile does not inherit it.
std::optional<std::string> readWholeFile(const std::filesystem::path& path,
                                         std::size_t maximumSize = defaultMaximumFileSize);

}  // namespace lumid
