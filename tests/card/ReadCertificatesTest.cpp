// Walking the PKCS#15 index: certificates paired with their key descriptions.
#include <gtest/gtest.h>

#include "ScriptedCard.hpp"
#include "TestCertificates.hpp"
#include "TestSupport.hpp"
#include "lumid/card/SerbianIDCard.hpp"

namespace lumid::card::test {
namespace {

constexpr FileID indexFID{0x8F, 0xFF};

Bytes objectID(std::uint8_t n) {
    // 20 bytes, to match the length byte 0x14 that entry writes before the identifier.
    return Bytes(20, n);
}

// A directory entry with a short label.
Bytes entry(std::uint8_t cls, FileID content, const Bytes& id) {
    // Class, file ID, label length 3, label, identifier length, identifier: 28 bytes with a
    // 20-byte id. Class 1 points to a certificate and class 2 to a key description; the identifier
    // is what ties the two together.
    return concat(Bytes{cls, content[0], content[1], 0x03, 'L', 'B', 'L', 0x14}, id);
}

// An index naming the entry files, stored little-endian.
Bytes indexOf(std::initializer_list<FileID> entries) {
    // The two-byte count is stored low byte first like the IDs: the single entry 60 01 gives 01 00
    // 01 60.
    Bytes index{static_cast<std::uint8_t>(entries.size()), static_cast<std::uint8_t>(entries.size() >> 8)};
    for (const FileID& fid : entries) index.insert(index.end(), {fid[1], fid[0]});
    return index;
}

Bytes certificate(const char* commonName, const char* keyUsage) {
    CertificateSpec spec;
    spec.subject = {{"CN", commonName}};
    spec.keyUsage = keyUsage;
    return makeCertificate(spec);
}

const Bytes& authDER() {
    // Made once, so that the script and the expected list hold the same bytes even if a second
    // certificate from the same spec came out different.
    static const Bytes der = certificate("Auth", "critical,digitalSignature");
    return der;
}

const Bytes& signDER() {
    static const Bytes der = certificate("Sign", "critical,nonRepudiation");
    return der;
}

// The authentication certificate compressed behind an 8-byte header, the signing one as plain DER.
Bytes authFile() {
    return concat(bytesFromHex("01 00 00 00 00 00 00 00"), deflateRaw(authDER()));
}

// The modulus size is in bytes, so 01 00 is 2048 bits and 01 80 is 3072. The two descriptions
// differ just in the key and the size, so whether a key deciphers has to follow from those bytes.
const Bytes authKey = bytesFromHex("00 05 00 60 04 01 00");  // key 60 04, deciphers, 256-byte modulus
const Bytes signKey = bytesFromHex("00 05 00 60 08 01 80");  // key 60 08, signs only, 384-byte modulus

TEST(ReadCertificates, PairsEachCertificateWithItsKeyInIndexOrder) {
    // Steps are in the order of reading: the index, then each entry followed at once by the file
    // it points to. The identifiers A1 and B2 make the pairs, not positions in the index.
    ScriptedCard card{join(
        {fileSteps(indexFID, indexOf({{0x60, 0x01}, {0x60, 0x02}, {0x60, 0x03}, {0x60, 0x04}})),
         fileSteps({0x60, 0x01}, entry(1, {0x70, 0x01}, objectID(0xA1))), fileSteps({0x70, 0x01}, authFile()),
         fileSteps({0x60, 0x02}, entry(1, {0x70, 0x02}, objectID(0xB2))), fileSteps({0x70, 0x02}, signDER()),
         fileSteps({0x60, 0x03}, entry(2, {0x71, 0x01}, objectID(0xA1))), fileSteps({0x71, 0x01}, authKey),
         fileSteps({0x60, 0x04}, entry(2, {0x71, 0x02}, objectID(0xB2))), fileSteps({0x71, 0x02}, signKey)})};
    const std::vector<CardCertificate> expected{
        {{0x70, 0x01}, Bytes{0x60, 0x04}, authDER(), 2048, true},
        {{0x70, 0x02}, Bytes{0x60, 0x08}, signDER(), 3072, false},
    };
    EXPECT_EQ(SerbianIDCard(card).readCertificates(), expected);
}

TEST(ReadCertificates, KeyDescriptionMayComeFirstAndServeSeveralCertificates) {
    // The description is read before there is a certificate to attach it to, so it must be kept by
    // identifier. The second certificate is for nonRepudiation and yet is expected to decipher:
    // that flag comes from the key description, not from the certificate.
    ScriptedCard card{join(
        {fileSteps(indexFID, indexOf({{0x60, 0x03}, {0x60, 0x01}, {0x60, 0x02}})),
         fileSteps({0x60, 0x03}, entry(2, {0x71, 0x01}, objectID(0xA1))), fileSteps({0x71, 0x01}, authKey),
         fileSteps({0x60, 0x01}, entry(1, {0x70, 0x01}, objectID(0xA1))), fileSteps({0x70, 0x01}, authFile()),
         fileSteps({0x60, 0x02}, entry(1, {0x70, 0x02}, objectID(0xA1))),
         fileSteps({0x70, 0x02}, signDER())})};
    const std::vector<CardCertificate> expected{
        {{0x70, 0x01}, Bytes{0x60, 0x04}, authDER(), 2048, true},
        {{0x70, 0x02}, Bytes{0x60, 0x04}, signDER(), 2048, true},
    };
    EXPECT_EQ(SerbianIDCard(card).readCertificates(), expected);
}

TEST(ReadCertificates, LaterKeyDescriptionWithTheSameIdentifierReplacesTheEarlier) {
    // The certificate is read between the two descriptions and still gets the later one, so the
    // pairing cannot be final until the whole index is walked.
    ScriptedCard card{join(
        {fileSteps(indexFID, indexOf({{0x60, 0x03}, {0x60, 0x01}, {0x60, 0x04}})),
         fileSteps({0x60, 0x03}, entry(2, {0x71, 0x01}, objectID(0xA1))), fileSteps({0x71, 0x01}, authKey),
         fileSteps({0x60, 0x01}, entry(1, {0x70, 0x01}, objectID(0xA1))), fileSteps({0x70, 0x01}, authFile()),
         fileSteps({0x60, 0x04}, entry(2, {0x71, 0x02}, objectID(0xA1))), fileSteps({0x71, 0x02}, signKey)})};
    const std::vector<CardCertificate> expected{{{0x70, 0x01}, Bytes{0x60, 0x08}, authDER(), 3072, false}};
    EXPECT_EQ(SerbianIDCard(card).readCertificates(), expected);
}

TEST(ReadCertificates, SkipsWhatCannotBeReadOrUnderstood) {
    // Classes 3 and 4 have no step for their content file, so it must not be selected. A
    // transmission failure on an entry file does not stop the walk either: the entries after it
    // are still read.
    ScriptedCard card{join({fileSteps(indexFID, indexOf({{0x60, 0x01},
                                                         {0x60, 0x05},
                                                         {0x60, 0x06},
                                                         {0x60, 0x07},
                                                         {0x60, 0x08},
                                                         {0x60, 0x09},
                                                         {0x60, 0x0A},
                                                         {0x60, 0x0B}})),
                            fileSteps({0x60, 0x01}, entry(1, {0x70, 0x01}, objectID(0xA1))),
                            fileSteps({0x70, 0x01}, authFile()),
                            {refusedSelectStep({0x60, 0x05}, 0x6A82)},           // entry file missing
                            {{"00 A4 00 00 02 60 06 FF", transmissionFailure}},  // entry file unreachable
                            fileSteps({0x60, 0x07}, entry(4, {0x71, 0x01}, objectID(0xA1))),  // unknown class
                            fileSteps({0x60, 0x08}, entry(3, {0x72, 0x01}, objectID(0xA1))),  // not used
                            fileSteps({0x60, 0x09}, entry(1, {0x70, 0x09}, objectID(0xC3))),
                            fileSteps({0x70, 0x09}, pattern(700)),  // not a certificate
                            fileSteps({0x60, 0x0A}, entry(2, {0x71, 0x0A}, objectID(0xA1))),
                            {refusedSelectStep({0x71, 0x0A}, 0x6982)},  // key description locked
                            fileSteps({0x60, 0x0B}, entry(2, {0x71, 0x0B}, objectID(0xA1))),
                            fileSteps({0x71, 0x0B}, bytesFromHex("00 04 00 60 04 01 00"))})};  // malformed
    // Both descriptions for A1 were unusable, one locked and one with 04 where authKey has 05, so
    // the certificate stays in the list without a key.
    const std::vector<CardCertificate> expected{{{0x70, 0x01}, std::nullopt, authDER(), 2048, false}};
    EXPECT_EQ(SerbianIDCard(card).readCertificates(), expected);
}

TEST(ReadCertificates, SelectsEntryFilesHighByteFirst) {
    // Written out by hand so that indexOf cannot hide a wrong byte order: 01 60 in the index has
    // to be selected as 60 01. Refused entries leave an empty list, not an error.
    ScriptedCard card{
        join({fileSteps(indexFID, bytesFromHex("02 00 01 60 02 60")),
              {refusedSelectStep({0x60, 0x01}, 0x6A82), refusedSelectStep({0x60, 0x02}, 0x6A82)}})};
    EXPECT_EQ(SerbianIDCard(card).readCertificates(), std::vector<CardCertificate>{});
}

struct IndexCase {
    const char* name;
    const char* index;
    std::size_t entriesTried;  // each answered "file not found"
    // nothing: the index is accepted and gives an empty list
    std::optional<const char*> malformed;
};

class ReadCertificatesIndex : public ::testing::TestWithParam<IndexCase> {};

TEST_P(ReadCertificatesIndex, NeedsTheCountAndAllEntries) {
    const auto& c = GetParam();
    const Bytes index = bytesFromHex(c.index);
    Steps steps = fileSteps(indexFID, index);
    // Entry i starts at byte 2 + 2 * i with its low byte, so the high one is at 3 + 2 * i and goes
    // first in the command. The malformed cases add no steps, so they must be refused before an
    // entry is selected.
    for (std::size_t i = 0; i < c.entriesTried; ++i) {
        steps.push_back(refusedSelectStep({index[3 + 2 * i], index[2 + 2 * i]}, 0x6A82));
    }
    ScriptedCard card{steps};
    if (!c.malformed) {
        EXPECT_EQ(SerbianIDCard(card).readCertificates(), std::vector<CardCertificate>{});
        return;
    }
    const auto error = thrownIDCardError([&] { SerbianIDCard(card).readCertificates(); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), IDCardError::Kind::malformed);
    EXPECT_EQ(error->message(), *c.malformed);
}

// An index needs 2 + 2 * count bytes: three entries take 8, so 7 are too few. In
// countIsLittleEndian 00 01 means 256 entries, or 514 bytes; read the other way it would be 1 and
// fit. Below two bytes the count itself is missing, which has its own message.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadCertificatesIndex,
    ::testing::Values(IndexCase{"emptyIndex", "", 0, "indeks"}, IndexCase{"oneByte", "00", 0, "indeks"},
                      IndexCase{"noEntries", "00 00", 0, std::nullopt},
                      IndexCase{"threeEntriesInSevenBytes", "03 00 01 60 02 60 03", 0, "indeks dužina"},
                      IndexCase{"threeEntriesInEightBytes", "03 00 01 60 02 60 03 60", 3, std::nullopt},
                      IndexCase{"bytesAfterTheEntriesIgnored", "01 00 01 60 02 60 03 60", 1, std::nullopt},
                      IndexCase{"countIsLittleEndian", "00 01 01 60", 0, "indeks dužina"}),
    CaseName{});

TEST(ReadCertificates, ShortIndexIsShownWithItsMessage) {
    ScriptedCard card{fileSteps(indexFID, bytesFromHex("03 00 01 60 02 60 03"))};
    const auto error = thrownIDCardError([&] { SerbianIDCard(card).readCertificates(); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->errorDescription(), "Neispravni podaci na kartici: indeks dužina.");
}

// Without the index there is nothing to walk, so the error reaches the caller; an empty list would
// look like a card with no certificates.
TEST(ReadCertificates, UnreadableIndexFailsTheCall) {
    {
        ScriptedCard card{refusedSelectStep(indexFID, 0x6982)};
        const auto error = thrownIDCardError([&] { SerbianIDCard(card).readCertificates(); });
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), IDCardError::Kind::authenticationNeeded);
    }
    {
        // 8F FF is the file ID; the last FF is the length byte after it.
        ScriptedCard card{{"00 A4 00 00 02 8F FF FF", transmissionFailure}};
        EXPECT_THROW(SerbianIDCard(card).readCertificates(), TransmissionError);
    }
}

