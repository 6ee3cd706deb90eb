// Which municipality a card's community and place name: the lookup rules on a small table made for
// them, and real card texts on the shipped table.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <set>
#include <string>

#include "ArtTestSupport.hpp"
#include "lumid/ui/CardArt.hpp"

namespace lumid::ui::CardArt {
namespace {

using test::CaseName;

// Zemun comes before Beograd, both under "Grad Beograd", so "beograd" has to win by name, not by
// order. Palilula and Mitrovica are names of two municipalities each.
constexpr const char* ruleTable = R"json([
  {"id": "zemun", "nameLatin": "Zemun", "nameCyrillic": "Земун", "aliases": ["Grad Beograd", "Beograd (Zemun)"]},
  {"id": "beograd", "nameLatin": "Beograd", "nameCyrillic": "Београд", "aliases": ["Grad Beograd"]},
  {"id": "palilula", "nameLatin": "Palilula", "nameCyrillic": "Палилула", "aliases": []},
  {"id": "nis", "nameLatin": "Niš", "nameCyrillic": "Ниш", "aliases": []},
  {"id": "palilula-nis", "nameLatin": "Palilula", "nameCyrillic": "Палилула", "aliases": ["Niš-Palilula"]},
  {"id": "novi-sad", "nameLatin": "Novi Sad", "nameCyrillic": "Нови Сад", "aliases": ["Grad Novi Sad"], "kind": "city"},
  {"id": "indjija", "nameLatin": "Inđija", "nameCyrillic": "Инђија", "aliases": []},
  {"id": "djakovica", "nameLatin": "Đakovica", "nameCyrillic": "Ђаковица", "aliases": ["Gjakovë"]},
  {"id": "sremska-mitrovica", "nameLatin": "Sremska Mitrovica", "nameCyrillic": "Сремска Митровица",
   "aliases": ["Mitrovica"]},
  {"id": "kosovska-mitrovica", "nameLatin": "Kosovska Mitrovica", "nameCyrillic": "Косовска Митровица",
   "aliases": ["Mitrovica", "Titova Mitrovica"]}
])json";

// One lookup and its expected answer. A community or place of nullopt means the card has no such
// text, which is a different input from an empty string; a chosen of nullopt means no municipality
// may be picked. The rows below fill the fields by position, so their order must stay. CaseName
// turns name into part of the test's name, so it has to be unique within its suite and made of
// plain letters and digits.
struct ChoiceCase {
    std::string name;
    std::optional<std::string> community;
    std::optional<std::string> place;
    std::optional<std::string> chosen;

    // GoogleTest finds this by argument-dependent lookup and prints the case's name in place of
    // the struct's raw bytes.
    friend void PrintTo(const ChoiceCase& testCase, std::ostream* out) { *out << testCase.name; }
};

class ChooseMunicipality : public testing::TestWithParam<ChoiceCase> {
protected:
    // Built on the first call and then shared, read only, by the cases that run in this process.
    // Should ruleTable stop decoding, value() throws and the cases fail instead of running on an
    // empty index.
    static const NameIndex& index() {
        static const NameIndex built = buildIndex(decodeTable(ruleTable).value());
        return built;
    }
};

// Comparing optionals makes a wrong id and an unexpected answer fail alike. For "Mitrovica" with
// the place "Kosovska Mitrovica", the community's key lists sremska-mitrovica and
// kosovska-mitrovica, the place's key lists only the latter, and so kosovska-mitrovica is chosen.
TEST_P(ChooseMunicipality, FollowsTheLookupRules) {
    EXPECT_EQ(chooseMunicipality(index(), GetParam().community, GetParam().place), GetParam().chosen);
}

