/*
 * Builds the full content of a simulated card from a profile and the test PKI. The identity files
 * come first, if the profile has an identity AID, then the objects of each configured certificate,
 * then the PIN object, and last the index that names the directory entries collected on the way. A
 * directory entry points to a content file and carries a 20-byte id, and a certificate and its key
 * description are paired by having the same id. Byte order depends on the place: tags, lengths and
 * the index are little-endian, while file identifiers and the modulus size inside PKCS#15 objects
 * are big-endian.
 */
#include "CardImage.hpp"

#include <openssl/evp.h>
#include <openssl/x509.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "lumid/sim/CardLayout.hpp"

namespace lumid::sim {

namespace {


// The value is written as the first byte of a directory entry, so the numbers are part of the card
// format.
enum ObjectClass : std::uint8_t { certificateObject = 1, keyDescriptionObject = 2, otherObject = 3 };

// Serves both as the size of the id arrays and as the length byte in front of an id, so an id
// passed to directoryEntry must have exactly this many bytes.
constexpr std::uint8_t idLength = 20;

// Keeps only the low 16 bits, so the caller must bound the value first: 0x1234 becomes 34 12.
void appendLE16(Bytes& out, std::size_t value) {
    out.push_back(static_cast<std::uint8_t>(value & 0xFF));
    out.push_back(static_cast<std::uint8_t>(value >> 8 & 0xFF));
}

void appendBE16(Bytes& out, std::size_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> 8 & 0xFF));
    out.push_back(static_cast<std::uint8_t>(value & 0xFF));
}

void append(Bytes& out, std::string_view text) {
    out.insert(out.end(), text.begin(), text.end());
}

// Two bytes the readers skip (the file's own identifier here), the content length, the content.
Bytes identityFile(std::uint16_t fid, const Bytes& content) {
    Bytes file;
    appendBE16(file, fid);
    appendLE16(file, content.size());
    file.insert(file.end(), content.begin(), content.end());
    return file;
}

// Tag 1572 (0x0624) with the text "12" becomes 24 06 02 00 31 32. CardProfile::validate counts on
// these four header bytes when it limits the content size.
void appendEntry(Bytes& out, std::uint16_t tag, ByteView value) {
    appendLE16(out, tag);
    appendLE16(out, value.size());
    out.insert(out.end(), value.begin(), value.end());
}

Bytes taggedEntries(const TagMap& tags) {
    Bytes content;
    for (const auto& [tag, value] : tags) {
        appendEntry(content, tag,
                    ByteView(reinterpret_cast<const std::uint8_t*>(value.data()), value.size()));
    }
    return content;
}

