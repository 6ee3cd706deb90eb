/*
 * Builds DER from the inside out for the certificate and name tests: a finished element is passed
 * on as contents to the next builder, so each computed length counts octets already written. The
 * typed builders all end in tlv, which takes the length from lengthOctets and the layout from
 * tlvWithLength. Tests call tlvWithLength themselves when the stated length must not match the
 * contents. Text and integer contents go in as given, without a check against their type.
 */
#include "DERBuilder.hpp"

#include <charconv>
#include <stdexcept>
#include <vector>

namespace lumid::certinfo::test {

namespace {
void append(Bytes& out, ByteView part) {
    for (const std::uint8_t octet : part) out.push_back(octet);
}

std::vector<std::uint64_t> arcs(std::string_view dotted) {
    std::vector<std::uint64_t> result;
    while (!dotted.empty()) {
        const auto dot = dotted.find('.');
        const auto part = dotted.substr(0, dot);
        std::uint64_t arc = 0;
        const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), arc);
        // The whole part must be digits, so "2..5" and "2.5x" throw, as does an arc beyond 64
        // bits.
        if (error != std::errc{} || end != part.data() + part.size()) {
            throw std::invalid_argument("not an OID: " + std::string(dotted));
        }
        result.push_back(arc);
        dotted = dot == std::string_view::npos ? std::string_view{} : dotted.substr(dot + 1);
    }
    if (result.size() < 2) throw std::invalid_argument("an OID has at least two arcs");
    return result;
}

// Groups of seven bits are collected lowest first and written in reverse, with the top bit set on
// all but the last octet. 840 is 6 * 128 + 72 and gives 86 48. The do-while makes zero still yield
// one octet.
void appendBase128(Bytes& out, std::uint64_t value) {
    Bytes groups;
    do {
        groups.push_back(static_cast<std::uint8_t>(value & 0x7F));
        value >>= 7;
    } while (value != 0);
    for (auto group = groups.rbegin(); group != groups.rend(); ++group) {
        out.push_back(static_cast<std::uint8_t>(*group | (group + 1 == groups.rend() ? 0x00 : 0x80)));
    }
}
}  // namespace

Bytes octets(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& part : parts) append(out, part);
    return out;
}

Bytes lengthOctets(std::size_t length) {
    Bytes out;
    if (length < 0x80) {
        out.push_back(static_cast<std::uint8_t>(length));
        return out;
    }
    Bytes bigEndian;
    // Takes the low octet each round and puts it in front: 258 becomes 01 02, written after the
    // count octet 82.
    for (; length != 0; length >>= 8) bigEndian.insert(bigEndian.begin(), static_cast<std::uint8_t>(length));
    out.push_back(static_cast<std::uint8_t>(0x80 | bigEndian.size()));
    append(out, bigEndian);
    return out;
}

Bytes tlvWithLength(std::uint8_t tag, ByteView length, ByteView contents) {
    Bytes out;
    out.reserve(1 + length.size() + contents.size());
    out.push_back(tag);
    append(out, length);
    append(out, contents);
    return out;
}

Bytes tlv(std::uint8_t tag, ByteView contents) {
    return tlvWithLength(tag, lengthOctets(contents.size()), contents);
}

Bytes sequence(std::initializer_list<Bytes> elements) {
    return tlv(0x30, concat(elements));
}

Bytes set(std::initializer_list<Bytes> elements) {
    return tlv(0x31, concat(elements));
}

Bytes oid(std::string_view dotted) {
    const auto values = arcs(dotted);
    Bytes contents;
    // The first two arcs share one subidentifier: 2.5 gives 85, octet 55, and 2.999 gives 1079,
    // octets 88 37.
    appendBase128(contents, values[0] * 40 + values[1]);
    for (std::size_t i = 2; i < values.size(); ++i) appendBase128(contents, values[i]);
    return tlv(0x06, contents);
}

Bytes integer(ByteView contents) {
    return tlv(0x02, contents);
}

Bytes utf8String(std::string_view text) {
    return tlv(0x0C, octets(text));
}

Bytes printableString(std::string_view text) {
    return tlv(0x13, octets(text));
}

Bytes bmpString(std::u16string_view text) {
    Bytes contents;
    // High octet first; a surrogate pair simply passes as two units.
    for (const char16_t unit : text) {
        contents.push_back(static_cast<std::uint8_t>(unit >> 8));
        contents.push_back(static_cast<std::uint8_t>(unit & 0xFF));
    }
    return tlv(0x1E, contents);
}

Bytes utcTime(std::string_view text) {
    return tlv(0x17, octets(text));
}

Bytes generalizedTime(std::string_view text) {
    return tlv(0x18, octets(text));
}

Bytes attribute(std::string_view type, ByteView valueElement) {
    return sequence({oid(type), Bytes(valueElement.begin(), valueElement.end())});
}

Bytes name(std::initializer_list<Bytes> rdns) {
    return sequence(rdns);
}

}  // namespace lumid::certinfo::test
