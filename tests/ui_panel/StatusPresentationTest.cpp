// The status line's texts, symbol and colour for every state of the monitor, as a pure function.
#include <gtest/gtest.h>

#include "PanelPrinting.hpp"

namespace lumid::ui::panel {
namespace {

using Status = monitor::CardMonitor::Status;

// The first four values after the name are the inputs; the last two are the expected results of
// two separate functions, presentStatus and cardUsable.
struct PresentationCase {
    std::string name;
    Status status;
    // Only the rows without a card put the name into a text, after "Čitač: "; there nullopt
    // becomes "nepoznat". The other rows expect texts that leave the reader out.
    std::optional<std::string> readerName;
    bool tokenActive;
    // This changes the outcome only for a ready card without a token, where it chooses between the
    // two pieces of advice below.
    bool moduleRegistered;
    StatusPresentation expected;
    // True in just the two rows where the card is ready and a token is active. Reading and
    // ErrorShowsItsMessage have an active token too, yet expect false.
    bool usable;
};

void PrintTo(const PresentationCase& test, std::ostream* out) {
    *out << test.name;
}

class Presentation : public ::testing::TestWithParam<PresentationCase> {};

TEST_P(Presentation, TextsSymbolAndColour) {
    const auto& test = GetParam();
    // The presentation is compared as a whole, so a change to a text, the symbol or the colour
    // role fails the row and has to be made in the table as well.
    EXPECT_EQ(presentStatus(test.status, test.readerName, test.tokenActive, test.moduleRegistered),
              test.expected);
    // cardUsable gets neither the reader's name nor the registration, so its answer can rest only
    // on the status and the token.
    EXPECT_EQ(cardUsable(test.status, test.tokenActive), test.usable);
}

// Advice for a ready card that has no token although the module is registered: inserting the card
// again may be enough.
const std::string reinsert = "Izvadi i ponovo ubaci karticu. Ako ne pomogne, otvori Pomoć.";
// Advice for the same card when the module is not registered. The title, symbol and colour are
// those of the other case; only the detail differs.
const std::string repair =
    "Lumid modul nije prijavljen browserima. Otvori Pomoć i pokreni komandu za popravku.";
// Shared by Probing and Reading, so the line does not change when the monitor passes from one to
// the other, whether or not a token is listed.
const StatusPresentation reading{"Čitam karticu…", "Samo sekund.", "hourglass", ColourRole::secondary};
// Shared by the ready rows with a token, registered or not, which pins that the token is looked at
// before the registration.
const StatusPresentation usableCard{"Kartica je spremna", "Radi u Firefoxu, Chrome-u, Chromiumu i Edge-u.",
                                    "checkmark.circle.fill", ColourRole::green};
// Shared by the rows with and without a leftover token, so a token list that lags behind the
// reader cannot alter the text.
const StatusPresentation noReader{"Uključi čitač kartica",
                                  "Radi bilo koji USB čitač pametnih kartica, bez drajvera.",
                                  "cable.connector", ColourRole::secondary};

// Each row fixes one decision of presentStatus. For a ready card the order is token first, then
// registration: token gives usableCard; no token but registered gives the advice to reinsert;
// neither gives the repair command. An error keeps a fixed title and passes its own message on as
// the detail. The row names become parts of the test names, so they must be unique and hold only
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    States, Presentation,
    ::testing::Values(
        PresentationCase{
            "NoAccess",
            Status::noAccess(),
            std::nullopt,
            false,
            true,
            {"Nema pristupa čitaču",
             "Servis za čitače kartica (pcscd) nije dostupan. Pokreni ga: sudo systemctl enable --now "
             "pcscd.socket",
             "lock.slash", ColourRole::red},
            false},
        PresentationCase{"NoReader", Status::noReader(), std::nullopt, false, true, noReader, false},
        // A token of a card pulled a moment ago changes nothing without a card.
        PresentationCase{"NoReaderTokenStillListed", Status::noReader(), std::nullopt, true, true, noReader,
                         false},
        PresentationCase{"NoCardNamesTheReader",
                         Status::noCard(),
                         "ACS ACR39U 00 00",
                         false,
                         true,
                         {"Ubaci ličnu kartu", "Čip okrenut ka čitaču. Čitač: ACS ACR39U 00 00", "creditcard",
                          ColourRole::secondary},
                         false},
        PresentationCase{"NoCardUnknownReader",
                         Status::noCard(),
                         std::nullopt,
                         false,
                         true,
                         {"Ubaci ličnu kartu", "Čip okrenut ka čitaču. Čitač: nepoznat", "creditcard",
                          ColourRole::secondary},
                         false},
        PresentationCase{"Probing", Status::probing(), "Reader A", false, true, reading, false},
        PresentationCase{"Reading", Status::reading(), "Reader A", true, true, reading, false},
        PresentationCase{
            "UnsupportedCard",
            Status::unsupportedCard(),
            "Reader A",
            false,
            true,
            {"Kartica nije podržana", "Ovo nije biometrijska lična karta sa čipom, ili je izdata pre 2014.",
             "exclamationmark.triangle", ColourRole::orange},
            false},
        PresentationCase{"ReadyWithToken", Status::ready(), "Reader A", true, true, usableCard, true},
        // Once a token is offered the registration no longer matters.
        PresentationCase{"ReadyWithTokenUnregistered", Status::ready(), "Reader A", true, false, usableCard,
                         true},
        PresentationCase{"ReadyNoTokenRegistered",
                         Status::ready(),
                         "Reader A",
                         false,
                         true,
                         {"Sistem još ne nudi karticu browserima", reinsert, "exclamationmark.circle.fill",
                          ColourRole::orange},
                         false},
        PresentationCase{"ReadyNoTokenNotRegistered",
                         Status::ready(),
                         "Reader A",
                         false,
                         false,
                         {"Sistem još ne nudi karticu browserima", repair, "exclamationmark.circle.fill",
                          ColourRole::orange},
                         false},
        PresentationCase{
            "ErrorShowsItsMessage",
            Status::error("Kartica je blokirana."),
            "Reader A",
            true,
            true,
            {"Problem sa karticom", "Kartica je blokirana.", "exclamationmark.triangle", ColourRole::orange},
            false}),
    [](const auto& test) { return test.param.name; });

// Pairs a role with the exact string expected for it.
struct RoleCase {
    ColourRole role;
    std::string name;
};

void PrintTo(const RoleCase& test, std::ostream* out) {
    *out << test.name;
}

class RoleNames : public ::testing::TestWithParam<RoleCase> {};

TEST_P(RoleNames, AsQMLSeesThem) {
    // QML receives the role as this string, so the spelling, lower case included, is an agreement
    // with the QML code and cannot be changed on one side alone.
    EXPECT_EQ(colourRoleName(GetParam().role), GetParam().name);
}

// A role missing from this list is not checked, so a new one needs a row here too.
INSTANTIATE_TEST_SUITE_P(Roles, RoleNames,
                         ::testing::Values(RoleCase{ColourRole::secondary, "secondary"},
                                           RoleCase{ColourRole::red, "red"},
                                           RoleCase{ColourRole::orange, "orange"},
                                           RoleCase{ColourRole::green, "green"}),
                         [](const auto& test) { return test.param.name; });

}  // namespace
}  // namespace lumid::ui::panel