// The expected ids depend on the order and aliases of ruleTable, so a change there can change
// answers here. "NOVI-SAD" shows why the whole text is tried first: its hyphen is only a space
// written differently, and NOVISAD is found before any splitting. "Zemun-Niš" is no name as a
// whole, so its first part decides. A place only picks among the ids the community gave: "Niš"
// names one municipality, but not a Mitrovica, so file order settles that case.
INSTANTIATE_TEST_SUITE_P(
    EdgeCases, ChooseMunicipality,
    testing::Values(
        // Scripts, diacritics, case and hyphens give the same key.
        ChoiceCase{"Latin", "Novi Sad", std::nullopt, "novi-sad"},
        ChoiceCase{"Cyrillic", "Нови Сад", std::nullopt, "novi-sad"},
        ChoiceCase{"CyrillicUpperCase", "НОВИ САД", std::nullopt, "novi-sad"},
        ChoiceCase{"LowerCase", "novi sad", std::nullopt, "novi-sad"},
        ChoiceCase{"HyphensForSpaces", "NOVI-SAD", std::nullopt, "novi-sad"},
        ChoiceCase{"GradForm", "GRAD NOVI SAD", std::nullopt, "novi-sad"},
        ChoiceCase{"WithoutDiacritics", "Nis", std::nullopt, "nis"},
        ChoiceCase{"IdItself", "palilula-nis", std::nullopt, "palilula-nis"},
        // đ, Đ, ђ and Ђ are all DJ, so D and j written in their place match.
        ChoiceCase{"LatinSmallDj", "Inđija", std::nullopt, "indjija"},
        ChoiceCase{"LatinCapitalDj", "INĐIJA", std::nullopt, "indjija"},
        ChoiceCase{"CyrillicSmallDj", "Инђија", std::nullopt, "indjija"},
        ChoiceCase{"CyrillicCapitalDj", "ЂАКОВИЦА", std::nullopt, "djakovica"},
        ChoiceCase{"WrittenDj", "Djakovica", std::nullopt, "djakovica"},
        ChoiceCase{"WrittenDjUpperCase", "DJAKOVICA", std::nullopt, "djakovica"},
        // A (B): the whole first, then A, then B; the first key with a list decides.
        ChoiceCase{"WholeBeforeParts", "Beograd (Zemun)", std::nullopt, "zemun"},
        ChoiceCase{"FirstPartWhenWholeUnknown", "Niš (Medijana)", std::nullopt, "nis"},
        ChoiceCase{"SecondPartWhenFirstUnknown", "Srem (Inđija)", std::nullopt, "indjija"},
        ChoiceCase{"FirstPartDecidesOverLater", "Zemun-Niš", std::nullopt, "zemun"},
        // Shared names: a place naming exactly one settles it, else "beograd", else file order.
        ChoiceCase{"SharedSettledByPlace", "Mitrovica", "Kosovska Mitrovica", "kosovska-mitrovica"},
        ChoiceCase{"SharedSettledByPlacePart", "Palilula", "Niš-Palilula", "palilula-nis"},
        ChoiceCase{"SharedSettledByOlderName", "MITROVICA", "Titova Mitrovica", "kosovska-mitrovica"},
        ChoiceCase{"SharedBeogradWins", "Grad Beograd", std::nullopt, "beograd"},
        ChoiceCase{"SharedPlaceBeatsBeograd", "Grad Beograd", "Zemun", "zemun"},
        ChoiceCase{"SharedFirstInFile", "Palilula", std::nullopt, "palilula"},
        ChoiceCase{"SharedPlaceOfNeither", "Mitrovica", "Niš", "sremska-mitrovica"},
        ChoiceCase{"PlaceNamingSeveralGivesNoHint", "Mitrovica", "Mitrovica", "sremska-mitrovica"},
        ChoiceCase{"PlaceNamingSeveralCyrillic", "Палилула", "ПАЛИЛУЛА", "palilula"},
        // Nothing to go by.
        ChoiceCase{"NoCommunity", std::nullopt, std::nullopt, std::nullopt},
        ChoiceCase{"EmptyCommunity", "", "Zemun", std::nullopt},
        ChoiceCase{"PlaceAloneNeverChooses", std::nullopt, "Zemun", std::nullopt},
        ChoiceCase{"UnknownCommunity", "Chicago", "Zemun", std::nullopt},
        ChoiceCase{"CommunityWithoutLetters", "11080", std::nullopt, std::nullopt}),
    CaseName{});

// The index maps a normalised name to the ids that carry it. Order within a list is part of the
// contract, because the lookup falls back to the first id when neither the place nor "beograd"
// settles a shared name.
TEST(NameIndex, ListsEachIdOnceInTheOrderTheEntriesGaveTheName) {
    const NameIndex index = buildIndex(decodeTable(ruleTable).value());
    // Both entries have the alias "Grad Beograd", and zemun stands first in the table, so it is
    // first here too. at() throws for a key that is not there, which also fails the test.
    EXPECT_EQ(index.at("GRADBEOGRAD"), (std::vector<std::string>{"zemun", "beograd"}));
    EXPECT_EQ(index.at("PALILULA"), (std::vector<std::string>{"palilula", "palilula-nis"}));
    // Zemun's Latin and Cyrillic names, its id and upper case all give this one key.
    EXPECT_EQ(index.at("ZEMUN"), (std::vector<std::string>{"zemun"}));
    // The key comes from the alias "Gjakovë": letters outside the Serbian alphabet lose their
    // marks as well.
    EXPECT_EQ(index.at("GJAKOVE"), (std::vector<std::string>{"djakovica"}));
    // An empty key would be a catch-all that a community without usable letters could match.
    EXPECT_FALSE(index.contains(""));
}

// A complete table text with something wrong in it, and the name its test runs under.
struct TableCase {
    std::string name;
    std::string json;

    friend void PrintTo(const TableCase& testCase, std::ostream* out) { *out << testCase.name; }
};

