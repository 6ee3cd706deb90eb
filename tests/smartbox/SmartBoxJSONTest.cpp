/*
 * Tests both directions of the JSON exchanged with the page. Values built as SmartBoxJSON are
 * compared with their exact serialized text, including escapes, key order and integer limits. Text
 * passed to parseMessage() either gives nothing or a message whose typed getters return a value
 * just for a fitting kind. The last group nests messages around maxMessageDepth, up to megabytes
 * of brackets, to show where reading stops. Most checks are tables of cases run through
 * parameterized tests.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>

#include <nlohmann/json.hpp>

#include "TestSupport.hpp"
#include "lumid/smartbox/SmartBoxJSON.hpp"

namespace lumid::smartbox::test {
namespace {

// `text` is a std::string because the "nul" case holds a zero byte, which a C string would end at.
// GoogleTest wants the test names that CaseName() generates to be unique and made of ASCII
// letters, digits and underscores.
struct EscapeCase {
    const char* name;
    std::string text;
    std::string written;  // between the quotes
};

class StringEscaping : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(StringEscaping, WritesEachScalarAsTheTableSays) {
    EXPECT_EQ(SmartBoxJSON(GetParam().text).serialized(), "\"" + GetParam().written + "\"");
}

INSTANTIATE_TEST_SUITE_P(
    SmartBoxJSON, StringEscaping,
    ::testing::Values(
        EscapeCase{"empty", "", ""}, EscapeCase{"backspace", "\b", R"(\b)"}, EscapeCase{"tab", "\t", R"(\t)"},
        EscapeCase{"lineFeed", "a\nb", R"(a\nb)"}, EscapeCase{"formFeed", "\f", R"(\f)"},
        EscapeCase{"carriageReturn", "\r", R"(\r)"}, EscapeCase{"quote", "\"", R"(\")"},
        EscapeCase{"backslash", "\\", R"(\\)"}, EscapeCase{"nul", std::string(1, '\0'), R"(\u0000)"},
        EscapeCase{"startOfHeading", "\x01", R"(\u0001)"}, EscapeCase{"verticalTab", "\v", R"(\u000b)"},
        EscapeCase{"unitSeparator", "\x1F", R"(\u001f)"}, EscapeCase{"ampersand", "&", R"(\u0026)"},
        EscapeCase{"apostrophe", "'", R"(\u0027)"}, EscapeCase{"lessThan", "<", R"(\u003c)"},
        EscapeCase{"equals", "=", R"(\u003d)"}, EscapeCase{"greaterThan", ">", R"(\u003e)"},
        EscapeCase{"markup", "<a href='x'>&</a>",
                   R"(\u003ca href\u003d\u0027x\u0027\u003e\u0026\u003c/a\u003e)"},
        EscapeCase{"lineSeparator", "\u2028", R"(\u2028)"},
        EscapeCase{"paragraphSeparator", "\u2029", R"(\u2029)"}, EscapeCase{"solidus", "a/b", "a/b"},
        EscapeCase{"delete", "\x7F", "\x7F"},
        EscapeCase{"latinLetters", "Đorđe Šćepanović", "Đorđe Šćepanović"},
        EscapeCase{"cyrillicLetters", "Ђорђе Шћепановић", "Ђорђе Шћепановић"},
        EscapeCase{"nextLine", "\u0085", "\u0085"},
        EscapeCase{"outsideTheBasicPlane", "\U0001F600", "\U0001F600"},
        // Ill-formed UTF-8 never reaches the page as it is.
        EscapeCase{"strayContinuationByte",
                   "a\x80"
                   "b",
                   "a\uFFFDb"},
        EscapeCase{"invalidByte", "\xFF", "\uFFFD"},
        EscapeCase{"overlongSolidus", "\xC0\xAF", "\uFFFD\uFFFD"},
        EscapeCase{"surrogate", "\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},
        EscapeCase{"truncatedSequence", "\xE2\x82", "\uFFFD\uFFFD"},
        EscapeCase{"beyondUnicode", "\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"}),
    CaseName());

TEST(SmartBoxJSON, WritesOtherPrintableASCIIAsItIs) {
    // These seven have escapes in the table above; the loop covers the rest of the range from
    // space to tilde.
    const std::string escaped = "\"\\&'<=>";
    for (char c = 0x20; c < 0x7F; ++c) {
        if (escaped.find(c) != std::string::npos) continue;
        EXPECT_EQ(SmartBoxJSON(std::string(1, c)).serialized(), (std::string{'"', c, '"'}))
            << "character " << c;
    }
}

TEST(SmartBoxJSON, EscapedTextReadsBackUnchanged) {
    std::string everything;
    // The counter is an int because a signed char cannot reach 0x80 and the loop would not end. It
    // starts at 0, so the string contains a zero byte as well.
    for (int c = 0; c < 0x80; ++c) everything.push_back(static_cast<char>(c));
    everything += "Đorđe Ђорђе \u2028\u2029\U0001F600";
    // A separate parser reads the text back, so the extra escapes are shown to be valid JSON and
    // not just what the table expects.
    EXPECT_EQ(nlohmann::json::parse(SmartBoxJSON(everything).serialized()).get<std::string>(), everything);
}

struct ValueCase {
    const char* name;
    SmartBoxJSON value;
    std::string written;
};

class ValueSerialization : public ::testing::TestWithParam<ValueCase> {};

TEST_P(ValueSerialization, IsExact) {
    EXPECT_EQ(GetParam().value.serialized(), GetParam().written);
}

INSTANTIATE_TEST_SUITE_P(
    SmartBoxJSON, ValueSerialization,
    ::testing::Values(
        ValueCase{"zero", 0, "0"}, ValueCase{"negative", -42, "-42"},
        ValueCase{"smallest", std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
        ValueCase{"largest", std::numeric_limits<std::int64_t>::max(), "9223372036854775807"},
        ValueCase{"emptyArray", SmartBoxJSON::array({}), "[]"},
        ValueCase{"emptyObject", SmartBoxJSON::object({}), "{}"},
        ValueCase{"array", SmartBoxJSON::array({1, "a", SmartBoxJSON::array({})}), R"([1,"a",[]])"},
        ValueCase{"keysInBuildOrder", SmartBoxJSON::object({{"z", 1}, {"a", 2}, {"m", 3}}),
                  R"({"z":1,"a":2,"m":3})"},
        ValueCase{"duplicateKeysKept", SmartBoxJSON::object({{"k", 1}, {"k", "x"}}), R"({"k":1,"k":"x"})"},
        ValueCase{"keysEscaped", SmartBoxJSON::object({{"a<b", "\n"}}), R"({"a\u003cb":"\n"})"},
        ValueCase{
            "nested",
            SmartBoxJSON::object(
                {{"payload", SmartBoxJSON::object(
                                 {{"list", SmartBoxJSON::array({SmartBoxJSON::object({{"id", 0}})})}})}}),
            R"({"payload":{"list":[{"id":0}]}})"}),
    CaseName());

TEST(SmartBoxJSON, ReplyEnvelopeIsThirtyFiveCharacters) {
    const auto text = SmartBoxJSON::object({{"operation", "GET_INFO"}, {"status", 0}}).serialized();
    EXPECT_EQ(text, R"({"operation":"GET_INFO","status":0})");
    // The length holds because no white space is written between the tokens.
    EXPECT_EQ(text.size(), 35u);
}

// Equality follows the serialized text, so the order of keys counts, and the number 1 differs from
// the text "1" by its quotes.
TEST(SmartBoxJSON, ValuesAreEqualExactlyWhenTheirTextsAre) {
    EXPECT_EQ(SmartBoxJSON::object({{"a", 1}}), SmartBoxJSON::object({{"a", 1}}));
    // Both are written as U+FFFD.
    EXPECT_EQ(SmartBoxJSON("\xFF"), SmartBoxJSON("\uFFFD"));
    EXPECT_FALSE(SmartBoxJSON(1) == SmartBoxJSON("1"));
    EXPECT_FALSE(SmartBoxJSON::object({{"a", 1}, {"b", 2}}) == SmartBoxJSON::object({{"b", 2}, {"a", 1}}));
    EXPECT_FALSE(SmartBoxJSON::array({}) == SmartBoxJSON::object({}));
}

// Reading what the page sends.

class NotAMessage : public ::testing::TestWithParam<std::string> {};

TEST_P(NotAMessage, GivesNothing) {
    EXPECT_FALSE(parseMessage(GetParam()).has_value());
}

// The top level has to be an object, with nothing but white space around it. Comments, trailing
// commas, single quotes and leading zeros are refused, and so are numbers too large for a double,
// such as 1e400. Ill-formed UTF-8 in a key or a value rejects the whole message here, whereas the
// writer replaces it with U+FFFD.
INSTANTIATE_TEST_SUITE_P(SmartBoxJSON, NotAMessage,
                         ::testing::Values("", "   ", "[]", R"([{"operation":"GET_INFO"}])", R"("text")", "1",
                                           "null", "true", "{", R"({"a":1,})", "{'a':1}", R"({"a":1} x)",
                                           "{}{}", R"({"a":1}//)", R"(/**/{})", R"({"a":NaN})",
                                           R"({"a":Infinity})", R"({"a":1e400})", R"({"a":01})", R"({a:1})",
                                           "{\"a\":\"\xFF\"}", "{\"a\xC3\":1}", "{\"a\":\"\x01\"}",
                                           R"({"a":"\uD800"})", R"({"a":"\x41"})"));

