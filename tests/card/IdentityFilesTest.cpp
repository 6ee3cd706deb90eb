// The identity application: finding it, reading its four files, parsing their tagged entries.
#include <gtest/gtest.h>

#include "ScriptedCard.hpp"
#include "TestSupport.hpp"
#include "lumid/card/EIDFiles.hpp"
#include "lumid/card/SerbianIDCard.hpp"
#include "lumid/card/detail/Protocol.hpp"

namespace lumid::card::test {
namespace {

// SELECT commands by application name. The eleven-byte names (0B) differ only in the two letters
// before the final 01, and readEIDFiles must try them in the order in which they stand here.
const char* const selectSERID = "00 A4 04 00 0B F3 81 00 00 02 53 45 52 49 44 01";
const char* const selectSERIF = "00 A4 04 00 0B F3 81 00 00 02 53 45 52 49 46 01";
const char* const selectSERRP = "00 A4 04 00 0B F3 81 00 00 02 53 45 52 52 50 01";

// The four leading bytes are a header that readEIDFiles drops from the photo, so allFourRead
// expects only the part starting at FF D8.
const Bytes photoFile = concat(Bytes{0xAA, 0xBB, 0xCC, 0xDD}, bytesFromHex("FF D8 FF E0 00 10"));
const Bytes documentFile = pattern(40, 1);
// 300 bytes do not fit in one read of at most 255, so this file makes the success tests cover a
// body that arrives in two pieces.
const Bytes personalFile = pattern(300, 2);
const Bytes residenceFile = pattern(7, 3);

// The photo (0x06) comes first, then document, personal and residence data. This is the order of
// the commands on the wire, and it must change together with readEIDFiles.
Steps allFourFiles() {
    return join({eidFileSteps(0x06, photoFile), eidFileSteps(0x02, documentFile),
                 eidFileSteps(0x03, personalFile), eidFileSteps(0x04, residenceFile)});
}

// The fields are in the order document, personal, residence, photo, which is not the order of
// reading.
const EIDFiles allFourRead{documentFile, personalFile, residenceFile, bytesFromHex("FF D8 FF E0 00 10")};

TEST(ReadEIDFiles, ReadsPhotoDocumentPersonalResidenceThenReturnsToPKCS15) {
    ScriptedCard card{join({{{selectSERID, "90 00"}}, allFourFiles(), {selectPKCS15Step()}})};
    EXPECT_EQ(SerbianIDCard(card).readEIDFiles(), allFourRead);
}

// A refusal (6A 82) and a lost transmission both count as "this variant is not here" and lead to
// the next one. Neither may end the search while a variant is left.
TEST(ReadEIDFiles, TriesTheApplicationVariantsInOrder) {
    ScriptedCard card{
        join({{{selectSERID, "6A 82"}, {selectSERIF, transmissionFailure}, {selectSERRP, "90 00"}},
              allFourFiles(),
              {selectPKCS15Step()}})};
    EXPECT_EQ(SerbianIDCard(card).readEIDFiles(), allFourRead);
}

TEST(ReadEIDFiles, SecondVariantIsUsedWhenTheFirstIsMissing) {
    ScriptedCard card{
        join({{{selectSERID, "6A 82"}, {selectSERIF, "90 00"}}, allFourFiles(), {selectPKCS15Step()}})};
    EXPECT_EQ(SerbianIDCard(card).readEIDFiles(), allFourRead);
}

// The PKCS#15 application is selected again even when no variant was found. The loop lets that
// final SELECT succeed and then fail, because its own failure must not replace the unsupportedCard
// error that the caller needs to see.
TEST(ReadEIDFiles, NoIdentityApplicationIsAnUnsupportedCardBackInPKCS15) {
    for (const std::uint16_t reselect : {0x9000, 0x6A82}) {
        SCOPED_TRACE(reselect);
        ScriptedCard card{{selectSERID, "6A 82"},
                          {selectSERIF, "6D 00"},
                          {selectSERRP, "6A 82"},
                          selectPKCS15Step(reselect)};
        const auto error = thrownIDCardError([&] { SerbianIDCard(card).readEIDFiles(); });
        // The optional is empty when nothing was thrown, so this has to be an ASSERT: the lines
        // after it dereference the error.
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), IDCardError::Kind::unsupportedCard);
        EXPECT_EQ(error->errorDescription(), "Kartica nije podržana (nije Gemalto lična karta MUP-a).");
    }
}

