// A broken or hostile card must give an error or a shorter result: no crash, no hang, no unbounded memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "ScriptedCard.hpp"
#include "TestCertificates.hpp"
#include "TestSupport.hpp"
#include "lumid/card/SerbianIDCard.hpp"
#include "lumid/card/detail/Protocol.hpp"

namespace lumid::card::test {
namespace {

// The largest size that fits the two-byte size field in the SELECT answer, and also the last
// offset that the two offset bytes of READ BINARY can express.
constexpr std::size_t fullFile = 0xFFFF;

// P1 is the high byte and P2 the low byte, so 02 02 is offset 514. The command must have at least
// four bytes.
std::size_t offsetOf(ByteView command) {
    return static_cast<std::size_t>(command[2] << 8 | command[3]);
}
// Five bytes are the four-byte header plus Le, with no data. The fake cards treat every other
// command as a SELECT.
bool isReadBinary(ByteView command) {
    return command.size() == 5 && command[1] == 0xB0;
}

// A card holding `content` behind a file that announces `announced` bytes. `answerSize` decides how many
// bytes a READ BINARY at an offset gets back, given the Le asked for; the card never checks what it
// was asked beyond that. Every READ BINARY offset is recorded.
class HostileFileCard final {
public:
    using AnswerSize = std::function<std::size_t(std::size_t le)>;

    // announced is independent of the content's real size, and that mismatch is what the tests
    // vary. Only its low 16 bits reach the reader, so it must not exceed 0xFFFF.
    HostileFileCard(Bytes content, std::size_t announced, AnswerSize answerSize)
        : content_(std::move(content)), announced_(announced), answerSize_(std::move(answerSize)) {}

    SmartCard& card() { return card_; }
    const std::vector<std::size_t>& offsets() const { return offsets_; }

private:
    Bytes respond(ByteView command) {
        // The size is in the third and fourth byte of the answer, high byte first: 10 is sent as
        // 00 0A. The card accepts any path, so the file identifier used by a test does not matter.
        if (!isReadBinary(command)) {
            // Anything else is the SELECT of the file.
            return answer(Bytes{0x00, 0x00, static_cast<std::uint8_t>(announced_ >> 8),
                                static_cast<std::uint8_t>(announced_), 0x00, 0x00, 0x00, 0x00},
                          0x9000);
        }
        const std::size_t offset = offsetOf(command);
        offsets_.push_back(offset);
        // In a short command an Le of 0 asks for 256 bytes.
        const std::size_t le = command[4] == 0 ? 256 : command[4];
        // An offset past the end is pulled back to the end. subspan then stays in range and the
        // answer is an empty one with 90 00, not a refusal.
        const std::size_t from = std::min(offset, content_.size());
        // The result may be larger than le on purpose; only the real content limits it.
        const std::size_t size = std::min(answerSize_(le), content_.size() - from);
        return answer(ByteView(content_).subspan(from, size), 0x9000);
    }

