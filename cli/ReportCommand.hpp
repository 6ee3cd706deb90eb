#pragma once

#include <string>

#include "CardAccess.hpp"

namespace lumid::cli {

// Reads the card in the chosen reader and writes its report page to `outPath` atomically, printing the
// path. A path that cannot be written throws CliError with the system's text; no file is left behind.
int runReport(const CardChoice& choice, const std::string& outPath);

}  // namespace lumid::cli
