// The PKCS#15 file layouts: directory entries, key descriptions and certificate files.
#include <gtest/gtest.h>

#include "TestCertificates.hpp"
#include "TestSupport.hpp"
#include "lumid/card/detail/Protocol.hpp"

namespace lumid::card::test {
namespace {

using detail::Meta;
using detail::PublicKeyInfo;

// Twenty bytes, the length the entries announce as 0x14.
const char* const id20 = "00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF 01 02 03 04";

// An entry is a class byte, two bytes of file identifier, a label length, the label, an identifier
// length that must be 0x14, and the identifier. In "02 70 05 03 41 42 43 14" the class is 2, the
// file is 70 05, three label bytes are skipped, and the 20 identifier bytes follow. Anything after
// them is ignored.
struct MetaCase {
    const char* name;
    Bytes entry;
    std::optional<Meta> meta;  // nothing: malformed with `message`
    const char* message;
};

class ParseMeta : public ::testing::TestWithParam<MetaCase> {};

// The message tells which part of the entry failed. "meta fajl" covers an entry too short for its
// fixed start and a class outside 1 to 3, "meta labela" a label that leaves no byte for the
// identifier length, and "meta id" a wrong or incomplete identifier. The shortest valid entry has
// 25 bytes: 1 + 2 + 1 + 1 + 20.
TEST_P(ParseMeta, ReadsClassFileAndIdentifier) {
    const auto& c = GetParam();
    if (c.meta) {
        EXPECT_EQ(detail::parseMeta(c.entry), *c.meta);
        return;
    }
    const auto error = thrownIDCardError([&] { detail::parseMeta(c.entry); });
    // Stops the test when nothing was thrown, since the lines below dereference the result.
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), IDCardError::Kind::malformed);
    EXPECT_EQ(error->message(), c.message);
}

// Defined ahead of the tables that use it; the key tests also pass it in as the identifier of the
// key.
const Bytes id = bytesFromHex(id20);

INSTANTIATE_TEST_SUITE_P(
    Cases, ParseMeta,
    ::testing::Values(
        MetaCase{"noLabel25Bytes", concat(bytesFromHex("01 60 02 00 14"), id), Meta{1, {0x60, 0x02}, id}, ""},
        MetaCase{"labelAndTrailingBytes",
                 concat(bytesFromHex("02 70 05 03 41 42 43 14"), id, bytesFromHex("EE EE")),
                 Meta{2, {0x70, 0x05}, id}, ""},
        MetaCase{"classThree", concat(bytesFromHex("03 01 02 00 14"), id), Meta{3, {0x01, 0x02}, id}, ""},
        MetaCase{"noLabel24Bytes", concat(bytesFromHex("01 60 02 00 14"), ByteView(id).first(19)),
                 std::nullopt, "meta id"},
        MetaCase{"idLengthNot20", concat(bytesFromHex("01 60 02 00 13"), id), std::nullopt, "meta id"},
        MetaCase{"labelRunsToTheEnd", concat(bytesFromHex("01 60 02 14"), pattern(20)), std::nullopt,
                 "meta labela"},
        MetaCase{"labelRunsPastTheEnd", bytesFromHex("01 60 02 FF 41"), std::nullopt, "meta labela"},
        MetaCase{"threeBytes", bytesFromHex("01 60 02"), std::nullopt, "meta fajl"},
        MetaCase{"empty", Bytes{}, std::nullopt, "meta fajl"},
        MetaCase{"classZero", concat(bytesFromHex("00 60 02 00 14"), id), std::nullopt, "meta fajl"},
        MetaCase{"classFour", concat(bytesFromHex("04 60 02 00 14"), id), std::nullopt, "meta fajl"}),
    CaseName{});

// A description must start with 00 05 and have at least seven bytes. Bytes 3 and 4 are the key
// file, bytes 5 and 6 the modulus size with the high byte first: 01 80 is 384 and 00 80 is 128.
// Later bytes are ignored.
struct KeyCase {
    const char* name;
    const char* description;
    std::optional<PublicKeyInfo> key;  // nothing: malformed "javni ključ"
};

