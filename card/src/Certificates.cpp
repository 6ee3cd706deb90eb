/*
 * Builds the list of certificates on the card from its PKCS#15 index. Each index entry names a
 * directory entry file, which parseMeta() turns into a class, a content file and an id.
 * Certificate contents are unpacked by decodeCertificate() and key descriptions read by
 * parsePublicKeyInfo(), then the two are joined by id. Malformed structures throw IDCardError,
 * while content that cannot be decoded gives an empty optional.
 */
#include <array>
#include <climits>
#include <map>

#include <zlib.h>

#include "lumid/card/SerbianIDCard.hpp"
#include "lumid/card/detail/Protocol.hpp"

namespace lumid::card {

namespace {
constexpr std::uint8_t classCertificate = 1;
constexpr std::uint8_t classKeyDescription = 2;
constexpr std::uint8_t classOther = 3;
constexpr std::size_t idLength = 20;
constexpr int defaultKeySizeBits = 2048;

// A certificate file may carry an uninterpreted header of one of these sizes before a raw DEFLATE stream.
constexpr std::array<std::size_t, 5> compressedOffsets{8, 6, 4, 2, 0};

// zlib's inflate state, released on every path. Not movable: zlib keeps a pointer back to it.
class RawInflater final {
public:
    // Negative window bits tell zlib to expect raw DEFLATE without header or checksum.
    RawInflater() { ready_ = inflateInit2(&stream_, -MAX_WBITS) == Z_OK; }
    ~RawInflater() {
        if (ready_) inflateEnd(&stream_);
    }
    RawInflater(const RawInflater&) = delete;
    RawInflater& operator=(const RawInflater&) = delete;