Bytes rawDeflate(ByteView input) {
    z_stream stream{};
    // Negative window bits make zlib write a bare deflate stream, without the zlib header and
    // checksum.
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("deflateInit2 failed");
    }
    // Declared only after the initialisation succeeded, so deflateEnd runs on a valid stream both
    // on return and when the throw below leaves the function.
    struct StreamEnd {
        z_stream& stream;
        ~StreamEnd() { deflateEnd(&stream); }
    } const end{stream};
    // deflateBound is asked after deflateInit2 because it depends on the chosen settings. A buffer
    // of that size lets a single deflate call with Z_FINISH reach the end, so no output loop is
    // needed.
    Bytes out(deflateBound(&stream, static_cast<uLong>(input.size())));
    stream.next_in = const_cast<Bytef*>(input.data());
    stream.avail_in = static_cast<uInt>(input.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    if (deflate(&stream, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate did not finish");
    out.resize(stream.total_out);
    return out;
}

// With deflate storage, a 1500-byte certificate (0x05DC) starts with 01 00 DC 05, followed by the
// raw deflate stream. The length is that of the certificate before compression.
Bytes certificateFile(const Bytes& der, CertificateStorage storage) {
    if (storage == CertificateStorage::der) return der;
    Bytes file{0x01, 0x00};
    // Readers do not interpret the header; a certificate too long for its 16 bits is marked FF FF.
    appendLE16(file, std::min<std::size_t>(der.size(), 0xFFFF));
    const Bytes deflated = rawDeflate(der);
    file.insert(file.end(), deflated.begin(), deflated.end());
    return file;
}

// The layout is class, content file, label length, label, id length, id; the 5 in the reserve
// covers all but the label and the id. "Authentication key" has 18 characters, so its entry takes
// 5 + 18 + 20 = 43 bytes. The label length is a single byte, which limits a label to 255
// characters.
Bytes directoryEntry(ObjectClass objectClass, std::uint16_t contentFile, std::string_view label,
                     ByteView id) {
    Bytes entry;
    entry.reserve(5 + label.size() + id.size());
    entry.push_back(objectClass);
    appendBE16(entry, contentFile);
    entry.push_back(static_cast<std::uint8_t>(label.size()));
    append(entry, label);
    entry.push_back(idLength);
    entry.insert(entry.end(), id.begin(), id.end());
    return entry;
}

Bytes keyDescription(std::uint16_t keyFile, std::size_t modulusBytes) {
    Bytes description{0x00, 0x05, 0x01};
    appendBE16(description, keyFile);
    // A 2048-bit RSA key has 256 modulus bytes, written as 01 00.
    appendBE16(description, modulusBytes);
    return description;
}

// The identifier a certificate shares with its key description: the SHA-1 of its public key.
std::array<std::uint8_t, idLength> objectId(X509& certificate) {
    std::array<std::uint8_t, idLength> id{};
    unsigned int length = 0;
    if (X509_pubkey_digest(&certificate, EVP_sha1(), id.data(), &length) != 1 || length != id.size()) {
        throw std::runtime_error("cannot digest the certificate's public key");
    }
    return id;
}

// Holds what differs between the two certificates, so that addHolderObjects can serve both. The
// texts are views of string literals and need no owner.
struct HolderObjects {
    PKIRole role;
    std::uint16_t certificateEntry;
    std::uint16_t keyEntry;
    std::uint16_t certificateFile;
    std::uint16_t keyDescriptionFile;
    std::uint16_t key;
    std::string_view certificateLabel;
    std::string_view keyLabel;
    std::string_view profileKey;  // names the certificate in errors
};

constexpr HolderObjects authObjects{PKIRole::auth,
                                    layout::authCertificateEntry,
                                    layout::authKeyEntry,
                                    layout::authCertificateFile,
                                    layout::authKeyDescriptionFile,
                                    layout::authKey,
                                    "Authentication certificate",
                                    "Authentication key",
                                    "certificates.auth"};
constexpr HolderObjects signObjects{PKIRole::sign,
                                    layout::signCertificateEntry,
                                    layout::signKeyEntry,
                                    layout::signCertificateFile,
                                    layout::signKeyDescriptionFile,
                                    layout::signKey,
                                    "Signing certificate",
                                    "Signing key",
                                    "certificates.sign"};

// Only bits 2 and 3 of the key file identifier count, and they must read 01: an identifier ending
// in 4 passes, one ending in 8 or C does not.
bool permitsDeciphering(std::uint16_t keyFile) {
    return (keyFile & 0x0C) == 0x04;
}

// The id and the modulus size come from the test PKI even when the profile names a DER file, which
// replaces just the stored certificate bytes.
void addHolderObjects(CardImage& image, const HolderObjects& objects, const CertificateProfile& profile,
                      const TestPKI& pki) {
    const auto certificate = pki.certificate(objects.role);
    const auto id = objectId(*certificate);
    auto key = pki.privateKey(objects.role);
    const auto modulusBytes = static_cast<std::size_t>(EVP_PKEY_get_size(key.get()));

    image.pkcs15Files[objects.certificateEntry] =
        directoryEntry(certificateObject, objects.certificateFile, objects.certificateLabel, id);
    image.pkcs15Files[objects.keyEntry] =
        directoryEntry(keyDescriptionObject, objects.keyDescriptionFile, objects.keyLabel, id);
    const Bytes der =
        profile.derFile ? profile.readDERFile(objects.profileKey) : pki.certificateDER(objects.role);
    auto file = certificateFile(der, profile.storage);
    // The limit applies to the file as stored, so a certificate that is too large as plain DER may
    // still fit when deflated. The exception also discards the half-filled image, which is local
    // to buildCardImage.
    if (file.size() > layout::maxFileSize) {
        throw ProfileError("profile: " + std::string(objects.profileKey) +
                           ": the certificate file would take " + std::to_string(file.size()) +
                           " bytes, the card holds at most " + std::to_string(layout::maxFileSize));
    }
    image.pkcs15Files[objects.certificateFile] = std::move(file);
    image.pkcs15Files[objects.keyDescriptionFile] = keyDescription(objects.key, modulusBytes);
    // The key is moved into the image here, so anything read from it, such as the modulus size,
    // must be taken earlier.
    image.keys[objects.key] = CardKey{std::move(key), permitsDeciphering(objects.key), modulusBytes};
}

void addIdentityFiles(CardImage& image, const CardProfile& profile) {
    const auto& holder = profile.holder;
    image.identityFiles[layout::documentFile] =
        identityFile(layout::documentFile, taggedEntries(holder.document));
    image.identityFiles[layout::personalFile] =
        identityFile(layout::personalFile, taggedEntries(holder.personal));
    image.identityFiles[layout::residenceFile] =
        identityFile(layout::residenceFile, taggedEntries(holder.residence));
    // The photo is a single tagged entry, so its file content is four bytes longer than the
    // picture.
    Bytes photo;
    appendEntry(photo, layout::photoTag, profile.photo);
    image.identityFiles[layout::photoFile] = identityFile(layout::photoFile, photo);
}

void addPinObject(CardImage& image) {
    constexpr std::string_view label = "User PIN";
    // The id is the label padded with zeros: 8 characters and 12 zero bytes. A label longer than
    // 20 characters would overrun the array.
    std::array<std::uint8_t, idLength> id{};
    std::copy(label.begin(), label.end(), id.begin());
    image.pkcs15Files[layout::pinEntry] = directoryEntry(otherObject, layout::pinObjectFile, label, id);
    // Reference 0x80, 4 to 8 digits.
    image.pkcs15Files[layout::pinObjectFile] = Bytes{0x80, 0x04, 0x08};
}

}  // namespace

CardImage buildCardImage(const CardProfile& profile, const TestPKI& pki) {
    CardImage image;
    if (profile.identityAID) addIdentityFiles(image, profile);

    std::vector<std::uint16_t> index;
    if (profile.auth) {
        addHolderObjects(image, authObjects, *profile.auth, pki);
        index.insert(index.end(), {layout::authCertificateEntry, layout::authKeyEntry});
    }
    if (profile.sign) {
        addHolderObjects(image, signObjects, *profile.sign, pki);
        // The description before its certificate: readers must pair them in either order.
        index.insert(index.end(), {layout::signKeyEntry, layout::signCertificateEntry});
    }
    // Added whatever the profile holds, so the index has at least one entry.
    addPinObject(image);
    index.push_back(layout::pinEntry);

    // The count comes first, then the identifiers. With both certificates there are five entries,
    // so the file starts with 05 00 and takes 12 bytes.
    Bytes indexFile;
    appendLE16(indexFile, index.size());
    for (const auto fid : index) appendLE16(indexFile, fid);
    image.pkcs15Files[layout::indexFile] = indexFile;
    return image;
}

}  // namespace lumid::sim