// Each file fails in its own way: the photo is refused at SELECT, the personal data lose their
// header to a transmission failure, and the residence data are locked with 69 82. Even the return
// to PKCS#15 fails. The document file, read in between, must still be delivered, so one failure
// may neither stop the later reads nor discard earlier results.
TEST(ReadEIDFiles, FailuresOfSingleFilesLeaveThemAbsent) {
    ScriptedCard card{
        join({{{selectSERID, "90 00"}},
              {{"00 A4 08 00 02 0F 06 04", "6A 82"}},
              eidFileSteps(0x02, documentFile),
              {{"00 A4 08 00 02 0F 03 04", "90 00"}, {"00 B0 00 00 04", transmissionFailure}},
              {{"00 A4 08 00 02 0F 04 04", "69 82"}},
              {{"00 A4 04 00 0C A0 00 00 00 63 50 4B 43 53 2D 31 35 FF", transmissionFailure}}})};
    EXPECT_EQ(SerbianIDCard(card).readEIDFiles(),
              (EIDFiles{documentFile, std::nullopt, std::nullopt, std::nullopt}));
}

// Holds the raw content of the photo file and what is left of it, where nullopt means that no
// photo is reported.
struct PhotoCase {
    const char* content;
    std::optional<Bytes> photo;
};

class ReadEIDPhoto : public ::testing::TestWithParam<PhotoCase> {};

// The other three files are scripted as empty and must come back as present but empty. The photo
// follows a different rule: with no byte left after its header it is absent. Content of 0 or 4
// bytes therefore gives nullopt, while 5 bytes give the single byte 55.
TEST_P(ReadEIDPhoto, DropsTheFourByteImageHeader) {
    const auto& c = GetParam();
    ScriptedCard card{join({{{selectSERID, "90 00"}},
                            eidFileSteps(0x06, bytesFromHex(c.content)),
                            eidFileSteps(0x02, {}),
                            eidFileSteps(0x03, {}),
                            eidFileSteps(0x04, {}),
                            {selectPKCS15Step()}})};
    EXPECT_EQ(SerbianIDCard(card).readEIDFiles(), (EIDFiles{Bytes{}, Bytes{}, Bytes{}, c.photo}));
}

INSTANTIATE_TEST_SUITE_P(Sizes, ReadEIDPhoto,
                         ::testing::Values(PhotoCase{"", std::nullopt},
                                           PhotoCase{"01 02 03 04", std::nullopt},
                                           PhotoCase{"01 02 03 04 55", Bytes{0x55}}));

class ReadEIDBadHeader : public ::testing::TestWithParam<const char*> {};

// The header must hold exactly four bytes before the status word. The parameters supply three,
// five and none, then a refusal. No body read is scripted for the document, so the reader has to
// go straight on to file 0x03.
TEST_P(ReadEIDBadHeader, LeavesThatFileAbsentAndReadsTheOthers) {
    ScriptedCard card{join({{{selectSERID, "90 00"}},
                            eidFileSteps(0x06, photoFile),
                            {{"00 A4 08 00 02 0F 02 04", "90 00"}, {"00 B0 00 00 04", GetParam()}},
                            eidFileSteps(0x03, personalFile),
                            eidFileSteps(0x04, residenceFile),
                            {selectPKCS15Step()}})};
    // Starting from the full result and clearing one field also proves that the three other files
    // are unaffected.
    auto expected = allFourRead;
    expected.document.reset();
    EXPECT_EQ(SerbianIDCard(card).readEIDFiles(), expected);
}

INSTANTIATE_TEST_SUITE_P(Answers, ReadEIDBadHeader,
                         ::testing::Values("01 00 05 90 00", "01 00 05 00 00 90 00", "90 00", "6A 82"));

// The length is in the last two header bytes, low byte first: 58 02 is 0x0258, or 600. The first
// two bytes (77 77) have no influence. The body starts at offset 4, so the reads are at 4, 4 + 255
// = 0x0103 and 4 + 510 = 0x0202, the last one asking for the remaining 90 bytes (5A).
TEST(ReadEIDFile, ReadsTheBodyInChunksAfterTheHeader) {
    const Bytes content = pattern(600);
    const ByteView view{content};
    ScriptedCard card{{bytesFromHex("00 A4 08 00 02 0F 03 04"), bytesFromHex("90 00")},
                      {bytesFromHex("00 B0 00 00 04"), bytesFromHex("77 77 58 02 90 00")},
                      {bytesFromHex("00 B0 00 04 FF"), answer(view.subspan(0, 255), 0x9000)},
                      {bytesFromHex("00 B0 01 03 FF"), answer(view.subspan(255, 255), 0x9000)},
                      {bytesFromHex("00 B0 02 02 5A"), answer(view.subspan(510, 90), 0x9000)}};
    EXPECT_EQ(detail::readEIDFile(card, 0x03), content);
}

