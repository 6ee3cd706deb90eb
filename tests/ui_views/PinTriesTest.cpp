// The PIN tries on the panel's row and the settings switch that turns them on, over the card
// monitor with a virtual card in a hand-steered reader.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QGuiApplication>
#include <QQuickItem>
#include <QSignalSpy>
#include <QTest>

#include "MonitorFixture.hpp"
#include "PinViewsSupport.hpp"
#include "ViewsTestSupport.hpp"
#include "lumid/monitor/PinTriesSetting.hpp"

namespace lumid::ui::views {
namespace {

// A monitor with a card read from the reader, and the PIN views' model over it.
class PinViewsOnTheMonitor : public monitor::test::MonitorTest {
protected:
    void startWithCard(bool triesShown, int triesOnCard = 3) {
        monitor::setPinTriesCheck(triesShown);
        const auto reader = readers_->addReader("Reader A");
        start();
        sim::CardProfile profile;
        profile.triesLeft = triesOnCard;
        insertAndRead(*reader, profile);
        ASSERT_EQ(monitor_->status(), monitor::CardMonitor::Status::ready());
        model_ = std::make_unique<PinModel>(*monitor_, nullptr);
    }

    std::unique_ptr<PinModel> model_;
};

QString accessibleName(QQuickItem* item) {
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(item);
    return accessible ? accessible->text(QAccessible::Name) : QString();
}

// The dots' fill colours, left to right.
std::vector<QColor> dotColours(const QQuickItem& dots) {
    std::vector<QColor> colours;
    for (const QQuickItem* child : dots.childItems()) {
        if (child->width() == 6 && child->height() == 6)
            colours.push_back(child->property("color").value<QColor>());
    }
    return colours;
}

// Whether the row's menu offers the PIN change, looked at with the menu open as the user sees it;
// the help entry is always there.
bool menuOffersTheChange(test::ViewWindow& row) {
    auto* menu = row.find<QObject>("pinMenu");
    row.click(*row.find("pinMenuButton"));
    if (!test::waitFor([&] { return menu->property("opened").toBool(); })) return false;
    const bool change = row.find("changePINItem")->isVisible();
    EXPECT_TRUE(row.find("forgottenPINItem")->isVisible());
    QMetaObject::invokeMethod(menu, "close");
    EXPECT_TRUE(test::waitFor([&] { return !menu->property("visible").toBool(); }));
    return change;
}

struct TriesCase {
    const char* name;
    int tries;
    QString caption;
    QString spoken;
    std::vector<const char*> filled;  // the state colours of the dots that are filled, in order
    const char* captionColour;
    QString warning;  // empty: no warning box
    const char* warningColour = "";
};

class TriesOnTheRow : public PinViewsOnTheMonitor, public ::testing::WithParamInterface<TriesCase> {};

// In the panel's state colours, which have their own shades on a dark desktop.
TEST_P(TriesOnTheRow, DotsWarningAndActionsFollowTheTriesTheCardTold) {
    const auto& c = GetParam();
    startWithCard(true, c.tries);
    ASSERT_EQ(model_->pinTriesLeft(), c.tries);
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        const test::ThemePalette theme(dark);
        test::ViewWindow row(QStringLiteral("SelfTestRow"), 380);
        row.showModel(*model_);
        auto& engine = *row.view().engine();
        auto* dots = row.find("triesDots");
        ASSERT_NE(dots, nullptr);
        EXPECT_TRUE(dots->isVisible());
        EXPECT_FALSE(row.find("selfTestDetail")->isVisible()) << "the dots stand in for the detail";
        EXPECT_EQ(accessibleName(dots), c.spoken);
        auto* caption = row.find("triesCaption");
        ASSERT_NE(caption, nullptr);
        EXPECT_EQ(test::textOf(caption), c.caption);
        EXPECT_EQ(test::argb(caption->property("color").value<QColor>()),
                  test::argb(test::stateColour(engine, c.captionColour)));
        const auto colours = dotColours(*dots);
        ASSERT_EQ(colours.size(), 3u);
        for (std::size_t i = 0; i < colours.size(); ++i) {
            if (i < c.filled.size()) {
                EXPECT_EQ(test::argb(colours[i]), test::argb(test::stateColour(engine, c.filled[i])))
                    << "dot " << i;
            } else {
                EXPECT_LT(colours[i].alphaF(), 0.5) << "dot " << i << " is faint";
            }
        }
        auto* warning = row.find("triesWarning");
        EXPECT_EQ(warning->isVisible(), !c.warning.isEmpty());
        if (!c.warning.isEmpty()) {
            EXPECT_EQ(warning->property("title").toString(), c.warning);
            EXPECT_EQ(test::argb(warning->property("tint").value<QColor>()),
                      test::argb(test::stateColour(engine, c.warningColour)));
            auto* symbol = row.find("triesWarningSymbol");
            ASSERT_NE(symbol, nullptr);
            EXPECT_EQ(test::argb(symbol->property("color").value<QColor>()),
                      test::argb(test::stateColour(engine, c.warningColour)));
        }
        // A blocked PIN can be neither tested nor changed.
        EXPECT_EQ(row.find("selfTestButton")->isVisible(), c.tries > 0);
        row.render(QStringLiteral("tries-%1-%2").arg(c.tries).arg(dark ? "dark" : "light"));
        if (!dark) {
            EXPECT_EQ(menuOffersTheChange(row), c.tries > 0);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Tries, TriesOnTheRow,
    ::testing::Values(
        TriesCase{"All",
                  3,
                  "3 od 3 pokušaja",
                  "Preostalo pokušaja PIN-a: 3 od 3",
                  {"green", "green", "green"},
                  "secondary",
                  ""},
        TriesCase{"Two",
                  2,
                  "2 od 3 pokušaja",
                  "Preostalo pokušaja PIN-a: 2 od 3",
                  {"green", "green"},
                  "secondary",
                  ""},
        TriesCase{"Last",
                  1,
                  "1 od 3 pokušaja",
                  "Preostalo pokušaja PIN-a: 1 od 3",
                  {"orange"},
                  "orange",
                  "Ostao je 1 pokušaj",
                  "orange"},
        TriesCase{"Blocked", 0, "PIN je blokiran", "PIN je blokiran", {}, "red", "PIN je blokiran", "red"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(PinViewsOnTheMonitor, WithoutTheTriesTheRowInvitesATest) {
    startWithCard(false);
    test::ViewWindow row(QStringLiteral("SelfTestRow"), 380);
    row.showModel(*model_);
    EXPECT_FALSE(row.find("triesDots")->isVisible());
    EXPECT_FALSE(row.find("triesWarning")->isVisible());
    EXPECT_EQ(test::textOf(row.find("selfTestDetail")), "Proveri pre prijave na portal");
    row.render(QStringLiteral("tries-unknown"));
    EXPECT_TRUE(menuOffersTheChange(row));
}

TEST_F(PinViewsOnTheMonitor, TheMenuOffersTheChangeAndTheHelp) {
    startWithCard(false);
    test::ViewWindow row(QStringLiteral("SelfTestRow"), 380, 170);
    row.showModel(*model_);
    QSignalSpy change(&row.item(), SIGNAL(changePIN()));
    QSignalSpy help(&row.item(), SIGNAL(openHelp()));
    auto* more = row.find("pinMenuButton");
    EXPECT_EQ(accessibleName(more), "Još opcija za PIN");
    row.click(*more);
    auto* menu = row.find<QObject>("pinMenu");
    ASSERT_TRUE(test::waitFor([&] { return menu->property("opened").toBool(); }));
    row.render(QStringLiteral("tries-menu"));
    auto* changeItem = row.find("changePINItem");
    row.click(*changeItem);
    EXPECT_EQ(change.count(), 1);
    EXPECT_EQ(help.count(), 0);
}

TEST_F(PinViewsOnTheMonitor, TheRowFollowsADarkTheme) {
    startWithCard(true, 1);
    const QPalette previous = QGuiApplication::palette();
    QGuiApplication::setPalette(test::darkPalette());
    {
        test::ViewWindow row(QStringLiteral("SelfTestRow"), 380);
        row.showModel(*model_);
        const QImage image = row.render(QStringLiteral("tries-1-dark"));
        EXPECT_LT(image.pixelColor(4, 4).lightness(), 80) << "the window's own colour";
        EXPECT_GT(row.find("selfTestTitle")->property("color").value<QColor>().lightness(), 180);
        auto* warning = row.find("triesWarning");
        ASSERT_TRUE(warning->isVisible());
        for (auto* text : warning->findChildren<QQuickItem*>()) {
            if (!text->property("text").toString().isEmpty()) {
                EXPECT_GT(text->property("color").value<QColor>().lightness(), 120)
                    << text->property("text").toString().toStdString();
            }
        }
    }
    QGuiApplication::setPalette(previous);
}

enum class Choice { confirm, cancel, escape };

struct SwitchCase {
    const char* name;
    Choice choice;
    bool settingAfter;
    std::optional<int> triesAfter;
};

class TriesSwitch : public PinViewsOnTheMonitor, public ::testing::WithParamInterface<SwitchCase> {};

TEST_P(TriesSwitch, TurningOnAsksFirst) {
    const auto& c = GetParam();
    startWithCard(false);
    test::ViewWindow settings(QStringLiteral("PinTriesToggle"), 460, 300);
    settings.showModel(*model_);
    auto* toggle = settings.find("pinTriesSwitch");
    ASSERT_NE(toggle, nullptr);
    EXPECT_FALSE(toggle->property("checked").toBool());
    auto* dialog = settings.find<QObject>("pinTriesConfirmation");
    ASSERT_NE(dialog, nullptr);

    settings.click(*toggle);
    ASSERT_TRUE(test::waitFor([&] { return dialog->property("opened").toBool(); }));
    EXPECT_FALSE(monitor::pinTriesCheck()) << "not before the user confirms";
    EXPECT_FALSE(toggle->property("checked").toBool());
    EXPECT_EQ(dialog->property("title").toString(), "Uključiti proveru preostalih pokušaja?");
    settings.render(QStringLiteral("tries-switch-confirmation"));

    switch (c.choice) {
        case Choice::confirm:
            settings.click(*settings.find("pinTriesConfirm"));
            break;
        case Choice::cancel:
            settings.click(*settings.find("pinTriesCancel"));
            break;
        case Choice::escape:
            QTest::keyClick(&settings.view(), Qt::Key_Escape);
            break;
    }
    ASSERT_TRUE(test::waitFor([&] { return !dialog->property("visible").toBool(); }));
    EXPECT_EQ(monitor::pinTriesCheck(), c.settingAfter);
    EXPECT_EQ(toggle->property("checked").toBool(), c.settingAfter);
    // Turned on, the monitor asks the card at once; turned down, the card is not touched.
    EXPECT_EQ(background_.pending(), c.settingAfter ? 1u : 0u);
    runBackground();
    EXPECT_EQ(monitor_->pinTriesLeft(), c.triesAfter);
    // The switch's handle slides over before the picture is taken.
    QTest::qWait(400);
    settings.render(QStringLiteral("tries-switch-%1").arg(QLatin1String(c.name)));
}

INSTANTIATE_TEST_SUITE_P(Choices, TriesSwitch,
                         ::testing::Values(SwitchCase{"confirmed", Choice::confirm, true, 3},
                                           SwitchCase{"cancelled", Choice::cancel, false, std::nullopt},
                                           SwitchCase{"escaped", Choice::escape, false, std::nullopt}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(PinViewsOnTheMonitor, TurningOffTakesEffectAtOnceAndDropsTheCount) {
    startWithCard(true, 2);
    ASSERT_EQ(model_->pinTriesLeft(), 2);
    test::ViewWindow settings(QStringLiteral("PinTriesToggle"), 460, 300);
    settings.showModel(*model_);
    auto* toggle = settings.find("pinTriesSwitch");
    EXPECT_TRUE(toggle->property("checked").toBool());
    settings.click(*toggle);
    EXPECT_FALSE(settings.find<QObject>("pinTriesConfirmation")->property("visible").toBool());
    EXPECT_FALSE(monitor::pinTriesCheck());
    EXPECT_FALSE(toggle->property("checked").toBool());
    EXPECT_EQ(model_->pinTriesLeft(), -1);
    EXPECT_EQ(background_.pending(), 0u);
}

}  // namespace
}  // namespace lumid::ui::views
