#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "lumid/base/Bytes.hpp"

namespace lumid::smartbox {

// Standard Base64 (RFC 4648, + and /) with "=" padding and no line breaks.
std::string base64Encode(ByteView bytes);

// Strict standard Base64: a multiple of four characters of the alphabet, with at most two "=" and
// only at the end. Anything else, white space included, gives nothing.
std::optional<Bytes> base64Decode(std::string_view text);

}  // namespace lumid::smartbox