TEST(ReadCertificates, UnreadableCertificateFailsTheWholeList) {
    // Shared by both cases, these steps stop right before the failing select. A certificate file
    // that cannot be read ends the call even though the first certificate was already read, while
    // one that is read but holds no certificate is just skipped, as in the test with pattern(700).
    const Steps before = join({fileSteps(indexFID, indexOf({{0x60, 0x01}, {0x60, 0x02}})),
                               fileSteps({0x60, 0x01}, entry(1, {0x70, 0x01}, objectID(0xA1))),
                               fileSteps({0x70, 0x01}, authFile()),
                               fileSteps({0x60, 0x02}, entry(1, {0x70, 0x02}, objectID(0xB2)))});
    {
        ScriptedCard card{join({before, {refusedSelectStep({0x70, 0x02}, 0x6A82)}})};
        const auto error = thrownIDCardError([&] { SerbianIDCard(card).readCertificates(); });
        ASSERT_TRUE(error);
        EXPECT_EQ(error->errorDescription(), "Kartica je vratila grešku 0x6A82 (select).");
    }
    {
        ScriptedCard card{join({before, {{"00 A4 00 00 02 70 02 FF", transmissionFailure}}})};
        EXPECT_THROW(SerbianIDCard(card).readCertificates(), TransmissionError);
    }
}

}  // namespace
}  // namespace lumid::card::test