// FF FF in the first two bytes must not be taken for a length. The file exists, so the result is
// an empty Bytes and not an error.
TEST(ReadEIDFile, ZeroLengthNeedsNoBodyRead) {
    ScriptedCard card{{"00 A4 08 00 02 0F 02 04", "90 00"}, {"00 B0 00 00 04", "FF FF 00 00 90 00"}};
    EXPECT_EQ(detail::readEIDFile(card, 0x02), Bytes{});
}

// Ten bytes are announced (0A 00) but only two arrive. The next read starts at 4 + 2 = 6 and asks
// for the 8 still missing, so progress follows the bytes received and not those requested. An
// answer with no data ends the loop, and the short body is returned without an error.
TEST(ReadEIDFile, EmptyAnswerEndsTheBodyEarly) {
    ScriptedCard card{{"00 A4 08 00 02 0F 02 04", "90 00"},
                      {"00 B0 00 00 04", "00 00 0A 00 90 00"},
                      {"00 B0 00 04 0A", "41 42 90 00"},
                      {"00 B0 00 06 08", "90 00"}};
    EXPECT_EQ(detail::readEIDFile(card, 0x02), bytesFromHex("41 42"));
}

// The steps of a row end with the answer that must stop the read, so each row also shows how far
// the reader gets.
struct EIDRefusalCase {
    const char* name;
    Steps steps;
    IDCardError::Kind kind;
    std::string description;
};

class ReadEIDFileRefused : public ::testing::TestWithParam<EIDRefusalCase> {};

// This calls readEIDFile directly, where failures are thrown. readEIDFiles turns the same failures
// into absent files, so its tests cannot see which error occurred.
TEST_P(ReadEIDFileRefused, MapsTheStatusWordWithItsContext) {
    const auto& c = GetParam();
    ScriptedCard card{c.steps};
    const auto error = thrownIDCardError([&] { detail::readEIDFile(card, 0x04); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), c.kind);
    EXPECT_EQ(error->errorDescription(), c.description);
}

const ScriptedCard::Step selectResidence{"00 A4 08 00 02 0F 04 04", "90 00"};
// Announces two bytes (02 00, low byte first), which is why the body rows expect a read of length
// 02 at offset 4.
const ScriptedCard::Step headerResidence{"00 B0 00 00 04", "00 00 02 00 90 00"};

// The context in the text tells which exchange failed: "select eid", "eid header" or "eid read".
// Status words 69 82 and 69 85 are mapped to authenticationNeeded instead, with a text that
// carries no context, so a caller can ask for the PIN. A header answered with 90 00 but holding
// three or five bytes is malformed, because the status word alone does not prove that the length
// can be read.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadEIDFileRefused,
    ::testing::Values(EIDRefusalCase{"select",
                                     {{"00 A4 08 00 02 0F 04 04", "6A 82"}},
                                     IDCardError::Kind::status,
                                     "Kartica je vratila grešku 0x6A82 (select eid)."},
                      EIDRefusalCase{"selectLocked",
                                     {{"00 A4 08 00 02 0F 04 04", "69 82"}},
                                     IDCardError::Kind::authenticationNeeded,
                                     "Potreban je PIN."},
                      EIDRefusalCase{"header",
                                     {selectResidence, {"00 B0 00 00 04", "6B 00"}},
                                     IDCardError::Kind::status,
                                     "Kartica je vratila grešku 0x6B00 (eid header)."},
                      EIDRefusalCase{"headerLocked",
                                     {selectResidence, {"00 B0 00 00 04", "69 85"}},
                                     IDCardError::Kind::authenticationNeeded,
                                     "Potreban je PIN."},
                      EIDRefusalCase{"headerTooShort",
                                     {selectResidence, {"00 B0 00 00 04", "00 00 02 90 00"}},
                                     IDCardError::Kind::malformed,
                                     "Neispravni podaci na kartici: eID zaglavlje."},
                      EIDRefusalCase{"headerTooLong",
                                     {selectResidence, {"00 B0 00 00 04", "00 00 02 00 00 90 00"}},
                                     IDCardError::Kind::malformed,
                                     "Neispravni podaci na kartici: eID zaglavlje."},
                      EIDRefusalCase{"body",
                                     {selectResidence, headerResidence, {"00 B0 00 04 02", "6A 86"}},
                                     IDCardError::Kind::status,
                                     "Kartica je vratila grešku 0x6A86 (eid read)."},
                      EIDRefusalCase{"bodyLocked",
                                     {selectResidence, headerResidence, {"00 B0 00 04 02", "69 82"}},
                                     IDCardError::Kind::authenticationNeeded,
                                     "Potreban je PIN."}),
    CaseName{});

