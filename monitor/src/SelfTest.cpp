#include "lumid/monitor/SelfTest.hpp"

#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <algorithm>
#include <array>
#include <stdexcept>
#include <vector>

#include "NSSDatabase.hpp"
#include "P11Kit.hpp"
#include "lumid/base/OpenSSL.hpp"
#include "SelfTestSteps.hpp"
#include "lumid/card/IDCardError.hpp"
#include "lumid/card/detail/Protocol.hpp"
#include "lumid/monitor/MUPCertificates.hpp"
#include "lumid/monitor/PINChange.hpp"

namespace lumid::monitor {
namespace {


// The challenge is signed as a SHA-256 digest, so it has a digest's size; PSS salts with as many bytes.
constexpr std::size_t challengeSize = 32;

// The two signatures TLS client authentication makes, in the order they are tried.
struct ProbeAlgorithm {
    std::string_view name;
    int padding;  // OpenSSL's, for the verification
};
constexpr std::array probeAlgorithms{ProbeAlgorithm{selftest::pkcs1Name, RSA_PKCS1_PADDING},
                                     ProbeAlgorithm{selftest::pssName, RSA_PKCS1_PSS_PADDING}};

// A certificate of the token whose key is there too.
struct Identity {
    std::string label;
    Bytes id;  // CKA_ID, shared by the certificate and its keys
    CK_OBJECT_HANDLE certificate = CK_INVALID_HANDLE;
};

// Before login only the public keys are visible, so a certificate pairs with a public or a private key.
std::vector<Identity> identitiesOf(const p11kit::Session& session) {
    std::vector<Bytes> keyIDs;
    for (const CK_OBJECT_CLASS keyClass : {CKO_PUBLIC_KEY, CKO_PRIVATE_KEY}) {
        for (const CK_OBJECT_HANDLE key : session.find(keyClass)) {
            if (auto id = session.attribute(key, CKA_ID)) keyIDs.push_back(std::move(*id));
        }
    }
    std::vector<Identity> identities;
    for (const CK_OBJECT_HANDLE certificate : session.find(CKO_CERTIFICATE)) {
        auto id = session.attribute(certificate, CKA_ID);
        if (!id || std::find(keyIDs.begin(), keyIDs.end(), *id) == keyIDs.end()) continue;
        const auto label = session.attribute(certificate, CKA_LABEL);
        identities.push_back(Identity{label ? std::string(label->begin(), label->end()) : std::string(),
                                      std::move(*id), certificate});
    }
    return identities;
}

std::optional<Identity> chosenIdentity(const p11kit::Session& session) {
    std::vector<Identity> identities;
    try {
        identities = identitiesOf(session);
    } catch (const p11kit::CallFailed&) {
        return std::nullopt;
    }
    std::vector<std::string> labels;
    for (const auto& identity : identities) labels.push_back(identity.label);
    const auto chosen = selftest::chooseIdentity(labels);
    if (!chosen) return std::nullopt;
    return std::move(identities[*chosen]);
}

std::optional<Bytes> certificateOf(const p11kit::Session& session, const Identity& identity) {
    try {
        return session.attribute(identity.certificate, CKA_VALUE);
    } catch (const p11kit::CallFailed&) {
        return std::nullopt;
    }
}

// Visible only after login.
std::optional<CK_OBJECT_HANDLE> privateKeyOf(const p11kit::Session& session, const Identity& identity) {
    try {
        const auto keys = session.find(CKO_PRIVATE_KEY, identity.id);
        return keys.empty() ? std::nullopt : std::optional(keys.front());
    } catch (const p11kit::CallFailed&) {
        return std::nullopt;
    }
}

openssl::EVPKeyPtr publicKeyOf(const Bytes& der) {
    const openssl::X509Ptr certificate = card::detail::parseCertificate(der);
    return openssl::EVPKeyPtr(certificate ? X509_get_pubkey(certificate.get()) : nullptr);
}

// What the user's certificate database holds; nothing when it cannot be opened.
std::vector<Bytes> installedCertificates(const std::filesystem::path& database) {
    try {
        return NSSDatabase(database).certificates();
    } catch (const std::runtime_error&) {
        return {};
    }
}

Bytes randomChallenge() {
    Bytes challenge(challengeSize);
    if (RAND_bytes(challenge.data(), static_cast<int>(challenge.size())) != 1) {
        throw std::runtime_error("no random bytes");
    }
    return challenge;
}

// DER of the DigestInfo that CKM_RSA_PKCS signs for a SHA-256 digest.
Bytes sha256DigestInfo(const Bytes& digest) {
    const openssl::X509SigPtr info(X509_SIG_new());
    if (!info) throw std::runtime_error("X509_SIG_new");
    X509_ALGOR* algorithm = nullptr;
    ASN1_OCTET_STRING* value = nullptr;
    X509_SIG_getm(info.get(), &algorithm, &value);
    if (X509_ALGOR_set0(algorithm, OBJ_nid2obj(NID_sha256), V_ASN1_NULL, nullptr) != 1 ||
        ASN1_OCTET_STRING_set(value, digest.data(), static_cast<int>(digest.size())) != 1) {
        throw std::runtime_error("DigestInfo");
    }
    const int length = i2d_X509_SIG(info.get(), nullptr);
    if (length <= 0) throw std::runtime_error("DigestInfo");
    Bytes der(static_cast<std::size_t>(length));
    unsigned char* cursor = der.data();
    i2d_X509_SIG(info.get(), &cursor);
    return der;
}

// Throws p11kit::CallFailed, or std::runtime_error when the input cannot be prepared.
Bytes sign(const p11kit::Session& session, CK_OBJECT_HANDLE key, const ProbeAlgorithm& algorithm,
           const Bytes& challenge) {
    if (algorithm.padding == RSA_PKCS1_PSS_PADDING) {
        CK_RSA_PKCS_PSS_PARAMS parameters{CKM_SHA256, CKG_MGF1_SHA256, challengeSize};
        return session.sign({CKM_RSA_PKCS_PSS, &parameters, sizeof parameters}, key, challenge);
    }
    return session.sign({CKM_RSA_PKCS, nullptr, 0}, key, sha256DigestInfo(challenge));
}

bool verifies(EVP_PKEY* publicKey, const ProbeAlgorithm& algorithm, const Bytes& challenge,
              const Bytes& signature) {
    const openssl::EVPKeyContextPtr context(EVP_PKEY_CTX_new(publicKey, nullptr));
    if (!context || EVP_PKEY_verify_init(context.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(context.get(), algorithm.padding) != 1 ||
        EVP_PKEY_CTX_set_signature_md(context.get(), EVP_sha256()) != 1) {
        return false;
    }
    if (algorithm.padding == RSA_PKCS1_PSS_PADDING &&
        (EVP_PKEY_CTX_set_rsa_pss_saltlen(context.get(), static_cast<int>(challengeSize)) != 1 ||
         EVP_PKEY_CTX_set_rsa_mgf1_md(context.get(), EVP_sha256()) != 1)) {
        return false;
    }
    return EVP_PKEY_verify(context.get(), signature.data(), signature.size(), challenge.data(),
                           challenge.size()) == 1;
}

// One probe signature made and verified; nothing when it verified, else the test's result.
std::optional<SelfTestState> probeWith(const p11kit::Session& session, CK_OBJECT_HANDLE key,
                                       EVP_PKEY* publicKey, const ProbeAlgorithm& algorithm,
                                       const Bytes& challenge) {
    Bytes signature;
    try {
        signature = sign(session, key, algorithm, challenge);
    } catch (const p11kit::CallFailed& failure) {
        return selftest::signingFailure(failure.rv(), algorithm.name);
    }
    if (signature.empty()) return selftest::signingFailure(std::nullopt, algorithm.name);
    if (!verifies(publicKey, algorithm, challenge, signature)) {
        return SelfTestState::failed(selftest::badSignatureText(algorithm.name));
    }
    return std::nullopt;
}

ProbeResult probe(std::string_view tokenID, const PINPrompt& askPIN) {
    const p11kit::Modules modules;
    const auto tokens = p11kit::tokensOf(modules);
    const auto token = std::find_if(tokens.begin(), tokens.end(),
                                    [&](const p11kit::Token& each) { return each.id == tokenID; });
    if (token == tokens.end()) return {SelfTestState::failed(std::string(selftest::noIdentityText))};
    std::optional<p11kit::Session> session;
    try {
        session.emplace(token->functions, token->slot);
    } catch (const p11kit::CallFailed&) {
        return {SelfTestState::failed(std::string(selftest::noIdentityText))};
    }

    const auto identity = chosenIdentity(*session);
    if (!identity) return {SelfTestState::failed(std::string(selftest::noIdentityText))};
    const auto certificate = certificateOf(*session, *identity);
    const openssl::EVPKeyPtr publicKey = certificate ? publicKeyOf(*certificate) : nullptr;
    if (!publicKey) return {SelfTestState::failed(std::string(selftest::unreadableKeyText))};

    const auto places = MUPCertificates::Places::standard();
    MUPCertificates::installAll(places);
    if (selftest::trustChainLength(*certificate, installedCertificates(places.database)) <
        selftest::fullChainLength) {
        return {SelfTestState::failed(std::string(selftest::noChainText))};
    }

    const Bytes challenge = randomChallenge();
    std::optional<p11kit::Login> login;
    {
        const std::optional<SecretBytes> pin = askPIN();
        if (!pin) return {SelfTestState::cancelled()};
        // Checked here, as the card layer would: a PIN of the wrong form never reaches the card and
        // costs no try.
        if (!hasPINForm(pin->chars()))
            return {SelfTestState::failed(card::IDCardError::pinFormat().errorDescription())};
        try {
            login.emplace(*session, pin->chars());
        } catch (const p11kit::CallFailed& failure) {
            // The PIN is asked for by the first signature, so its refusal is that signature's failure.
            return {selftest::signingFailure(failure.rv(), probeAlgorithms.front().name),
                    selftest::triesLeftAfterRefusal(failure.rv(),
                                                    p11kit::tokenFlags(token->functions, token->slot))};
        }
    }
    // From here on the card has accepted the PIN.
    const auto privateKey = privateKeyOf(*session, *identity);
    if (!privateKey) return {SelfTestState::failed(std::string(selftest::unreadableKeyText)), fullPINTries};

    for (const auto& algorithm : probeAlgorithms) {
        if (auto failure = probeWith(*session, *privateKey, publicKey.get(), algorithm, challenge)) {
            return {std::move(*failure), fullPINTries};
        }
    }
    return {SelfTestState::passed(identity->label), fullPINTries};
}

}  // namespace

ProbeResult probeSignature(std::string_view tokenID, const PINPrompt& askPIN) {
    try {
        return probe(tokenID, askPIN);
    } catch (...) {
        // Out of memory, no random bytes, or a DigestInfo OpenSSL could not encode: no probe signature
        // could be made.
        return {selftest::signingFailure(std::nullopt, probeAlgorithms.front().name)};
    }
}

}  // namespace lumid::monitor
