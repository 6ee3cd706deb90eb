// Municipality names in any script and spelling, normalised; the keys a card's text is looked up by.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "ArtTestSupport.hpp"
#include "lumid/ui/CardArt.hpp"

namespace lumid::ui::CardArt {
namespace {

using test::CaseName;

// A name as it may be written and the key it must become. Spellings of one name meet when their
// keys are equal.
struct NormalisationCase {
    std::string name;
    std::string text;
    std::string normalised;

    friend void PrintTo(const NormalisationCase& testCase, std::ostream* out) { *out << testCase.name; }
};

class NormalisedName : public testing::TestWithParam<NormalisationCase> {};

// Names are matched by this form, so whatever it drops or folds can no longer tell two names
// apart.
TEST_P(NormalisedName, IsLatinUpperCaseLettersOnly) {
    EXPECT_EQ(normalisedName(GetParam().text), GetParam().normalised);
}

// Inđija, Инђија and Indjija all become INDJIJA, because đ and ђ are written out as DJ. Č and Ć
// both become C, and џ becomes DZ. In the last case \xC5 opens a two-byte character that the space
// does not complete, and \xFF and \xFE occur in no UTF-8 text. All of these drop out, while
// \xC5\xA1 is a whole š, so NIS remains.
INSTANTIATE_TEST_SUITE_P(
    Names, NormalisedName,
    testing::Values(NormalisationCase{"LatinWithMarks", "Čačak", "CACAK"},
                    NormalisationCase{"LatinWithoutMarks", "Cacak", "CACAK"},
                    NormalisationCase{"Cyrillic", "Чачак", "CACAK"},
                    NormalisationCase{"CyrillicUpperCase", "ЧАЧАК", "CACAK"},
                    NormalisationCase{"AllMarksFold", "Šćžčć ŠĆŽČĆ", "SCZCCSCZCC"},
                    // Serbian Cyrillic by the Serbian alphabet, so these meet their Latin spelling.
                    NormalisationCase{"CyrillicLj", "Љиг", "LJIG"},
                    NormalisationCase{"CyrillicNj", "Књажевац", "KNJAZEVAC"},
                    NormalisationCase{"CyrillicDzh", "Оџаци", "ODZACI"},
                    NormalisationCase{"CyrillicJ", "Јагодина", "JAGODINA"},
                    NormalisationCase{"CyrillicUpperNj", "ГЊИЛАНЕ", "GNJILANE"},
                    NormalisationCase{"LatinDigraphLetter", "ǈig", "LJIG"},
                    NormalisationCase{"LatinSmallDj", "Inđija", "INDJIJA"},
                    NormalisationCase{"LatinCapitalDj", "ĐAKOVICA", "DJAKOVICA"},
                    NormalisationCase{"CyrillicDj", "Ђаковица", "DJAKOVICA"},
                    NormalisationCase{"CyrillicSmallDj", "Инђија", "INDJIJA"},
                    NormalisationCase{"WrittenDj", "Indjija", "INDJIJA"},
                    NormalisationCase{"SpacesAndHyphensDrop", "Novi Sad - Petrovaradin",
                                      "NOVISADPETROVARADIN"},
                    NormalisationCase{"DigitsAndPunctuationDrop", "Beograd 11000, (Zemun)!", "BEOGRADZEMUN"},
                    NormalisationCase{"AlbanianMarks", "Fushë Kosovë", "FUSHEKOSOVE"},
                    NormalisationCase{"OtherScript", "Δελτα", "DELTA"},
                    NormalisationCase{"NoLetters", " - 12 (/) ", ""}, NormalisationCase{"Empty", "", ""},
                    NormalisationCase{"InvalidUtf8Drops", "Ni\xC5\x20\xFF\xFE\xC5\xA1", "NIS"}),
    CaseName{});

// A card's text, absent or given, and the keys expected from it in order.
struct KeysCase {
    std::string name;
    std::optional<std::string> text;
    std::vector<std::string> keys;

    friend void PrintTo(const KeysCase& testCase, std::ostream* out) { *out << testCase.name; }
};

class QueryKeys : public testing::TestWithParam<KeysCase> {};

// The vectors are compared element by element, so the order counts as well: the whole text first,
// then its parts from left to right.
TEST_P(QueryKeys, AreTheWholeTextThenItsParts) {
    EXPECT_EQ(queryKeys(GetParam().text), GetParam().keys);
}

// "Beograd (Zemun)" gives BEOGRADZEMUN for the whole, then BEOGRAD and ZEMUN. The nothing after
// the closing parenthesis makes no key. A text of one part gives the same key twice, as repeats
// are not removed. The en dash takes three bytes in UTF-8, so separators must be matched as
// characters and not as bytes.
INSTANTIATE_TEST_SUITE_P(
    Texts, QueryKeys,
    testing::Values(KeysCase{"Absent", std::nullopt, {}}, KeysCase{"Empty", "", {}},
                    KeysCase{"OnlySeparators", " - / ", {}},
                    KeysCase{"OnePartRepeatsTheWhole", "Zemun", {"ZEMUN", "ZEMUN"}},
                    KeysCase{"Hyphen", "Niš-Palilula", {"NISPALILULA", "NIS", "PALILULA"}},
                    KeysCase{"EnDash", "Niš – Medijana", {"NISMEDIJANA", "NIS", "MEDIJANA"}},
                    KeysCase{"Comma", "Zemun, Beograd", {"ZEMUNBEOGRAD", "ZEMUN", "BEOGRAD"}},
                    KeysCase{"Slash", "Ниш/Пантелеј", {"NISPANTELEJ", "NIS", "PANTELEJ"}},
                    KeysCase{"Parentheses", "Beograd (Zemun)", {"BEOGRADZEMUN", "BEOGRAD", "ZEMUN"}},
                    KeysCase{
                        "AllSeparators", "a-b–c,d(e)f/g", {"ABCDEFG", "A", "B", "C", "D", "E", "F", "G"}}),
    CaseName{});

}  // namespace
}  // namespace lumid::ui::CardArt
