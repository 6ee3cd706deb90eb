// The PIN change page over the card monitor, typing into its fields and pressing its buttons, with
// a virtual card in a hand-steered reader.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>

#include "MonitorFixture.hpp"
#include "PinViewsSupport.hpp"
#include "ViewsTestSupport.hpp"
#include "lumid/card/IDCardError.hpp"

namespace lumid::ui::views {
namespace {

// Drives the PIN change page from keys and clicks down to the virtual card. A press makes the page
// queue a change through the model and monitor, and the job waits in background_ until
// runBackground() runs it, so a test can look at the state in between. startWithCard() has to come
// first, because it creates the model and the window that the other helpers dereference. The
// suites built on this fixture cover which entries enable the button, what each outcome leaves
// behind, what hiding clears and how the keyboard moves through the page.
class ChangePINPage : public monitor::test::MonitorTest {
protected:
    // The card is inserted and read before the model and the page exist, so the page opens over a
    // card that is already known. Passing 0 tries gives a card whose PIN is blocked from the
    // start.
    void startWithCard(int triesOnCard = 3) {
        const auto reader = readers_->addReader("Reader A");
        start();
        sim::CardProfile profile;
        profile.triesLeft = triesOnCard;
        insertAndRead(*reader, profile);
        model_ = std::make_unique<PinModel>(*monitor_, nullptr);
        page_ = std::make_unique<test::ViewWindow>(QStringLiteral("ChangePINView"), 380);
        page_->showModel(*model_);
    }

    QQuickItem& field(const char* name) { return *page_->find(name); }
    QString textIn(const char* name) { return field(name).property("text").toString(); }
    QQuickItem& submit() { return *page_->find("pinChangeSubmit"); }

    // Types into the three fields as a user would: a click into each, then the keys.
    void type(const QString& oldPIN, const QString& newPIN, const QString& confirmPIN) {
        // Only the first pair spells out its type. The braced list takes its element type from it,
        // and the other two entries convert to that type.
        for (const auto& [name, text] :
             {std::pair{"oldPIN", oldPIN}, {"newPIN", newPIN}, {"confirmPIN", confirmPIN}}) {
            page_->click(field(name));
            test::typeText(page_->view(), text);
        }
    }