struct RecordsCase {
    const char* name;
    // Nothing stands for a file that could not be read and "" for an empty one; both must give an
    // empty map.
    std::optional<const char*> content;
    // Values that are empty or blank after trimming get no entry, so a later blank value does not
    // erase an earlier one. A later value that is not blank does replace it.
    TagMap expected;
};

class ParseIdentityRecords : public ::testing::TestWithParam<RecordsCase> {};

// An entry is a two-byte tag, a two-byte length and the value, both numbers low byte first. 16 06
// 03 00 41 42 43 is tag 0x0616 = 1558 with the three bytes "ABC". The walk stops at an entry whose
// header is incomplete or whose length runs past the end, and keeps what it has. It does not
// search for a later entry, so the well-formed 18 06 after the damaged 17 06 FF 00 is never
// reported.
TEST_P(ParseIdentityRecords, ParsesTaggedEntries) {
    const auto& c = GetParam();
    // Keeps the absent case apart from the empty one, since bytesFromHex may only be given a
    // string that exists.
    const auto content = c.content ? std::optional<Bytes>{bytesFromHex(*c.content)} : std::nullopt;
    EXPECT_EQ(parseIdentityRecords(content), c.expected);
}

// Trimming works on characters, not bytes: Unicode spaces such as C2 A0 go too, while the space
// inside "A B" stays. Invalid UTF-8 is replaced, not rejected. A sequence that began correctly but
// was cut, such as E2 82, becomes one U+FFFD. In ED A0 80 the second byte may not follow ED, so
// each of the three bytes is replaced separately; C0 AF and F4 90 give two for the same reason.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseIdentityRecords,
    ::testing::Values(
        RecordsCase{"absent", std::nullopt, {}}, RecordsCase{"empty", "", {}},
        RecordsCase{"oneEntry", "16 06 03 00 41 42 43", {{1558, "ABC"}}},
        RecordsCase{
            "entriesBackToBack", "16 06 03 00 41 42 43 2C 06 02 00 C4 8D", {{1558, "ABC"}, {1580, "č"}}},
        RecordsCase{"blankValueKeepsEarlier", "16 06 03 00 41 42 43 16 06 02 00 20 20", {{1558, "ABC"}}},
        RecordsCase{"emptyValueSkipped", "16 06 00 00 17 06 01 00 58", {{1559, "X"}}},
        RecordsCase{"laterValueReplaces", "16 06 01 00 41 16 06 01 00 42", {{1558, "B"}}},
        RecordsCase{"lengthPastEndEndsTheMap", "16 06 03 00 41 42 43 17 06 05 00 41", {{1558, "ABC"}}},
        RecordsCase{
            "nothingAfterADamagedEntry", "16 06 03 00 41 42 43 17 06 FF 00 18 06 01 00 5A", {{1558, "ABC"}}},
        RecordsCase{"partialEntryHeaderIgnored", "16 06 03 00 41 42 43 17 06 01", {{1558, "ABC"}}},
        RecordsCase{
            "trimsWhiteSpaceAndLineBreaks", "16 06 0A 00 20 09 0D 0A 41 20 42 0A 0B 20", {{1558, "A B"}}},
        RecordsCase{"trimsUnicodeSpaces", "16 06 0B 00 C2 A0 E3 80 80 41 E2 80 A8 C2 85", {{1558, "A"}}},
        RecordsCase{"loneLeadByteBecomesReplacement", "16 06 01 00 C3", {{1558, "\xEF\xBF\xBD"}}},
        RecordsCase{"truncatedSequenceIsOneReplacement", "16 06 03 00 41 E2 82", {{1558, "A\xEF\xBF\xBD"}}},
        RecordsCase{"surrogateIsThreeReplacements",
                    "16 06 03 00 ED A0 80",
                    {{1558, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}}},
        RecordsCase{"overlongIsTwoReplacements", "16 06 02 00 C0 AF", {{1558, "\xEF\xBF\xBD\xEF\xBF\xBD"}}},
        RecordsCase{"aboveUnicodeIsReplaced", "16 06 02 00 F4 90", {{1558, "\xEF\xBF\xBD\xEF\xBF\xBD"}}},
        RecordsCase{"fourByteCharacterKept", "16 06 04 00 F0 9F 98 80", {{1558, "\xF0\x9F\x98\x80"}}},
        RecordsCase{"serbianLatinKept", "16 06 0A 00 C5 A0 61 62 61 63 20 C4 90 2E", {{1558, "Šabac Đ."}}}),
    CaseName{});

}  // namespace
}  // namespace lumid::card::test
