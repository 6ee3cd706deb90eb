#pragma once

#include <filesystem>
#include <vector>

#include "lumid/base/Bytes.hpp"

namespace lumid::pades {

// The certificates above `signer` (DER) found in `caFiles` (DER, or PEM with any number of certificates),
// issuer after issuer, each matched by name and by its signature on the one below, up to a self-signed
// root. A file that cannot be read and an issuer that is missing end the chain there; no error.
std::vector<Bytes> certificateChain(ByteView signer, const std::vector<std::filesystem::path>& caFiles);

}  // namespace lumid::pades
