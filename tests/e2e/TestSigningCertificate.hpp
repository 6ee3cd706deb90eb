#pragma once

#include <optional>
#include <string_view>

#include "lumid/base/Bytes.hpp"

namespace lumid::e2e {

// A signing certificate (non-repudiation) for ANA HOSTILE, self-signed with a key of its own (the
// virtual card signs with its own key anyway), for putting odd certificates on the card. The serial
// number's contents are taken as they are; the subject gets an OU of `unit` when one is given. Names are
// stored as UTF8Strings octet for octet, so a test can put in what a hostile card would.
Bytes selfSignedSigningCertificate(ByteView serialContents,
                                         std::optional<std::string_view> unit = std::nullopt);

}  // namespace lumid::e2e
