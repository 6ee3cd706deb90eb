#pragma once

#include <optional>
#include <string_view>

#include "lumid/base/SecretBytes.hpp"

namespace lumid::cli {

// One PIN: typed at the terminal without echo after `prompt` (written to standard error), or the next
// line of standard input when that is not a terminal. Nothing when the input has ended.
std::optional<SecretBytes> readPIN(std::string_view prompt);

// readPIN, where an ended input is a usage error ("PIN nije unet.").
SecretBytes requirePIN(std::string_view prompt);

}  // namespace lumid::cli