    bool ready() const { return ready_; }
    z_stream& stream() { return stream_; }

private:
    z_stream stream_{};
    bool ready_ = false;
};
}  // namespace

namespace detail {

// Layout: class, two bytes of file name, label length, label, id length, id. With a label of 3
// bytes the id length is at 7 and the id at 8 to 27, so the entry needs at least 28 bytes. The
// label end is checked first, because the next check reads the byte behind it.
Meta parseMeta(ByteView entry) {
    if (entry.size() < 4 || entry[0] < classCertificate || entry[0] > classOther) {
        throw IDCardError::malformed("meta fajl");
    }
    const std::size_t labelLength = entry[3];
    if (4 + labelLength >= entry.size()) throw IDCardError::malformed("meta labela");
    if (entry[4 + labelLength] != idLength || entry.size() < 5 + labelLength + idLength) {
        throw IDCardError::malformed("meta id");
    }
    const auto id = entry.subspan(5 + labelLength, idLength);
    return Meta{entry[0], FileID{entry[1], entry[2]}, Bytes(id.begin(), id.end())};
}

// The modulus length is big-endian: 0x01 0x00 gives 256 bytes. Of the two bits in mask 0x0C,
// decryption requires 0x04 set and 0x08 clear, so 0x0C gives false.
PublicKeyInfo parsePublicKeyInfo(ByteView description, const Bytes& id) {
    if (description.size() < 7 || description[0] != 0x00 || description[1] != 0x05) {
        throw IDCardError::malformed("javni ključ");
    }
    // The key identifier's second byte doubles as the key-use flags.
    return PublicKeyInfo{id, Bytes{description[3], description[4]}, description[5] << 8 | description[6],
                         (description[4] & 0x0C) == 0x04};
}

std::optional<Bytes> inflateRaw(ByteView input) {
    if (input.empty() || input.size() > UINT_MAX) return std::nullopt;
    RawInflater inflater;
    if (!inflater.ready()) return std::nullopt;

    z_stream& stream = inflater.stream();
    // zlib does not write through next_in; its API merely predates const.
    stream.next_in = const_cast<Bytef*>(input.data());
    stream.avail_in = static_cast<uInt>(input.size());

    Bytes output;
    Bytes buffer(65536);
    while (true) {
        stream.next_out = buffer.data();
        stream.avail_out = static_cast<uInt>(buffer.size());
        const int result = inflate(&stream, Z_NO_FLUSH);
        const std::size_t produced = buffer.size() - stream.avail_out;
        // Over 1 MiB is no certificate but a deflate bomb: stop before it takes the memory.
        if (output.size() + produced > maxInflatedSize) return std::nullopt;
        output.insert(output.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(produced));

        if (result == Z_STREAM_END) return output;
        // Z_BUF_ERROR only means no progress was possible. It comes up when the input ended just
        // as the previous buffer filled; this round then produces nothing and the output so far is
        // returned below.
        if (result != Z_OK && result != Z_BUF_ERROR) return std::nullopt;
        // Room left in the buffer means the input ran out before the stream's end.
        if (stream.avail_out != 0) {
            return output.empty() ? std::nullopt : std::optional<Bytes>{std::move(output)};
        }
    }
}

// The header size is not recorded, so each offset is tried. A wrong one may still inflate to
// something, which is why the result must also start with a certificate before it is accepted.
// Plain DER is the last resort.
std::optional<Bytes> decodeCertificate(ByteView file) {
    for (const std::size_t offset : compressedOffsets) {
        if (offset >= file.size()) continue;
        if (const auto inflated = inflateRaw(file.subspan(offset))) {
            if (auto der = leadingCertificate(*inflated)) return der;
        }
    }
    return leadingCertificate(file);
}

}  // namespace detail

std::vector<CardCertificate> SerbianIDCard::readCertificates() {
    const Bytes index = readFile(detail::certificateIndexFID);
    if (index.size() < 2) throw IDCardError::malformed("indeks");
    // The count is little-endian and followed by two bytes per entry: 0x03 0x00 means three
    // entries and an index of at least 8 bytes.
    const std::size_t count = index[0] | index[1] << 8;
    if (index.size() < 2 + 2 * count) throw IDCardError::malformed("indeks dužina");

    std::vector<std::pair<detail::Meta, Bytes>> certificates;
    std::map<Bytes, detail::PublicKeyInfo> keys;
    for (std::size_t i = 0; i < count; ++i) {
        // Stored little-endian, sent high byte first.
        const FileID entryFID{index[3 + 2 * i], index[2 + 2 * i]};
        // An entry that cannot be read or parsed is skipped, so one bad object does not hide the
        // others.
        const auto entry = detail::attempt([&] { return readFile(entryFID); });
        if (!entry) continue;
        auto meta = detail::attempt([&] { return detail::parseMeta(*entry); });
        if (!meta) continue;

        if (meta->cls == classCertificate) {
            // Unlike the other objects, an unreadable certificate fails the whole list.
            if (auto der = detail::decodeCertificate(readFile(meta->fileName))) {
                certificates.emplace_back(std::move(*meta), std::move(*der));
            }
        } else if (meta->cls == classKeyDescription) {
            const auto description = detail::attempt([&] { return readFile(meta->fileName); });
            if (!description) continue;
            if (auto key =
                    detail::attempt([&] { return detail::parsePublicKeyInfo(*description, meta->id); })) {
                // With two key descriptions for one id, the later one wins.
                keys.insert_or_assign(meta->id, std::move(*key));
            }
        }
    }

    // Joined only after the whole index is read, because a key description may come after its
    // certificate.
    std::vector<CardCertificate> result;
    result.reserve(certificates.size());
    for (auto& [meta, der] : certificates) {
        // Without a matching key description the certificate is still listed, with no private key
        // file, 2048 bits and no decryption.
        CardCertificate certificate{Bytes(meta.fileName.begin(), meta.fileName.end()), std::nullopt,
                                    std::move(der), defaultKeySizeBits, false};
        if (const auto key = keys.find(meta.id); key != keys.end()) {
            certificate.privateKeyFID = key->second.privateKeyFID;
            certificate.keySizeBits = 8 * key->second.modulusLength;
            certificate.canDecrypt = key->second.canDecrypt;
        }
        result.push_back(std::move(certificate));
    }
    return result;
}

}  // namespace lumid::card
