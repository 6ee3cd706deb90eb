// The card's files as a host reads them: applications, identity files, the PKCS#15 objects,
// SELECT and READ BINARY rules, and the command log.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "SimTestSupport.hpp"
#include "lumid/sim/CardLayout.hpp"
#include "lumid/sim/VirtualCard.hpp"

namespace lumid::sim::test {
namespace {

// Each entry is a two-byte tag, a two-byte length, both little-endian, and then the value. The
// bytes 0A 06 03 00 41 42 43 give tag 0x060A with the value "ABC" and move `at` from 0 to 7. If a
// tag occurs twice the later value wins, and one to three leftover bytes at the end are ignored.
TagMap parseEntries(ByteView content) {
    TagMap tags;
    for (std::size_t at = 0; at + 4 <= content.size();) {
        const std::size_t length = readLE16(content, at + 2);
        // EXPECT with a separate break, because ASSERT can only be used in functions that return
        // void. The break keeps the string below from being built past the end of the buffer.
        EXPECT_LE(at + 4 + length, content.size()) << "entry at " << at << " runs past the end";
        if (at + 4 + length > content.size()) break;
        tags[readLE16(content, at)] =
            std::string(content.begin() + static_cast<std::ptrdiff_t>(at + 4),
                        content.begin() + static_cast<std::ptrdiff_t>(at + 4 + length));
        at += 4 + length;
    }
    return tags;
}

class CardFiles : public ::testing::Test {
protected:
    // Must stay declared before `terminal`, which is constructed from the card; members are
    // initialised in order of declaration.
    std::shared_ptr<VirtualCard> card = makeCard();
    Terminal terminal{*card};
};

class IdentityApplications : public ::testing::TestWithParam<std::optional<int>> {};

// With parameter 2 the three selections give 6A82, 9000 and 6A82. With no value the comparison
// with `number` is always false, so all three are refused.
TEST_P(IdentityApplications, OnlyTheConfiguredOneAnswers) {
    CardProfile profile;
    profile.identityAID = GetParam();
    const auto card = makeCard(profile);
    Terminal terminal(*card);
    for (int number = 1; number <= 3; ++number) {
        const auto answer = terminal.selectAID(layout::identityAIDs[static_cast<std::size_t>(number - 1)]);
        EXPECT_EQ(answer.sw, GetParam() == number ? 0x9000 : 0x6A82) << "identity application " << number;
        EXPECT_TRUE(answer.data.empty());
    }
    // For applications 1 and 2 the last selection in the loop was a refused one, yet the document
    // file must still be found. So a failed SELECT leaves the earlier application selected.
    EXPECT_EQ(terminal.selectPath(layout::documentFile).sw, GetParam() ? 0x9000 : 0x6A82);
}

INSTANTIATE_TEST_SUITE_P(VirtualCard, IdentityApplications, ::testing::Values(1, 2, 3, std::nullopt));

struct IdentityFileCase {
    const char* name;
    std::uint16_t file;
    // A pointer to a member of `HolderData`: it picks the group of fields with which the file is
    // compared, so one test body serves all three files.
    TagMap HolderData::*tags;
};

class IdentityFiles : public CardFiles, public ::testing::WithParamInterface<IdentityFileCase> {};

TEST_P(IdentityFiles, CarryTheHolderDataAsTaggedEntries) {
    ASSERT_EQ(terminal.selectAID(layout::identityAIDs[0]).sw, 0x9000);
    const Bytes content = terminal.readIdentityFile(GetParam().file);
    // Compares the complete maps, so an entry that is missing from the file fails, and so does one
    // that the profile does not have.
    EXPECT_EQ(parseEntries(content), card->profile().holder.*GetParam().tags);
}

INSTANTIATE_TEST_SUITE_P(
    VirtualCard, IdentityFiles,
    ::testing::Values(IdentityFileCase{"Document", layout::documentFile, &HolderData::document},
                      IdentityFileCase{"Personal", layout::personalFile, &HolderData::personal},
                      IdentityFileCase{"Residence", layout::residenceFile, &HolderData::residence}),
    CaseName{});

TEST_F(CardFiles, PhotoFileHoldsTheJPEGAfterFourBytes) {
    ASSERT_EQ(terminal.selectAID(layout::identityAIDs[0]).sw, 0x9000);
    const Bytes content = terminal.readIdentityFile(layout::photoFile);
    ASSERT_GT(content.size(), 4u);
    // Only the bytes after the first four are compared with the profile's photo; the size check
    // above keeps the iterator range valid.
    EXPECT_EQ(Bytes(content.begin() + 4, content.end()), card->profile().photo);
}

// Checked in both directions: the identity file is unknown under PKCS#15, and the PKCS#15 index is
// unknown once an identity application has been selected.
TEST_F(CardFiles, EachApplicationOffersOnlyItsOwnFiles) {
    ASSERT_EQ(terminal.selectPKCS15().sw, 0x9000);
    EXPECT_EQ(terminal.selectPath(layout::documentFile).sw, 0x6A82);
    ASSERT_EQ(terminal.selectAID(layout::identityAIDs[0]).sw, 0x9000);
    EXPECT_EQ(terminal.selectFile(layout::indexFile).sw, 0x6A82);
}

// What a host learns about one certificate: its contents and, from the description with the same
// identifier, the key to use. The defaults of zero and false remain if no description is found.
struct CertificateObject {
    Bytes der;
    std::uint16_t key = 0;
    bool canDecipher = false;
    std::size_t modulusBytes = 0;
};

// Walks the index as a host does and pairs each certificate with its key description.
std::vector<CertificateObject> readCertificateObjects(Terminal& terminal, CertificateStorage storage) {
    const Bytes index = terminal.readFile(layout::indexFile);
    EXPECT_GE(index.size(), 2u);
    if (index.size() < 2) return {};
    const std::size_t count = readLE16(index, 0);
    // A little-endian count comes first, followed by one two-byte file identifier for each entry.
    // Two certificates and two keys, for example, take 2 + 2 * 4 = 10 bytes.
    EXPECT_EQ(index.size(), 2 + 2 * count);

    // Certificates and key descriptions are collected first and paired afterwards, because the
    // index need not list a key next to its certificate.
    std::vector<DirectoryEntry> certificates;
    std::map<Bytes, Bytes> descriptions;
    // The second condition keeps both bytes of an identifier inside the buffer even if the count
    // is too large: for i = 0 bytes 2 and 3 are read, so the size must be above 3.
    for (std::size_t i = 0; i < count && 2 + 2 * i + 1 < index.size(); ++i) {
        const auto entry = parseDirectoryEntry(terminal.readFile(readLE16(index, 2 + 2 * i)));
        EXPECT_EQ(entry.id.size(), 20u) << "entry " << i;
        // Class 1 is treated as a certificate and class 2 as a key description; entries of other
        // classes are passed over. Both kinds carry the same `id`, which is what joins them below.
        if (entry.objectClass == 1) certificates.push_back(entry);
        if (entry.objectClass == 2) descriptions[entry.id] = terminal.readFile(entry.contentFile);
    }

    std::vector<CertificateObject> objects;
    for (const auto& entry : certificates) {
        CertificateObject object;
        const Bytes file = terminal.readFile(entry.contentFile);
        if (storage == CertificateStorage::der) {
            object.der = file;
        } else {
            // A compressed file starts with a header: the bytes 01 00, then the uncompressed size
            // in little-endian. What follows the header is raw deflate data, without a zlib
            // wrapper.
            constexpr auto header = layout::compressedCertificateHeaderSize;
            EXPECT_EQ(Bytes(file.begin(), file.begin() + 2), hex("01 00"));
            // A failed inflation becomes an empty certificate instead of an exception, and the
            // comparisons of contents in the calling tests then report it.
            object.der = inflateRaw(ByteView(file).subspan(header)).value_or(Bytes{});
            // The size field has only two bytes, so it stops at 0xFFFF. A certificate of 2000
            // bytes is announced as 2000, one of 1048576 bytes as 65535. A host therefore cannot
            // rely on it as the exact size of a large certificate.
            EXPECT_EQ(readLE16(file, 2), std::min<std::size_t>(object.der.size(), 0xFFFF));
        }
        const auto description = descriptions.find(entry.id);
        EXPECT_NE(description, descriptions.end()) << entry.label << " has no key description";
        if (description != descriptions.end()) {
            const Bytes& bytes = description->second;
            EXPECT_GE(bytes.size(), 7u);
            EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 2), hex("00 05"));
            // Numbers in the key description are big-endian, unlike those in the index and the
            // certificate header.
            object.key = static_cast<std::uint16_t>(bytes[3] << 8 | bytes[4]);
            // The two bits under mask 0x0C in the low byte of the key reference tell the kinds of
            // key apart: 0x04 there means that the key deciphers, any other combination that it
            // does not.
            object.canDecipher = (bytes[4] & 0x0C) == 0x04;
            // The bytes 01 00 give 256, the modulus length of a 2048-bit RSA key.
            object.modulusBytes = static_cast<std::size_t>(bytes[5] << 8 | bytes[6]);
        }
        objects.push_back(object);
    }
    return objects;
}

