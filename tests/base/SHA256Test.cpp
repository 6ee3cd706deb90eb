/*
 * Checks SHA-256 against published digests and checks the streaming form against the one-shot
 * form. The known vectors run through three routes: in one call, as a stream cut in two at each
 * position, and as a stream fed single bytes. A longer message then compares the two forms with
 * each other, with cuts chosen around the 64-byte block size.
 */
#include "lumid/base/SHA256.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace lumid {
namespace {

ByteView bytesOf(std::string_view text) {
    // The view does not own the bytes, so the text must outlive it.
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The 56-byte message fills two blocks although it is shorter than one: the padding byte and the
// 8-byte length bring it to 65 bytes, one more than a block holds.
struct VectorCase {
    const char* name;
    std::string_view message;
    const char* digest;
};

// FIPS 180-2, appendix B, and the digest of the empty message.
const VectorCase knownVectors[] = {
    {"empty", "", "E3B0C442 98FC1C14 9AFBF4C8 996FB924 27AE41E4 649B934C A495991B 7852B855"},
    {"abc", "abc", "BA7816BF 8F01CFEA 414140DE 5DAE2223 B00361A3 96177A9C B410FF61 F20015AD"},
    {"twoBlocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248D6A61 D20638B8 E5C02693 0C3E6039 A33CE459 64FF2167 F6ECEDD4 19DB06C1"},
};

class SHA256Vectors : public testing::TestWithParam<VectorCase> {};

TEST_P(SHA256Vectors, OneShotGivesTheKnownDigest) {
    const auto& c = GetParam();
    const SHA256Digest digest = sha256(bytesOf(c.message));
    // The table's digests contain spaces; decoding and encoding them again gives both sides the
    // same form and keeps a failure readable.
    EXPECT_EQ(toHex(digest), toHex(bytesFromHex(c.digest)));
}

TEST_P(SHA256Vectors, StreamSplitAtEveryPositionGivesTheKnownDigest) {
    const auto& c = GetParam();
    const Bytes expected = bytesFromHex(c.digest);
    // The upper bound is included, so "abc" is cut at 0, 1, 2 and 3, with an empty piece at either
    // end. The empty message gets one round with two empty updates.
    for (std::size_t split = 0; split <= c.message.size(); ++split) {
        SHA256Stream stream;
        stream.update(bytesOf(c.message.substr(0, split)));
        stream.update(bytesOf(c.message.substr(split)));
        const SHA256Digest digest = stream.finish();
        EXPECT_EQ(toHex(digest), toHex(expected)) << "split at " << split;
    }
}

TEST_P(SHA256Vectors, StreamFedByteByByteGivesTheKnownDigest) {
    const auto& c = GetParam();
    SHA256Stream stream;
    // For the empty message the loop does not run, so finish is called on a stream that got no
    // update.
    for (std::size_t i = 0; i < c.message.size(); ++i) stream.update(bytesOf(c.message.substr(i, 1)));
    const SHA256Digest digest = stream.finish();
    EXPECT_EQ(toHex(digest), toHex(bytesFromHex(c.digest)));
}

INSTANTIATE_TEST_SUITE_P(Table, SHA256Vectors, testing::ValuesIn(knownVectors),
                         [](const testing::TestParamInfo<VectorCase>& testInfo) {
                             return std::string(testInfo.param.name);
                         });

TEST(SHA256, StreamAndOneShotAgreeOnALongMessage) {
    // Several blocks, split where the block boundaries do not fall.
    Bytes message(1000);
    // The cast keeps the low eight bits: at i = 37 the sum is 262, stored as 6.
    for (std::size_t i = 0; i < message.size(); ++i) message[i] = static_cast<std::uint8_t>(i * 7 + 3);
    SHA256Stream stream;
    const ByteView view(message);
    // The first piece stops one byte short of a block. The second ends at 193, one byte past the
    // third block, and the last brings the remaining 807 bytes.
    stream.update(view.first(63));
    stream.update(view.subspan(63, 130));
    stream.update(view.subspan(193));
    EXPECT_EQ(stream.finish(), sha256(message));
}

}  // namespace
}  // namespace lumid
