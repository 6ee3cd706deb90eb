#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace lumid::smartbox {

// libxml2's work on an element grows with the square of its attributes (namespace declarations
// included), in the parser already: 10,000 on one element take it half a second, 100,000 half a
// minute. Forms give an element a few dozen at most; one element may have 1,024, and the squares,
// summed over the elements, may reach 2^23, a few hundredths of a second of work. An ordinary large form
// (50,000 elements of five attributes) sums to 1,250,000.
constexpr std::size_t maxAttributesPerElement = 1024;
constexpr std::uint64_t maxAttributeWork = std::uint64_t{1} << 23;

// Whether libxml2 may parse `document` within those bounds. One pass over the bytes that never counts fewer
// attributes than the parser would see: it counts every "=" outside quoted values from each "<" to the next
// ">" or "<", comments and other markup alike, which can only count too many. It refuses what it cannot
// measure that way: an encoding in which markup is not plain ASCII bytes, and a document type that declares
// attribute defaults (which add attributes the element does not show) or parameter entities (which could).
bool attributesAreBounded(std::string_view document);

}  // namespace lumid::smartbox
