#pragma once

// The byte types live in base/; these names remain for code that still spells them card::.
#include "lumid/base/Bytes.hpp"

namespace lumid::card {
using lumid::Bytes;
using lumid::ByteView;
using lumid::bytesFromHex;
using lumid::toHex;
}  // namespace lumid::card
