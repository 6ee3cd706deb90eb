// The holder record: identity files made of tagged entries turned into the panel lists, the report
// lists and the back-of-card selection.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "TestSupport.hpp"
#include "lumid/monitor/CardHolder.hpp"

namespace lumid::monitor {
namespace {

using card::test::CaseName;
using Fields = std::vector<CardHolder::Field>;

// Encodes lists of tagged entries into identity files, builds a CardHolder from them and compares
// the resulting lists. identityFile makes the bytes of one file and files() combines three of them
// into the EIDFiles that the constructor takes. The panel lists leave out a field without a value,
// while the report lists keep every label in a fixed position, which is why tests can reach report
// lines by index. The parameterized suites vary one file and keep the other two full, except for
// the back-of-card cases, which choose all three.
struct Entry {
    std::uint16_t tag;
    std::string value;
    std::optional<std::uint16_t> declaredLength =
        std::nullopt;  // a length that is not the value's makes a damaged entry
};

// The content of an identity file: each entry's tag and value length (little-endian), then the value.
Bytes identityFile(const std::vector<Entry>& entries) {
    Bytes out;
    for (const auto& entry : entries) {
        // The length counts bytes, not characters: "Ž" takes two in UTF-8. A declared length
        // replaces only the number written, and the value itself still follows in full.
        const std::uint16_t length =
            entry.declaredLength.value_or(static_cast<std::uint16_t>(entry.value.size()));
        // Low byte first: tag 1546 is 0x060A and is written as 0A 06, and the nine bytes of
        // "009876543" give the length 09 00.
        out.insert(out.end(),
                   {static_cast<std::uint8_t>(entry.tag & 0xFF), static_cast<std::uint8_t>(entry.tag >> 8),
                    static_cast<std::uint8_t>(length & 0xFF), static_cast<std::uint8_t>(length >> 8)});
        out.insert(out.end(), entry.value.begin(), entry.value.end());
    }
    return out;
}

// Dates are stored as eight digits, day, month, year, so "01022021" is later expected as
// "01.02.2021."
const std::vector<Entry> fullDocument{
    {1546, "009876543"},           {1549, "01022021"}, {1550, "01022031"},
    {1551, "PU ZA GRAD NOVI SAD"}, {1547, "ID"},  // read, not shown
};
const std::vector<Entry> fullPersonal{
    {1558, "0101990805011"}, {1559, "JOVANOVIĆ"}, {1560, "ANA"},    {1561, "MILAN"},    {1562, "Ž"},
    {1563, "KAĆ"},           {1564, "NOVI SAD"},  {1565, "SRBIJA"}, {1566, "01011990"},
};
const std::vector<Entry> fullResidence{
    {1569, "VRAČAR"}, {1570, "BEOGRAD"}, {1571, "KRUNSKA"}, {1572, "12"},       {1573, "A"},
    {1574, "2"},      {1575, "3"},       {1578, "14"},      {1580, "20052015"},
};

// An absent list means the card gave no such file, and an empty list means a file without entries.
// Both have to be expressible, since CardHolder must treat them alike.
card::EIDFiles files(const std::optional<std::vector<Entry>>& document,
                     const std::optional<std::vector<Entry>>& personal,
                     const std::optional<std::vector<Entry>>& residence) {
    const auto content = [](const std::optional<std::vector<Entry>>& entries) -> std::optional<Bytes> {
        if (!entries) return std::nullopt;
        return identityFile(*entries);
    };
    // The fourth member is the same few bytes, the start of a JPEG, in every case. No expected
    // holder mentions it, so it must not influence the lists.
    return {content(document), content(personal), content(residence), Bytes{0xFF, 0xD8, 0xFF}};
}

// The report's residence line.
const std::string& residenceLine(const CardHolder& holder) {
    // The sixth line of the report. The index holds because lines without a value are kept, and
    // at() throws instead of reading past a list that is too short.
    return holder.printCitizen.at(5).value;
}

TEST(CardHolder, FullFilesFillEveryList) {
    const CardHolder holder(files(fullDocument, fullPersonal, fullResidence));
    CardHolder expected;
    // The order is the panel's own, not that of the tags: the given name, 1560, comes before the
    // surname, 1559. The birth place joins 1563, 1564 and 1565 with commas.
    expected.personal = {{"Ime", "ANA"},
                         {"Prezime", "JOVANOVIĆ"},
                         {"Ime roditelja", "MILAN"},
                         {"Datum rođenja", "01.01.1990."},
                         {"Mesto rođenja", "KAĆ, NOVI SAD, SRBIJA"},
                         {"Pol", "Ž"},
                         {"JMBG", "0101990805011"}};
    // The house number and its suffix are joined without a space and follow the street after one:
    // "KRUNSKA", "12" and "A" give "KRUNSKA 12A". The place, 1570, is written before the
    // municipality, 1569, although its tag is higher.
    expected.address = {{"Ulica i broj", "KRUNSKA 12A"},
                        {"Ulaz, sprat, stan", "ulaz 2, sprat 3, stan 14"},
                        {"Mesto", "BEOGRAD, VRAČAR"},
                        {"Prijavljeno", "20.05.2015."}};
    expected.document = {{"Broj dokumenta", "009876543"},
                         {"Izdata", "01.02.2021."},
                         {"Važi do", "01.02.2031."},
                         {"Izdaje", "PU ZA GRAD NOVI SAD"}};
    // The municipality and the place are also kept separately, as they were stored, beside the
    // joined "Mesto" text.
    expected.community = "VRAČAR";
    expected.place = "BEOGRAD";
    // The report puts the surname first and folds the whole address into one line, in the order
    // place, municipality, street, then entrance, floor and apartment. The registration date is
    // not part of it.
    expected.printCitizen = {
        {"Prezime:", "JOVANOVIĆ"},
        {"Ime:", "ANA"},
        {"Ime jednog roditelja:", "MILAN"},
        {"Datum rođenja:", "01.01.1990."},
        {"Mesto rođenja,\nopština i država:", "KAĆ, NOVI SAD, SRBIJA"},
        {"Prebivalište i adresa\nstana:", "BEOGRAD, VRAČAR, KRUNSKA 12A, ulaz 2, sprat 3, stan 14"},
        {"JMBG:", "0101990805011"},
        {"Pol:", "Ž"},
    };
    expected.printDocument = {{"Dokument izdaje:", "PU ZA GRAD NOVI SAD"},
                              {"Broj dokumenta:", "009876543"},
                              {"Datum izdavanja:", "01.02.2021."},
                              {"Važi do:", "01.02.2031."}};
    EXPECT_EQ(holder, expected);
}

// What a holder looks like when no value was found: the panel lists, the municipality and the
// place stay at their defaults, while the report keeps its eight and four labels with empty
// values.
CardHolder emptyHolder() {
    CardHolder expected;
    expected.printCitizen = {{"Prezime:", ""},
                             {"Ime:", ""},
                             {"Ime jednog roditelja:", ""},
                             {"Datum rođenja:", ""},
                             {"Mesto rođenja,\nopština i država:", ""},
                             {"Prebivalište i adresa\nstana:", ""},
                             {"JMBG:", ""},
                             {"Pol:", ""}};
    expected.printDocument = {
        {"Dokument izdaje:", ""}, {"Broj dokumenta:", ""}, {"Datum izdavanja:", ""}, {"Važi do:", ""}};
    return expected;
}

TEST(CardHolder, MissingFilesGiveEmptyListsAndReportLinesWithoutValues) {
    EXPECT_EQ(CardHolder(card::EIDFiles{}), emptyHolder());
    EXPECT_EQ(CardHolder(files(std::vector<Entry>{}, std::vector<Entry>{}, std::vector<Entry>{})),
              emptyHolder());
}

// A value of nothing but whitespace counts as missing. Comparing with emptyHolder() covers every
// list at once, so a stray separator or an empty panel row would fail here.
TEST(CardHolder, BlankValuesAreNotStored) {
    const std::vector<Entry> blankDocument{{1546, "   "}, {1549, "\n"}, {1550, " \r\n "}, {1551, "\t"}};
    std::vector<Entry> blankPersonal;
    for (std::uint16_t tag = 1558; tag <= 1566; ++tag) blankPersonal.push_back({tag, " \n "});
    std::vector<Entry> blankResidence;
    // The residence tags have gaps at 1576, 1577 and 1579, so they are listed instead of counted
    // through like the personal ones.
    for (const std::uint16_t tag : {1569, 1570, 1571, 1572, 1573, 1574, 1575, 1578, 1580})
        blankResidence.push_back({tag, "\r\n"});
    EXPECT_EQ(CardHolder(files(blankDocument, blankPersonal, blankResidence)), emptyHolder());
}

// C3 opens a two-byte UTF-8 sequence that is cut off by the end of the value. It turns into
// U+FFFD, encoded as EF BF BD, and the readable "AN" before it is kept. The panel and the report
// must show the same text.
TEST(CardHolder, UnreadableBytesBecomeReplacementCharacters) {
    const CardHolder holder(files(std::nullopt, std::vector<Entry>{{1560, "AN\xC3"}}, std::nullopt));
    EXPECT_EQ(holder.personal, (Fields{{"Ime", "AN\xEF\xBF\xBD"}}));
    EXPECT_EQ(holder.printCitizen.at(1), (CardHolder::Field{"Ime:", "AN\xEF\xBF\xBD"}));
}

// One residence file and everything derived from it. `entries` without a value stands for a card
// with no such file.
struct ResidenceCase {
    std::string name;
    std::optional<std::vector<Entry>> entries;
    Fields address;
    std::optional<std::string> community;
    std::optional<std::string> place;
    std::string residenceLine;
};

class Residence : public ::testing::TestWithParam<ResidenceCase> {};

TEST_P(Residence, AddressCommunityPlaceAndReportLine) {
    const auto& c = GetParam();
    const CardHolder holder(files(fullDocument, fullPersonal, c.entries));
    EXPECT_EQ(holder.address, c.address);
    EXPECT_EQ(holder.community, c.community);
    EXPECT_EQ(holder.place, c.place);
    EXPECT_EQ(residenceLine(holder), c.residenceLine);
    // Eight lines even when the residence file is absent, which is what keeps the index in
    // residenceLine right.
    EXPECT_EQ(holder.printCitizen.size(), 8u);
}

// The panel shows equal place and municipality once, while the report prints both, "NIŠ, NIŠ".
// Missing parts leave no separator behind: a municipality and house number alone give "VRAČAR, 7".
// For a repeated tag the later value wins, so 1570 ends as "BEOGRAD" and not "NIŠ". In the last
// case "VRAČAR" has 7 bytes but declares 200: reading stops there, that entry is dropped and the
// two before it are kept.
INSTANTIATE_TEST_SUITE_P(
    Cases, Residence,
    ::testing::Values(
        ResidenceCase{"Full",
                      fullResidence,
                      {{"Ulica i broj", "KRUNSKA 12A"},
                       {"Ulaz, sprat, stan", "ulaz 2, sprat 3, stan 14"},
                       {"Mesto", "BEOGRAD, VRAČAR"},
                       {"Prijavljeno", "20.05.2015."}},
                      "VRAČAR",
                      "BEOGRAD",
                      "BEOGRAD, VRAČAR, KRUNSKA 12A, ulaz 2, sprat 3, stan 14"},
        ResidenceCase{"Absent", std::nullopt, {}, std::nullopt, std::nullopt, ""},
        ResidenceCase{"Empty", std::vector<Entry>{}, {}, std::nullopt, std::nullopt, ""},
        ResidenceCase{"PlaceEqualToMunicipalityIsShownOnceAndPrintedTwice",
                      std::vector<Entry>{{1569, "NIŠ"}, {1570, "NIŠ"}},
                      {{"Mesto", "NIŠ"}},
                      "NIŠ",
                      "NIŠ",
                      "NIŠ, NIŠ"},
        ResidenceCase{"HouseNumberAndSuffixWithoutStreet",
                      std::vector<Entry>{{1572, "12"}, {1573, "a"}},
                      {{"Ulica i broj", "12a"}},
                      std::nullopt,
                      std::nullopt,
                      "12a"},
        ResidenceCase{"StreetWithoutNumber",
                      std::vector<Entry>{{1571, "KRUNSKA"}, {1570, "BEOGRAD"}},
                      {{"Ulica i broj", "KRUNSKA"}, {"Mesto", "BEOGRAD"}},
                      std::nullopt,
                      "BEOGRAD",
                      "BEOGRAD, KRUNSKA"},
        ResidenceCase{"OnlyAFloor",
                      std::vector<Entry>{{1575, "3"}},
                      {{"Ulaz, sprat, stan", "sprat 3"}},
                      std::nullopt,
                      std::nullopt,
                      "sprat 3"},
        ResidenceCase{"EntranceAndApartment",
                      std::vector<Entry>{{1578, "14"}, {1574, "B"}},
                      {{"Ulaz, sprat, stan", "ulaz B, stan 14"}},
                      std::nullopt,
                      std::nullopt,
                      "ulaz B, stan 14"},
        ResidenceCase{"OnlyTheMunicipality",
                      std::vector<Entry>{{1569, "VRAČAR"}},
                      {{"Mesto", "VRAČAR"}},
                      "VRAČAR",
                      std::nullopt,
                      "VRAČAR"},
        ResidenceCase{"ValuesAreTrimmed",
                      std::vector<Entry>{{1570, "  BEOGRAD\r\n"}, {1571, "\tKRUNSKA "}},
                      {{"Ulica i broj", "KRUNSKA"}, {"Mesto", "BEOGRAD"}},
                      std::nullopt,
                      "BEOGRAD",
                      "BEOGRAD, KRUNSKA"},
        ResidenceCase{"BlankValuesAreLeftOut",
                      std::vector<Entry>{{1570, " \n"}, {1569, "VRAČAR"}, {1571, "   "}, {1572, "7"}},
                      {{"Ulica i broj", "7"}, {"Mesto", "VRAČAR"}},
                      "VRAČAR",
                      std::nullopt,
                      "VRAČAR, 7"},
        ResidenceCase{"SameTagTwiceKeepsTheLaterValue",
                      std::vector<Entry>{{1570, "NIŠ"}, {1569, "VRAČAR"}, {1570, "BEOGRAD"}},
                      {{"Mesto", "BEOGRAD, VRAČAR"}},
                      "VRAČAR",
                      "BEOGRAD",
                      "BEOGRAD, VRAČAR"},
        ResidenceCase{"LengthPastTheEndEndsTheFile",
                      std::vector<Entry>{{1570, "BEOGRAD"}, {1571, "KRUNSKA"}, {1569, "VRAČAR", 200}},
                      {{"Ulica i broj", "KRUNSKA"}, {"Mesto", "BEOGRAD"}},
                      std::nullopt,
                      "BEOGRAD",
                      "BEOGRAD, KRUNSKA"}),
    CaseName{});

struct PersonalCase {
    std::string name;
    std::vector<Entry> entries;
    Fields personal;
    std::string birthPlaceLine;  // in the report
};

class Personal : public ::testing::TestWithParam<PersonalCase> {};

TEST_P(Personal, PanelListAndReportBirthPlace) {
    const auto& c = GetParam();
    const CardHolder holder(files(fullDocument, c.entries, fullResidence));
    EXPECT_EQ(holder.personal, c.personal);
    // The fifth report line is the birth place; it is an empty string when none of its three parts
    // is present.
    EXPECT_EQ(holder.printCitizen.at(4).value, c.birthPlaceLine);
}

// "01010000" has a year starting with zero and is shown as unknown. "1.1.1990" is also eight
// characters long, but the dots keep it from being read as a date, so it passes through unchanged.
// PanelOrder stores its entries out of order to show that the position in the file does not decide
// the position in the list.
INSTANTIATE_TEST_SUITE_P(
    Cases, Personal,
    ::testing::Values(
        PersonalCase{"RepeatedBirthPlaceIsShownOnceAndPrintedTwice",
                     {{1563, "NOVI SAD"}, {1564, "NOVI SAD"}, {1565, "SRBIJA"}},
                     {{"Mesto rođenja", "NOVI SAD, SRBIJA"}},
                     "NOVI SAD, NOVI SAD, SRBIJA"},
        PersonalCase{"OnlyTheState", {{1565, "SRBIJA"}}, {{"Mesto rođenja", "SRBIJA"}}, "SRBIJA"},
        PersonalCase{"PlaceAndState",
                     {{1565, "SRBIJA"}, {1563, "KAĆ"}},
                     {{"Mesto rođenja", "KAĆ, SRBIJA"}},
                     "KAĆ, SRBIJA"},
        PersonalCase{"UnknownBirthDate", {{1566, "01010000"}}, {{"Datum rođenja", "nije poznat"}}, ""},
        PersonalCase{"BirthDateNotInCardFormIsShownAsStored",
                     {{1566, "1.1.1990"}},
                     {{"Datum rođenja", "1.1.1990"}},
                     ""},
        PersonalCase{"PanelOrder",
                     {{1558, "1"}, {1562, "M"}, {1561, "P"}, {1559, "S"}, {1560, "G"}},
                     {{"Ime", "G"}, {"Prezime", "S"}, {"Ime roditelja", "P"}, {"Pol", "M"}, {"JMBG", "1"}},
                     ""}),
    CaseName{});

// The whole EIDFiles is part of the case, because the back of the card draws on all three identity
// files.
struct BackCase {
    std::string name;
    card::EIDFiles files;
    Fields back;
};

class BackFields : public ::testing::TestWithParam<BackCase> {};

TEST_P(BackFields, SelectedInTheirOrder) {
    EXPECT_EQ(CardHolder(GetParam().files).backFields(), GetParam().back);
}

// The back takes the address rows without the registration date, then the parent, birth date,
// birth place and JMBG, and last the issuer. In Partial the given name and the document number are
// present but not selected. Unlike in the report, a missing field leaves no row, so without files
// the list is empty.
INSTANTIATE_TEST_SUITE_P(
    Cases, BackFields,
    ::testing::Values(
        BackCase{"Full",
                 files(fullDocument, fullPersonal, fullResidence),
                 {{"Ulica i broj", "KRUNSKA 12A"},
                  {"Ulaz, sprat, stan", "ulaz 2, sprat 3, stan 14"},
                  {"Mesto", "BEOGRAD, VRAČAR"},
                  {"Ime roditelja", "MILAN"},
                  {"Datum rođenja", "01.01.1990."},
                  {"Mesto rođenja", "KAĆ, NOVI SAD, SRBIJA"},
                  {"JMBG", "0101990805011"},
                  {"Izdaje", "PU ZA GRAD NOVI SAD"}}},
        BackCase{"Partial",
                 files(std::vector<Entry>{{1551, "PU ZA GRAD NIŠ"}, {1546, "1"}},
                       std::vector<Entry>{{1558, "0101990805011"}, {1560, "ANA"}},
                       std::vector<Entry>{{1575, "3"}}),
                 {{"Ulaz, sprat, stan", "sprat 3"}, {"JMBG", "0101990805011"}, {"Izdaje", "PU ZA GRAD NIŠ"}}},
        BackCase{"Nothing", card::EIDFiles{}, {}}),
    CaseName{});

}  // namespace
}  // namespace lumid::monitor