class CertificateStorages : public ::testing::TestWithParam<CertificateStorage> {};

// The storage form must make no difference to a host: with either parameter the same two
// certificates, keys and sizes have to come out.
TEST_P(CertificateStorages, ObjectsDescribeBothCertificatesAndTheirKeys) {
    CardProfile profile;
    profile.auth->storage = GetParam();
    profile.sign->storage = GetParam();
    const auto card = makeCard(profile);
    Terminal terminal(*card);
    ASSERT_EQ(terminal.selectPKCS15().sw, 0x9000);

    const auto objects = readCertificateObjects(terminal, GetParam());
    ASSERT_EQ(objects.size(), 2u);
    // Certificates are recognised by their full contents, so the test does not depend on the order
    // in which the index lists them.
    const std::map<Bytes, PKIRole> roleOf{{sharedPKI().certificateDER(PKIRole::auth), PKIRole::auth},
                                          {sharedPKI().certificateDER(PKIRole::sign), PKIRole::sign}};
    std::set<PKIRole> found;
    for (const auto& object : objects) {
        const auto role = roleOf.find(object.der);
        ASSERT_NE(role, roleOf.end()) << "a certificate that the PKI did not issue";
        found.insert(role->second);
        EXPECT_EQ(object.modulusBytes, 256u);
        // Only the authentication key deciphers; the signing key signs and nothing else.
        EXPECT_EQ(object.canDecipher, role->second == PKIRole::auth);
        // Ties the description to the card's behaviour: the reference read from the file must be
        // one that the card accepts when asked to use the key.
        EXPECT_EQ(terminal.setKey(object.key).sw, 0x9000)
            << "the card does not know its own key " << object.key;
    }
    // Two objects alone could be the same certificate twice; two different roles show that each
    // occurs once.
    EXPECT_EQ(found.size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(VirtualCard, CertificateStorages,
                         ::testing::Values(CertificateStorage::deflate, CertificateStorage::der));

struct DERFileCase {
    const char* name;
    CertificateStorage storage;
    std::size_t size;
};

class CertificateFromDERFile : public ::testing::TestWithParam<DERFileCase> {};

// Any bytes: the card stores what it is given, hostile or not.
Bytes certificateBytes(std::size_t size) {
    // Builds something that looks like a DER sequence: tag 30, then 83 for a length in three
    // bytes, then zeros as content. The header takes five bytes, so `size` must be at least 5. For
    // 2000 the encoded length is 1995, that is 00 07 CB, and for 1048576 it is 1048571, that is 0F
    // FF FB.
    Bytes der = hex("30 83");
    der.resize(size, 0x00);
    der[2] = static_cast<std::uint8_t>((size - 5) >> 16);
    der[3] = static_cast<std::uint8_t>((size - 5) >> 8);
    der[4] = static_cast<std::uint8_t>(size - 5);
    return der;
}

// The file's contents match no issued certificate, so the two objects are told apart by
// `canDecipher`, which comes from the key description and not from the certificate.
TEST_P(CertificateFromDERFile, ReplacesTheIssuedOneAndKeepsTheKey) {
    const TemporaryDirectory dir;
    const Bytes der = certificateBytes(GetParam().size);
    writeFile(dir.path() / "auth.der", der);
    CardProfile profile;
    profile.auth->storage = GetParam().storage;
    // Both certificates use the same form because `readCertificateObjects` takes one storage for
    // all of them.
    profile.sign->storage = GetParam().storage;
    profile.auth->derFile = dir.path() / "auth.der";
    const auto card = makeCard(profile);
    Terminal terminal(*card);
    ASSERT_EQ(terminal.selectPKCS15().sw, 0x9000);

    const auto objects = readCertificateObjects(terminal, GetParam().storage);
    ASSERT_EQ(objects.size(), 2u);
    const auto auth = std::find_if(objects.begin(), objects.end(),
                                   [](const CertificateObject& object) { return object.canDecipher; });
    ASSERT_NE(auth, objects.end());
    EXPECT_EQ(auth->der, der);
    EXPECT_EQ(auth->key, layout::authKey) << "the stored certificate is still paired with the card's key";
    EXPECT_EQ(terminal.setKey(auth->key).sw, 0x9000);
    const auto sign = std::find_if(objects.begin(), objects.end(),
                                   [](const CertificateObject& object) { return !object.canDecipher; });
    ASSERT_NE(sign, objects.end());
    // Replacing one certificate must not disturb the other, which still has to be the one made by
    // the shared PKI.
    EXPECT_EQ(sign->der, sharedPKI().certificateDER(PKIRole::sign))
        << "the other certificate is the issued one";
}

// Deflated, a file a few kilobytes long may inflate to a whole mebibyte.
INSTANTIATE_TEST_SUITE_P(
    VirtualCard, CertificateFromDERFile,
    ::testing::Values(DERFileCase{"Deflated", CertificateStorage::deflate, 2000},
                      DERFileCase{"DeflatedMebibyte", CertificateStorage::deflate, std::size_t{1} << 20},
                      DERFileCase{"Plain", CertificateStorage::der, 2000},
                      DERFileCase{"PlainLargest", CertificateStorage::der, layout::maxFileSize}),
    CaseName{});

// One byte more than the "PlainLargest" case, which is accepted, so the two tests fix the limit
// from both sides. Plain storage matters: deflated, these mostly zero bytes would shrink far below
// the limit.
TEST(VirtualCard, RefusesACertificateFileItCouldNotServe) {
    const TemporaryDirectory dir;
    const Bytes der = certificateBytes(layout::maxFileSize + 1);
    writeFile(dir.path() / "sign.der", der);
    CardProfile profile;
    profile.sign->storage = CertificateStorage::der;
    profile.sign->derFile = dir.path() / "sign.der";
    // Caught by hand because the message is checked too: it must name the setting at fault. An
    // exception of another type is not caught here and fails the test.
    try {
        makeCard(profile);
        FAIL() << "a certificate file past the card's offsets was accepted";
    } catch (const ProfileError& error) {
        EXPECT_NE(std::string(error.what()).find("certificates.sign"), std::string::npos) << error.what();
    }
}

// Which certificates the profile keeps. A default profile has both, so the test only removes those
// marked false.
struct PresenceCase {
    const char* name;
    bool auth;
    bool sign;
};

class CertificatePresence : public ::testing::TestWithParam<PresenceCase> {};

TEST_P(CertificatePresence, DecidesTheObjectsAndKeys) {
    CardProfile profile;
    if (!GetParam().auth) profile.auth.reset();
    if (!GetParam().sign) profile.sign.reset();
    const auto card = makeCard(profile);
    Terminal terminal(*card);
    ASSERT_EQ(terminal.selectPKCS15().sw, 0x9000);

    const auto objects = readCertificateObjects(terminal, CertificateStorage::deflate);
    // Each flag counts as 0 or 1, so two, one, one and no objects are expected. With none the
    // index must still be readable and hold a count of zero.
    ASSERT_EQ(objects.size(), std::size_t{GetParam().auth} + std::size_t{GetParam().sign});
    for (const auto& object : objects) {
        // Anything that is not the authentication certificate is taken for the signing one, and
        // the next check then proves that it really is.
        const auto role =
            object.der == sharedPKI().certificateDER(PKIRole::auth) ? PKIRole::auth : PKIRole::sign;
        EXPECT_EQ(object.der, sharedPKI().certificateDER(role));
    }
    // Removing a certificate removes its key as well: the card answers 6A88, referenced data not
    // found, instead of offering a key that no certificate belongs to.
    EXPECT_EQ(terminal.setKey(layout::authKey).sw, GetParam().auth ? 0x9000 : 0x6A88);
    EXPECT_EQ(terminal.setKey(layout::signKey).sw, GetParam().sign ? 0x9000 : 0x6A88);
}

INSTANTIATE_TEST_SUITE_P(VirtualCard, CertificatePresence,
                         ::testing::Values(PresenceCase{"Both", true, true},
                                           PresenceCase{"OnlyAuth", true, false},
                                           PresenceCase{"OnlySign", false, true},
                                           PresenceCase{"None", false, false}),
                         CaseName{});

TEST_F(CardFiles, SelectAnnouncesTheSizeInBytesTwoAndThree) {
    ASSERT_EQ(terminal.selectPKCS15().sw, 0x9000);
    // The file is read in full to get its true length, which is then compared with the length
    // announced by SELECT.
    const std::size_t size = terminal.readFile(layout::authCertificateFile).size();
    const auto full = terminal.selectFile(layout::authCertificateFile, 0xFF);
    EXPECT_EQ(full.sw, 0x9000);
    ASSERT_GE(full.data.size(), 8u);
    // Big-endian: 05 DC in bytes 2 and 3 would announce 1500 bytes.
    EXPECT_EQ(static_cast<std::size_t>(full.data[2] << 8 | full.data[3]), size);
    // A short Le cuts the answer and is not an error. Without any Le the selection still succeeds
    // but returns no data at all.
    EXPECT_EQ(terminal.selectFile(layout::authCertificateFile, 4).data.size(), 4u) << "at most Le bytes";
    const auto withoutLe = terminal.selectFile(layout::authCertificateFile, std::nullopt);
    EXPECT_EQ(withoutLe.sw, 0x9000);
    EXPECT_TRUE(withoutLe.data.empty());
}

TEST(VirtualCard, ConfiguredFilesAnnounceNoSize) {
    CardProfile profile;
    // Only the index is listed, so the selection of another file further down shows that the
    // setting does not affect the rest.
    profile.filesWithoutSize = {layout::indexFile};
    const auto card = makeCard(profile);
    Terminal terminal(*card);
    ASSERT_EQ(terminal.selectPKCS15().sw, 0x9000);
    const auto index = terminal.selectFile(layout::indexFile);
    EXPECT_EQ(index.sw, 0x9000);
    EXPECT_LT(index.data.size(), 8u);
    EXPECT_GE(terminal.selectFile(layout::authKeyEntry).data.size(), 8u);
    // Still readable by a host that does not need the size.
    EXPECT_EQ(terminal.selectFile(layout::indexFile).sw, 0x9000);
    // Reads directly at an offset instead of through `readFile`, so the check does not depend on
    // how that helper learns a file's length.
    EXPECT_EQ(terminal.readBinary(0, 2).sw, 0x9000);
}

struct ReadCase {
    const char* name;
    std::size_t offset;
    bool fromEnd;  // offset counts back from the end of the file, or past it when negative
    std::optional<std::size_t> le;
    std::uint16_t sw;
    // The number of bytes expected back, which may be less than `le` near the end of the file.
    std::size_t length;
};

class ReadBinary : public CardFiles, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(ReadBinary, AnswersAtMostLeBytesFromTheOffset) {
    ASSERT_EQ(terminal.selectPKCS15().sw, 0x9000);
    // Besides supplying the expected bytes, this leaves the certificate file selected, and the
    // READ BINARY below works on the current file.
    const Bytes content = terminal.readFile(layout::authCertificateFile);
    ASSERT_GT(content.size(), 300u);
    const auto& read = GetParam();
    // For "FewerLeftThanLe" in a file of 1500 bytes the offset is 1497; 255 bytes are requested
    // and the last 3 come back with 9000.
    const std::size_t offset = read.fromEnd ? content.size() - read.offset : read.offset;
    const auto answer = terminal.readBinary(offset, read.le);
    EXPECT_EQ(answer.sw, read.sw);
    // ASSERT, because the range built below is only meaningful when the length is the expected
    // one.
    ASSERT_EQ(answer.data.size(), read.length);
    if (read.length > 0) {
        EXPECT_EQ(answer.data, Bytes(content.begin() + static_cast<std::ptrdiff_t>(offset),
                                     content.begin() + static_cast<std::ptrdiff_t>(offset + read.length)));
    }
}

// Reading exactly at the end succeeds with no data, while one byte further is refused in the test
// that follows. Offset 0x8000 sets the top bit of P1, which in READ BINARY announces a short file
// identifier instead of an offset, and is answered with 6A86. A Le of 256 is encoded as 00 in a
// short command.
INSTANTIATE_TEST_SUITE_P(VirtualCard, ReadBinary,
                         ::testing::Values(ReadCase{"FromStart", 0, false, 16, 0x9000, 16},
                                           ReadCase{"LeZeroMeans256", 0, false, 256, 0x9000, 256},
                                           ReadCase{"OffsetAbove255", 300, false, 10, 0x9000, 10},
                                           ReadCase{"FewerLeftThanLe", 3, true, 255, 0x9000, 3},
                                           ReadCase{"AtTheEnd", 0, true, 10, 0x9000, 0},
                                           ReadCase{"ShortFileIdentifier", 0x8000, false, 1, 0x6A86, 0},
                                           ReadCase{"WithoutLe", 0, false, std::nullopt, 0x6700, 0}),
                         CaseName{});

TEST_F(CardFiles, ReadingPastTheEndIsRefused) {
    ASSERT_EQ(terminal.selectPKCS15().sw, 0x9000);
    const std::size_t size = terminal.readFile(layout::indexFile).size();
    // The status differs from that of a read at the very end: 6B00 says that the offset itself is
    // wrong.
    EXPECT_EQ(terminal.readBinary(size + 1, 1).sw, 0x6B00);
}

struct StatusCase {
    const char* name;
    // Written out in hexadecimal and sent as it stands, because several cases are malformed in
    // ways that the terminal's helper methods are not meant to produce.
    const char* apdu;
    std::uint16_t sw;
};

class StatusWords : public CardFiles, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(StatusWords, NameWhatIsWrongWithTheCommand) {
    // Selecting the application first matters for the last case: with an application but no file
    // selected, a read gives 6986.
    ASSERT_EQ(terminal.selectPKCS15().sw, 0x9000);
    const auto answer = terminal.send(GetParam().apdu);
    EXPECT_EQ(answer.sw, GetParam().sw);
    EXPECT_TRUE(answer.data.empty());
}

// "WrongClass" is a proper SELECT apart from its class byte 80. "UnknownApplication" sends only
// the first five bytes of the PKCS#15 identifier, so a shortened name must not match.
// "LcBeyondTheData" announces 12 bytes and supplies one. "ExtendedLength" has a zero byte followed
// by a two-byte length, a form that this card refuses.
INSTANTIATE_TEST_SUITE_P(
    VirtualCard, StatusWords,
    ::testing::Values(StatusCase{"WrongClass", "80 A4 04 00 0C A0 00 00 00 63 50 4B 43 53 2D 31 35", 0x6E00},
                      StatusCase{"UnknownInstruction", "00 CA 00 00 00", 0x6D00},
                      StatusCase{"UnknownApplication", "00 A4 04 00 05 A0 00 00 00 63", 0x6A82},
                      StatusCase{"SelectByUnsupportedP1", "00 A4 02 00 02 8F FF", 0x6A86},
                      StatusCase{"SelectWithP2", "00 A4 00 0C 02 8F FF", 0x6A86},
                      StatusCase{"LcBeyondTheData", "00 A4 04 00 0C A0", 0x6700},
                      StatusCase{"NoCommandHeader", "00 A4 04", 0x6700},
                      StatusCase{"ExtendedLength", "00 B0 00 00 00 00 10", 0x6700},
                      StatusCase{"FileIdentifierOfThreeBytes", "00 A4 00 00 03 8F FF 00 FF", 0x6700},
                      StatusCase{"UnknownFile", "00 A4 00 00 02 12 34 FF", 0x6A82},
                      StatusCase{"ReadWithoutAFile", "00 B0 00 00 10", 0x6986}),
    CaseName{});

TEST_F(CardFiles, FailedSelectKeepsTheCurrentFile) {
    ASSERT_EQ(terminal.selectPKCS15().sw, 0x9000);
    const Bytes index = terminal.readFile(layout::indexFile);
    EXPECT_EQ(terminal.selectFile(0x1234).sw, 0x6A82);
    // The index is still the current file after the refused selection, so its first two bytes, the
    // entry count, come back.
    EXPECT_EQ(terminal.readBinary(0, 2).data, Bytes(index.begin(), index.begin() + 2));
}

TEST_F(CardFiles, ResetForgetsTheSelection) {
    ASSERT_EQ(terminal.selectPKCS15().sw, 0x9000);
    ASSERT_EQ(terminal.selectFile(layout::indexFile).sw, 0x9000);
    // A reset drops both the application and the file. The read is therefore refused for lack of a
    // current file, and the PIN cannot be found because it belongs to an application.
    card->reset();
    EXPECT_EQ(terminal.readBinary(0, 2).sw, 0x6986);
    EXPECT_EQ(terminal.triesLeft().sw, 0x6A88) << "no application, no PIN";
}

TEST_F(CardFiles, LogMasksPINsAndCountsCommands) {
    std::vector<LoggedAPDU> observed;
    // The observer collects the exchanges on its own, so comparing it with the log shows that both
    // receive the same entries, with the PINs already masked.
    card->setExchangeObserver([&](const LoggedAPDU& exchange) { observed.push_back(exchange); });
    const auto before = card->commandCount();
    terminal.selectPKCS15();
    terminal.verify("1234");
    terminal.changePIN("1234", "5678");

    EXPECT_EQ(card->commandCount(), before + 3);
    const auto log = card->log();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log, observed);
    EXPECT_EQ(log[0].command, concat({hex("00 A4 04 00 0C"), layout::pkcs15AID}));
    // The whole eight-byte field is masked, padding included, so the log does not reveal that the
    // PIN had four digits. A PIN change carries two such fields, hence 16 asterisks and the length
    // 10 in hexadecimal.
    EXPECT_EQ(log[1].command, concat({hex("00 20 00 80 08"), Bytes(8, '*')}));
    EXPECT_EQ(log[2].command, concat({hex("00 24 00 80 10"), Bytes(16, '*')}));
    for (const auto& exchange : log) EXPECT_EQ(exchange.response, hex("90 00"));

    EXPECT_EQ(formatExchange(log[1]), "00 20 00 80 08 ** ** ** ** ** ** ** ** -> 90 00");
    // Fourteen characters are five bytes in hexadecimal with four spaces between them.
    EXPECT_EQ(formatExchange(log[0]).substr(0, 14), "00 A4 04 00 0C");

    card->clearLog();
    EXPECT_TRUE(card->log().empty());
    // Clearing empties the log only; the counter goes on, so a difference between two counts stays
    // right across a clear.
    EXPECT_EQ(card->commandCount(), before + 3);
}

TEST_F(CardFiles, LogKeepsTheLatestExchanges) {
    // No application is selected, so these reads cannot succeed, but refused commands are logged
    // and counted too. The changing offset makes each command recognisable in the log.
    for (std::size_t i = 0; i < VirtualCard::logCapacity + 5; ++i) terminal.readBinary(i, 1);
    const auto log = card->log();
    ASSERT_EQ(log.size(), VirtualCard::logCapacity);
    // Of `logCapacity` + 5 commands the five oldest, with offsets 0 to 4, have been dropped. The
    // first one left is the read at offset 5, encoded as 00 05 in P1 and P2.
    EXPECT_EQ(log.front().command, hex("00 B0 00 05 01"));
    EXPECT_EQ(card->commandCount(), VirtualCard::logCapacity + 5);
}

}  // namespace
}  // namespace lumid::sim::test