class ParsePublicKeyInfo : public ::testing::TestWithParam<KeyCase> {};

TEST_P(ParsePublicKeyInfo, ReadsKeyFileModulusAndDecipherFlag) {
    const auto& c = GetParam();
    const Bytes description = bytesFromHex(c.description);
    if (c.key) {
        // The identifier is not part of the description; it is handed in and must come back
        // unchanged in the result.
        EXPECT_EQ(detail::parsePublicKeyInfo(description, id), *c.key);
        return;
    }
    const auto error = thrownIDCardError([&] { detail::parsePublicKeyInfo(description, id); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->errorDescription(), "Neispravni podaci na kartici: javni ključ.");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParsePublicKeyInfo,
    ::testing::Values(
        KeyCase{"decipher04", "00 05 99 60 04 01 00", PublicKeyInfo{id, {0x60, 0x04}, 256, true}},
        KeyCase{"decipher07", "00 05 99 60 07 01 80", PublicKeyInfo{id, {0x60, 0x07}, 384, true}},
        KeyCase{"noDecipher0C", "00 05 99 60 0C 01 00", PublicKeyInfo{id, {0x60, 0x0C}, 256, false}},
        KeyCase{"noDecipher08", "00 05 99 60 08 01 00", PublicKeyInfo{id, {0x60, 0x08}, 256, false}},
        KeyCase{"noDecipher00", "00 05 99 60 00 00 80", PublicKeyInfo{id, {0x60, 0x00}, 128, false}},
        KeyCase{"trailingBytesIgnored", "00 05 99 60 04 01 00 FF FF",
                PublicKeyInfo{id, {0x60, 0x04}, 256, true}},
        KeyCase{"sixBytes", "00 05 99 60 04 01", std::nullopt},
        KeyCase{"firstByteNotZero", "01 05 99 60 04 01 00", std::nullopt},
        KeyCase{"secondByteNot05", "00 04 99 60 04 01 00", std::nullopt}, KeyCase{"empty", "", std::nullopt}),
    CaseName{});

// Both length fields have their low byte first, so 03 00 is 3 and its complement is FC FF.
TEST(InflateRaw, DecodesAHandMadeStoredBlock) {
    // Final stored block, LEN 3, NLEN ~3, "ABC".
    EXPECT_EQ(detail::inflateRaw(bytesFromHex("01 03 00 FC FF 41 42 43")), bytesFromHex("41 42 43"));
}

TEST(InflateRaw, RoundTripsAcrossSeveralOutputBuffers) {
    // The sizes run from a single byte to 200000, with 65536 and 65537 on either side of a power
    // of two, where an output buffer is likely to be exactly full.
    for (const std::size_t size : {1, 1000, 65536, 65537, 200000}) {
        SCOPED_TRACE(size);
        const Bytes data = pattern(size);
        EXPECT_EQ(detail::inflateRaw(deflateRaw(data)), data);
    }
}

// A card file can be longer than the stream in it, so what follows the final block is neither an
// error nor output.
TEST(InflateRaw, IgnoresBytesAfterTheEndOfTheStream) {
    const Bytes data = pattern(500);
    EXPECT_EQ(detail::inflateRaw(concat(deflateRaw(data), pattern(30, 5))), data);
}

// A cut stream is not reported as an error here, so getting output does not mean getting all of
// it. Whoever calls inflateRaw has to check completeness, and the compressedTruncated case below
// checks that decodeCertificate turns such data down.
TEST(InflateRaw, StreamCutShortYieldsWhatItProduced) {
    const Bytes data = pattern(5000);
    const Bytes stream = deflateRaw(data);
    const auto partial = detail::inflateRaw(ByteView(stream).first(stream.size() / 2));
    ASSERT_TRUE(partial);
    EXPECT_LT(partial->size(), data.size());
    EXPECT_TRUE(std::equal(partial->begin(), partial->end(), data.begin()));
}

TEST(InflateRaw, GivesNothingForInputThatProducesNothing) {
    // In order: no input; a reserved block type, twice (the lowest three bits of 07 and of FF are
    // all set); a stored block that ends inside its length fields; and one whose second length is
    // not the complement of the first.
    for (const char* input : {"", "07", "FF FF FF FF", "01 03 00 FC", "01 03 00 00 00 41 42 43"}) {
        SCOPED_TRACE(input);
        EXPECT_EQ(detail::inflateRaw(bytesFromHex(input)), std::nullopt);
    }
}

// The cap itself is allowed, and one byte more gives nothing at all rather than the first
// mebibyte. Zeros pack into a very small stream, which is the kind of input the cap has to stop.
TEST(InflateRaw, CapsTheOutputAtOneMebibyte) {
    const Bytes atCap(detail::maxInflatedSize, 0x00);
    const Bytes overCap(detail::maxInflatedSize + 1, 0x00);
    EXPECT_EQ(detail::inflateRaw(deflateRaw(atCap)), atCap);
    EXPECT_EQ(detail::inflateRaw(deflateRaw(overCap)), std::nullopt);
}

class DecodeCompressedCertificate : public ::testing::TestWithParam<std::size_t> {};

TEST_P(DecodeCompressedCertificate, FindsTheStreamBehindTheHeader) {
    const Bytes der = makeCertificate();
    // Headers of real cards start with a version and the uncompressed length; any bytes must do.
    for (const Bytes& header : {Bytes(GetParam(), 0x00), pattern(GetParam(), 3)}) {
        // The content of the header must not matter, so each size is tried once with zeros and
        // once with a byte pattern.
        EXPECT_EQ(detail::decodeCertificate(concat(header, deflateRaw(der))), der);
    }
}

// The header size is not passed on, so the decoder has to find the start of the stream for each of
// these sizes. An odd size is not accepted, as headerOfOddSize below checks.
INSTANTIATE_TEST_SUITE_P(HeaderSizes, DecodeCompressedCertificate, ::testing::Values(8, 6, 4, 2, 0));

TEST(DecodeCertificate, PlainDERIsReturnedAsIs) {
    const Bytes der = makeCertificate();
    EXPECT_EQ(detail::decodeCertificate(der), der);
}

TEST(DecodeCertificate, FilePaddingIsNotPartOfTheCertificate) {
    const Bytes der = makeCertificate();
    // Here the padding follows the DER in the file itself, and the result must end where the
    // certificate ends.
    EXPECT_EQ(detail::decodeCertificate(concat(der, Bytes(40, 0x00))), der);
    // Here the padding was compressed together with the certificate, so it appears only after
    // inflating and must be cut off then.
    EXPECT_EQ(detail::decodeCertificate(concat(Bytes(4, 0x00), deflateRaw(concat(der, Bytes(40, 0xFF))))),
              der);
}

TEST(DecodeCertificate, GivesNothingForWhatIsNoCertificate) {
    const Bytes der = makeCertificate();
    const Bytes compressed = deflateRaw(der);
    // The two truncated rows differ in where the loss shows: the first is a DER one byte short,
    // the second a stream without its last ten bytes. compressedNonCertificate inflates without
    // trouble and must be refused for what it contains.
    const std::vector<std::pair<const char*, Bytes>> cases{
        {"empty", {}},
        {"garbage", pattern(900, 1)},
        {"truncatedDER", Bytes(der.begin(), der.end() - 1)},
        {"compressedNonCertificate", concat(Bytes(6, 0x00), deflateRaw(pattern(900)))},
        {"compressedTruncated", concat(Bytes(6, 0x00), ByteView(compressed).first(compressed.size() - 10))},
        {"headerOfOddSize", concat(Bytes(5, 0x00), compressed)},
    };
    for (const auto& [name, file] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(detail::decodeCertificate(file), std::nullopt);
    }
}

}  // namespace
}  // namespace lumid::card::test
