#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace lumid::sim {

// Replaces `path` in one step (write beside it, then rename), so a concurrent reader sees either the
// old or the new content. Throws std::system_error.
void writeFileAtomically(const std::filesystem::path& path, std::string_view content, mode_t mode);

// Creates the directory and its parents; a directory created here is private to the user (0700).
void createPrivateDirectory(const std::filesystem::path& dir);

}  // namespace lumid::sim