// Needs no shared index, since each case decodes its own text.
class MalformedTable : public testing::TestWithParam<TableCase> {};

// The answer has to be nullopt, not an empty list and not an exception, so that a caller can tell
// a broken table from one without entries.
TEST_P(MalformedTable, DecodesToNothing) {
    EXPECT_EQ(decodeTable(GetParam().json), std::nullopt);
}

// The bad entries are kept valid apart from the fault they are named for: MissingCyrillic is the
// full Zemun entry without nameCyrillic, so only the demand for that field can reject it.
// OneBadEntryAmongGood fixes that decoding is all or nothing, as the sound "nis" entry is not kept
// when the one after it lacks its names. Aliases must be present even when there are none; an
// empty array is the way to say so.
INSTANTIATE_TEST_SUITE_P(
    Tables, MalformedTable,
    testing::Values(
        TableCase{"Empty", ""}, TableCase{"NotJson", "municipalities"},
        TableCase{"Truncated", R"json([{"id": "zemun", "nameLatin": "Zemun", )json"},
        TableCase{"NotAnArray",
                  R"json({"id": "zemun", "nameLatin": "Zemun", "nameCyrillic": "Земун", "aliases": []})json"},
        TableCase{"EntryNotAnObject", R"json(["zemun"])json"},
        TableCase{"MissingId", R"json([{"nameLatin": "Zemun", "nameCyrillic": "Земун", "aliases": []}])json"},
        TableCase{"MissingCyrillic", R"json([{"id": "zemun", "nameLatin": "Zemun", "aliases": []}])json"},
        TableCase{"MissingAliases",
                  R"json([{"id": "zemun", "nameLatin": "Zemun", "nameCyrillic": "Земун"}])json"},
        TableCase{"NameNotText",
                  R"json([{"id": "zemun", "nameLatin": 7, "nameCyrillic": "Земун", "aliases": []}])json"},
        TableCase{
            "AliasNotText",
            R"json([{"id": "zemun", "nameLatin": "Zemun", "nameCyrillic": "Земун", "aliases": [null]}])json"},
        TableCase{
            "OneBadEntryAmongGood",
            R"json([{"id": "nis", "nameLatin": "Niš", "nameCyrillic": "Ниш", "aliases": []}, {"id": "zemun"}])json"},
        // Ids name image files: nothing that could leave the art directory.
        TableCase{"IdWithPath",
                  R"json([{"id": "../../etc/x", "nameLatin": "X", "nameCyrillic": "Х", "aliases": []}])json"},
        TableCase{
            "IdUpperCase",
            R"json([{"id": "Zemun", "nameLatin": "Zemun", "nameCyrillic": "Земун", "aliases": []}])json"},
        TableCase{"IdEmpty",
                  R"json([{"id": "", "nameLatin": "Zemun", "nameCyrillic": "Земун", "aliases": []}])json"}),
    CaseName{});

// The names come back as written, diacritics included, because normalising belongs to the index.
// Order is checked since shared names depend on it, and "kind" stands for keys that the table may
// carry but Entry does not hold.
TEST(DecodeTable, KeepsEntriesInOrderAndIgnoresOtherKeys) {
    const auto entries = decodeTable(
        R"json([{"id": "nis", "nameLatin": "Niš", "nameCyrillic": "Ниш", "aliases": ["Grad Niš"], "kind": "city"},
            {"id": "zemun", "nameLatin": "Zemun", "nameCyrillic": "Земун", "aliases": []}])json");
    // Stops the test here, as the next check dereferences the optional.
    ASSERT_TRUE(entries);
    // The initialisers follow Entry's fields: id, Latin name, Cyrillic name, aliases.
    EXPECT_EQ(*entries,
              (std::vector<Entry>{{"nis", "Niš", "Ниш", {"Grad Niš"}}, {"zemun", "Zemun", "Земун", {}}}));
}

// The shipped table.
const std::vector<Entry>& shippedTable() {
    // The lambda runs once, on the first call; later calls get the same list, so the count test
    // and the card texts read the file once per process.
    static const std::vector<Entry> entries = [] {
        // A file that cannot be opened gives an empty text here. decodeTable turns that into
        // nullopt, as the case "Empty" shows, and value() then throws, so a wrong path cannot pass
        // for a short table.
        std::ifstream in{LUMID_MUNICIPALITIES};
        const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        return decodeTable(text).value();
    }();
    return entries;
}

