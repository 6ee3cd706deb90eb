#pragma once

// A tiny DER writer for building certificates and names octet by octet.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "lumid/base/Bytes.hpp"

namespace lumid::certinfo::test {


// Names the cases of a parameterised test after their `name` field.
struct CaseName {
    template <class Info>
    std::string operator()(const Info& testInfo) const {
        return testInfo.param.name;
    }
};

// The octets of a text, as they are.
Bytes octets(std::string_view text);

// The parts one after another.
Bytes concat(std::initializer_list<Bytes> parts);

// Length octets in the shortest form.
Bytes lengthOctets(std::size_t length);

// Identifier, shortest length octets, contents.
Bytes tlv(std::uint8_t tag, ByteView contents);
// Identifier, the given length octets, contents: for lengths that lie.
Bytes tlvWithLength(std::uint8_t tag, ByteView length, ByteView contents);

Bytes sequence(std::initializer_list<Bytes> elements);
Bytes set(std::initializer_list<Bytes> elements);

// OBJECT IDENTIFIER from dotted decimal text.
Bytes oid(std::string_view dotted);
Bytes integer(ByteView contents);
Bytes utf8String(std::string_view text);
Bytes printableString(std::string_view text);
Bytes bmpString(std::u16string_view text);
Bytes utcTime(std::string_view text);
Bytes generalizedTime(std::string_view text);

// AttributeTypeAndValue.
Bytes attribute(std::string_view type, ByteView valueElement);
// Name from RDNs, each a SET of attributes.
Bytes name(std::initializer_list<Bytes> rdns);

}  // namespace lumid::certinfo::test
