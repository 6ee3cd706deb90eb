/*
 * Turns the tagged records of a card's identity files into labelled lines for the panel, the
 * card's back and the printed report, and draws the card face's name and number from a
 * certificate. The CardHolder constructor does the record work once: it parses three files into
 * tag maps and builds the lists from them. A value that is missing travels as an absent Text until
 * the last step, where panelList drops the line and reportList prints it empty. backFields later
 * picks from the finished panel lists by label. CardFace::from does not look at the records; it
 * carries photo and holder along.
 */
#include "lumid/monitor/CardHolder.hpp"

#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <initializer_list>
#include <utility>

namespace lumid::monitor {

namespace {

using Text = std::optional<std::string>;
using Field = CardHolder::Field;

// The tags of the identity files that the holder record shows.
namespace tag {
// Each number is looked up in the map of one file: 1546 to 1551 in the document file, 1558 to 1566
// in the personal file, 1569 to 1580 in the residence file. A tag asked of the wrong map raises no
// error; it just reads as absent.
constexpr std::uint16_t documentNumber = 1546;
constexpr std::uint16_t issueDate = 1549;
constexpr std::uint16_t expiryDate = 1550;
constexpr std::uint16_t issuingAuthority = 1551;
constexpr std::uint16_t personalNumber = 1558;
constexpr std::uint16_t surname = 1559;
constexpr std::uint16_t givenName = 1560;
constexpr std::uint16_t parentGivenName = 1561;
constexpr std::uint16_t sex = 1562;
constexpr std::uint16_t birthPlace = 1563;
constexpr std::uint16_t birthMunicipality = 1564;
constexpr std::uint16_t birthState = 1565;
constexpr std::uint16_t birthDate = 1566;
constexpr std::uint16_t municipality = 1569;
constexpr std::uint16_t place = 1570;
constexpr std::uint16_t street = 1571;
constexpr std::uint16_t houseNumber = 1572;
constexpr std::uint16_t houseNumberSuffix = 1573;
constexpr std::uint16_t entrance = 1574;
constexpr std::uint16_t floor = 1575;
constexpr std::uint16_t apartment = 1578;
constexpr std::uint16_t registrationDate = 1580;
}  // namespace tag

// The value is copied out, so it outlives the map. A tag that is there with an empty value gives a
// present, empty text, which panelList keeps as a line.
Text valueOf(const card::TagMap& tags, std::uint16_t number) {
    const auto found = tags.find(number);
    if (found == tags.end()) return std::nullopt;
    return found->second;
}

// Absent stays absent, so the panel leaves the line out instead of showing an empty date.
Text cardDate(const Text& text) {
    if (!text) return std::nullopt;
    return cardDateText(*text);
}

// An absent floor must not leave a lone "sprat " in the address, so the prefix is added only to a
// present text.
Text prefixed(std::string_view prefix, const Text& text) {
    if (!text) return std::nullopt;
    return std::string(prefix) + *text;
}

// A join of no parts gives "", and this makes it absent again. Without it the panel would keep an
// empty line and an outer join would add a stray separator.
Text nonEmpty(std::string text) {
    if (text.empty()) return std::nullopt;
    return text;
}

// The separator goes in front of every part but the first, so none trails; no parts give an empty
// string.
std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out += separator;
        out += parts[i];
    }
    return out;
}

// The present parts with `separator` between them; a repeated part is kept every time.
std::string plainJoin(const std::vector<Text>& parts, std::string_view separator) {
    // Absent parts are dropped before joining, so they leave no doubled separator. A present but
    // empty part still takes its place.
    std::vector<std::string> present;
    for (const auto& part : parts) {
        if (part) present.push_back(*part);
    }
    return joined(present, separator);
}

// The present, non-empty parts, each only once, separated by ", "; absent when none is left.
Text distinctJoin(const std::vector<Text>& parts) {
    // The first occurrence decides the order: a place and municipality of the same name followed
    // by a state give "X, Y", not "X, X, Y".
    std::vector<std::string> kept;
    for (const auto& part : parts) {
        if (part && !part->empty() && std::find(kept.begin(), kept.end(), *part) == kept.end())
            kept.push_back(*part);
    }
    return nonEmpty(joined(kept, ", "));
}

using Entry = std::pair<const char*, Text>;

// The panel shows only the lines that have a value.
std::vector<Field> panelList(std::initializer_list<Entry> entries) {
    std::vector<Field> fields;
    for (const auto& [label, value] : entries) {
        if (value) fields.push_back({label, *value});
    }
    return fields;
}

