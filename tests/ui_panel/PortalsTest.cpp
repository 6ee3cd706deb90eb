// The portal buttons' labels and tooltips, and the signing service's hint.
#include <gtest/gtest.h>

#include "PanelPrinting.hpp"

namespace lumid::ui::panel {
namespace {

using State = smartbox::SmartBoxServer::State;

// Expected as the tooltip of the ePorezi button in the Listening row alone; in the Starting and
// Unavailable rows that button falls back to the host of its address, porezi.example.
const std::string smartBoxInstruction = "Na ePorezima izaberi „Kvalifikovani sertifikat · SmartBox“.";

const std::vector<monitor::PortalLink> portals{{"eUprava", "https://uprava.example/"},
                                               {"eID portal", "https://eid.example:8443/start"},
                                               {"ePorezi", "https://porezi.example/user/login.html"}};

// One row of the table: the links and the service's state go in, and the whole list of buttons is
// expected back.
struct ButtonsCase {
    std::string name;
    std::vector<monitor::PortalLink> portals;
    State smartBox;
    std::vector<PortalButton> expected;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in its output
// instead of the bytes of the struct.
void PrintTo(const ButtonsCase& test, std::ostream* out) {
    *out << test.name;
}

class Buttons : public ::testing::TestWithParam<ButtonsCase> {};

TEST_P(Buttons, LabelsAndTooltips) {
    // Whole vectors are compared, so the order and number of the buttons count as much as their
    // texts. No links must give no buttons, even while the service listens.
    EXPECT_EQ(portalButtons(GetParam().portals, GetParam().smartBox), GetParam().expected);
}

// The eUprava button has a label of its own, an empty tooltip and the flag set; the other expected
// buttons leave the flag false.
const PortalButton primary{"eUprava", "Otvori eUpravu", "https://uprava.example/", "", true};
const PortalButton eID{"eID portal", "eID", "https://eid.example:8443/start", "eid.example", false};

INSTANTIATE_TEST_SUITE_P(
    States, Buttons,
    ::testing::Values(
        ButtonsCase{"Starting",
                    portals,
                    State::starting(),
                    {primary,
                     eID,
                     {"ePorezi", "ePorezi", "https://porezi.example/user/login.html", "porezi.example"}}},
        ButtonsCase{"Listening",
                    portals,
                    State::listening(21000),
                    {primary,
                     eID,
                     {"ePorezi", "ePorezi", "https://porezi.example/user/login.html", smartBoxInstruction}}},
        ButtonsCase{"Unavailable",
                    portals,
                    State::unavailable("Port je zauzet."),
                    {primary,
                     eID,
                     {"ePorezi", "ePorezi", "https://porezi.example/user/login.html", "porezi.example"}}},
        // Only the tax portal's button tells about the signing service; an address without a host
        // shows the title.
        ButtonsCase{"OtherPortalsWhileListening",
                    {{"eUprava", "https://uprava.example/"},
                     {"Vodič", "vodic"},
                     {"eID portal", "https://eid.example"}},
                    State::listening(21000),
                    {primary,
                     {"Vodič", "Vodič", "vodic", "Vodič"},
                     {"eID portal", "eID", "https://eid.example", "eid.example"}}},
        ButtonsCase{"None", {}, State::listening(21000), {}}),
    [](const auto& test) { return test.param.name; });

// An empty expected text means that the panel has no hint to show.
struct HintCase {
    std::string name;
    State smartBox;
    std::string expected;
};

void PrintTo(const HintCase& test, std::ostream* out) {
    *out << test.name;
}

class Hint : public ::testing::TestWithParam<HintCase> {};

TEST_P(Hint, OnlyWhenTheServiceCouldNotStart) {
    EXPECT_EQ(smartBoxHint(GetParam().smartBox), GetParam().expected);
}

// The reason is placed as it stands between two fixed sentences, with a space on either side. Both
// spaces stay when the reason is empty, which the last row spells out, so the text is compared to
// the character.
INSTANTIATE_TEST_SUITE_P(
    States, Hint,
    ::testing::Values(
        HintCase{"Starting", State::starting(), ""}, HintCase{"Listening", State::listening(21000), ""},
        HintCase{"UnavailableWithReason", State::unavailable("Portovi 21000 i 21001 su zauzeti."),
                 "Prijava na ePoreze karticom nije dostupna. Portovi 21000 i 21001 su zauzeti. Zatvori "
                 "aplikaciju SmartBox ako je pokrenuta."},
        HintCase{"UnavailableWithoutReason", State::unavailable(""),
                 "Prijava na ePoreze karticom nije dostupna.  Zatvori aplikaciju SmartBox ako je "
                 "pokrenuta."}),
    [](const auto& test) { return test.param.name; });

}  // namespace
}  // namespace lumid::ui::panel