TEST(SmartBoxJSON, ReadsAnObjectWithSurroundingWhiteSpace) {
    const auto message = parseMessage(" \n{\"a\" : \"\\u00e9\\n\"}\t");
    ASSERT_TRUE(message);
    EXPECT_EQ(message->text("a"), "é\n");
    // An empty object is a message with no keys, which differs from the nullopt given for text
    // that is no message.
    EXPECT_TRUE(parseMessage("{}")->empty());
}

// `value` is nullopt where the message itself is readable but its "n" cannot be taken as a 64-bit
// integer.
struct IntegerCase {
    const char* name;
    std::string json;
    std::optional<std::int64_t> value;
};

class IntegerReading : public ::testing::TestWithParam<IntegerCase> {};

TEST_P(IntegerReading, FollowsTheReadingContract) {
    const auto message = parseMessage(R"({"n":)" + GetParam().json + "}");
    ASSERT_TRUE(message);
    EXPECT_EQ(message->integer("n"), GetParam().value);
}

// Fractions are cut towards zero, so -3.9 gives -3 and -0.5 gives 0, and booleans count as 1 and
// 0. Values out of range give nothing instead of being clamped. 9.223372036854775808e18 is exactly
// 2^63, one above the largest value; that largest value rounds to the same double, so a plain "not
// greater than the maximum" test in floating point would let it through.
INSTANTIATE_TEST_SUITE_P(
    SmartBoxJSON, IntegerReading,
    ::testing::Values(
        IntegerCase{"integer", "3", 3}, IntegerCase{"negative", "-3", -3}, IntegerCase{"fraction", "3.9", 3},
        IntegerCase{"negativeFraction", "-3.9", -3}, IntegerCase{"smallNegativeFraction", "-0.5", 0},
        IntegerCase{"exponent", "1e3", 1000}, IntegerCase{"integralFloat", "5.0", 5},
        IntegerCase{"true", "true", 1}, IntegerCase{"false", "false", 0},
        IntegerCase{"largest", "9223372036854775807", std::numeric_limits<std::int64_t>::max()},
        IntegerCase{"smallest", "-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
        IntegerCase{"justAboveRange", "9223372036854775808", std::nullopt},
        IntegerCase{"largestUnsigned", "18446744073709551615", std::nullopt},
        IntegerCase{"beyondUnsigned", "18446744073709551616", std::nullopt},
        IntegerCase{"twoToThe63AsFloat", "9.223372036854775808e18", std::nullopt},
        IntegerCase{"hugeFloat", "1e300", std::nullopt},
        IntegerCase{"hugeNegativeFloat", "-1e300", std::nullopt}, IntegerCase{"text", R"("3")", std::nullopt},
        IntegerCase{"null", "null", std::nullopt}, IntegerCase{"array", "[3]", std::nullopt},
        IntegerCase{"object", R"({"n":3})", std::nullopt}),
    CaseName());

struct KindCase {
    const char* name;
    std::string json;
    bool isText;
    bool isObject;
};

class KindReading : public ::testing::TestWithParam<KindCase> {};

// contains() is true for each of these, even null: it asks whether the key is there, not whether
// the value is usable.
TEST_P(KindReading, AcceptsOnlyTheExpectedKind) {
    const auto message = parseMessage(R"({"v":)" + GetParam().json + "}");
    ASSERT_TRUE(message);
    EXPECT_TRUE(message->contains("v"));
    EXPECT_EQ(message->text("v").has_value(), GetParam().isText);
    EXPECT_EQ(message->object("v").has_value(), GetParam().isObject);
}

// Empty text and an empty object still count as their kind, so callers have to check for emptiness
// separately.
INSTANTIATE_TEST_SUITE_P(SmartBoxJSON, KindReading,
                         ::testing::Values(KindCase{"string", R"("x")", true, false},
                                           KindCase{"emptyString", R"("")", true, false},
                                           KindCase{"number", "1", false, false},
                                           KindCase{"boolean", "true", false, false},
                                           KindCase{"null", "null", false, false},
                                           KindCase{"array", R"(["x"])", false, false},
                                           KindCase{"object", R"({"x":1})", false, true},
                                           KindCase{"emptyObject", "{}", false, true}),
                         CaseName());

// The getters answer a missing key with nullopt as well; contains() is what tells the two
// situations apart.
TEST(SmartBoxJSON, MissingKeyIsLikeWrongKind) {
    const auto message = parseMessage(R"({"a":1})");
    ASSERT_TRUE(message);
    EXPECT_FALSE(message->contains("b"));
    EXPECT_FALSE(message->text("b"));
    EXPECT_FALSE(message->integer("b"));
    EXPECT_FALSE(message->object("b"));
    EXPECT_FALSE(message->empty());
}

TEST(SmartBoxJSON, NestedObjectOutlivesItsParent) {
    // The message and the intermediate "input" object are gone when the lambda returns, so `inner`
    // must not depend on their lifetime.
    const auto inner = [] {
        const auto message = parseMessage(R"({"input":{"certificate":{"alias":"MUP-7102"}}})");
        return message->object("input")->object("certificate");
    }();
    ASSERT_TRUE(inner);
    EXPECT_EQ(inner->text("alias"), "MUP-7102");
}

// A message whose "v" holds arrays nested so that the whole message is `depth` deep, padded to at
// least `size` bytes with white space inside the innermost array.
std::string nestedMessage(std::size_t depth, std::size_t size = 0) {
    // The outer object is one level, so depth 3 needs two arrays. The depth has to be at least 1,
    // or the subtraction wraps around.
    const std::size_t arrays = depth - 1;
    std::string text = R"({"v":)" + std::string(arrays, '[');
    // Leaves room for the closing brackets and the brace: nestedMessage(3, 20) pads the 7
    // characters {"v":[[ to 17, and ]]} makes 20. The min() keeps the unsigned subtraction from
    // wrapping when `size` is small, and the max() keeps the opening brackets from being cut off.
    text.resize(std::max(text.size(), size - std::min(size, arrays + 1)), ' ');
    return text + std::string(arrays, ']') + "}";
}

struct DepthCase {
    const char* name;
    std::string json;
    bool read;
};

// Names only: some of these messages are megabytes long.
void PrintTo(const DepthCase& depthCase, std::ostream* out) {
    *out << depthCase.name;
}

class NestingDepth : public ::testing::TestWithParam<DepthCase> {};

// Going past the limit gives nullopt like any unreadable message. The cases with megabytes of
// brackets also have to finish without exhausting the stack.
TEST_P(NestingDepth, IsLimited) {
    EXPECT_EQ(parseMessage(GetParam().json).has_value(), GetParam().read);
}

constexpr std::size_t fourMebibytes = 4 * 1024 * 1024;

// The limit itself is accepted and one level more is refused, for depth reached after shallower
// siblings too: there the outer object adds one level to a message already at the limit. Size
// alone is no reason to refuse, as the four-mebibyte message padded with spaces shows.
INSTANTIATE_TEST_SUITE_P(
    SmartBoxJSON, NestingDepth,
    ::testing::Values(
        DepthCase{"deepestRequest",
                  R"({"operation":"GET_SIGNED_XML","input":{"certificate":{"alias":"MUP-7102"}}})", true},
        DepthCase{"atTheLimit", nestedMessage(maxMessageDepth), true},
        DepthCase{"objectsAtTheLimit",
                  [] {
                      std::string text;
                      // Each round opens one more object, so objects are counted like arrays; a
                      // limit of 2 would give {"a":{"a":1}}.
                      for (std::size_t i = 0; i < maxMessageDepth; ++i) text += R"({"a":)";
                      return text + "1" + std::string(maxMessageDepth, '}');
                  }(),
                  true},
        DepthCase{"onePastTheLimit", nestedMessage(maxMessageDepth + 1), false},
        DepthCase{"onePastTheLimitAfterShallowSiblings",
                  R"({"a":[[1],{"b":[]}],"v":)" + nestedMessage(maxMessageDepth) + "}", false},
        // Brackets inside strings are text, even after an escaped quote.
        DepthCase{"bracketsInStrings", R"({"v":"\"[[[[{{{{", "w":")" + std::string(1000, '[') + "\"}", true},
        DepthCase{"fourMebibytesOfNesting", nestedMessage(fourMebibytes / 2), false},
        DepthCase{"fourMebibytesOfOpenBrackets", "{\"v\":" + std::string(fourMebibytes, '['), false},
        DepthCase{"fourMebibytesAtTheLimit", nestedMessage(maxMessageDepth, fourMebibytes), true}),
    CaseName());

}  // namespace
}  // namespace lumid::smartbox::test
