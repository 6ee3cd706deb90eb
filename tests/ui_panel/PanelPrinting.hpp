/*
 * Gives GoogleTest readable text for the panel's value types when an assertion fails. The
 * overloads are found by argument-dependent lookup, so they must stay in the namespace of those
 * types and be included by each test file that compares them.
 */
#pragma once

#include <ostream>

#include "lumid/ui/panel/CertificateRow.hpp"
#include "lumid/ui/panel/Portals.hpp"
#include "lumid/ui/panel/StatusPresentation.hpp"

// Readable values in assertion messages.
namespace lumid::ui::panel {

// The colour is printed by its role name, as an enum value would show only as a number or bytes.
inline void PrintTo(const StatusPresentation& value, std::ostream* out) {
    *out << "{\"" << value.title << "\", \"" << value.detail << "\", " << value.symbol << ", "
         << colourRoleName(value.colour) << "}";
}

inline void PrintTo(const ValidityBadge& value, std::ostream* out) {
    *out << "{\"" << value.text << "\", " << colourRoleName(value.colour) << "}";
}

// The primary marker is printed only when it is set, so a button without it is an ordinary one.
inline void PrintTo(const PortalButton& value, std::ostream* out) {
    *out << "{" << value.title << ", \"" << value.label << "\", " << value.address << ", \"" << value.tooltip
         << "\"" << (value.primary ? ", primary" : "") << "}";
}

}  // namespace lumid::ui::panel