// The expected size adds up as 145 + (28 - 3) + 29 = 199, and has to be changed together with the
// table.
TEST(ShippedTable, NamesEveryMunicipalityOnceInBothScripts) {
    const std::vector<Entry>& entries = shippedTable();
    // The 145 cities and municipalities outside Kosovo and Metohija, the 28 city municipalities of
    // Belgrade, Niš, Novi Sad, Požarevac and Vranje less the three that are their city's own entry,
    // and the 29 municipalities of Kosovo and Metohija.
    EXPECT_EQ(entries.size(), 199u);
    std::set<std::string> ids;
    for (const Entry& entry : entries) {
        // Adds the id to a failure's message, which would otherwise not say which entry broke the
        // rule.
        SCOPED_TRACE(entry.id);
        // insert reports false in second when the id is already in the set, which makes a repeated
        // id fail.
        EXPECT_TRUE(ids.insert(entry.id).second);
        // Both scripts must give one key, as "Inđija" and "Инђија" do. A slip in either spelling
        // would leave cards in that script without a match or with another one.
        EXPECT_EQ(normalisedName(entry.nameLatin), normalisedName(entry.nameCyrillic));
    }
}

// A suite apart from ChooseMunicipality, so that the same kind of rows runs on the shipped table
// instead of ruleTable.
class ShippedTableChoice : public testing::TestWithParam<ChoiceCase> {};

TEST_P(ShippedTableChoice, FindsTheMunicipalityOfRealCardTexts) {
    // The cases share one test body, so this static is built for the first of them and reused by
    // the rest.
    static const NameIndex index = buildIndex(shippedTable());
    EXPECT_EQ(chooseMunicipality(index, GetParam().community, GetParam().place), GetParam().chosen);
}

// These rows also pin down the table's content. "NIŠ-MEDIJANA" must be known as a whole, since
// otherwise its first part would decide and give Niš itself. "MITROVICA" without a place gives
// sremska-mitrovica, so that entry has to stand before kosovska-mitrovica. "Ferizaj" and "TITOVO
// UŽICE" are found only as long as their entries list those names.
INSTANTIATE_TEST_SUITE_P(
    CardTexts, ShippedTableChoice,
    testing::Values(ChoiceCase{"BelgradeMunicipalityCyrillic", "ВОЖДОВАЦ", "БЕОГРАД", "vozdovac"},
                    ChoiceCase{"BelgradeMunicipalityLatin", "SAVSKI VENAC", "BEOGRAD", "savski-venac"},
                    ChoiceCase{"BelgradeWithMunicipality", "BEOGRAD-ZEMUN", "ZEMUN", "zemun"},
                    ChoiceCase{"BelgradeCity", "BEOGRAD", "BEOGRAD", "beograd"},
                    ChoiceCase{"PalilulaOfBelgrade", "ПАЛИЛУЛА", "БЕОГРАД", "palilula"},
                    ChoiceCase{"PalilulaOfNis", "PALILULA", "NIŠ-PALILULA", "palilula-nis"},
                    ChoiceCase{"NisMunicipality", "NIŠ-MEDIJANA", "NIŠ", "medijana"},
                    ChoiceCase{"NisCyrillic", "НИШ-ЦРВЕНИ КРСТ", "НИШ", "crveni-krst"},
                    ChoiceCase{"GradForm", "GRAD NOVI SAD", "NOVI SAD", "novi-sad"},
                    ChoiceCase{"NoviSadMunicipality", "PETROVARADIN", "SREMSKA KAMENICA", "petrovaradin"},
                    ChoiceCase{"OlderName", "TITOVO UŽICE", "UŽICE", "uzice"},
                    ChoiceCase{"OlderNameCyrillic", "Цариброд", std::nullopt, "dimitrovgrad"},
                    ChoiceCase{"WrittenDj", "ARANDJELOVAC", "ARANDJELOVAC", "arandjelovac"},
                    ChoiceCase{"CyrillicNj", "ЗРЕЊАНИН", "ЗРЕЊАНИН", "zrenjanin"},
                    ChoiceCase{"CyrillicLj", "ЉИГ", "ЉИГ", "ljig"},
                    ChoiceCase{"KosovoCyrillic", "ГЊИЛАНЕ", "ГЊИЛАНЕ", "gnjilane"},
                    ChoiceCase{"KosovoAlbanianName", "Ferizaj", std::nullopt, "urosevac"},
                    ChoiceCase{"MitrovicaOfKosovo", "MITROVICA", "KOSOVSKA MITROVICA", "kosovska-mitrovica"},
                    ChoiceCase{"MitrovicaWithoutPlace", "MITROVICA", std::nullopt, "sremska-mitrovica"},
                    ChoiceCase{"TwoWords", "SOKO BANJA", "SOKOBANJA", "sokobanja"},
                    ChoiceCase{"Kostolac", "POŽAREVAC-KOSTOLAC", "KOSTOLAC", "kostolac"},
                    ChoiceCase{"NoCommunity", std::nullopt, "BEOGRAD", std::nullopt}),
    CaseName{});

}  // namespace
}  // namespace lumid::ui::CardArt
