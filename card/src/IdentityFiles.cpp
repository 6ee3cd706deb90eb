/*
 * Reads the identity files from the card's eID application and splits their contents into tagged
 * text values. readEIDFiles selects the first application the card accepts, reads the photo and
 * three data files through detail::readEIDFile, then goes back to the PKCS#15 application. The
 * selection is state held by the card, so the application has to be selected before a file, and
 * the file before its header is read. parseIdentityRecords needs no card: it walks bytes already
 * read and passes each value through UTF-8 decoding and trimming.
 */
#include <string>
#include <utility>

#include "lumid/card/EIDFiles.hpp"
#include "lumid/card/SerbianIDCard.hpp"
#include "lumid/card/UTF8.hpp"
#include "lumid/card/detail/Protocol.hpp"

namespace lumid::card {

namespace {
constexpr std::uint8_t selectByDFName = 0x04;
constexpr std::uint8_t selectByPath = 0x08;

// Second byte of the file's path; readEIDFile puts 0x0F in front of it.
constexpr std::uint8_t documentFile = 0x02;
constexpr std::uint8_t personalFile = 0x03;
constexpr std::uint8_t residenceFile = 0x04;
constexpr std::uint8_t photoFile = 0x06;

// Every identity file starts with 2 uninterpreted bytes and the content length, little-endian.
constexpr std::size_t eidHeaderSize = 4;
// The photo file's content starts with 4 more bytes before the image.
constexpr std::size_t photoHeaderSize = 4;

// Unicode White_Space, which covers the line breaks too.
bool isWhiteSpace(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// UTF-8 to code points; each maximal invalid subsequence becomes one U+FFFD (the Unicode recommended
// practice, as browsers do).
std::u32string decodeUTF8(ByteView bytes) {
    constexpr char32_t replacement = 0xFFFD;
    std::u32string out;
    std::size_t i = 0;
    while (i < bytes.size()) {
        const std::uint8_t lead = bytes[i++];
        if (lead < 0x80) {
            out.push_back(lead);
            continue;
        }
        // The lead byte decides how many continuation bytes must follow and which range the first
        // of them may take. Stray continuation bytes, C0, C1 and F5 upwards start nothing valid
        // and become one U+FFFD each. E2 82 AC goes 0x02, 0x82, 0x20AC, the euro sign.
        std::size_t needed = 0;
        std::uint8_t lower = 0x80;
        std::uint8_t upper = 0xBF;
        char32_t value = 0;
        if (lead >= 0xC2 && lead <= 0xDF) {
            needed = 1;
            value = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            needed = 2;
            value = lead & 0x0F;
            if (lead == 0xE0) lower = 0xA0;  // no overlong forms
            if (lead == 0xED) upper = 0x9F;  // no surrogates
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            needed = 3;
            value = lead & 0x07;
            if (lead == 0xF0) lower = 0x90;  // no overlong forms
            if (lead == 0xF4) upper = 0x8F;  // nothing above U+10FFFF
        } else {
            out.push_back(replacement);
            continue;
        }
        bool complete = true;
        for (std::size_t k = 0; k < needed; ++k) {
            // The byte that does not fit is left unread, so the outer loop takes it as a new lead:
            // E2 82 41 yields U+FFFD and then the letter A.
            if (i >= bytes.size() || bytes[i] < lower || bytes[i] > upper) {
                complete = false;
                break;
            }
            value = value << 6 | (bytes[i++] & 0x3F);
            // The narrowed range holds for the first continuation byte only; later ones may be
            // anything from 80 to BF.
            lower = 0x80;
            upper = 0xBF;
        }
        out.push_back(complete ? value : replacement);
    }
    return out;
}

// Trims code points rather than bytes, since white space such as U+00A0 takes several bytes in
// UTF-8. Text made of white space alone comes back empty.
std::string trimmedText(ByteView bytes) {
    const std::u32string text = decodeUTF8(bytes);
    auto begin = text.begin();
    auto end = text.end();
    while (begin != end && isWhiteSpace(*begin)) ++begin;
    while (end != begin && isWhiteSpace(*(end - 1))) --end;
    std::string out;
    // A starting size only: an invalid byte grows from one byte to the three of U+FFFD.
    out.reserve(bytes.size());
    for (auto it = begin; it != end; ++it) appendUTF8(out, *it);
    return out;
}

// The caller must make sure that at + 1 is inside the bytes. 34 12 gives 0x1234.
std::uint16_t littleEndian16(ByteView bytes, std::size_t at) {
    return static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8);
}
}  // namespace

namespace detail {

// Selects 0F xx by path, reads the four-byte header, then reads the content from offset 4. A
// header of 00 00 2C 01 announces 0x012C, or 300 bytes. The result can be shorter than announced,
// because readBinary stops without an error when the card returns no more data.
Bytes readEIDFile(SmartCard& card, std::uint8_t fileNumber) {
    const Bytes path{0x0F, fileNumber};
    requireSuccess(card.send(insSelect, selectByPath, 0x00, path, eidHeaderSize), "select eid");

    const APDUResponse header = card.send(insReadBinary, 0x00, 0x00, std::nullopt, eidHeaderSize);
    requireSuccess(header, "eid header");
    // Checked before bytes 2 and 3 are indexed for the length.
    if (header.data.size() != eidHeaderSize) throw IDCardError::malformed("eID zaglavlje");

    return readBinary(card, eidHeaderSize, littleEndian16(header.data, 2), "eid read");
}

}  // namespace detail

EIDFiles SerbianIDCard::readEIDFiles() {
    // Whatever happens, the callers that follow expect the PKCS#15 application; failing to return to
    // it is theirs to meet.
    const auto reselectApplication = [this] { detail::attempt([this] { selectApplication(); }); };

    bool selected = false;
    for (const Bytes& aid : eidApplicationAIDs()) {
        // An empty optional compares unequal to 0x9000, so an attempt without a status counts as a
        // refusal and the next AID gets its turn.
        const auto status =
            detail::attempt([&] { return card_.send(detail::insSelect, selectByDFName, 0x00, aid).sw; });
        selected = status == 0x9000;
        if (selected) break;
    }
    if (!selected) {
        reselectApplication();
        throw IDCardError::unsupportedCard();
    }

    // Each file has its own attempt, so one that yields nothing leaves its field empty and the
    // reading goes on with the next.
    const auto read = [this](std::uint8_t fileNumber) {
        return detail::attempt([&] { return detail::readEIDFile(card_, fileNumber); });
    };
    EIDFiles files;
    // Content of four bytes or fewer has no image after its inner header, and the photo then stays
    // unset.
    if (const auto photo = read(photoFile); photo && photo->size() > photoHeaderSize) {
        files.photo = Bytes(photo->begin() + photoHeaderSize, photo->end());
    }
    files.document = read(documentFile);
    files.personal = read(personalFile);
    files.residence = read(residenceFile);

    reselectApplication();
    return files;
}

// Each record is a two-byte tag, a two-byte length, both little-endian, and the value. 0E 06 03 00
// 41 42 43 gives tag 1550 with "ABC" and moves pos to 7. Absent content gives an empty map, and
// fewer than four bytes left at the end are ignored.
TagMap parseIdentityRecords(const std::optional<Bytes>& content) {
    TagMap records;
    if (!content) return records;
    const ByteView bytes{*content};
    std::size_t pos = 0;
    while (pos + 4 <= bytes.size()) {
        const std::size_t end = pos + 4 + littleEndian16(bytes, pos + 2);
        if (end > bytes.size()) break;  // a damaged entry ends the map
        std::string value = trimmedText(bytes.subspan(pos + 4, end - pos - 4));
        // A blank value makes no entry and leaves an earlier one under the same tag alone; a later
        // value with text replaces it.
        if (!value.empty()) records[littleEndian16(bytes, pos)] = std::move(value);
        pos = end;
    }
    return records;
}

}  // namespace lumid::card