// The report prints every line, an unknown value as an empty one.
std::vector<Field> reportList(std::initializer_list<Entry> entries) {
    std::vector<Field> fields;
    for (const auto& [label, value] : entries) fields.push_back({label, value.value_or(std::string())});
    return fields;
}

// The parts of the address that the panel and the report put together from several tags.
struct Residence {
    Text streetLine;
    std::vector<Text> entranceParts;

    explicit Residence(const card::TagMap& tags) {
        // Number and suffix are joined with nothing between them, "12" and "a" to "12a", and the
        // street is put before that with a space. When both are missing the number is absent, so
        // the street gets no trailing space.
        const Text number =
            nonEmpty(plainJoin({valueOf(tags, tag::houseNumber), valueOf(tags, tag::houseNumberSuffix)}, ""));
        streetLine = nonEmpty(plainJoin({valueOf(tags, tag::street), number}, " "));
        // Kept as separate parts because the panel and the report join them by different rules.
        entranceParts = {prefixed("ulaz ", valueOf(tags, tag::entrance)),
                         prefixed("sprat ", valueOf(tags, tag::floor)),
                         prefixed("stan ", valueOf(tags, tag::apartment))};
    }
};

// Unlike std::isdigit this is free of the locale and defined for negative char values, which the
// bytes of UTF-8 letters can be.
bool isASCIIDigit(char c) {
    return c >= '0' && c <= '9';
}

// True for an empty text as well. Both callers rule that out first: cardDateText by the length,
// CardFace::from because wordsOf returns no empty words.
bool allDigits(std::string_view text) {
    return std::all_of(text.begin(), text.end(), isASCIIDigit);
}

std::vector<std::string> wordsOf(std::string_view text) {
    std::vector<std::string> words;
    std::size_t start = 0;
    // After the last word `end` is the text's size and `start` becomes one more, which ends the
    // loop. Runs of spaces give `end` equal to `start` and add no word.
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find(' ', start), text.size());
        if (end > start) words.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return words;
}

}  // namespace

CardHolder::CardHolder(const card::EIDFiles& files) {
    const auto documentTags = card::parseIdentityRecords(files.document);
    const auto personalTags = card::parseIdentityRecords(files.personal);
    const auto residenceTags = card::parseIdentityRecords(files.residence);
    const auto documentValue = [&](std::uint16_t number) { return valueOf(documentTags, number); };
    const auto personalValue = [&](std::uint16_t number) { return valueOf(personalTags, number); };
    const auto residenceValue = [&](std::uint16_t number) { return valueOf(residenceTags, number); };
    const Residence residence(residenceTags);
    const std::vector<Text> birthPlaceParts{personalValue(tag::birthPlace),
                                            personalValue(tag::birthMunicipality),
                                            personalValue(tag::birthState)};

    // The labels are also keys: backFields finds lines by their exact text, so a label changed
    // here alone silently disappears from the back.
    personal = panelList({
        {"Ime", personalValue(tag::givenName)},
        {"Prezime", personalValue(tag::surname)},
        {"Ime roditelja", personalValue(tag::parentGivenName)},
        {"Datum rođenja", cardDate(personalValue(tag::birthDate))},
        {"Mesto rođenja", distinctJoin(birthPlaceParts)},
        {"Pol", personalValue(tag::sex)},
        {"JMBG", personalValue(tag::personalNumber)},
    });
    address = panelList({
        {"Ulica i broj", residence.streetLine},
        {"Ulaz, sprat, stan", distinctJoin(residence.entranceParts)},
        {"Mesto", distinctJoin({residenceValue(tag::place), residenceValue(tag::municipality)})},
        {"Prijavljeno", cardDate(residenceValue(tag::registrationDate))},
    });
    document = panelList({
        {"Broj dokumenta", documentValue(tag::documentNumber)},
        {"Izdata", cardDate(documentValue(tag::issueDate))},
        {"Važi do", cardDate(documentValue(tag::expiryDate))},
        {"Izdaje", documentValue(tag::issuingAuthority)},
    });
    community = residenceValue(tag::municipality);
    place = residenceValue(tag::place);

    // Joined on its own first, so that an address without entrance, floor and apartment adds no
    // empty part to the residence line below.
    const Text entranceLine = nonEmpty(plainJoin(residence.entranceParts, ", "));
    // plainJoin keeps repeats here: a birth place named like its municipality is printed twice in
    // the report but shown once on the panel.
    printCitizen = reportList({
        {"Prezime:", personalValue(tag::surname)},
        {"Ime:", personalValue(tag::givenName)},
        {"Ime jednog roditelja:", personalValue(tag::parentGivenName)},
        {"Datum rođenja:", cardDate(personalValue(tag::birthDate))},
        {"Mesto rođenja,\nopština i država:", plainJoin(birthPlaceParts, ", ")},
        {"Prebivalište i adresa\nstana:",
         plainJoin({residenceValue(tag::place), residenceValue(tag::municipality), residence.streetLine,
                    entranceLine},
                   ", ")},
        {"JMBG:", personalValue(tag::personalNumber)},
        {"Pol:", personalValue(tag::sex)},
    });
    printDocument = reportList({
        {"Dokument izdaje:", documentValue(tag::issuingAuthority)},
        {"Broj dokumenta:", documentValue(tag::documentNumber)},
        {"Datum izdavanja:", cardDate(documentValue(tag::issueDate))},
        {"Važi do:", cardDate(documentValue(tag::expiryDate))},
    });
}

