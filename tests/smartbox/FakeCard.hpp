#pragma once

#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "lumid/sim/TestPKI.hpp"
#include "lumid/smartbox/SmartBoxCard.hpp"

namespace lumid::smartbox::test {

// The test PKI of this build tree, made on first use and kept for later runs.
const sim::TestPKI& testPKI();
// root.pem and intermediate.pem of the test PKI, for the verifier.
const std::filesystem::path& trustDirectory();

// A card whose answers the test sets and whose card operations it can inspect. `sign` signs for real
// with the test PKI's Sign key through the same path as the card: the PKCS#1 block of RSAPadding and
// a raw RSA private-key operation.
class FakeCard final : public SmartBoxCard {
public:
    struct Call {
        std::string operation;  // "certificates" or "sign"
        std::string pin;
        std::string alias;    // sign only
        Bytes message;  // sign only
        bool operator==(const Call&) const = default;
    };

    std::optional<std::string> reader = "Virtual PCD 00 00";
    // Thrown by `readerName` when set.
    std::exception_ptr readerFailure;
    std::vector<SmartBoxCertificate> certificateList{{"MUP-7102", "PETAR PETROVIĆ"}};
    // Thrown by `certificates` and `sign` when set.
    std::exception_ptr failure;
    // What `sign` returns as the signer's certificate.
    Bytes certificateDER = testPKI().certificateDER(sim::PKIRole::sign);
    std::size_t keyBytes = 256;

    std::vector<Call> calls;

    std::optional<std::string> readerName() override;
    std::vector<SmartBoxCertificate> certificates(std::string_view pin) override;
    SmartBoxSignature sign(ByteView message, std::string_view alias, std::string_view pin) override;
};

}  // namespace lumid::smartbox::test
