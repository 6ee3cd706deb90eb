/*
 * Signs a PDF with the card and prints the path of the signed file. The options are first turned
 * into a complete signing request, then the card is opened, then the PIN is asked for, so a
 * mistake on the command line is reported before either is needed. The parsing helpers return
 * nothing for malformed text and leave the wording of the error to their caller.
 */
#include "SignPDFCommand.hpp"

#include <charconv>
#include <cmath>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "CliError.hpp"
#include "PINInput.hpp"
#include "lumid/monitor/MUPCertificates.hpp"
#include "lumid/monitor/TimestampAuthoritySetting.hpp"
#include "lumid/pades/CardPDFSigning.hpp"
#include "lumid/pades/PDFSigningError.hpp"

namespace lumid::cli {
namespace {

namespace fs = std::filesystem;

// The whole of `text` as a number; nothing when it is not one.
template <class Number>
std::optional<Number> wholeNumber(std::string_view text) {
    Number number{};
    // from_chars skips no leading blanks, accepts no '+', and stops at the first character it
    // cannot use. For "12a" it reads 12 but `end` points at the 'a', so the text is refused; an
    // empty text or an out-of-range number sets `error`.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return number;
}

std::vector<std::string_view> splitAtCommas(std::string_view text) {
    std::vector<std::string_view> parts;
    for (std::size_t start = 0;;) {
        const std::size_t comma = text.find(',', start);
        // Empty parts are kept: "1,,3" gives "1", "" and "3", so the number of parts is one more
        // than the number of commas.
        parts.push_back(text.substr(start, comma - start));
        if (comma == std::string_view::npos) return parts;
        start = comma + 1;
    }
}

std::optional<std::string> timestampURL(const ParsedOptions& options) {
    if (auto url = options.value("--timestamp-url")) {
        // An option given with an empty address is an error; it does not fall back to the
        // configured one.
        if (url->empty()) throw CliError(ExitStatus::usage, "Prazna adresa servisa za vremenski žig");
        return url;
    }
    std::string configured = monitor::timestampAuthority();
    // An empty setting leaves the request without a timestamp address.
    if (configured.empty()) return std::nullopt;
    return configured;
}

pades::CardSigningRequest signingRequest(const ParsedOptions& options) {
    const auto input = options.operand();
    if (!input) throw CliError(ExitStatus::usage, "Uz sign-pdf navedi PDF datoteku");
    const auto out = options.value("--out");
    if (!out || out->empty()) throw CliError(ExitStatus::usage, "Uz sign-pdf navedi --out DATOTEKA");
    pades::CardSigningRequest request;
    request.input = *input;
    request.output = {*out, true};
    request.fields.reason = options.value("--reason").value_or("");
    request.fields.location = options.value("--location").value_or("");
    if (const auto visible = options.value("--visible")) request.fields.visible = parseVisibleSignature(*visible);
    request.timestampURL = timestampURL(options);
    request.caFiles = monitor::MUPCertificates::caFiles();
    return request;
}

}  // namespace

// The text must be five numbers: a page counted from 1, a position, and a size above zero.
// "1,50,50,220,70" gives page 1, position 50,50, width 220 and height 70. The position may be
// negative or fractional, but the page must be an integer.
pades::VisibleSignature parseVisibleSignature(std::string_view text) {
    const auto refuse = [&] {
        return CliError(ExitStatus::usage, "Neispravno mesto potpisa: " + std::string(text) +
                                               " (očekuje se STRANA,X,Y,ŠIRINA,VISINA, na primer 1,50,50,220,70)");
    };
    const auto parts = splitAtCommas(text);
    if (parts.size() != 5) throw refuse();
    const auto page = wholeNumber<int>(parts[0]);
    if (!page || *page < 1) throw refuse();
    double numbers[4];
    for (std::size_t i = 0; i < 4; ++i) {
        const auto number = wholeNumber<double>(parts[i + 1]);
        // from_chars also reads "inf" and "nan". NaN would pass the size test below, since NaN <=
        // 0 is false, so such values are refused here.
        if (!number || !std::isfinite(*number)) throw refuse();
        numbers[i] = *number;
    }
    if (numbers[2] <= 0 || numbers[3] <= 0) throw refuse();
    return {*page, numbers[0], numbers[1], numbers[2], numbers[3]};
}

int runSignPDF(const CardChoice& choice, const ParsedOptions& options) {
    const pades::CardSigningRequest request = signingRequest(options);
    CardAccess access = openCard(choice);
    const SecretBytes pin = requirePIN("PIN: ");
    try {
        const fs::path written = pades::signPDFWithCard(*access.card, pin.chars(), request);
        std::cout << written.string() << '\n';
    } catch (const pades::PDFSigningError& error) {
        // Only PDFSigningError becomes status 6; other exceptions pass through unchanged.
        throw CliError(ExitStatus::pdfSigning, std::string("Dokument nije potpisan: ") + error.what());
    }
    return 0;
}

}  // namespace lumid::cli