    // Declared before page_ and so destroyed after it, because the window shows this model.
    std::unique_ptr<PinModel> model_;
    std::unique_ptr<test::ViewWindow> page_;
};

struct EntryCase {
    const char* name;
    QString oldPIN;
    QString newPIN;
    QString confirmPIN;
    bool enabled;
};

// The fixture base already is a gtest test class, so the parameter comes in through
// WithParamInterface; TestWithParam would bring a second Test base.
class ChangePINEntries : public ChangePINPage, public ::testing::WithParamInterface<EntryCase> {};

TEST_P(ChangePINEntries, TheButtonWaitsForAnAcceptableNewPIN) {
    const auto& c = GetParam();
    startWithCard();
    EXPECT_FALSE(submit().isEnabled()) << "empty";
    type(c.oldPIN, c.newPIN, c.confirmPIN);
    EXPECT_EQ(submit().isEnabled(), c.enabled);
    // Return in a field starts a change only when the button could.
    QTest::keyClick(&page_->view(), Qt::Key_Return);
    // Counted before anything runs: 1 is the change that Return queued, 0 means the key did
    // nothing. For "567" typed twice the button stays disabled and the count stays 0.
    EXPECT_EQ(background_.pending(), c.enabled ? 1u : 0u);
    runBackground();
}

// The rows stand on both sides of the limits for the new PIN: 4 and 8 digits pass, 3 and 9 do not.
// The current PIN only has to be present here; its form is judged when the change runs, as the
// outcome cases show.
INSTANTIATE_TEST_SUITE_P(Entries, ChangePINEntries,
                         ::testing::Values(EntryCase{"FourDigits", "1234", "5678", "5678", true},
                                           EntryCase{"EightDigits", "1234", "56789012", "56789012", true},
                                           EntryCase{"ThreeDigits", "1234", "567", "567", false},
                                           EntryCase{"NineDigits", "1234", "567890123", "567890123", false},
                                           EntryCase{"Letter", "1234", "56a8", "56a8", false},
                                           EntryCase{"ConfirmationDiffers", "1234", "5678", "5679", false},
                                           EntryCase{"NoCurrentPIN", "", "5678", "5678", false}),
                         [](const auto& p) { return std::string(p.param.name); });

struct OutcomeCase {
    const char* name;
    int triesOnCard;
    QString oldPIN;
    std::string message;
    bool changed;
};

class ChangePINOutcome : public ChangePINPage, public ::testing::WithParamInterface<OutcomeCase> {};

TEST_P(ChangePINOutcome, TheMessageTellsHowTheCardTookIt) {
    const auto& c = GetParam();
    startWithCard(c.triesOnCard);
    auto* message = page_->find("pinChangeMessage");
    EXPECT_FALSE(message->isVisible());
    type(c.oldPIN, "5678", "5678");
    // The click only queues the change, which is why the busy state can be checked before
    // runBackground().
    page_->click(submit());
    EXPECT_TRUE(model_->changingPIN());
    EXPECT_FALSE(submit().isEnabled()) << "one change at a time";
    runBackground();
    EXPECT_FALSE(model_->changingPIN());
    EXPECT_TRUE(message->isVisible());
    EXPECT_EQ(test::textOf(message).toStdString(), c.message);
    // No PIN stays in the fields after an attempt, whatever the card said.
    for (const char* name : {"oldPIN", "newPIN", "confirmPIN"}) EXPECT_EQ(textIn(name), QString()) << name;
    // The emptied fields disable the button again, although no change is running any more.
    EXPECT_FALSE(submit().isEnabled());
    page_->render(QStringLiteral("pin-change-%1").arg(QLatin1String(c.name)));

    // The card holds the new PIN only after a change.
    std::optional<std::optional<std::string>> back;
    // Tries the change in reverse, which works only if the card now holds 5678. The outer optional
    // tells whether the callback ran, the inner one whether it reported a failure.
    monitor_->changePIN("5678", "1234", [&](const auto& failure) { back = failure; });
    runBackground();
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(!back->has_value(), c.changed);
}

// A wrong PIN uses up one try, so a card starting with 3 reports 2 left. With 0 tries even the
// right PIN is refused as blocked. The badly formed current PINs still leave the button enabled
// and fail with the format message once the change runs.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, ChangePINOutcome,
    ::testing::Values(
        OutcomeCase{"changed", 3, "1234", "PIN je promenjen.", true},
        OutcomeCase{"wrong_pin", 3, "4321", card::IDCardError::pinIncorrect(2).errorDescription(), false},
        OutcomeCase{"blocked", 0, "1234", card::IDCardError::pinBlocked().errorDescription(), false},
        OutcomeCase{"current_pin_too_short", 3, "123", card::IDCardError::pinFormat().errorDescription(),
                    false},
        OutcomeCase{"current_pin_too_long", 3, "123456789", card::IDCardError::pinFormat().errorDescription(),
                    false},
        OutcomeCase{"current_pin_not_digits", 3, "12a4", card::IDCardError::pinFormat().errorDescription(),
                    false}),
    [](const auto& p) { return std::string(p.param.name); });

enum class Hiding { page, window };

struct HideCase {
    const char* name;
    Hiding hiding;
};

class ChangePINHidden : public ChangePINPage, public ::testing::WithParamInterface<HideCase> {};

// The panel keeps the page while it shows another one or while the panel itself is closed.
TEST_P(ChangePINHidden, LeavesNoPINInTheFields) {
    startWithCard();
    type("1234", "5678", "5678");
    // Proves that typing reached the field; otherwise the check for empty fields below would pass
    // without anything having been cleared.
    ASSERT_EQ(textIn("oldPIN"), "1234");
    if (GetParam().hiding == Hiding::page) {
        page_->item().setVisible(false);
    } else {
        // Hiding the window leaves the item's own visible property as it was, so this case reaches
        // the page by another way than the one above.
        page_->view().hide();
    }
    for (const char* name : {"oldPIN", "newPIN", "confirmPIN"}) EXPECT_EQ(textIn(name), QString()) << name;
    EXPECT_EQ(background_.pending(), 0u) << "hiding changes nothing on the card";
}

INSTANTIATE_TEST_SUITE_P(Ways, ChangePINHidden,
                         ::testing::Values(HideCase{"PageHidden", Hiding::page},
                                           HideCase{"PanelClosed", Hiding::window}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(ChangePINPage, EscapeGoesBackAndTabVisitsEveryControl) {
    startWithCard();
    QSignalSpy done(&page_->item(), SIGNAL(done()));
    page_->render(QStringLiteral("pin-change-empty"));
    type("1234", "5678", "5678");
    // Typing ended in the last field, so the click puts the focus back to a known start for the
    // Tab order.
    page_->click(field("oldPIN"));
    QStringList order;
    // Four steps visit the other controls and the fifth closes the circle at oldPIN. The fields
    // must be filled with acceptable PINs first, since Tab skips a disabled button.
    for (int i = 0; i < 5; ++i) {
        QTest::keyClick(&page_->view(), Qt::Key_Tab);
        order << page_->view().activeFocusItem()->objectName();
    }
    EXPECT_EQ(order, (QStringList{"newPIN", "confirmPIN", "pinChangeBack", "pinChangeSubmit", "oldPIN"}));
    EXPECT_EQ(done.count(), 0);
    QTest::keyClick(&page_->view(), Qt::Key_Escape);
    EXPECT_EQ(done.count(), 1);
    page_->click(*page_->find("pinChangeBack"));
    EXPECT_EQ(done.count(), 2);
    EXPECT_EQ(background_.pending(), 0u) << "going back changes nothing";
    // A page the panel does not show takes no keys.
    page_->item().setVisible(false);
    QTest::keyClick(&page_->view(), Qt::Key_Escape);
    EXPECT_EQ(done.count(), 2);
}

}  // namespace
}  // namespace lumid::ui::views
