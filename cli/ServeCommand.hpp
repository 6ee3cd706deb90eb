#pragma once

#include <optional>
#include <string>

namespace lumid::cli {

// Runs the portal signing service on the first reader (or the named one), following reader changes,
// until SIGINT or SIGTERM. Prints each state of the service on stdout.
int runServe(const std::optional<std::string>& readerName);

}  // namespace lumid::cli
