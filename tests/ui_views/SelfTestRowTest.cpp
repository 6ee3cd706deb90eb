// The self-test row over the card monitor, with the test's PIN asked for in the app's PIN window: the
// probe is the test's, the prompt, the window, the model and the monitor are the app's own.
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>

#include <QTest>
#include <QThreadPool>

#include "ManualReaders.hpp"
#include "MonitorTestSupport.hpp"
#include "PinViewsSupport.hpp"
#include "ServerTestSupport.hpp"
#include "ViewsTestSupport.hpp"
#include "lumid/monitor/CardMonitor.hpp"
#include "lumid/monitor/TokenWatcher.hpp"

namespace lumid::ui::views {
namespace {

using monitor::ProbeResult;
using monitor::SelfTestState;
using namespace std::chrono_literals;

const std::string rightPIN = "1234";
const std::string certificateName = "JELENA PETROVIĆ 012345678 Auth";
const std::string wrongPINText = "PIN nije prihvaćen. Pažnja: posle 3 pogrešna pokušaja PIN se blokira.";

// A monitor with our token listed, whose self test asks for the PIN through the app's prompt.
class SelfTestWithPinWindow : public ::testing::Test {
protected:
    SelfTestWithPinWindow() {
        monitor::CardMonitor::Platform platform;
        platform.readers = std::make_shared<monitor::test::ManualReaders>();
        platform.tokens = tokens_;
        platform.decodePhoto = [](const Bytes&) { return std::any(); };
        platform.probeSignature = [this, ask = prompt_->asker()](const std::string&) { return probe(ask); };
        platform.smartBox = smartbox::SmartBoxServer::Settings{smartbox::test::allowedOrigin,
                                                               smartbox::test::freeLoopbackPorts(3)};
        platform.scheduler = clock_;
        // The probe runs on Qt's thread pool, so it can wait for the window while the test's loop runs.
        platform.tokenPolls = tokenPolls_.runner();
        tokens_->set({monitor::tokenPrefix() + ":A1"});
        monitor_ = std::make_unique<monitor::CardMonitor>(std::move(platform));
        monitor::test::settle();
        while (tokenPolls_.pending() > 0) {
            tokenPolls_.runAll();
            monitor::test::settle();
        }
        model_ = std::make_unique<PinModel>(*monitor_, prompt_.get());
        EXPECT_TRUE(model_->tokenActive());
    }

    ~SelfTestWithPinWindow() override {
        // A probe still asking gets no PIN once the prompt is gone; it must end before its fixture.
        letTheProbeAsk();
        prompt_.reset();
        QThreadPool::globalInstance()->waitForDone();
        model_.reset();
        monitor_.reset();
    }

    // The probe holds its question back until this, so the row can be seen before the window opens.
    void letTheProbeAsk() {
        std::call_once(gateOpened_, [this] { gate_.set_value(); });
    }

    std::optional<std::string> pinReceived() {
        const std::lock_guard lock(mutex_);
        return received_;
    }

    // The name of the certificate a passed test used.
    std::string passedName_ = certificateName;
    std::unique_ptr<PinPrompt> prompt_ = std::make_unique<PinPrompt>(nullptr);
    std::shared_ptr<monitor::test::ListedTokens> tokens_ = std::make_shared<monitor::test::ListedTokens>();
    std::shared_ptr<monitor::test::ManualClock> clock_ = std::make_shared<monitor::test::ManualClock>();
    monitor::test::ManualBackground tokenPolls_;
    std::unique_ptr<monitor::CardMonitor> monitor_;
    std::unique_ptr<PinModel> model_;

private:
    // As the real probe: no PIN is a cancelled test, a PIN the card refuses fails it with the tries
    // left.
    ProbeResult probe(const monitor::PINPrompt& ask) {
        gateShared_.wait();
        const std::optional<SecretBytes> pin = ask();
        if (!pin) return {SelfTestState::cancelled()};
        const bool right = pin->chars() == rightPIN;
        {
            const std::lock_guard lock(mutex_);
            received_ = std::string(pin->chars());
        }
        if (right) return {SelfTestState::passed(passedName_), 3};
        return {SelfTestState::failed(wrongPINText), 2};
    }

