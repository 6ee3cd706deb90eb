// Why a card cannot sign, and the certificate chain taken from the CA files.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>

#include "CardCertificateChain.hpp"
#include "SigningPKI.hpp"
#include "TemporaryDirectory.hpp"
#include "TestCertificates.hpp"
#include "lumid/pades/CardPDFSigning.hpp"
#include "lumid/sim/TestPKI.hpp"

namespace lumid::pades {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

// Noon UTC: the same calendar day in every time zone the tests run in.
constexpr sys_seconds noon(year_month_day day) {
    // sys_days is midnight UTC, so 15 March 2020 becomes 12:00 UTC that day, which is 14:00 on the
    // same date at UTC+2. The expected messages contain such dates.
    return sys_seconds(sys_days(day)) + 12h;
}

const sim::TestPKI& cardPKI() {
    // Set up on the first call and shared by all later ones, so the PKI is loaded or created once
    // per run.
    static const sim::TestPKI pki = sim::TestPKI::loadOrCreate(LUMID_CARD_SIGNING_TEST_PKI_DIR);
    return pki;
}

// Builds a card certificate for one role. The validity goes to both holder fields, so it applies
// whichever role is asked for. Without withKey the key's file identifier stays at its default,
// which stands for a certificate that has no private key on the card.
card::CardCertificate onCard(sim::PKIRole role, sim::CertificateValidity validity, bool withKey = true) {
    sim::CertificateHolder holder;
    holder.signValidity = validity;
    holder.authValidity = validity;
    card::CardCertificate certificate;
    certificate.certificateFID = role == sim::PKIRole::sign ? Bytes{0x71, 0x02} : Bytes{0x71, 0x01};
    if (withKey)
        certificate.privateKeyFID = role == sim::PKIRole::sign ? Bytes{0x60, 0x02} : Bytes{0x60, 0x01};
    certificate.der = cardPKI().withHolder(holder).certificateDER(role);
    return certificate;
}

TEST(SigningUnavailableReason, SaysWhatKeepsTheCardFromSigning) {
    // A fixed moment instead of the clock, so the outcome does not change as time passes. It lies
    // inside the first period, after the end of the second and before the start of the third.
    const auto now = noon(2026y / December / 18);
    const sim::CertificateValidity valid{noon(2024y / January / 10), noon(2034y / January / 10)};
    const sim::CertificateValidity expired{noon(2015y / May / 4), noon(2020y / March / 15)};
    const sim::CertificateValidity notYet{noon(2027y / June / 1), noon(2037y / June / 1)};
    card::CardCertificate garbage;
    // Has a key identifier, so only the content can disqualify it: a SEQUENCE holding INTEGER 0,
    // correct DER but not a certificate.
    garbage.privateKeyFID = Bytes{0x60, 0x02};
    garbage.der = Bytes{0x30, 0x03, 0x02, 0x01, 0x00};
    const std::string none = "Na kartici nema sertifikata za potpisivanje.";

    // Each case has a name, the card's certificates and the expected reason, where nullopt means
    // the card can sign. An authentication certificate never counts, not even a valid one. A date
    // appears in the reason only when the signing certificate is outside its period, and one valid
    // signing certificate is enough even if an expired one comes first.
    const std::vector<std::tuple<const char*, std::vector<card::CardCertificate>, std::optional<std::string>>>
        cases{
            {"no certificates", {}, none},
            {"authentication only", {onCard(sim::PKIRole::auth, valid)}, none},
            {"signing certificate without a key", {onCard(sim::PKIRole::sign, valid, false)}, none},
            {"not a certificate", {garbage}, none},
            {"expired",
             {onCard(sim::PKIRole::auth, valid), onCard(sim::PKIRole::sign, expired)},
             "Sertifikat za potpisivanje je istekao 15.03.2020."},
            {"not yet valid",
             {onCard(sim::PKIRole::sign, notYet)},
             "Sertifikat za potpisivanje važi tek od 01.06.2027."},
            {"valid", {onCard(sim::PKIRole::auth, valid), onCard(sim::PKIRole::sign, valid)}, std::nullopt},
            {"an expired one beside a valid one",
             {onCard(sim::PKIRole::sign, expired), onCard(sim::PKIRole::sign, valid)},
             std::nullopt},
        };
    for (const auto& [what, certificates, reason] : cases) {
        EXPECT_EQ(signingUnavailableReason(certificates, now), reason) << what;
    }
}

// Holds one set of CA files for the suite: PEM and DER forms of the same certificates, an impostor
// CA and a text file. The cases only read them, so sharing is harmless.
class CertificateChain : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        directory_ = std::make_unique<TemporaryDirectory>("lumid-chain");
        // Must come before the impostor is issued, since that call names "root" from this PKI.
        pki_ = std::make_unique<testpki::SigningPKI>(directory_->path());
        const auto dir = directory_->path();
        // Named as the issuing CA, with a key of its own: it did not sign the signer.
        testpki::issueCertificate(dir, "impostor", "/C=RS/O=Lumid Test/CN=Lumid Test Issuing CA",
                                  "basicConstraints = critical, CA:TRUE\nkeyUsage = critical, keyCertSign\n",
                                  "root");
        // The same certificates again in binary form, under two different extensions, to be found
        // just like the PEM files.
        writeDER(dir / "intermediate.der", pki_->intermediateDER);
        writeDER(dir / "root.cer", pki_->rootDER);
        std::ofstream(dir / "notes.txt") << "not a certificate\n";
    }
    static void TearDownTestSuite() {
        pki_.reset();
        directory_.reset();
    }

    static void writeDER(const std::filesystem::path& path, const Bytes& der) {
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(der.data()), static_cast<std::streamsize>(der.size()));
    }

    static inline std::unique_ptr<TemporaryDirectory> directory_;
    static inline std::unique_ptr<testpki::SigningPKI> pki_;
};

