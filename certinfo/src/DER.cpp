#include "lumid/certinfo/detail/DER.hpp"

#include <algorithm>
#include <string>

namespace lumid::certinfo::detail {

namespace {
constexpr std::uint8_t tagUTCTime = 0x17;
constexpr std::uint8_t tagGeneralizedTime = 0x18;

// The decimal value of `count` ASCII digits from `at`, or nothing when one of them is not a digit.
std::optional<int> digitsAt(const Bytes& text, std::size_t at, std::size_t count) {
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}
}  // namespace

std::optional<DER::Element> DER::readElement() {
    // position_ never passes the end, so the differences below cannot wrap. It moves only once the
    // whole element has been found.
    const std::size_t start = position_;
    const std::size_t size = bytes_.size();
    if (size - start < 2) return std::nullopt;
    const std::uint8_t tag = bytes_[start];
    const std::uint8_t firstLength = bytes_[start + 1];
    std::size_t contentsStart = start + 2;

    std::size_t length = firstLength;
    if (firstLength >= 0x80) {
        // Long form; the indefinite form (no length octets) has no place in DER.
        const std::size_t count = firstLength & 0x7F;
        if (count == 0 || count > 4 || size - contentsStart < count) return std::nullopt;
        length = 0;
        for (std::size_t i = 0; i < count; ++i) length = length << 8 | bytes_[contentsStart + i];
        contentsStart += count;
    }
    if (size - contentsStart < length) return std::nullopt;

    const auto contents = bytes_.begin() + static_cast<std::ptrdiff_t>(contentsStart);
    const auto end = contents + static_cast<std::ptrdiff_t>(length);
    position_ = contentsStart + length;
    return Element{tag, Bytes(contents, end),
                   Bytes(bytes_.begin() + static_cast<std::ptrdiff_t>(start), end)};
}

std::optional<std::uint8_t> DER::peek() const {
    if (atEnd()) return std::nullopt;
    return bytes_[position_];
}

std::optional<DER::Element> readExpected(DER& reader, std::uint8_t tag) {
    if (reader.peek() != tag) return std::nullopt;
    return reader.readElement();
}

std::string oidText(ByteView contents) {
    std::string text;
    std::uint64_t arc = 0;
    bool first = true;
    for (const std::uint8_t octet : contents) {
        arc = arc << 7 | (octet & 0x7F);
        if ((octet & 0x80) != 0) continue;
        if (first) {
            // The first subidentifier holds two arcs; only the last root arc (2) has more than 40 children.
            const std::uint64_t root = std::min<std::uint64_t>(arc / 40, 2);
            text = std::to_string(root) + '.' + std::to_string(arc - root * 40);
            first = false;
        } else {
            text += '.' + std::to_string(arc);
        }
        arc = 0;
    }
    return text;
}

std::string decimalText(ByteView contents) {
    // Long division by 10^9 yields nine digits per pass over the octets; the quotient of one octet step
    // stays below 256, so it is an octet again.
    constexpr std::uint64_t chunk = 1'000'000'000;
    Bytes number(std::find_if(contents.begin(), contents.end(), [](std::uint8_t o) { return o != 0; }),
                       contents.end());
    std::string digits;  // least significant first
    while (!number.empty()) {
        Bytes quotient;
        quotient.reserve(number.size());
        std::uint64_t remainder = 0;
        for (const std::uint8_t octet : number) {
            const std::uint64_t current = remainder << 8 | octet;
            const auto digit = static_cast<std::uint8_t>(current / chunk);
            if (digit != 0 || !quotient.empty()) quotient.push_back(digit);
            remainder = current % chunk;
        }
        for (int i = 0; i < 9; ++i, remainder /= 10)
            digits.push_back(static_cast<char>('0' + remainder % 10));
        number = std::move(quotient);
    }
    while (!digits.empty() && digits.back() == '0') digits.pop_back();
    if (digits.empty()) return "0";
    return {digits.rbegin(), digits.rend()};
}

std::string hexText(ByteView bytes) {
    static constexpr char hexDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const std::uint8_t octet : bytes) {
        text.push_back(hexDigits[octet >> 4]);
        text.push_back(hexDigits[octet & 0x0F]);
    }
    return text;
}

std::optional<std::chrono::sys_seconds> readTime(DER& validity) {
    const auto element = validity.readElement();
    if (!element) return std::nullopt;
    std::size_t yearDigits = 0;
    switch (element->tag) {
        case tagUTCTime:
            yearDigits = 2;
            break;
        case tagGeneralizedTime:
            yearDigits = 4;
            break;
        default:
            return std::nullopt;
    }
    // Exactly the digits of year, month, day, hour, minute and second, then "Z": no fractions, no
    // offsets. Digits are ASCII, so anything else fails here too.
    const Bytes& text = element->value;
    if (text.size() != yearDigits + 11 || text.back() != 'Z') return std::nullopt;
    const auto yearField = digitsAt(text, 0, yearDigits);
    const auto month = digitsAt(text, yearDigits, 2);
    const auto day = digitsAt(text, yearDigits + 2, 2);
    const auto hour = digitsAt(text, yearDigits + 4, 2);
    const auto minute = digitsAt(text, yearDigits + 6, 2);
    const auto second = digitsAt(text, yearDigits + 8, 2);
    if (!yearField || !month || !day || !hour || !minute || !second) return std::nullopt;

    // Two-digit years fall in 1950 to 2049; the Gregorian calendar has no year 0.
    const int year = yearDigits == 2 ? (*yearField < 50 ? 2000 : 1900) + *yearField : *yearField;
    const std::chrono::year_month_day date{std::chrono::year{year},
                                           std::chrono::month{static_cast<unsigned>(*month)},
                                           std::chrono::day{static_cast<unsigned>(*day)}};
    if (year == 0 || !date.ok() || *hour > 23 || *minute > 59 || *second > 59) return std::nullopt;
    return std::chrono::sys_days{date} + std::chrono::hours{*hour} + std::chrono::minutes{*minute} +
           std::chrono::seconds{*second};
}

}  // namespace lumid::certinfo::detail
