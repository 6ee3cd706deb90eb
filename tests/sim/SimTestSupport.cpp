/*
 * Gives the card tests a shared PKI, byte and crypto helpers, and a terminal that speaks raw APDUs
 * to a virtual card. The Terminal methods funnel into command(), which encodes the bytes, and then
 * send(), which hands them to the card and splits the status word from the data. Reads work on the
 * card's current file, so a SELECT has to come before them. Unexpected answers are recorded as
 * non-fatal test failures, after which the helpers return empty or short data.
 */
#include "SimTestSupport.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <stdlib.h>
#include <zlib.h>

#include <array>
#include <fstream>

#include "lumid/base/SHA256.hpp"
#include "lumid/sim/CardLayout.hpp"

namespace lumid::sim::test {

const TestPKI& sharedPKI() {
    // Kept in the build tree: ctest runs each test in a process of its own.
    static const TestPKI pki =
        TestPKI::loadOrCreate(LUMID_SIM_TEST_PKI_DIR, CardProfile{}.certificateHolder());
    return pki;
}

std::shared_ptr<VirtualCard> makeCard(CardProfile profile) {
    return std::make_shared<VirtualCard>(std::move(profile), sharedPKI());
}

Bytes hex(std::string_view text) {
    return bytesFromHex(text);
}

Bytes asBytes(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

void writeFile(const std::filesystem::path& path, ByteView content) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
}

Bytes concat(std::initializer_list<ByteView> parts) {
    Bytes all;
    for (const auto part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Low byte first: 34 12 reads as 0x1234. The caller must guarantee two bytes from `at`.
std::uint16_t readLE16(ByteView bytes, std::size_t at) {
    return static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

openssl::X509Ptr parseDER(ByteView der) {
    const unsigned char* cursor = der.data();
    openssl::X509Ptr certificate(d2i_X509(nullptr, &cursor, static_cast<long>(der.size())));
    // d2i_X509 moves the cursor past what it parsed, so bytes left over after the certificate make
    // the result null, as a parse failure does.
    if (cursor != der.data() + der.size()) return nullptr;
    return certificate;
}

std::optional<Bytes> inflateRaw(ByteView input) {
    z_stream stream{};
    // Negative window bits tell zlib to expect neither header nor checksum.
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) return std::nullopt;
    // Declared only after a successful init, so inflateEnd runs on each later return.
    struct StreamEnd {
        z_stream& stream;
        ~StreamEnd() { inflateEnd(&stream); }
    } const end{stream};
    stream.next_in = const_cast<Bytef*>(input.data());
    stream.avail_in = static_cast<uInt>(input.size());
    Bytes out;
    std::array<std::uint8_t, 4096> chunk{};
    for (;;) {
        stream.next_out = chunk.data();
        stream.avail_out = static_cast<uInt>(chunk.size());
        const int result = inflate(&stream, Z_NO_FLUSH);
        // avail_out is the unused tail of the chunk: with 4000 left of 4096, the first 96 bytes
        // are appended.
        out.insert(out.end(), chunk.begin(), chunk.end() - stream.avail_out);
        if (result == Z_STREAM_END) return out;
        // Truncated input ends here too: inflate reports Z_BUF_ERROR once it can make no progress,
        // so the loop cannot spin.
        if (result != Z_OK) return std::nullopt;
    }
}

Bytes pkcs1SignatureBlock(ByteView message) {
    // DigestInfo for SHA-256 (RFC 8017, section 9.2).
    const Bytes prefix = hex("30 31 30 0D 06 09 60 86 48 01 65 03 04 02 01 05 00 04 20");
    const SHA256Digest digest = sha256(message);
    constexpr std::size_t blockSize = 256;
    Bytes block{0x00, 0x01};
    // The size counts the leading 00 01: 256 - 19 - 32 - 1 = 204, which gives 202 bytes of FF. The
    // 00 separator, prefix and digest then fill the block to 256.
    block.resize(blockSize - prefix.size() - digest.size() - 1, 0xFF);
    block.push_back(0x00);
    block.insert(block.end(), prefix.begin(), prefix.end());
    block.insert(block.end(), digest.begin(), digest.end());
    return block;
}

bool verifySHA256Signature(X509& certificate, ByteView message, ByteView signature) {
    const openssl::MessageDigestContextPtr context(EVP_MD_CTX_new());
    // EVP_DigestVerify gives 0 for a mismatch and may give a negative value for an error, so only
    // 1 counts as verified.
    return context &&
           EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr,
                                X509_get0_pubkey(&certificate)) == 1 &&
           EVP_DigestVerify(context.get(), signature.data(), signature.size(), message.data(),
                            message.size()) == 1;
}

Answer Terminal::send(ByteView apdu) {
    Bytes response = card_.process(apdu);
    EXPECT_GE(response.size(), 2u) << "an answer without a status word";
    if (response.size() < 2) return {};
    // The last two bytes are the status word, high byte first: 90 00 becomes 0x9000. It must be
    // read before the resize cuts it off.
    const auto sw = static_cast<std::uint16_t>(response[response.size() - 2] << 8 | response.back());
    response.resize(response.size() - 2);
    return {std::move(response), sw};
}

// Builds a short APDU. Lc is a single byte and is left out with empty data, so data may hold at
// most 255 bytes. An Le of 256 is sent as 00, the short form for 256.
Answer Terminal::command(std::uint8_t ins, std::uint8_t p1, std::uint8_t p2, ByteView data,
                         std::optional<std::size_t> le) {
    Bytes apdu{0x00, ins, p1, p2};
    if (!data.empty()) {
        apdu.push_back(static_cast<std::uint8_t>(data.size()));
        apdu.insert(apdu.end(), data.begin(), data.end());
    }
    if (le) apdu.push_back(static_cast<std::uint8_t>(*le & 0xFF));
    return send(apdu);
}

Answer Terminal::selectPKCS15() {
    return selectAID(layout::pkcs15AID);
}

Answer Terminal::selectFile(std::uint16_t fid, std::optional<std::size_t> le) {
    return selectFileWith(0x00, fid, le);
}

Answer Terminal::selectFileWith(std::uint8_t p1, std::uint16_t fid, std::optional<std::size_t> le) {
    const Bytes id{static_cast<std::uint8_t>(fid >> 8), static_cast<std::uint8_t>(fid & 0xFF)};
    return command(0xA4, p1, 0x00, id, le);
}

// The offset is split over P1 and P2: 0x0123 is sent as 01 23. ISO 7816-4 gives the top bit of P1
// another meaning, so offsets must stay below 0x8000.
Answer Terminal::readBinary(std::size_t offset, std::optional<std::size_t> le) {
    return command(0xB0, static_cast<std::uint8_t>(offset >> 8), static_cast<std::uint8_t>(offset & 0xFF), {},
                   le);
}

Bytes Terminal::readRange(std::size_t offset, std::size_t size) {
    Bytes content;
    while (content.size() < size) {
        const auto answer =
            readBinary(offset + content.size(), std::min<std::size_t>(size - content.size(), 255));
        EXPECT_EQ(answer.sw, 0x9000) << "READ BINARY at " << offset + content.size();
        // An empty answer with 9000 would otherwise repeat the same read forever.
        if (answer.sw != 0x9000 || answer.data.empty()) break;
        content.insert(content.end(), answer.data.begin(), answer.data.end());
    }
    return content;
}

Bytes Terminal::readFile(std::uint16_t fid) {
    const auto selected = selectFile(fid);
    EXPECT_EQ(selected.sw, 0x9000) << "SELECT " << std::hex << fid;
    EXPECT_GE(selected.data.size(), 8u) << "SELECT " << std::hex << fid << " announced no size";
    if (selected.data.size() < 8) return {};
    // Bytes 2 and 3 of the SELECT answer hold the size, high byte first, unlike the little-endian
    // size in an identity file header.
    return readRange(0, static_cast<std::size_t>(selected.data[2] << 8 | selected.data[3]));
}

Bytes Terminal::readIdentityFile(std::uint16_t fid) {
    EXPECT_EQ(selectPath(fid).sw, 0x9000) << "SELECT path " << std::hex << fid;
    const auto header = readBinary(0, 4);
    EXPECT_EQ(header.sw, 0x9000);
    EXPECT_EQ(header.data.size(), 4u);
    if (header.data.size() != 4) return {};
    return readRange(4, readLE16(header.data, 2));
}

Answer Terminal::setKey(std::uint16_t key) {
    const Bytes environment{0x80,
                            0x01,
                            0x00,
                            0x84,
                            0x02,
                            static_cast<std::uint8_t>(key >> 8),
                            static_cast<std::uint8_t>(key & 0xFF)};
    return command(0x22, 0x41, 0xB6, environment);
}

Answer Terminal::privateKeyOperation(bool decipher, ByteView block, std::optional<std::size_t> le) {
    // The first byte of the block travels in P2, because a 256-byte block does not fit behind a
    // one-byte Lc: 1 + 255.
    return command(0x2A, decipher ? 0x80 : 0x9E, block.empty() ? 0x00 : block[0],
                   block.empty() ? ByteView() : block.subspan(1), le);
}

Bytes Terminal::paddedPIN(std::string_view pin) {
    Bytes padded = asBytes(pin);
    // "1234" becomes 31 32 33 34 00 00 00 00; anything past eight bytes is cut.
    padded.resize(8, 0x00);
    return padded;
}

DirectoryEntry parseDirectoryEntry(ByteView bytes) {
    DirectoryEntry entry;
    if (bytes.size() < 4) return entry;
    entry.objectClass = bytes[0];
    entry.contentFile = static_cast<std::uint16_t>(bytes[1] << 8 | bytes[2]);
    const std::size_t labelLength = bytes[3];
    // 0x14 is the length of the 20-byte id after the label. A 4-byte label puts it at index 8 and
    // needs 29 bytes in all. If the check fails, label and id stay empty.
    if (bytes.size() < 5 + labelLength || bytes[4 + labelLength] != 0x14 || bytes.size() < 25 + labelLength) {
        return entry;
    }
    entry.label.assign(bytes.begin() + 4, bytes.begin() + 4 + static_cast<std::ptrdiff_t>(labelLength));
    const auto id = bytes.subspan(5 + labelLength, 20);
    entry.id.assign(id.begin(), id.end());
    return entry;
}

}  // namespace lumid::sim::test
