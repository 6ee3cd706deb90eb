#pragma once

#include <p11-kit/pkcs11.h>

#include <cstddef>
#include <optional>
#include <span>

#include "lumid/base/Bytes.hpp"
#include "lumid/card/RSAPadding.hpp"

namespace lumid::pkcs11 {

// A mechanism the module offers and what it does with it.
struct MechanismRole {
    CK_MECHANISM_TYPE type;
    bool signs;
    bool deciphers;
    bool digests;  // on the host, not on the card
};

std::span<const MechanismRole> mechanismRoles();
// nullptr for a mechanism the module does not offer.
const MechanismRole* mechanismRole(CK_MECHANISM_TYPE type);

// One signing operation: the mechanism's checked parameters and the data given so far, turned into
// the block the card's raw operation signs. Failures throw Failure with the CK_RV to answer.
class SignatureEncoder final {
public:
    // CKR_MECHANISM_INVALID, CKR_MECHANISM_PARAM_INVALID (also a PSS salt the key cannot hold).
    SignatureEncoder(const CK_MECHANISM& mechanism, std::size_t modulusBits);

    void update(ByteView data);
    // The full-length block; CKR_DATA_LEN_RANGE when the data cannot be encoded for the key.
    Bytes block();

private:
    struct PSSParameters {
        card::RSAPadding::Digest digest;
        card::RSAPadding::Digest mgfDigest;
        std::size_t saltLength;
    };

    CK_MECHANISM_TYPE type_;
    std::size_t modulusBits_;
    std::optional<card::RSAPadding::DigestStream> hashing_;  // for the mechanisms that hash the data
    std::optional<card::RSAPadding::Digest> digest_;
    std::optional<PSSParameters> pss_;
    Bytes data_;  // for the others, which take at most one block
    bool tooLong_ = false;
};

// The message in the card's answer to a deciphering request with `mechanism` for a key of `keyBytes`;
// CKR_ENCRYPTED_DATA_INVALID when PKCS#1 v1.5 padding is missing.
Bytes decipheredMessage(CK_MECHANISM_TYPE mechanism, ByteView answer, std::size_t keyBytes);

}  // namespace lumid::pkcs11
