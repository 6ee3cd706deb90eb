#include "SelfTestSteps.hpp"

#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include "P11Kit.hpp"
#include "lumid/base/OpenSSL.hpp"
#include "lumid/card/IDCardError.hpp"
#include "lumid/card/detail/Protocol.hpp"
#include "lumid/monitor/PINChange.hpp"

namespace lumid::monitor::selftest {

std::optional<std::size_t> chooseIdentity(const std::vector<std::string>& labels) {
    for (std::size_t i = 0; i < labels.size(); ++i) {
        if (labels[i].ends_with("Auth")) return i;
    }
    for (std::size_t i = 0; i < labels.size(); ++i) {
        if (!labels[i].ends_with("Sign")) return i;
    }
    return std::nullopt;
}

int trustChainLength(const Bytes& certificate, const std::vector<Bytes>& authorities) {
    const openssl::X509Ptr leaf = card::detail::parseCertificate(certificate);
    const openssl::X509StorePtr store(X509_STORE_new());
    const openssl::X509StoreContextPtr context(X509_STORE_CTX_new());
    if (!leaf || !store || !context) return 0;
    for (const auto& der : authorities) {
        // The store takes its own reference; a duplicate is refused and harmless.
        if (const openssl::X509Ptr authority = card::detail::parseCertificate(der))
            X509_STORE_add_cert(store.get(), authority.get());
    }
    if (X509_STORE_CTX_init(context.get(), store.get(), leaf.get(), nullptr) != 1) return 0;
    X509_STORE_CTX_set_purpose(context.get(), X509_PURPOSE_SSL_CLIENT);
    // The verdict does not matter (the CAs carry no trust here, the card may have expired): what
    // counts is how far the chain reaches. OpenSSL fetches nothing from the network.
    X509_verify_cert(context.get());
    const STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(context.get());
    return chain ? sk_X509_num(chain) : 1;
}

SelfTestState signingFailure(std::optional<CK_RV> failure, std::string_view algorithmName) {
    const std::string name(algorithmName);
    if (!failure) return SelfTestState::failed("Potpis nije uspeo (" + name + ").");
    switch (*failure) {
        case CKR_FUNCTION_CANCELED:
            return SelfTestState::cancelled();
        case CKR_PIN_INCORRECT:
        case CKR_PIN_INVALID:
        case CKR_PIN_LEN_RANGE:
            return SelfTestState::failed(std::string(refusedPINText));
        case CKR_PIN_LOCKED:
            // Warning of a block that has already happened would mislead.
            return SelfTestState::failed(card::IDCardError::pinBlocked().errorDescription());
        default:
            return SelfTestState::failed("Potpis nije uspeo (" + name +
                                         "): " + p11kit::returnValueName(*failure) + " [PKCS#11 " +
                                         std::to_string(*failure) + "]");
    }
}

std::optional<int> triesLeftAfterRefusal(CK_RV failure, std::optional<CK_FLAGS> tokenFlags) {
    if (failure == CKR_PIN_LOCKED) return 0;
    if (failure != CKR_PIN_INCORRECT || !tokenFlags) return std::nullopt;
    if (*tokenFlags & CKF_USER_PIN_LOCKED) return 0;
    if (*tokenFlags & CKF_USER_PIN_FINAL_TRY) return 1;
    // A low count that is not the last try, of the card's three: two.
    if (*tokenFlags & CKF_USER_PIN_COUNT_LOW) return fullPINTries - 1;
    return std::nullopt;
}

std::string badSignatureText(std::string_view algorithmName) {
    return "Kartica je vratila neispravan potpis (" + std::string(algorithmName) +
           "). Prijava neće raditi — javi nam ovu grešku.";
}

}  // namespace lumid::monitor::selftest
