// Certificates a hostile card may hold, read through pcscd by the code the signing service runs.
#include <gtest/gtest.h>
#include <openssl/ec.h>
#include <openssl/obj_mac.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "VirtualReader.hpp"
#include "lumid/card/SerbianIDCard.hpp"
#include "lumid/sim/OpenSSL.hpp"
#include "lumid/smartbox/SmartBoxCardBackend.hpp"

namespace lumid::e2e {
namespace {

const std::string pin = "1234";
const std::string signingAlias = "MUP-7202";

void require(bool condition, const char* what) {
    if (!condition) throw std::runtime_error(std::string("cannot make the test certificate: ") + what);
}

// A valid signing certificate (non-repudiation) for ANA HOSTILE whose serial number is `serialOctets`
// octets: 01 and zeros. Self-signed with a key of its own; the card signs with its own key anyway.
card::Bytes signingCertificate(std::size_t serialOctets) {
    const sim::EVPKeyPtr key(EVP_EC_gen(SN_X9_62_prime256v1));
    require(key != nullptr, "key");
    const sim::X509Ptr certificate(X509_new());
    require(certificate != nullptr, "certificate");
    X509* const x = certificate.get();

    card::Bytes serialContents(serialOctets, 0x00);
    serialContents.front() = 0x01;
    const sim::ASN1IntegerPtr serial(ASN1_INTEGER_new());
    require(serial != nullptr && ASN1_STRING_set(serial.get(), serialContents.data(),
                                                 static_cast<int>(serialContents.size())) == 1,
            "serial");
    require(X509_set_version(x, X509_VERSION_3) == 1 && X509_set_serialNumber(x, serial.get()) == 1,
            "serial");

    X509_NAME* const name = X509_get_subject_name(x);
    for (const auto& [field, value] : {std::pair{"C", "RS"}, std::pair{"SN", "HOSTILE"},
                                       std::pair{"GN", "ANA"}, std::pair{"CN", "ANA HOSTILE Sign"}}) {
        require(X509_NAME_add_entry_by_txt(name, field, MBSTRING_UTF8,
                                           reinterpret_cast<const unsigned char*>(value), -1, -1, 0) == 1,
                "name");
    }
    require(X509_set_issuer_name(x, name) == 1, "issuer");
    require(X509_gmtime_adj(X509_getm_notBefore(x), -86400) != nullptr &&
                X509_gmtime_adj(X509_getm_notAfter(x), 365L * 86400) != nullptr,
            "validity");
    require(X509_set_pubkey(x, key.get()) == 1, "public key");
    const sim::X509ExtensionPtr keyUsage(
        X509V3_EXT_conf_nid(nullptr, nullptr, NID_key_usage, "critical,nonRepudiation"));
    require(keyUsage != nullptr && X509_add_ext(x, keyUsage.get(), -1) == 1, "key usage");
    require(X509_sign(x, key.get(), EVP_sha256()) > 0, "signature");

    const int length = i2d_X509(x, nullptr);
    require(length > 0, "encoding");
    card::Bytes der(static_cast<std::size_t>(length));
    unsigned char* out = der.data();
    require(i2d_X509(x, &out) == length, "encoding");
    return der;
}

struct SerialCase {
    const char* name;
    std::size_t serialOctets;
    bool summarised;
};

class HostileCertificate : public RealStack, public ::testing::WithParamInterface<SerialCase> {
protected:
    // Puts `der` on the virtual card as its signing certificate (deflated, as the card stores it).
    void insertCardWithSigningCertificate(const card::Bytes& der) {
        std::filesystem::create_directories(workDirectory);
        const auto file = workDirectory / "hostile-sign.der";
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(der.data()), static_cast<std::streamsize>(der.size()));
        nlohmann::json profile;
        profile["certificates"]["sign"]["derFile"] = file.string();
        insertVirtualCard(profile);
    }

    // The certificates the card reader delivers, before anything summarises them.
    std::vector<card::CardCertificate> certificatesOnTheCard() {
        const auto channel = slot_->makeSmartCard();
        if (!channel) throw std::runtime_error("no channel to the virtual card");
        card::SerbianIDCard idCard(*channel);
        return channel->withSession([&] {
            idCard.selectApplication();
            return idCard.readCertificates();
        });
    }
};

// The signing service's certificate list and signing both summarise the card's signing certificate
// (the signing inside the card session). A serial number too long to summarise must make the
// certificate unusable, promptly: its decimal conversion would otherwise hold the card for minutes.
TEST_P(HostileCertificate, SerialNumberLengthDecidesWhetherTheServiceOffersIt) {
    const card::Bytes der = signingCertificate(GetParam().serialOctets);
    insertCardWithSigningCertificate(der);

    const auto onCard = certificatesOnTheCard();
    ASSERT_EQ(std::count_if(onCard.begin(), onCard.end(), [&](const auto& c) { return c.der == der; }), 1)
        << "the card reader did not deliver the certificate, so nothing would summarise it";

    const auto source = std::make_shared<smartbox::SmartBoxCardSource>();
    source->setSlot(slot_);
    smartbox::SmartBoxCardBackend backend(source);
    const auto listed = backend.certificates(pin);
    if (GetParam().summarised) {
        EXPECT_EQ(listed, (std::vector<smartbox::SmartBoxCertificate>{{signingAlias, "ANA HOSTILE"}}));
    } else {
        EXPECT_EQ(listed, std::vector<smartbox::SmartBoxCertificate>{});
        try {
            backend.sign(card::Bytes{'x'}, signingAlias, pin);
            ADD_FAILURE() << "signed with a certificate the service cannot summarise";
        } catch (const smartbox::SmartBoxCardBackend::Failure& failure) {
            EXPECT_EQ(failure.kind(), smartbox::SmartBoxCardBackend::Failure::Kind::unknownCertificate);
        }
    }
}

// The longest serial the summary reads, and one that inflates to nearly the card reader's 1 MiB bound
// on a certificate (a file of about 2 KB on the card).
INSTANTIATE_TEST_SUITE_P(RealStack, HostileCertificate,
                         ::testing::Values(SerialCase{"SerialAtTheBound", 64, true},
                                           SerialCase{"SerialOfNearlyAMebibyte",
                                                      (std::size_t{1} << 20) - 4096, false}),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

}  // namespace
}  // namespace lumid::e2e