    Bytes content_;
    std::size_t announced_;
    AnswerSize answerSize_;
    std::vector<std::size_t> offsets_;
    // The lambda captures this, so the object has to stay where it was constructed. Being declared
    // last, card_ is built after the members that respond() uses and destroyed before them.
    ResponderCard card_{[this](ByteView command) { return respond(command); }};
};

struct HugeFileCase {
    const char* name;
    std::size_t contentSize;
    HostileFileCard::AnswerSize answerSize;
    // Must not exceed contentSize, because the test takes that many bytes from the front of the
    // content.
    std::size_t expectedSize;
};

class HugeAnnouncedFile : public ::testing::TestWithParam<HugeFileCase> {};

// The three checks work together: the bytes must be the right prefix, the offsets may never go
// back, and the number of reads has a ceiling. A reader stuck at one offset would pass the sorted
// check but not the last one.
TEST_P(HugeAnnouncedFile, ReadsAtMostTheAnnouncedSizeInBoundedSteps) {
    const auto& c = GetParam();
    const Bytes content = pattern(c.contentSize);
    HostileFileCard hostile{content, fullFile, c.answerSize};
    const Bytes file = SerbianIDCard(hostile.card()).readFile({0x60, 0x01});
    EXPECT_EQ(file, Bytes(content.begin(), content.begin() + static_cast<std::ptrdiff_t>(c.expectedSize)));
    EXPECT_TRUE(std::is_sorted(hostile.offsets().begin(), hostile.offsets().end()));
    // One byte per answer needs 65535 reads for a full file; the extra one leaves room for a final
    // read that returns nothing.
    EXPECT_LE(hostile.offsets().size(), fullFile + 1);
}

// With three bytes per answer, 100 bytes take 33 full answers, one of a single byte, and then an
// empty one that ends the read well below the announced size. In the last two rows the card sends
// more than was asked for, and everything beyond 65535 bytes must be dropped.
INSTANTIATE_TEST_SUITE_P(
    Answers, HugeAnnouncedFile,
    ::testing::Values(
        HugeFileCase{"tinyChunks", 100000, [](std::size_t) { return std::size_t{1}; }, fullFile},
        HugeFileCase{"tinyChunksRunningDry", 100, [](std::size_t) { return std::size_t{3}; }, 100},
        HugeFileCase{"tooLongChunks", 100000, [](std::size_t le) { return le + 100; }, fullFile},
        HugeFileCase{"everythingAtOnce", 100000, [](std::size_t) { return std::size_t{70000}; }, fullFile}),
    CaseName{});

// A single answer brings 1000 bytes for a file of 10. The comparison relies on pattern(10) being
// the beginning of pattern(1000).
TEST(HostileCard, AnswerLongerThanTheFileIsCutToTheAnnouncedSize) {
    HostileFileCard hostile{pattern(1000), 10, [](std::size_t) { return std::size_t{1000}; }};
    EXPECT_EQ(SerbianIDCard(hostile.card()).readFile({0x60, 0x01}), pattern(10));
}

TEST(HostileCard, IdentityFileReadStopsAtTheLastAddressableOffset) {
    // The header announces 0xFFFF bytes after the 4-byte header; one byte at a time the reads would run
    // past offset 0xFFFF, which READ BINARY cannot address.
    const Bytes content = pattern(70000);
    // Content is indexed by file offset, header included, so each body byte shows which offset was
    // really asked for.
    ResponderCard card{[&](ByteView command) {
        if (!isReadBinary(command)) return answer({}, 0x9000);
        // Offset 0 with Le 4 identifies the header request, as the body begins at offset 4. The
        // length FF FF asks for more than the offsets can reach.
        if (offsetOf(command) == 0 && command[4] == 4) return answer(bytesFromHex("00 00 FF FF"), 0x9000);
        return answer(ByteView(content).subspan(offsetOf(command), 1), 0x9000);
    }};
    const Bytes file = detail::readEIDFile(card, 0x02);
    // Offsets 4 to 0xFFFF give 65532 bytes, three fewer than announced. The read ends there
    // without an error; an offset that wrapped round to 0 would bring the first bytes in again.
    EXPECT_EQ(file, Bytes(content.begin() + 4, content.begin() + 0x10000));
}

// A status word takes two bytes, so one byte cannot be an answer. readFile and pinTriesLeft let
// the TransmissionError out, while readEIDFiles counts it as a missing variant three times over
// and ends with unsupportedCard.
TEST(HostileCard, AnswersWithoutStatusWordAreTransmissionErrors) {
    ResponderCard card{[](ByteView) { return Bytes{0x90}; }};
    SerbianIDCard idCard{card};
    EXPECT_THROW(idCard.readFile({0x60, 0x01}), TransmissionError);
    EXPECT_THROW(idCard.pinTriesLeft(), TransmissionError);
    const auto error = thrownIDCardError([&] { idCard.readEIDFiles(); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), IDCardError::Kind::unsupportedCard);
}

// Serves the certificate index from `index` and every other file from `files`, refusing the rest.
ResponderCard indexCard(const Bytes& index, std::function<std::optional<Bytes>(std::size_t fid)> files) {
    // The lambda is mutable because currentFID must survive from a SELECT to the reads that follow
    // it. index is captured by reference and has to outlive the card, whereas files is moved in.
    return ResponderCard{
        [&index, files = std::move(files), currentFID = std::size_t{0}](ByteView command) mutable {
            if (!isReadBinary(command)) {
                // The file identifier is the first two data bytes after the five-byte command
                // header, high byte first: 60 01 becomes 0x6001.
                currentFID = static_cast<std::size_t>(command[5] << 8 | command[6]);
                const auto content = currentFID == 0x8FFF ? std::optional<Bytes>{index} : files(currentFID);
                if (!content) return answer({}, 0x6A82);
                const Bytes fci{0x00,
                                0x00,
                                static_cast<std::uint8_t>(content->size() >> 8),
                                static_cast<std::uint8_t>(content->size()),
                                0x00,
                                0x00,
                                0x00,
                                0x00};
                return answer(fci, 0x9000);
            }
            // files is called again for every read, so it must return the same content each time
            // for one identifier.
            const Bytes content = currentFID == 0x8FFF ? index : files(currentFID).value_or(Bytes{});
            const std::size_t from = std::min(offsetOf(command), content.size());
            const std::size_t size = std::min<std::size_t>(command[4], content.size() - from);
            return answer(ByteView(content).subspan(from, size), 0x9000);
        }};
}

// The first two bytes are the entry count, low byte first. 65535 entries of two bytes need 131070
// bytes, but only 65533 follow, so the count has to be checked against the data before it is used.
TEST(HostileCard, IndexAnnouncingMoreEntriesThanAFileCanHoldIsMalformed) {
    const Bytes index = concat(bytesFromHex("FF FF"), pattern(fullFile - 2));
    ResponderCard card = indexCard(index, [](std::size_t) { return std::nullopt; });
    const auto error = thrownIDCardError([&] { SerbianIDCard(card).readCertificates(); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message(), "indeks dužina");
}

// 65533 / 2 leaves room for 32766 entries, making an index of 65534 bytes. All of them name the
// same file, 0x6001, and it is refused each time.
TEST(HostileCard, LargestPossibleIndexIsWalkedOnce) {
    constexpr std::size_t entries = (fullFile - 2) / 2;
    Bytes index{static_cast<std::uint8_t>(entries), static_cast<std::uint8_t>(entries >> 8)};
    for (std::size_t i = 0; i < entries; ++i) index.insert(index.end(), {0x01, 0x60});
    ResponderCard card = indexCard(index, [](std::size_t) { return std::nullopt; });
    EXPECT_EQ(SerbianIDCard(card).readCertificates(), std::vector<CardCertificate>{});
    // One SELECT plus the reads of up to 255 bytes, rounded up: 65534 bytes take 257 reads, so 258
    // commands. Each entry then adds exactly one refused SELECT, 33024 in total. A second pass
    // over the index would raise this number.
    const std::size_t indexCommands = 1 + (index.size() + 254) / 255;
    EXPECT_EQ(card.commandsReceived(), indexCommands + entries);
}

TEST(HostileCard, CertificateFilesThatAreNoCertificatesAreSkipped) {
    const Bytes der = makeCertificate();
    const Bytes compressed = deflateRaw(der);
    // Both bombs inflate to more than maxInflatedSize. The second one begins with a complete
    // certificate, and must still be skipped: output over the limit makes the whole file unusable,
    // whatever its first bytes are.
    const std::vector<std::pair<const char*, Bytes>> files{
        {"garbage", pattern(3000, 7)},
        {"deflateBomb", concat(Bytes(8, 0x00), deflateRaw(Bytes(16 * detail::maxInflatedSize, 0x00)))},
        {"certificateInsideABomb",
         concat(Bytes(8, 0x00), deflateRaw(concat(der, Bytes(2 * detail::maxInflatedSize, 0x30))))},
        {"truncatedStream", concat(Bytes(8, 0x00), ByteView(compressed).first(compressed.size() / 2))},
        {"emptyFile", Bytes{}},
    };
    // One entry (01 00) that names file 0x6001, low byte first.
    const Bytes index = bytesFromHex("01 00 01 60");
    // 01 70 points to the certificate file 0x7001, the 00 is the length of a text left empty here,
    // and 14 announces the 20 bytes that follow.
    const Bytes entry = concat(bytesFromHex("01 70 01 00 14"), Bytes(20, 0xA1));
    for (const auto& [name, content] : files) {
        SCOPED_TRACE(name);
        // A named reference: clang before 16 cannot capture a structured binding.
        ResponderCard card =
            indexCard(index, [&, &certificateFile = content](std::size_t fid) -> std::optional<Bytes> {
                if (fid == 0x6001) return entry;
                if (fid == 0x7001) return certificateFile;
                return std::nullopt;
            });
        // A bad certificate file is left out of the list without an exception, so it cannot hide
        // other certificates on the card.
        EXPECT_EQ(SerbianIDCard(card).readCertificates(), std::vector<CardCertificate>{});
    }
}

// Every cut of a valid object is either still valid or rejected with IDCardError; nothing else escapes.
TEST(HostileCard, TruncatedObjectsAreRejectedCleanly) {
    const Bytes entry = concat(bytesFromHex("01 70 01 05 41 42 43 44 45 14"), Bytes(20, 0xA1));
    const Bytes key = bytesFromHex("00 05 00 60 04 01 00");
    const Bytes der = makeCertificate();
    const Bytes certificateFile = concat(Bytes(6, 0x00), deflateRaw(der));
    const Bytes records = bytesFromHex("16 06 03 00 41 42 43 17 06 02 00 C4 8D");
    // The cut runs over the longest object. prefix() caps it at the size of each shorter one, so
    // those are checked in full again once the cut has passed their end: from 30 bytes for the
    // entry and 7 for the key.
    for (std::size_t cut = 0; cut < certificateFile.size(); ++cut) {
        SCOPED_TRACE(cut);
        const auto prefix = [cut](const Bytes& whole) {
            return ByteView(whole).first(std::min(cut, whole.size()));
        };
        const bool entryComplete = cut >= entry.size();
        const bool keyComplete = cut >= key.size();
        if (entryComplete) {
            EXPECT_NO_THROW(detail::parseMeta(prefix(entry)));
        } else {
            EXPECT_THROW(detail::parseMeta(prefix(entry)), IDCardError);
        }
        if (keyComplete) {
            EXPECT_NO_THROW(detail::parsePublicKeyInfo(prefix(key), Bytes(20, 0xA1)));
        } else {
            EXPECT_THROW(detail::parsePublicKeyInfo(prefix(key), Bytes(20, 0xA1)), IDCardError);
        }
        // Both calls of prefix() return views of the same bytes, so the two iterators form a valid
        // range.
        const auto parsed = parseIdentityRecords(Bytes(prefix(records).begin(), prefix(records).end()));
        // The first record fills 7 bytes and the second 6 more. A cut from 7 to 12 therefore keeps
        // only the first, and 13 gives both.
        EXPECT_EQ(parsed.size(), cut >= records.size() ? 2u : cut >= 7 ? 1u : 0u);
        // A stream cut just before its end marker may already have produced the whole certificate.
        const auto decoded = detail::decodeCertificate(prefix(certificateFile));
        EXPECT_TRUE(!decoded || *decoded == der);
    }
    // The loop stops one byte short of the whole file, so the complete one is checked here.
    // Without this, a decoder that always gave nothing would pass.
    EXPECT_EQ(detail::decodeCertificate(certificateFile), der);
}

// Random bytes never crash the parsers, and parsed records keep their promises.
TEST(HostileCard, RandomBytesNeverEscapeTheParsers) {
    // The fixed seed makes a failure repeatable with the same standard library. Another library
    // may draw other bytes, since the distributions are not specified exactly.
    std::mt19937 random{20240611};
    std::uniform_int_distribution<int> byte{0, 255};
    std::uniform_int_distribution<std::size_t> length{0, 80};
    for (int round = 0; round < 5000; ++round) {
        Bytes input(length(random));
        for (auto& b : input) b = static_cast<std::uint8_t>(byte(random));
        // Short lengths make the record parser walk several entries.
        if (input.size() >= 4) input[3] = 0x00;
        // attempt absorbs the IDCardError expected for most inputs, so both an accepted and a
        // rejected input pass this check.
        EXPECT_NO_THROW(detail::attempt([&] { return detail::parseMeta(input); }));
        EXPECT_NO_THROW(detail::attempt([&] { return detail::parsePublicKeyInfo(input, Bytes(20, 0)); }));
        // Unlike the two parsers above, decodeCertificate reports bad input through an empty
        // optional and needs no wrapper.
        EXPECT_EQ(detail::decodeCertificate(input), std::nullopt);
        for (const auto& [tag, value] : parseIdentityRecords(input)) {
            // Must be an ASSERT, because front() and back() are undefined on an empty string.
            ASSERT_FALSE(value.empty());
            EXPECT_NE(value.front(), ' ');
            EXPECT_NE(value.back(), ' ');
        }
    }
}

}  // namespace
}  // namespace lumid::card::test
