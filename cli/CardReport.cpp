/*
 * Reads a card into a CardReport and lays the report out as JSON. readCard does the card traffic
 * inside one session and tolerates two gaps, unreadable identity files and an unavailable PIN try
 * count. toJson needs no card: it writes the raw records and certificates, then the holder and
 * face views derived from them. Several absent values appear as null, so their keys stay in the
 * output.
 */
#include "CardReport.hpp"

#include <chrono>
#include <ctime>

#include "lumid/base/Bytes.hpp"
#include "lumid/card/SerbianIDCard.hpp"
#include "lumid/monitor/CardHolder.hpp"

namespace lumid::cli {

namespace {

nlohmann::ordered_json tagMapJson(const std::optional<Bytes>& file) {
    // Starting from an explicit object makes a file without records come out as {}, where a
    // default-constructed value would be null.
    auto object = nlohmann::ordered_json::object();
    for (const auto& [tag, value] : card::parseIdentityRecords(file)) object[std::to_string(tag)] = value;
    return object;
}

nlohmann::ordered_json optionalHex(const std::optional<Bytes>& bytes) {
    // Both branches are spelled out as JSON values because the conditional operator needs a common
    // type, which a string and nullptr do not have.
    return bytes ? nlohmann::ordered_json(toHex(*bytes)) : nlohmann::ordered_json(nullptr);
}

// The date in UTC as `format` (strftime) lays it out; null when absent.
nlohmann::ordered_json utcText(const std::optional<std::chrono::system_clock::time_point>& date,
                               const char* format) {
    if (!date) return nullptr;
    const std::time_t seconds = std::chrono::system_clock::to_time_t(*date);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    // Room for the 20 characters of the longest format used here, the terminator and 8 more.
    // strftime leaves the array's contents unspecified when the result does not fit, so a longer
    // format needs a larger array.
    char text[sizeof "YYYY-MM-DDTHH:MM:SSZ" + 8];
    std::strftime(text, sizeof text, format, &utc);
    return text;
}

nlohmann::ordered_json optionalText(const std::optional<std::string>& text) {
    return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
}

nlohmann::ordered_json fieldsJson(const std::vector<monitor::CardHolder::Field>& fields) {
    auto array = nlohmann::ordered_json::array();
    // nlohmann::json turns a braced list of pairs that start with a string into an object, so an
    // entry reads {"label": ..., "value": ...}.
    for (const auto& field : fields) array.push_back({{"label", field.label}, {"value", field.value}});
    return array;
}

nlohmann::ordered_json holderJson(const monitor::CardHolder& holder) {
    return {{"personal", fieldsJson(holder.personal)},
            {"address", fieldsJson(holder.address)},
            {"document", fieldsJson(holder.document)},
            {"community", optionalText(holder.community)},
            {"place", optionalText(holder.place)},
            {"printCitizen", fieldsJson(holder.printCitizen)},
            {"printDocument", fieldsJson(holder.printDocument)},
            {"backFields", fieldsJson(holder.backFields())}};
}

nlohmann::ordered_json faceJson(const std::optional<monitor::CardFace>& face) {
    if (!face) return nullptr;
    return {{"holderName", face->holderName},
            {"documentNumber", optionalText(face->documentNumber)},
            {"validUntil", utcText(face->validUntil, "%Y-%m-%d")}};
}

}  // namespace

CardReport readCard(card::SmartCard& channel, const std::string& readerName, bool withTries) {
    card::SerbianIDCard idCard(channel);
    CardReport report;
    report.reader = readerName;
    channel.withSession([&] {
        // Only IDCardError is absorbed, and report.files then keeps its default value. Other
        // exceptions are not caught here.
        try {
            report.files = idCard.readEIDFiles();
        } catch (const card::IDCardError&) {
            // A card without readable identity files is still shown with its certificates.
        }
        // Runs whether or not the identity files could be read, and has to precede the certificate
        // and PIN steps. Errors from this call and from readCertificates are not caught here,
        // unlike those above.
        idCard.selectApplication();
        report.certificates = idCard.readCertificates();
        // Asked last, when the certificates are already in the report, so a transmission error
        // costs nothing but the count.
        if (withTries) {
            try {
                report.pinTriesLeft = idCard.pinTriesLeft();
            } catch (const card::TransmissionError&) {
                // No count is not a failed read.
            }
        }
    });
    return report;
}

nlohmann::ordered_json toJson(const CardReport& report) {
    nlohmann::ordered_json json;
    json["reader"] = report.reader;
    json["files"] = {{"document", tagMapJson(report.files.document)},
                     {"personal", tagMapJson(report.files.personal)},
                     {"residence", tagMapJson(report.files.residence)}};
    // Only the size of the photo is given, not its contents; 0 stands for an absent photo as well
    // as an empty one.
    json["photoBytes"] = report.files.photo ? report.files.photo->size() : 0;
    // Null covers two cases: the count was not asked for, or the card did not give it.
    json["pinTriesLeft"] = report.pinTriesLeft ? nlohmann::ordered_json(*report.pinTriesLeft) : nullptr;
    auto certificates = nlohmann::ordered_json::array();
    for (const auto& certificate : report.certificates) {
        certificates.push_back({{"certificateFID", toHex(certificate.certificateFID)},
                                {"privateKeyFID", optionalHex(certificate.privateKeyFID)},
                                {"keySizeBits", certificate.keySizeBits},
                                {"canDecrypt", certificate.canDecrypt},
                                {"commonName", certificate.commonName()},
                                {"isSigningCertificate", certificate.isSigningCertificate()},
                                {"notAfter", utcText(certificate.notAfter(), "%Y-%m-%dT%H:%M:%SZ")}});
    }
    json["certificates"] = std::move(certificates);
    // Holder and face are computed from the same report, the first from the identity files and the
    // second from the certificates, so a card with unreadable files can still have a face.
    json["holder"] = holderJson(monitor::CardHolder(report.files));
    json["face"] = faceJson(monitor::CardFace::from(report.certificates));
    return json;
}

}  // namespace lumid::cli
