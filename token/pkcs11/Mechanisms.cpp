/*
 * Decides which mechanisms the module offers and does the RSA padding around the card's raw key
 * operation. One static table answers what a mechanism may be used for. For signing, a
 * SignatureEncoder checks the mechanism once in its constructor, takes data through update() and
 * turns it into a block in block(). For deciphering, decipheredMessage goes the other way, from
 * the card's answer back to the message.
 */
#include "Mechanisms.hpp"

#include <algorithm>
#include <array>
#include <stdexcept>

#include "Failure.hpp"

namespace lumid::pkcs11 {
namespace {

using card::RSAPadding::Digest;

// The row order is the order C_GetMechanismList reports. The size must match the rows: a missing
// one would leave a zeroed entry that is still listed. SHA-224 is offered for plain digests only;
// the PSS lookups below do not know it.
constexpr std::array<MechanismRole, 14> roles = {{
    {CKM_RSA_PKCS, true, true, false},
    {CKM_RSA_X_509, true, true, false},
    {CKM_RSA_PKCS_PSS, true, false, false},
    {CKM_SHA256_RSA_PKCS, true, false, false},
    {CKM_SHA384_RSA_PKCS, true, false, false},
    {CKM_SHA512_RSA_PKCS, true, false, false},
    {CKM_SHA256_RSA_PKCS_PSS, true, false, false},
    {CKM_SHA384_RSA_PKCS_PSS, true, false, false},
    {CKM_SHA512_RSA_PKCS_PSS, true, false, false},
    {CKM_SHA_1, false, false, true},
    {CKM_SHA224, false, false, true},
    {CKM_SHA256, false, false, true},
    {CKM_SHA384, false, false, true},
    {CKM_SHA512, false, false, true},
}};

// More than this is never one block of a key the card holds.
constexpr std::size_t maxRawData = 1024;

std::optional<Digest> digestOfHashAlgorithm(CK_MECHANISM_TYPE hashAlgorithm) {
    switch (hashAlgorithm) {
        case CKM_SHA_1:
            return Digest::sha1;
        case CKM_SHA256:
            return Digest::sha256;
        case CKM_SHA384:
            return Digest::sha384;
        case CKM_SHA512:
            return Digest::sha512;
        default:
            return std::nullopt;
    }
}

std::optional<Digest> digestOfMGF(CK_RSA_PKCS_MGF_TYPE mgf) {
    switch (mgf) {
        case CKG_MGF1_SHA1:
            return Digest::sha1;
        case CKG_MGF1_SHA256:
            return Digest::sha256;
        case CKG_MGF1_SHA384:
            return Digest::sha384;
        case CKG_MGF1_SHA512:
            return Digest::sha512;
        default:
            return std::nullopt;
    }
}

// The digest a combined mechanism hashes with.
std::optional<Digest> combinedDigest(CK_MECHANISM_TYPE type) {
    // An empty result means the caller's data is not hashed here; the constructor relies on that
    // to choose between hashing and collecting.
    switch (type) {
        case CKM_SHA256_RSA_PKCS:
        case CKM_SHA256_RSA_PKCS_PSS:
            return Digest::sha256;
        case CKM_SHA384_RSA_PKCS:
        case CKM_SHA384_RSA_PKCS_PSS:
            return Digest::sha384;
        case CKM_SHA512_RSA_PKCS:
        case CKM_SHA512_RSA_PKCS_PSS:
            return Digest::sha512;
        default:
            return std::nullopt;
    }
}

bool isPSS(CK_MECHANISM_TYPE type) {
    return type == CKM_RSA_PKCS_PSS || type == CKM_SHA256_RSA_PKCS_PSS || type == CKM_SHA384_RSA_PKCS_PSS ||
           type == CKM_SHA512_RSA_PKCS_PSS;
}

}  // namespace

std::span<const MechanismRole> mechanismRoles() {
    return roles;
}

// The pointer leads into the static table, so it stays valid and is never to be freed.
const MechanismRole* mechanismRole(CK_MECHANISM_TYPE type) {
    const auto found =
        std::find_if(roles.begin(), roles.end(), [&](const auto& role) { return role.type == type; });
    return found == roles.end() ? nullptr : &*found;
}

SignatureEncoder::SignatureEncoder(const CK_MECHANISM& mechanism, std::size_t modulusBits)
    : type_(mechanism.mechanism), modulusBits_(modulusBits), digest_(combinedDigest(mechanism.mechanism)) {
    const MechanismRole* role = mechanismRole(type_);
    // A mechanism that is listed but does not sign, such as CKM_SHA256, is refused just like an
    // unknown one.
    require(role != nullptr && role->signs, CKR_MECHANISM_INVALID);
    if (!isPSS(type_)) {
        require(mechanism.ulParameterLen == 0, CKR_MECHANISM_PARAM_INVALID);
    } else {
        // The size is checked before the cast, so the fields read below lie inside what the caller
        // says it passed.
        require(mechanism.pParameter != nullptr && mechanism.ulParameterLen == sizeof(CK_RSA_PKCS_PSS_PARAMS),
                CKR_MECHANISM_PARAM_INVALID);
        const auto& parameters = *static_cast<const CK_RSA_PKCS_PSS_PARAMS*>(mechanism.pParameter);
        const auto digest = digestOfHashAlgorithm(parameters.hashAlg);
        const auto mgfDigest = digestOfMGF(parameters.mgf);
        require(digest && mgfDigest, CKR_MECHANISM_PARAM_INVALID);
        // A combined mechanism hashes with its own digest; the parameters must name the same one.
        require(!digest_ || *digest_ == *digest, CKR_MECHANISM_PARAM_INVALID);
        // The encoded message is one bit shorter than the modulus and holds the hash, the salt and two bytes.
        const std::size_t encodedLength = (modulusBits_ + 6) / 8;
        // For a 2048-bit key the encoded length is 2054 / 8 = 256; SHA-256 takes 32 + 2 = 34 of
        // it, so the salt may have up to 222 bytes. For 2049 bits it is still 256, though the
        // modulus fills 257.
        const std::size_t fixedPart = card::RSAPadding::digestSize(*digest) + 2;
        // The first comparison must come first: the lengths are unsigned, and the subtraction
        // would wrap round for a key too small for the hash.
        require(encodedLength >= fixedPart && parameters.sLen <= encodedLength - fixedPart,
                CKR_MECHANISM_PARAM_INVALID);
        pss_ = PSSParameters{*digest, *mgfDigest, static_cast<std::size_t>(parameters.sLen)};
    }
    // Set up here and not in the initialiser list, because hashing_ is declared before digest_ and
    // would be initialised before it.
    if (digest_) hashing_.emplace(*digest_);
}

void SignatureEncoder::update(ByteView data) {
    if (hashing_) {
        hashing_->update(data);
        return;
    }
    // Excess data is not reported here but remembered, and block() then fails. After 1000 bytes, a
    // part of 100 makes 1100 > 1024: the part is dropped, the flag stays set and later parts are
    // ignored too.
    if (tooLong_ || data_.size() + data.size() > maxRawData) {
        tooLong_ = true;
        return;
    }
    data_.insert(data_.end(), data.begin(), data.end());
}

Bytes SignatureEncoder::block() {
    require(!tooLong_, CKR_DATA_LEN_RANGE);
    // Rounds up to whole bytes, so a 2049-bit modulus counts as 257.
    const std::size_t keyBytes = (modulusBits_ + 7) / 8;
    const Bytes hash = hashing_ ? hashing_->finish() : data_;
    try {
        if (pss_) {
            // With CKM_RSA_PKCS_PSS the caller hands in a finished hash, which must have exactly
            // the size of the digest named in the parameters.
            require(hash.size() == card::RSAPadding::digestSize(pss_->digest), CKR_DATA_LEN_RANGE);
            return card::RSAPadding::pss(pss_->digest, pss_->mgfDigest, hash, pss_->saltLength, modulusBits_);
        }
        // A combined mechanism passes its digest along with the hash; plain CKM_RSA_PKCS pads the
        // caller's data without naming a digest.
        if (digest_) return card::RSAPadding::pkcs1(*digest_, hash, keyBytes);
        if (type_ == CKM_RSA_PKCS) return card::RSAPadding::pkcs1Type1(hash, keyBytes);
    } catch (const card::RSAPadding::KeyTooSmall&) {
        throw Failure{CKR_DATA_LEN_RANGE};
    }
    // Raw RSA: the block as given, which the session left-pads with zeros.
    require(hash.size() <= keyBytes, CKR_DATA_LEN_RANGE);
    return hash;
}

Bytes decipheredMessage(CK_MECHANISM_TYPE mechanism, ByteView answer, std::size_t keyBytes) {
    // Must precede the subtraction below, which would wrap round for an answer longer than the
    // key.
    require(answer.size() <= keyBytes, CKR_DEVICE_ERROR);
    // The card may leave out leading zero bytes of the result.
    Bytes block(keyBytes - answer.size(), 0x00);
    // With a 256-byte key and an answer of 254 bytes, two zeros go in front. The padding check
    // needs them, since a PKCS#1 type 2 block starts with 00 02.
    block.insert(block.end(), answer.begin(), answer.end());
    if (mechanism == CKM_RSA_X_509) return block;
    auto message = card::RSAPadding::pkcs1Type2Payload(block);
    require(message.has_value(), CKR_ENCRYPTED_DATA_INVALID);
    return std::move(*message);
}

}  // namespace lumid::pkcs11
