/*
 * Cuts the last signature out of a signed PDF and takes its CMS structure apart, and records or
 * measures other files the tests compare. lastSignatureContents reads the whole file, uses the
 * last /ByteRange to find the bytes the signature does not cover, and decodes the hexadecimal
 * string there. timestampedValue then parses those bytes and copies out the signature value and
 * any timestamp token. The functions share no state, and unreadable or malformed input ends in an
 * exception, not in an empty result.
 */
#include "SignedPDFs.hpp"

#include <openssl/cms.h>
#include <openssl/x509.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string_view>

#include "lumid/base/OpenSSL.hpp"

namespace lumid::pades_e2e {

namespace fs = std::filesystem;

namespace {

std::string readAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + file.string());
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The four integers after the last "/ByteRange [".
std::array<std::size_t, 4> lastByteRange(std::string_view pdf) {
    // Searching from the end finds the newest signature, because an incremental update is appended
    // after the earlier ones.
    const auto at = pdf.rfind("/ByteRange");
    if (at == std::string_view::npos) throw std::runtime_error("no /ByteRange");
    // Without a bracket this is npos; the digit search from npos then finds nothing and the loop
    // reports a short /ByteRange.
    std::size_t position = pdf.find('[', at);
    std::array<std::size_t, 4> range{};
    for (auto& number : range) {
        position = pdf.find_first_of("0123456789", position);
        if (position == std::string_view::npos) throw std::runtime_error("a short /ByteRange");
        const auto [end, error] = std::from_chars(pdf.data() + position, pdf.data() + pdf.size(), number);
        if (error != std::errc{}) throw std::runtime_error("a /ByteRange number out of range");
        // The next search starts where this number ended: "[0 100 300 50]" gives 0, 100, 300 and
        // 50.
        position = static_cast<std::size_t>(end - pdf.data());
    }
    return range;
}

}  // namespace

Bytes lastSignatureContents(const fs::path& file) {
    const std::string pdf = readAll(file);
    const auto range = lastByteRange(pdf);
    // For 0, 100, 300, 50 the gap is bytes 100 to 299, so "<" is at 100, ">" at 299, and the 198
    // digits between them make 99 bytes.
    const std::size_t gapStart = range[0] + range[1];
    // The gap needs at least one character between its two delimiters, so a bare "<>" is refused
    // too. The end is checked against the file size before substr uses it.
    if (range[0] != 0 || range[2] <= gapStart + 2 || range[2] > pdf.size()) {
        throw std::runtime_error("the /ByteRange leaves no /Contents out");
    }
    const std::string_view gap = std::string_view(pdf).substr(gapStart, range[2] - gapStart);
    if (gap.front() != '<' || gap.back() != '>') throw std::runtime_error("the gap is not a hexadecimal string");
    return bytesFromHex(gap.substr(1, gap.size() - 2));
}

TimestampedValue timestampedValue(ByteView cms) {
    const unsigned char* in = cms.data();
    // d2i reads one structure and stops at its encoded end, so zeros that follow the DER do no
    // harm. It advances the pointer it is given, hence the separate `in`.
    const openssl::CMSPtr content(d2i_CMS_ContentInfo(nullptr, &in, static_cast<long>(cms.size())));
    if (!content) throw std::runtime_error("not a CMS structure");
    auto* signers = CMS_get0_SignerInfos(content.get());
    // This also refuses a CMS type without signers: the list is then null and its count is -1.
    if (sk_CMS_SignerInfo_num(signers) != 1) throw std::runtime_error("not exactly one signer");
    CMS_SignerInfo* signer = sk_CMS_SignerInfo_value(signers, 0);
    // The signer, its value and its attributes belong to `content`, which is freed on return, so
    // the bytes are copied into the result.
    const ASN1_OCTET_STRING* value = CMS_SignerInfo_get0_signature(signer);
    TimestampedValue result;
    result.signatureValue.assign(ASN1_STRING_get0_data(value), ASN1_STRING_get0_data(value) + ASN1_STRING_length(value));
    // The -1 starts the search at the first attribute. A signature without a timestamp is a valid
    // result, with the token left empty.
    const int index = CMS_unsigned_get_attr_by_NID(signer, NID_id_smime_aa_timeStampToken, -1);
    if (index < 0) return result;
    const ASN1_TYPE* token = X509_ATTRIBUTE_get0_type(CMS_unsigned_get_attr(signer, index), 0);
    if (!token || token->type != V_ASN1_SEQUENCE) throw std::runtime_error("the timestamp attribute holds no token");
    // OpenSSL keeps a SEQUENCE in an ASN1_TYPE as its whole encoding, tag and length included, so
    // this is the complete DER of the token.
    const ASN1_STRING* der = token->value.sequence;
    result.token.assign(ASN1_STRING_get0_data(der), ASN1_STRING_get0_data(der) + ASN1_STRING_length(der));
    return result;
}

FileState FileState::of(const fs::path& file) {
    SHA256Stream digest;
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + file.string());
    std::vector<char> buffer(1 << 20);
    // The last read usually comes up short and sets the stream's fail bit, but gcount still tells
    // how much arrived. A file of 1.5 MiB is hashed as 1048576 and then 524288 bytes.
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        digest.update({reinterpret_cast<const std::uint8_t*>(buffer.data()), static_cast<std::size_t>(in.gcount())});
    }
    return {digest.finish(), fs::last_write_time(file)};
}

GrayImage GrayImage::readPGM(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::string magic;
    int maximum = 0;
    GrayImage image;
    in >> magic >> image.width >> image.height >> maximum;
    // Skipping further whitespace would eat pixels, since grey values such as 10 and 32 are
    // whitespace characters too.
    in.get();  // the one whitespace before the pixels
    // A file that could not be opened ends up here as well, because the extractions above then
    // leave the stream failed.
    if (!in || magic != "P5" || maximum != 255 || image.width <= 0 || image.height <= 0) {
        throw std::runtime_error("not an 8-bit binary PGM: " + file.string());
    }
    // The casts come before the multiplication so that a large picture does not overflow int.
    image.pixels.resize(static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height));
    in.read(reinterpret_cast<char*>(image.pixels.data()), static_cast<std::streamsize>(image.pixels.size()));
    if (in.gcount() != static_cast<std::streamsize>(image.pixels.size())) {
        throw std::runtime_error("a short PGM: " + file.string());
    }
    return image;
}

int GrayImage::darkPixels(int left, int top, int right, int bottom) const {
    int count = 0;
    // The rectangle is clipped to the picture, so callers may pass bounds outside it: with left -5
    // and right 10 the columns are 0 to 9. An empty or reversed rectangle counts 0.
    for (int row = std::max(top, 0); row < std::min(bottom, height); ++row) {
        for (int column = std::max(left, 0); column < std::min(right, width); ++column) {
            // A value of 127 counts as dark, 128 does not.
            if (pixels[static_cast<std::size_t>(row) * static_cast<std::size_t>(width) + static_cast<std::size_t>(column)] <
                128) {
                ++count;
            }
        }
    }
    return count;
}

// Names come without their directory, and subdirectories are not entered. The set makes two
// listings comparable whatever order the file system returns.
std::set<std::string> entriesOf(const fs::path& directory) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory)) names.insert(entry.path().filename().string());
    return names;
}

}  // namespace lumid::pades_e2e
