/*
 * Stands in for a smart card in tests: it records certificate and signing calls, throws the
 * failures a test has set, and otherwise answers from its public fields. Signing builds a PKCS#1
 * block for the message and runs the bare RSA private-key operation on it with a key of the shared
 * test PKI. That PKI is loaded or created on first use, and its CA certificates are exported once
 * per process.
 */
#include "FakeCard.hpp"

#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <stdexcept>

#include "lumid/card/RSAPadding.hpp"

namespace lumid::smartbox::test {

namespace {
// The card's raw RSA: the private-key operation on a block that is already padded.
Bytes rawPrivateKeyOperation(EVP_PKEY& key, ByteView block) {
    const openssl::EVPKeyContextPtr context(EVP_PKEY_CTX_new(&key, nullptr));
    std::size_t size = 0;
    // The signing call with a null output asks OpenSSL for the buffer size. RSA_NO_PADDING
    // requires a block exactly as long as the key's modulus, so a `keyBytes` that does not match
    // the test key ends in an exception.
    if (!context || EVP_PKEY_sign_init(context.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_NO_PADDING) != 1 ||
        EVP_PKEY_sign(context.get(), nullptr, &size, block.data(), block.size()) != 1) {
        throw std::runtime_error("raw RSA set-up failed");
    }
    Bytes signature(size);
    if (EVP_PKEY_sign(context.get(), signature.data(), &size, block.data(), block.size()) != 1) {
        throw std::runtime_error("raw RSA failed");
    }
    signature.resize(size);
    return signature;
}
}  // namespace

const sim::TestPKI& testPKI() {
    static const sim::TestPKI pki = sim::TestPKI::loadOrCreate(LUMID_SMARTBOX_TEST_PKI_DIR);
    return pki;
}

const std::filesystem::path& trustDirectory() {
    // TestPKI writes each file atomically, so parallel test processes may export to the same place.
    static const std::filesystem::path directory = [] {
        const auto ca = std::filesystem::path(LUMID_SMARTBOX_TEST_PKI_DIR) / "ca";
        testPKI().exportCertificates(ca);
        return ca;
    }();
    return directory;
}

std::optional<std::string> FakeCard::readerName() {
    if (readerFailure) std::rethrow_exception(readerFailure);
    return reader;
}

std::vector<SmartBoxCertificate> FakeCard::certificates(std::string_view pin) {
    // Recorded before the failure is thrown, so a test can inspect failed calls too. The exception
    // stays set and is thrown again on later calls.
    calls.push_back({"certificates", std::string(pin), {}, {}});
    if (failure) std::rethrow_exception(failure);
    return certificateList;
}

SmartBoxSignature FakeCard::sign(ByteView message, std::string_view alias, std::string_view pin) {
    calls.push_back(
        {"sign", std::string(pin), std::string(alias), Bytes(message.begin(), message.end())});
    if (failure) std::rethrow_exception(failure);
    const Bytes block = card::RSAPadding::pkcs1SHA256(message, keyBytes);
    // The alias is recorded but does not choose the key: the Sign key is used whatever alias is
    // passed.
    return {rawPrivateKeyOperation(*testPKI().privateKey(sim::PKIRole::sign), block), certificateDER};
}

}  // namespace lumid::smartbox::test
