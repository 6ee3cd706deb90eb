#pragma once

#include <string_view>

#include "CardAccess.hpp"
#include "CommandLine.hpp"
#include "lumid/pades/PDFSigner.hpp"

namespace lumid::cli {

// --visible's "PAGE,X,Y,W,H": the page (from 1) and the rectangle in points from its lower left
// corner, with a positive width and height. Anything else throws CliError(usage).
pades::VisibleSignature parseVisibleSignature(std::string_view text);

// Signs the PDF named by the operand with the card's Sign key into --out (replaced when it exists),
// with --reason, --location, --visible and a timestamp from --timestamp-url or the user's timestamp
// authority setting; prints the path written. The PIN is read as the other commands read it.
int runSignPDF(const CardChoice& choice, const ParsedOptions& options);

}  // namespace lumid::cli
