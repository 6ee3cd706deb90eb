// Signing a PDF with the virtual card through pcscd.
#include <gtest/gtest.h>

#include <memory>

#include "LoopbackTSA.hpp"
#include "PDFTesting.hpp"
#include "TemporaryDirectory.hpp"
#include "VirtualReader.hpp"
#include "lumid/card/IDCardError.hpp"
#include "lumid/card/SerbianIDCard.hpp"
#include "lumid/pades/CardPDFSigning.hpp"
#include "lumid/pades/PDFSigningError.hpp"

namespace lumid::pades {
namespace {

using card::IDCardError;
using PDFTesting = pades::testing::PDFKind;

// Runs signPDFWithCard against a virtual card and checks the signed file as well as the refusals.
// Each test inserts a card, opens a channel from the slot and signs the PDF that SetUp has put
// into a fresh work directory. Where the remaining PIN tries matter, the test drops its channel
// first and triesLeft() opens another. The refusal tests also list the directory, which must still
// hold the input and nothing else.
class CardPDFSigning : public e2e::RealStack {
protected:
    void SetUp() override {
        // The override replaces the base's SetUp, so it has to be called explicitly.
        e2e::RealStack::SetUp();
        input_ = pades::testing::makeTestPDF(PDFTesting::classicTable, work_.path() / "contract.pdf");
    }

    // The bare request, with no CA files and no timestamp URL; the test that needs them adds them
    // to its copy.
    CardSigningRequest request() const {
        CardSigningRequest request;
        request.input = input_;
        request.output.path = work_.path() / "contract-signed.pdf";
        request.fields.reason = "Saglasan";
        return request;
    }

    // The tries the card has left, asked on a channel of its own.
    std::optional<int> triesLeft() {
        auto channel = slot_->makeSmartCard();
        card::SerbianIDCard idCard(*channel);
        // Selecting the application and asking for the tries happen within one session, and the
        // count comes back as the result of the lambda.
        return channel->withSession([&] {
            idCard.selectApplication();
            return idCard.pinTriesLeft();
        });
    }

    // Lists the top level only and in no defined order, so comparing it with a vector is
    // dependable just for a single expected entry.
    std::vector<std::filesystem::path> filesInWork() const {
        std::vector<std::filesystem::path> files;
        for (const auto& entry : std::filesystem::directory_iterator(work_.path()))
            files.push_back(entry.path());
        return files;
    }

    // A member of the test object, so every test gets its own directory and sees no files of
    // another.
    TemporaryDirectory work_{"lumid-card-pdf"};
    std::filesystem::path input_;
};

TEST_F(CardPDFSigning, WrongPinSaysTheTriesLeftAndWritesNothing) {
    insertVirtualCard();
    auto channel = slot_->makeSmartCard();
    try {
        signPDFWithCard(*channel, "9999", request());
        ADD_FAILURE() << "signed with a wrong PIN";
    } catch (const IDCardError& error) {
        EXPECT_EQ(error.kind(), IDCardError::Kind::pinIncorrect) << error.what();
        // One wrong PIN takes the count from 3 to 2. The last check asks the card itself and must
        // get the same number.
        EXPECT_EQ(error.remainingAttempts(), 2);
    }
    // Gives up the signing channel before triesLeft() connects with its own.
    channel.reset();
    EXPECT_EQ(filesInWork(), std::vector<std::filesystem::path>{input_});
    EXPECT_EQ(triesLeft(), 2);
}

TEST_F(CardPDFSigning, SignsWithTheSignKeyTheChainAndATimestamp) {
    insertVirtualCard();
    const auto cas = e2e::exportedCertificates(nlohmann::json::object(), work_.path() / "ca");
    testpki::LoopbackTSA tsa(work_.path() / "tsa");
    auto signing = request();
    signing.caFiles = {cas / "root.pem", cas / "intermediate.pem", cas / "auth.pem"};
    signing.timestampURL = tsa.url();

    auto channel = slot_->makeSmartCard();
    std::uint64_t lastDone = 0;
    std::uint64_t total = 0;
    const auto written =
        signPDFWithCard(*channel, "1234", signing, [&](std::uint64_t done, std::uint64_t all) {
            lastDone = done;
            total = all;
        });
    channel.reset();

    EXPECT_EQ(written, signing.output.path);
    // The output must begin with the input's bytes, so the signature is appended and the original
    // content stays untouched.
    EXPECT_TRUE(pades::testing::hasPrefix(written, input_));
    // The root alone is trusted: the issuing CA comes from the signature itself.
    EXPECT_TRUE(pades::testing::cmsVerifies(written, cas / "root.pem"));
    EXPECT_TRUE(pades::testing::qpdfCheckClean(written));
    EXPECT_EQ(tsa.requests(), 1);
    // Without this the next check would also pass if progress were never reported, as both
    // counters start at 0.
    EXPECT_GT(total, 0u);
    EXPECT_EQ(lastDone, total);
    EXPECT_EQ(triesLeft(), 3) << "a signature ends with the card reset and the PIN's tries full";
}

TEST_F(CardPDFSigning, ExpiredSigningCertificateIsRefusedBeforeThePin) {
    insertVirtualCard(
        {{"certificates",
          {{"sign", {{"notBefore", "2015-05-04T12:00:00Z"}, {"notAfter", "2020-03-15T12:00:00Z"}}}}}});
    auto channel = slot_->makeSmartCard();
    try {
        // The PIN is the right one, so the refusal can only come from the certificate.
        signPDFWithCard(*channel, "1234", request());
        ADD_FAILURE() << "signed with an expired certificate";
    } catch (const PDFSigningError& error) {
        EXPECT_EQ(error.kind(), PDFSigningError::Kind::noSigningCertificate);
        // The date is the certificate's notAfter, 2020-03-15, written as day.month.year.
        EXPECT_STREQ(error.what(), "Sertifikat za potpisivanje je istekao 15.03.2020.");
    }
    channel.reset();
    EXPECT_EQ(filesInWork(), std::vector<std::filesystem::path>{input_});
    EXPECT_EQ(triesLeft(), 3);
}

TEST_F(CardPDFSigning, MalformedPinIsRefusedBeforeTheCard) {
    insertVirtualCard();
    auto channel = slot_->makeSmartCard();
    try {
        // Four characters like the right PIN, but one is a letter. The error must be pinFormat,
        // not the pinIncorrect of a PIN the card has turned down.
        signPDFWithCard(*channel, "12a4", request());
        ADD_FAILURE();
    } catch (const IDCardError& error) {
        EXPECT_EQ(error.kind(), IDCardError::Kind::pinFormat);
    }
    EXPECT_EQ(filesInWork(), std::vector<std::filesystem::path>{input_});
}

}  // namespace
}  // namespace lumid::pades
