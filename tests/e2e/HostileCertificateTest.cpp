// Certificates a hostile card may hold, read through pcscd by the code the signing service runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "TestSigningCertificate.hpp"
#include "VirtualReader.hpp"
#include "lumid/card/SerbianIDCard.hpp"
#include "lumid/smartbox/SmartBoxCardBackend.hpp"

namespace lumid::e2e {
namespace {

const std::string pin = "1234";
const std::string signingAlias = "MUP-7202";

// A serial number of `octets` octets: 01 and zeros.
Bytes serialOf(std::size_t octets) {
    Bytes contents(octets, 0x00);
    contents.front() = 0x01;
    return contents;
}

struct SerialCase {
    const char* name;
    std::size_t serialOctets;
    bool summarised;
};

class HostileCertificate : public RealStack, public ::testing::WithParamInterface<SerialCase> {
protected:
    // Puts `der` on the virtual card as its signing certificate (deflated, as the card stores it).
    void insertCardWithSigningCertificate(const Bytes& der) {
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
    const Bytes der = selfSignedSigningCertificate(serialOf(GetParam().serialOctets));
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
            backend.sign(Bytes{'x'}, signingAlias, pin);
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