// The order comes from backLabels, not from the lists, and a label without a line is skipped, so
// the result has from none to eight fields.
std::vector<CardHolder::Field> CardHolder::backFields() const {
    static constexpr std::string_view backLabels[] = {
        "Ulica i broj",  "Ulaz, sprat, stan", "Mesto", "Ime roditelja",
        "Datum rođenja", "Mesto rođenja",     "JMBG",  "Izdaje"};
    std::vector<Field> fields;
    for (const auto label : backLabels) {
        // The lists are searched in this order, so a label in an earlier list wins.
        for (const auto* list : {&address, &personal, &document}) {
            const auto found = std::find_if(list->begin(), list->end(),
                                            [&](const Field& field) { return field.label == label; });
            if (found != list->end()) {
                fields.push_back(*found);
                break;
            }
        }
    }
    return fields;
}

// Expects DDMMYYYY: "01022030" becomes "01.02.2030.", with a dot after the year too. Anything else
// comes back unchanged; day and month are not checked against the calendar.
std::string cardDateText(std::string_view text) {
    if (text.size() != 8 || !allDigits(text)) return std::string(text);
    // A year starting with 0 is how the card says the date is not known.
    if (text[4] == '0') return "nije poznat";
    std::string out;
    for (const auto part : {text.substr(0, 2), text.substr(2, 2), text.substr(4, 4)}) {
        out += part;
        out += '.';
    }
    return out;
}

std::string displayDateStyle(std::chrono::system_clock::time_point date) {
    // Rounded down, so an instant just before midnight stays on its own day before 1970 too.
    const std::time_t seconds = std::chrono::floor<std::chrono::seconds>(date).time_since_epoch().count();
    // localtime_r reads the zone only once per process; tzset follows a change made since.
    tzset();
    std::tm local{};
    // Fails when the year does not fit the tm fields; the text is then empty.
    if (localtime_r(&seconds, &local) == nullptr) return {};
    char text[48];
    // tm_mon counts from 0 and tm_year from 1900, so 4, 1 and 130 print as "04.02.2030.". Three
    // ints of at most 11 characters, three dots and the terminator need 37 bytes.
    std::snprintf(text, sizeof text, "%02d.%02d.%d.", local.tm_mday, local.tm_mon + 1, local.tm_year + 1900);
    return text;
}

std::optional<CardFace> CardFace::from(const std::vector<card::CardCertificate>& certificates,
                                       std::optional<CardPhoto> photo, std::optional<CardHolder> holder) {
    if (certificates.empty()) return std::nullopt;
    // The authentication certificate names the holder; a card with only signing ones uses the first.
    const auto authentication = std::find_if(
        certificates.begin(), certificates.end(),
        [](const card::CardCertificate& certificate) { return !certificate.isSigningCertificate(); });
    const auto& chosen = authentication != certificates.end() ? *authentication : certificates.front();

    // The card's common names read "GIVEN SURNAME 123456789 Auth".
    auto words = wordsOf(chosen.commonName());
    // The role word stands last, so it has to go before the number can be looked for. "GIVEN
    // SURNAME 123456789 Auth" loses "Auth", then gives up 123456789 as the document number, and
    // "GIVEN SURNAME" remains.
    if (!words.empty() && (words.back() == "Auth" || words.back() == "Sign")) words.pop_back();
    CardFace face;
    // Without a number at the end, all remaining words count as the name and the document number
    // keeps its default.
    if (!words.empty() && allDigits(words.back())) {
        face.documentNumber = std::move(words.back());
        words.pop_back();
    }
    face.holderName = joined(words, " ");
    face.validUntil = chosen.notAfter();
    face.photo = std::move(photo);
    face.holder = std::move(holder);
    return face;
}

}  // namespace lumid::monitor
