#pragma once

#include <cstdint>
#include <map>

#include "lumid/base/Bytes.hpp"
#include "lumid/sim/CardProfile.hpp"
#include "lumid/base/OpenSSL.hpp"
#include "lumid/sim/TestPKI.hpp"

namespace lumid::sim {

struct CardKey {
    openssl::EVPKeyPtr key;
    bool canDecipher = false;
    std::size_t modulusBytes = 0;
};

using CardFiles = std::map<std::uint16_t, Bytes>;

// Everything a card holds, laid out in card files: built once from a profile and never changed.
struct CardImage {
    CardFiles identityFiles;  // 0F 02 .. 0F 06 with their 4-byte header
    CardFiles pkcs15Files;    // index, directory entries, key descriptions, certificates
    std::map<std::uint16_t, CardKey> keys;
};

CardImage buildCardImage(const CardProfile& profile, const TestPKI& pki);

}  // namespace lumid::sim
