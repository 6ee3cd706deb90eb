// PDF signing as the app does it, through pcscd and the virtual card: the card monitor follows the
// reader and reads the card, and the signing controller opens the card in that reader on a channel of
// its own. The signed copies verify with pdfsig and openssl cms against the CA the card was issued
// from, a wrong PIN fails with the tries left, and the right PIN afterwards signs (and gives the tries
// back).
#include <QCoreApplication>
#include <deque>
#include <fstream>

#include "PDFTesting.hpp"
#include "ServerTestSupport.hpp"
#include "TemporaryDirectory.hpp"
#include "VirtualReader.hpp"
#include "lumid/card/PCSC.hpp"
#include "lumid/monitor/CardMonitor.hpp"
#include "lumid/monitor/PDFSigning.hpp"
#include "lumid/monitor/TokenWatcher.hpp"

namespace lumid::monitor {
namespace {

namespace fs = std::filesystem;

class NoTokens final : public TokenWatcher {
public:
    std::vector<std::string> tokenIDs() override { return {}; }
};

bool waitFor(const std::function<bool()>& condition,
             std::chrono::seconds timeout = std::chrono::seconds(30)) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

class SigningThroughPCSC : public e2e::RealStack {
protected:
    void SetUp() override {
        RealStack::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        insertVirtualCard();
        if (HasFatalFailure()) return;
        const auto ca = e2e::exportedCertificates();
        caFiles_ = {ca / "root.pem", ca / "intermediate.pem"};
        original_ = pades::testing::makeTestPDF(pades::testing::PDFKind::xrefStreams,
                                                documents_.path() / "Ugovor.pdf");

        CardMonitor::Platform platform;
        platform.readers = card::makePCSCSlotManager();
        platform.tokens = std::make_shared<NoTokens>();
        platform.decodePhoto = [](const Bytes&) { return std::any(); };
        platform.probeSignature = [](const std::string&) { return ProbeResult{SelfTestState::idle()}; };
        platform.smartBox = smartbox::SmartBoxServer::Settings{smartbox::test::allowedOrigin,
                                                               smartbox::test::freeLoopbackPorts(3)};
        monitor_ = std::make_unique<CardMonitor>(std::move(platform));
        ASSERT_TRUE(waitFor([this] {
            return monitor_->status().kind == CardMonitor::Status::Kind::ready &&
                   monitor_->readerName() == e2e::readerName;
        })) << "the monitor does not read the virtual card";

        PDFSigning::Settings settings;
        settings.caFiles = caFiles_;
        signing_ = std::make_unique<PDFSigning>(
            *monitor_,
            [this]() -> std::optional<SecretBytes> {
                if (pins_.empty()) return std::nullopt;
                SecretBytes pin(pins_.front());
                pins_.pop_front();
                return pin;
            },
            std::move(settings));
    }

    void TearDown() override {
        signing_.reset();
        monitor_.reset();
        RealStack::TearDown();
    }

    // Signs the original with `pin` and waits for the outcome.
    const PDFSigningState& signWith(std::string pin) {
        pins_.push_back(std::move(pin));
        EXPECT_TRUE(signing_->sign(original_));
        EXPECT_TRUE(waitFor([this] { return !signing_->busy(); })) << "the signing ends";
        return signing_->state();
    }

    TemporaryDirectory documents_{"lumid-signing-e2e"};
    std::vector<fs::path> caFiles_;
    fs::path original_;
    std::deque<std::string> pins_;  // read on the signing's thread while the test waits
    std::unique_ptr<CardMonitor> monitor_;
    std::unique_ptr<PDFSigning> signing_;
};

TEST_F(SigningThroughPCSC, SignedCopiesVerifyAndAWrongPINIsReported) {
    const auto& refused = signWith("9999");
    EXPECT_EQ(refused.kind, PDFSigningState::Kind::failed);
    EXPECT_EQ(refused.failure, "Pogrešan PIN. Preostalo pokušaja: 2.");
    EXPECT_FALSE(fs::exists(documents_.path() / "Ugovor-potpisan.pdf"));

    const auto& first = signWith("1234");
    ASSERT_EQ(first.kind, PDFSigningState::Kind::done) << first.failure;
    EXPECT_EQ(first.output, documents_.path() / "Ugovor-potpisan.pdf");
    const auto& second = signWith("1234");
    ASSERT_EQ(second.kind, PDFSigningState::Kind::done) << second.failure;
    EXPECT_EQ(second.output, documents_.path() / "Ugovor-potpisan (2).pdf");

    const auto bundle = documents_.path() / "ca.pem";
    {
        std::ofstream out(bundle);
        for (const auto& file : caFiles_) out << std::ifstream(file).rdbuf();
    }
    const auto nss = pades::testing::nssDatabaseTrusting(caFiles_, documents_.path() / "nss");
    for (const auto* name : {"Ugovor-potpisan.pdf", "Ugovor-potpisan (2).pdf"}) {
        SCOPED_TRACE(name);
        const auto copy = documents_.path() / name;
        EXPECT_TRUE(pades::testing::hasPrefix(copy, original_));
        EXPECT_TRUE(pades::testing::cmsVerifies(copy, bundle));
        EXPECT_TRUE(pades::testing::pdfsigAllValid(copy, nss, 1));
    }
    EXPECT_EQ(monitor_->status().kind, CardMonitor::Status::Kind::ready) << "the monitor still has the card";
}

}  // namespace
}  // namespace lumid::monitor

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