TEST_F(CertificateChain, IssuersByNameAndSignatureUpToTheRoot) {
    const auto dir = directory_->path();
    const auto& intermediate = pki_->intermediateDER;
    const auto& root = pki_->rootDER;
    // The expected chain runs from the signer's issuer up to the root and leaves out the signer
    // itself. The order of the files does not matter: root first still gives intermediate, root.
    // The search stops at the first missing issuer, so root.pem alone gives nothing, while
    // intermediate.pem alone gives one entry. The impostor has the right name but its key does not
    // match the signer's signature, so it is passed over and the real CA is still found.
    const std::vector<std::tuple<const char*, std::vector<std::filesystem::path>, std::vector<Bytes>>> cases{
        {"no files", {}, {}},
        {"PEM files, root first", {dir / "root.pem", dir / "intermediate.pem"}, {intermediate, root}},
        {"one PEM bundle", {pki_->caFile()}, {intermediate, root}},
        {"DER files", {dir / "root.cer", dir / "intermediate.der"}, {intermediate, root}},
        {"the issuing CA missing", {dir / "root.pem"}, {}},
        {"the root missing", {dir / "intermediate.pem"}, {intermediate}},
        {"unreadable and foreign files skipped",
         {dir / "missing.pem", dir / "notes.txt", dir, dir / "intermediate.pem"},
         {intermediate}},
        {"a CA of the same name that did not sign",
         {dir / "impostor.pem", dir / "intermediate.pem", dir / "root.pem"},
         {intermediate, root}},
        {"only a CA of the same name", {dir / "impostor.pem", dir / "root.pem"}, {}},
    };
    for (const auto& [what, files, expected] : cases) {
        // Compares vectors, so the order of the chain counts as well as its content.
        EXPECT_EQ(certificateChain(pki_->signerDER, files), expected) << what;
    }
}

}  // namespace
}  // namespace lumid::pades
