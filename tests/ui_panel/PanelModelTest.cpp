// The panel's model over a card monitor on hand-steered readers: what each state shows, which blocks
// are shown, the certificate rows, the portal buttons and the page switch.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>
#include <QVariantMap>

#include "PanelFixture.hpp"
#include "ServerTestSupport.hpp"
#include "lumid/monitor/AppSettings.hpp"
#include "lumid/monitor/PinTriesSetting.hpp"
#include "lumid/ui/panel/PanelModel.hpp"

namespace lumid::ui::panel {
namespace {

using namespace std::chrono;
using card::SlotState;
using monitor::test::settle;
using monitor::test::waitUntil;
using test::defaultCardEnd;
using test::PanelTest;
using test::Scene;

const QString muteCardText = "Kartica ne odgovara. Izvadi je i ubaci ponovo (čip okrenut ka gore/napred).";

// What the panel should show for one scene. usable and hasCardData are separate because a card can
// be read and listed while browsers still have no token for it.
struct SceneCase {
    std::string name;
    Scene scene;
    QString title;
    QString detail;
    QString symbol;
    QString colourRole;
    bool usable;
    bool insertHint;
    bool hasCardData;  // certificates listed, holder there to save
};

void PrintTo(const SceneCase& test, std::ostream* out) {
    *out << test.name;
}

// Joins the panel fixture with the parameter interface, as TestWithParam would bring in a second
// ::testing::Test base.
class SceneShown : public PanelTest, public ::testing::WithParamInterface<SceneCase> {};

TEST_P(SceneShown, StatusLineBlocksAndCertificates) {
    const auto& test = GetParam();
    const auto& panel = show(test.scene);
    EXPECT_EQ(panel.title(), test.title);
    EXPECT_EQ(panel.detail(), test.detail);
    EXPECT_EQ(panel.symbol(), test.symbol);
    EXPECT_EQ(panel.colourRole(), test.colourRole);
    // The portal block and the self test row show with a usable card; the detail line without one.
    EXPECT_EQ(panel.cardUsable(), test.usable);
    EXPECT_EQ(panel.showsDetail(), !test.usable);
    EXPECT_EQ(panel.insertHint(), test.insertHint);
    // Saving and the certificate list share one expectation: both depend on the card having been
    // read, not on a token being present.
    EXPECT_EQ(panel.canSave(), test.hasCardData);
    EXPECT_EQ(panel.hasCertificates(), test.hasCardData);
    // A card that has been read lists two rows, one for login and one for signing.
    EXPECT_EQ(panel.certificates().size(), test.hasCardData ? 2 : 0);
}

const QString reinsert = "Izvadi i ponovo ubaci karticu. Ako ne pomogne, otvori Pomoć.";
const QString notOffered = "Sistem još ne nudi karticu browserima";

// The two scenes without a token share title, symbol and colour and differ only in the detail:
// reinserting the card is suggested when the module is registered, the repair command when it is
// not. The insert hint shows only for the empty reader, not when the reader itself is absent.
INSTANTIATE_TEST_SUITE_P(
    Scenes, SceneShown,
    ::testing::Values(
        SceneCase{"NoAccess", Scene::noAccess, "Nema pristupa čitaču",
                  "Servis za čitače kartica (pcscd) nije dostupan. Pokreni ga: sudo systemctl enable --now "
                  "pcscd.socket",
                  "lock.slash", "red", false, false, false},
        SceneCase{"NoReader", Scene::noReader, "Uključi čitač kartica",
                  "Radi bilo koji USB čitač pametnih kartica, bez drajvera.", "cable.connector", "secondary",
                  false, false, false},
        SceneCase{"EmptyReader", Scene::emptyReader, "Ubaci ličnu kartu",
                  "Čip okrenut ka čitaču. Čitač: Reader A", "creditcard", "secondary", false, true, false},
        SceneCase{"Probing", Scene::probing, "Čitam karticu…", "Samo sekund.", "hourglass", "secondary",
                  false, false, false},
        SceneCase{"Reading", Scene::reading, "Čitam karticu…", "Samo sekund.", "hourglass", "secondary",
                  false, false, false},
        SceneCase{"UnsupportedCard", Scene::unsupportedCard, "Kartica nije podržana",
                  "Ovo nije biometrijska lična karta sa čipom, ili je izdata pre 2014.",
                  "exclamationmark.triangle", "orange", false, false, false},
        SceneCase{"ReadyWithToken", Scene::readyWithToken, "Kartica je spremna",
                  "Radi u Firefoxu, Chrome-u, Chromiumu i Edge-u.", "checkmark.circle.fill", "green", true,
                  false, true},
        // The card is read and listed, though browsers cannot use it yet.
        SceneCase{"ReadyNoTokenRegistered", Scene::readyNoTokenRegistered, notOffered, reinsert,
                  "exclamationmark.circle.fill", "orange", false, false, true},
        SceneCase{"ReadyNoTokenNotRegistered", Scene::readyNoTokenNotRegistered, notOffered,
                  "Lumid modul nije prijavljen browserima. Otvori Pomoć i pokreni komandu za popravku.",
                  "exclamationmark.circle.fill", "orange", false, false, true},
        SceneCase{"MuteCard", Scene::muteCard, "Problem sa karticom", muteCardText,
                  "exclamationmark.triangle", "orange", false, false, false}),
    [](const auto& test) { return test.param.name; });

// The card is already read and only the token is absent, so this isolates the token poll as the
// trigger: no card event takes place between the two states.
TEST_F(PanelTest, TokenAppearingMakesTheCardUsable) {
    auto& panel = show(Scene::readyNoTokenRegistered);
    ASSERT_FALSE(panel.cardUsable());
    // Attached after show(), so the signals sent while reaching the scene are not counted.
    QSignalSpy changed(&panel, &PanelModel::statusChanged);
    tokens_->set({monitor::tokenPrefix() + ":A1"});
    clock_->advance(1500ms);
    runTokenPolls();
    // Title, colour and usability all change at once, yet are announced by a single signal.
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(panel.title(), "Kartica je spremna");
    EXPECT_EQ(panel.colourRole(), "green");
    EXPECT_TRUE(panel.cardUsable());
    EXPECT_FALSE(panel.showsDetail());
}

// The fixture's closure returns registered_, but changing that member notifies nobody; the panel
// sees the new value when refresh() asks again.
TEST_F(PanelTest, RegistrationIsLookedAtAgainOnRefresh) {
    auto& panel = show(Scene::readyNoTokenNotRegistered);
    QSignalSpy changed(&panel, &PanelModel::statusChanged);
    registered_ = true;
    panel.refresh();
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(panel.detail(), reinsert);
    // A second refresh with the same answer must stay silent, so the signal follows a change in
    // what is shown and not the act of refreshing.
    panel.refresh();
    EXPECT_EQ(changed.count(), 1) << "nothing changed, nothing announced";
}

// The reader is kept in a local here, because show() does not hand its reader back and this test
// has to pull the card out of it.
TEST_F(PanelTest, CardRemovedClearsTheCertificatesAndShowsTheHint) {
    const auto reader = readers_->addReader("Reader A");
    start();
    auto& panel = makePanel();
    insertAndRead(*reader);
    ASSERT_TRUE(panel.hasCertificates());
    // Both spies are attached once the card is read, so they count only what the removal causes.
    QSignalSpy certificates(&panel, &PanelModel::certificatesChanged);
    QSignalSpy canSave(&panel, &PanelModel::canSaveChanged);
    reader->remove();
    settle();
    // At least one signal is required rather than exactly one, as removal may pass through more
    // than one state.
    EXPECT_GE(certificates.count(), 1);
    EXPECT_GE(canSave.count(), 1);
    EXPECT_FALSE(panel.hasCertificates());
    EXPECT_FALSE(panel.canSave());
    EXPECT_TRUE(panel.insertHint());
}

// What happens to a ready card while a page is open. The first three take the ready state away;
// the last two leave the card in place.
enum class Event { removeCard, unplugReader, muteCard, rereadWhileReady, tokenLost };

struct PageCase {
    std::string name;
    QString page;
    Event event;
    QString expected;
};

void PrintTo(const PageCase& test, std::ostream* out) {
    *out << test.name;
}

class PageRule : public PanelTest, public ::testing::WithParamInterface<PageCase> {};

// Opens a page with a ready card, applies one event and checks where the panel ends up. Losing the
// ready card sends changePIN back to main, while help stays open through the same events.
TEST_P(PageRule, OnlyLeavingThePINChangeWithoutAReadyCard) {
    // Written in both directions and before the monitor starts, so each case runs with a known
    // setting; only the re-read case has the tries check on.
    monitor::setPinTriesCheck(GetParam().event == Event::rereadWhileReady);
    auto& panel = show(Scene::readyWithToken);
    // show() keeps its reader to itself, so it is looked up by name. The cast is to a reference
    // and throws if the slot is not a hand-steered one, instead of giving a null pointer.
    auto& reader = dynamic_cast<monitor::test::ManualSlot&>(*readers_->slotNamed("Reader A"));
    panel.showPage(GetParam().page);
    // Makes sure the page was really opened. If the name were ignored, the panel would still be on
    // main and the cases expecting main would pass without testing anything.
    ASSERT_EQ(panel.page(), GetParam().page);
    switch (GetParam().event) {
        case Event::removeCard:
            reader.remove();
            break;
        case Event::unplugReader:
            readers_->removeReader("Reader A");
            break;
        case Event::muteCard:
            reader.announce(SlotState::muteCard);
            break;
        // The re-read starts from a ready card and ends with a ready card. The assertion on the
        // tries shows that the read took place, so a page that stays open is not just the result
        // of nothing happening.
        case Event::rereadWhileReady:
            monitor_->pinTriesCheckChanged();
            runBackground();
            ASSERT_EQ(monitor_->pinTriesLeft(), 3) << "the card was read again";
            break;
        // Losing the token leaves the card readable, so the PIN change may go on although browsers
        // can no longer use the card. The assertion confirms that the poll noticed the loss.
        case Event::tokenLost:
            tokens_->set({});
            clock_->advance(1500ms);
            runTokenPolls();
            ASSERT_FALSE(monitor_->tokenActive());
            break;
    }
    // Lets pending notifications reach the panel before the page is compared; otherwise the old
    // page could still be seen.
    settle();
    EXPECT_EQ(panel.page(), GetParam().expected);
}

// The help and main cases repeat events from the changePIN group, to show that the rule acts on
// that one page and not on whichever page is open.
INSTANTIATE_TEST_SUITE_P(
    Events, PageRule,
    ::testing::Values(PageCase{"ChangePINCardRemoved", "changePIN", Event::removeCard, "main"},
                      PageCase{"ChangePINReaderUnplugged", "changePIN", Event::unplugReader, "main"},
                      PageCase{"ChangePINMuteCard", "changePIN", Event::muteCard, "main"},
                      PageCase{"ChangePINCardReadAgain", "changePIN", Event::rereadWhileReady, "changePIN"},
                      PageCase{"ChangePINTokenLost", "changePIN", Event::tokenLost, "changePIN"},
                      PageCase{"HelpCardRemoved", "help", Event::removeCard, "help"},
                      PageCase{"HelpMuteCard", "help", Event::muteCard, "help"},
                      PageCase{"MainCardRemoved", "main", Event::removeCard, "main"}),
    [](const auto& test) { return test.param.name; });

// The page is opened while the card is still being read, so showPage does not require a ready
// card. Becoming ready is a change of status too, and it must not be mistaken for losing the card.
TEST_F(PanelTest, PINChangePageStaysWhenTheCardBecomesReady) {
    auto& panel = show(Scene::reading);
    panel.showPage("changePIN");
    // The reading scene leaves the read pending; moving the clock and running the background work
    // completes it.
    clock_->advance(1500ms);
    runBackground();
    ASSERT_EQ(monitor_->status(), monitor::CardMonitor::Status::ready());
    EXPECT_EQ(panel.page(), "changePIN");
}

TEST_F(PanelTest, PagesByName) {
    start();
    auto& panel = makePanel();
    EXPECT_EQ(panel.page(), "main");
    QSignalSpy changed(&panel, &PanelModel::pageChanged);
    // Traced: the first "help" changes the page, the second is no change, "Help" and "" match no
    // page, "changePIN" changes it, "settings" is unknown and "main" changes it back. That makes
    // three signals, and it shows that names are case-sensitive.
    for (const QString page : {"help", "help", "Help", "", "changePIN", "settings", "main"})
        panel.showPage(page);
    EXPECT_EQ(changed.count(), 3) << "help, changePIN, main; the rest are no pages or no change";
    EXPECT_EQ(panel.page(), "main");
}

// The complete map expected for one certificate row. Maps are compared whole, so a key added to
// the model's rows has to be added here as well.
QVariantMap row(const QString& label, const QString& icon, const QString& badge, const QString& role,
                const QString& name, const QString& end) {
    return {{"label", label},
            {"icon", icon},
            {"badgeText", badge},
            {"badgeColourRole", role},
            {"tooltip", name + "\nVaži do " + end},
            {"accessibleName", label + ", " + badge + ", " + name}};
}

// The same certificates are looked at from three moments by moving now_ alone, and both rows must
// follow because they end together.
TEST_F(PanelTest, CertificateRowsFollowTheClock) {
    // Exactly sixty days before the end, the last moment at which the badge is still green.
    now_ = defaultCardEnd - seconds{5'184'000};
    auto& panel = show(Scene::readyWithToken);
    const QString authName = "PETAR PETROVIĆ 123456789 Auth";
    const QString signName = "PETAR PETROVIĆ 123456789 Sign";
    const QString end = "Mittwoch, 15. März 2034";
    // The login certificate comes first and the signing one second. The order is part of the
    // expectation, as lists compare element by element.
    EXPECT_EQ(panel.certificates(),
              (QVariantList{row("Prijava na portale", "person.badge.key", "Važeći", "green", authName, end),
                            row("Potpisivanje dokumenata", "signature", "Važeći", "green", signName, end)}));

    // A minute later without any card event: the refresh turns the badges.
    QSignalSpy changed(&panel, &PanelModel::certificatesChanged);
    // Leaves 5,184,000 − 60 = 5,183,940 seconds, below the sixty-day limit, so both badges turn
    // orange. Moving now_ announces nothing by itself; the panel notices on refresh().
    now_ += 1min;
    panel.refresh();
    EXPECT_EQ(changed.count(), 1);
    const QString expiring = "Ističe 15.03.2034.";
    EXPECT_EQ(panel.certificates(),
              (QVariantList{row("Prijava na portale", "person.badge.key", expiring, "orange", authName, end),
                            row("Potpisivanje dokumenata", "signature", expiring, "orange", signName, end)}));
    panel.refresh();
    EXPECT_EQ(changed.count(), 1) << "nothing changed, nothing announced";

    // One second past the end is the first moment that counts as expired.
    now_ = defaultCardEnd + 1s;
    panel.refresh();
    // The text is checked on one row and the colour on the other, so between them both rows are
    // shown to have turned.
    EXPECT_EQ(panel.certificates().at(0).toMap().value("badgeText"), "Istekao");
    EXPECT_EQ(panel.certificates().at(1).toMap().value("badgeColourRole"), "red");
}

// The index must exist: QList::at() does not return a default for a position outside the list.
// Callers check the number of portals first.
QString tooltipOf(const QVariantList& portals, int index) {
    return portals.at(index).toMap().value("tooltip").toString();
}

// Compares the buttons before and after the service starts to listen. Until then the tax button's
// tooltip is just the host of its address; afterwards it says which option to pick on the site.
TEST_F(PanelTest, TaxPortalTooltipWhenTheSigningServiceListens) {
    create(readers_);
    auto& panel = makePanel();
    // Guards the starting point: if the service were already listening, the list taken as "before"
    // would show the later tooltip.
    ASSERT_EQ(monitor_->smartBox().kind, smartbox::SmartBoxServer::State::Kind::starting);
    // A copy held by the test, so it keeps the earlier tooltips for comparison after the panel has
    // moved on.
    const auto before = panel.portals();
    ASSERT_EQ(before.size(), 3);
    const auto tax = before.at(2).toMap();
    EXPECT_EQ(tax.value("title"), "ePorezi");
    EXPECT_EQ(tax.value("label"), "ePorezi");
    // The host is taken from the button's own address, so the test does not repeat it. The check
    // for an empty tooltip is needed too, as an address that fails to parse would give an empty
    // host on both sides.
    EXPECT_EQ(tooltipOf(before, 2), QUrl(tax.value("address").toString()).host());
    EXPECT_FALSE(tooltipOf(before, 2).isEmpty());

    QSignalSpy changed(&panel, &PanelModel::smartBoxChanged);
    // The service reaches this state in its own time, not on the hand-steered clock, so the test
    // waits for it.
    ASSERT_TRUE(waitUntil(
        [&] { return monitor_->smartBox().kind == smartbox::SmartBoxServer::State::Kind::listening; }));
    EXPECT_GE(changed.count(), 1);
    const auto after = panel.portals();
    EXPECT_EQ(tooltipOf(after, 2), "Na ePorezima izaberi „Kvalifikovani sertifikat · SmartBox“.");
    EXPECT_EQ(tooltipOf(after, 1), tooltipOf(before, 1)) << "only the tax portal's button";
    EXPECT_EQ(panel.smartBoxHint(), "");
}

TEST_F(PanelTest, SigningServiceThatCannotStartIsExplained) {
    // Takes each port the service may use, so it finds none free. The blockers live in the vector
    // until the test ends, and they have to exist before create(), or the service could get a port
    // first.
    std::vector<std::unique_ptr<smartbox::test::PortBlocker>> otherPrograms;
    for (const auto port : smartBoxPorts_)
        otherPrograms.push_back(std::make_unique<smartbox::test::PortBlocker>(port));
    create(readers_);
    auto& panel = makePanel();
    // While the service is still starting there is no failure to explain, so the hint stays empty.
    EXPECT_EQ(panel.smartBoxHint(), "");
    QSignalSpy changed(&panel, &PanelModel::smartBoxChanged);
    ASSERT_TRUE(waitUntil(
        [&] { return monitor_->smartBox().kind == smartbox::SmartBoxServer::State::Kind::unavailable; }));
    EXPECT_GE(changed.count(), 1);
    // The reason is read from the monitor and not spelled out here, so its wording can change
    // without breaking the test. It must not be empty, or the hint would have a gap between its
    // two fixed sentences.
    const auto reason = QString::fromStdString(monitor_->smartBox().reason);
    ASSERT_FALSE(reason.isEmpty());
    EXPECT_EQ(panel.smartBoxHint(), "Prijava na ePoreze karticom nije dostupna. " + reason +
                                        " Zatvori aplikaciju SmartBox ako je pokrenuta.");
    const auto tax = panel.portals().at(2).toMap();
    // Without the service the button keeps the plain host as its tooltip and does not point to a
    // SmartBox login.
    EXPECT_EQ(tax.value("tooltip"), QUrl(tax.value("address").toString()).host());
}

// openPortal hands the address to the fixture's openUrl closure, which only records it, so no
// browser is started.
TEST_F(PanelTest, PortalButtonsOpenTheirAddresses) {
    start();
    const auto& panel = makePanel();
    const auto portals = panel.portals();
    ASSERT_EQ(portals.size(), 3);
    EXPECT_EQ(portals.at(0).toMap().value("label"), "Otvori eUpravu");
    EXPECT_TRUE(portals.at(0).toMap().value("primary").toBool());
    EXPECT_FALSE(portals.at(0).toMap().value("accessibleDescription").toString().isEmpty());
    EXPECT_EQ(portals.at(1).toMap().value("label"), "eID");
    // With three portals, -1 and 3 lie just outside the valid range and must be ignored without
    // opening anything. The valid ones are asked for out of order, so opened_ must hold 2, 0, 1 in
    // that order.
    for (const int index : {2, -1, 3, 0, 1}) panel.openPortal(index);
    std::vector<QUrl> expected;
    for (const int index : {2, 0, 1})
        expected.emplace_back(portals.at(index).toMap().value("address").toString());
    EXPECT_EQ(opened_, expected);
    // Ties the panel's order to the monitor's list of links: index 2 means the same portal in
    // both.
    EXPECT_EQ(expected.at(0).toString().toStdString(), monitor::portalLinks().at(2).address);
}

struct VersionCase {
    std::string name;
    QString applicationVersion;
    QString expected;
};

void PrintTo(const VersionCase& test, std::ostream* out) {
    *out << test.name;
}

class Version : public PanelTest, public ::testing::WithParamInterface<VersionCase> {};

// The application version is global to the process, so it is set before the panel is created and
// cleared at the end, to keep it from reaching later tests. The check is an EXPECT and not an
// ASSERT, so the clearing runs after a mismatch too.
TEST_P(Version, OrAQuestionMark) {
    QCoreApplication::setApplicationVersion(GetParam().applicationVersion);
    start();
    EXPECT_EQ(makePanel().version(), GetParam().expected);
    QCoreApplication::setApplicationVersion({});
}

// An empty version must not leave a bare name behind; a question mark takes its place.
INSTANTIATE_TEST_SUITE_P(Versions, Version,
                         ::testing::Values(VersionCase{"Set", "1.4.2", "Lumid 1.4.2"},
                                           VersionCase{"Missing", "", "Lumid ?"}),
                         [](const auto& test) { return test.param.name; });

// Builds the model directly, because makePanel() fills in all the services. A default Services
// holds an empty openUrl, and that is refused at construction instead of failing on the first
// click.
TEST_F(PanelTest, WithoutAWayToOpenAddressesIsRefused) {
    auto& monitor = start();
    EXPECT_THROW(PanelModel(monitor, PanelModel::Services{}), std::invalid_argument);
}

}  // namespace
}  // namespace lumid::ui::panel