    std::promise<void> gate_;
    std::shared_future<void> gateShared_ = gate_.get_future().share();
    std::once_flag gateOpened_;
    std::mutex mutex_;
    std::optional<std::string> received_;
};

struct OutcomeCase {
    const char* name;
    std::optional<std::string> typed;  // none: Escape in the PIN window
    QString state;
    QString title;
    QString detail;
    const char* symbolColour;  // state colours of the row's symbol and detail
    const char* detailColour;
};

// Each outcome on a light and on a dark desktop.
class SelfTestOutcome : public SelfTestWithPinWindow,
                        public ::testing::WithParamInterface<std::tuple<OutcomeCase, bool>> {};

TEST_P(SelfTestOutcome, ThePINWindowFeedsTheProbeAndTheRowShowsItsResult) {
    const auto& [c, dark] = GetParam();
    const test::ThemePalette theme(dark);
    const QString themeName = dark ? QStringLiteral("dark") : QStringLiteral("light");
    test::ViewWindow row(QStringLiteral("SelfTestRow"), 380);
    row.showModel(*model_);
    const auto window = test::makePinWindow(*row.view().engine(), *prompt_);
    auto* title = row.find("selfTestTitle");
    auto* detail = row.find("selfTestDetail");
    auto* button = row.find("selfTestButton");
    ASSERT_TRUE(title && detail && button);
    EXPECT_EQ(test::textOf(title), "PIN");
    EXPECT_EQ(test::textOf(detail), "Proveri pre prijave na portal");
    EXPECT_EQ(test::textOf(button), "Proveri");
    row.render(QStringLiteral("selftest-idle-%1").arg(themeName));

    row.click(*button);
    ASSERT_EQ(model_->selfTest(), "running");
    EXPECT_EQ(test::textOf(title), "Provera je u toku");
    EXPECT_EQ(test::textOf(detail), "Pravim probni potpis, istim putem kao browser.");
    EXPECT_FALSE(button->isVisible()) << "the progress indicator takes the button's place";
    EXPECT_TRUE(row.find("selfTestBusy")->isVisible());
    row.render(QStringLiteral("selftest-running-%1").arg(themeName));

    letTheProbeAsk();
    ASSERT_TRUE(test::waitFor([&] { return window->isVisible(); })) << "the question opens the window";
    EXPECT_TRUE(model_->promptOpen());
    EXPECT_EQ(test::textOf(title), "Unesi PIN u prozoru za PIN");
    row.render(QStringLiteral("selftest-waiting-for-pin-%1").arg(themeName));

    window->requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    if (c.typed) {
        test::typeText(*window, QString::fromStdString(*c.typed));
        test::renderWindow(*window, QStringLiteral("pin-window-%1-%2").arg(QLatin1String(c.name), themeName));
        QTest::keyClick(window.get(), Qt::Key_Return);
    } else {
        QTest::keyClick(window.get(), Qt::Key_Escape);
    }
    ASSERT_TRUE(test::waitFor([&] { return model_->selfTest() != "running"; }));
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(pinReceived(), c.typed);
    EXPECT_EQ(model_->selfTest(), c.state);
    EXPECT_EQ(test::textOf(title), c.title);
    EXPECT_EQ(test::textOf(detail), c.detail);
    EXPECT_TRUE(button->isVisible());
    EXPECT_EQ(test::textOf(button), c.state == "cancelled" ? "Proveri" : "Ponovo");
    auto& engine = *row.view().engine();
    EXPECT_EQ(test::argb(row.find("selfTestSymbol")->property("color").value<QColor>()),
              test::argb(test::stateColour(engine, c.symbolColour)));
    EXPECT_EQ(test::argb(detail->property("color").value<QColor>()),
              test::argb(test::stateColour(engine, c.detailColour)));
    row.render(QStringLiteral("selftest-%1-%2").arg(QLatin1String(c.name), themeName));
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, SelfTestOutcome,
    ::testing::Combine(
        ::testing::Values(OutcomeCase{"entered", rightPIN, "passed", "PIN je ispravan",
                                      QStringLiteral("Na portalu izaberi sertifikat „%1“.")
                                          .arg(QString::fromStdString(certificateName)),
                                      "green", "secondary"},
                          OutcomeCase{"cancelled", std::nullopt, "cancelled", "Provera prekinuta",
                                      "PIN nije unet. Ništa nije potrošeno.", "secondary", "secondary"},
                          OutcomeCase{"wrong_pin", "4321", "failed", "Prijava neće raditi",
                                      QString::fromStdString(wrongPINText), "red", "red"}),
        ::testing::Bool()),
    [](const auto& p) {
        return std::string(std::get<0>(p.param).name) + (std::get<1>(p.param) ? "_dark" : "_light");
    });

// The name comes from the card's certificate: markup in it is shown as it is, and its image not fetched.
TEST_F(SelfTestWithPinWindow, TheCertificateNameIsShownAsItIs) {
    test::LoopbackWebServer server;
    passedName_ = QStringLiteral("<b>b</b> &amp; <img src=\"%1\">").arg(server.address("name")).toStdString();
    test::ViewWindow row(QStringLiteral("SelfTestRow"), 380);
    row.showModel(*model_);
    letTheProbeAsk();
    model_->runSelfTest();
    ASSERT_TRUE(test::waitFor([&] { return prompt_->isOpen(); }));
    ASSERT_TRUE(prompt_->enter(QString::fromStdString(rightPIN)));
    ASSERT_TRUE(test::waitFor([&] { return model_->selfTest() == "passed"; }));
    auto* detail = row.find("selfTestDetail");
    EXPECT_TRUE(test::textOf(detail).contains(QString::fromStdString(passedName_)));
    EXPECT_TRUE(test::showsLiterally(*detail));
    row.render(QStringLiteral("selftest-markup"));
    EXPECT_EQ(server.pathsFetchedBy(row.view()), QStringList{"control"});
}

TEST_F(SelfTestWithPinWindow, ACancelledTestGoesBackToIdleAfterItWasShown) {
    test::ViewWindow row(QStringLiteral("SelfTestRow"), 380);
    row.showModel(*model_);
    letTheProbeAsk();
    model_->runSelfTest();
    ASSERT_TRUE(test::waitFor([&] { return prompt_->isOpen(); }));
    prompt_->cancel();
    ASSERT_TRUE(test::waitFor([&] { return model_->selfTest() == "cancelled"; }));
    clock_->advance(monitor::CardMonitor::cancelledSelfTestShown - 1ms);
    EXPECT_EQ(test::textOf(row.find("selfTestTitle")), "Provera prekinuta");
    clock_->advance(1ms);
    EXPECT_EQ(test::textOf(row.find("selfTestTitle")), "PIN");
}

TEST_F(SelfTestWithPinWindow, TheTestIsCancelledWhenThePromptGoesWhileItWaits) {
    test::ViewWindow row(QStringLiteral("SelfTestRow"), 380);
    const auto window = test::makePinWindow(*row.view().engine(), *prompt_);
    letTheProbeAsk();
    model_->runSelfTest();
    ASSERT_TRUE(test::waitFor([&] { return window->isVisible(); }));
    prompt_.reset();
    ASSERT_TRUE(test::waitFor([&] { return model_->selfTest() == "cancelled"; }));
    EXPECT_EQ(pinReceived(), std::nullopt);
}

TEST_F(SelfTestWithPinWindow, ClosingTheWindowCancelsAndTheNextTestOpensItAgain) {
    test::ViewWindow row(QStringLiteral("SelfTestRow"), 380);
    const auto window = test::makePinWindow(*row.view().engine(), *prompt_);
    letTheProbeAsk();
    for (int round = 0; round < 2; ++round) {
        model_->runSelfTest();
        ASSERT_TRUE(test::waitFor([&] { return window->isVisible(); })) << "round " << round;
        window->close();
        ASSERT_TRUE(test::waitFor([&] { return model_->selfTest() == "cancelled"; })) << "round " << round;
        EXPECT_FALSE(window->isVisible());
        EXPECT_EQ(pinReceived(), std::nullopt);
    }
}

TEST_F(SelfTestWithPinWindow, TheWindowOnlyTakesFourToEightDigits) {
    test::ViewWindow row(QStringLiteral("SelfTestRow"), 380);
    const auto window = test::makePinWindow(*row.view().engine(), *prompt_);
    letTheProbeAsk();
    model_->runSelfTest();
    ASSERT_TRUE(test::waitFor([&] { return window->isVisible(); }));
    window->requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    auto* field = window->findChild<QQuickItem*>(QStringLiteral("pinField"));
    auto* ok = window->findChild<QQuickItem*>(QStringLiteral("pinOK"));
    ASSERT_TRUE(field && ok);
    EXPECT_TRUE(field->hasActiveFocus()) << "the field takes the keys at once";
    EXPECT_EQ(field->property("echoMode").toInt(), 2) << "masked";
    // Letters do not get in; three digits are not enough; a ninth digit is not taken.
    test::typeText(*window, QStringLiteral("1a2b3"));
    EXPECT_EQ(field->property("text").toString(), "123");
    EXPECT_FALSE(ok->isEnabled());
    QTest::keyClick(window.get(), Qt::Key_Return);
    EXPECT_TRUE(window->isVisible()) << "Return does nothing with three digits";
    test::typeText(*window, QStringLiteral("456789"));
    EXPECT_EQ(field->property("text").toString(), "12345678");
    EXPECT_TRUE(ok->isEnabled());
    // Tab goes field, Cancel, OK and back to the field.
    QStringList order;
    for (int i = 0; i < 3; ++i) {
        QTest::keyClick(window.get(), Qt::Key_Tab);
        order << window->activeFocusItem()->objectName();
    }
    EXPECT_EQ(order, (QStringList{"pinCancel", "pinOK", "pinField"}));
    QTest::keyClick(window.get(), Qt::Key_Return);
    ASSERT_TRUE(test::waitFor([&] { return model_->selfTest() != "running"; }));
    EXPECT_EQ(pinReceived(), "12345678");
    EXPECT_EQ(field->property("text").toString(), "") << "the PIN does not stay in the field";
}

}  // namespace
}  // namespace lumid::ui::views
