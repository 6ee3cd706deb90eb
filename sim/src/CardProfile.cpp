/*
 * Reads a card profile from JSON, checks it and supplies the holder's names for the certificates.
 * CardProfile::load reads the file and hands its directory to parse, which uses it to resolve the
 * photo and DER file names. The helpers convert one JSON value each and check its type and form,
 * while validate, run at the end of parse, checks ranges and sizes on the finished profile. Keys
 * that are absent leave the profile's initial values in place, and unknown keys are refused.
 * Errors in the profile's content are reported as ProfileError with the dotted path of the key,
 * such as "certificates.auth.derFile".
 */
#include "lumid/sim/CardProfile.hpp"

#include <algorithm>
#include <charconv>
#include <climits>
#include <initializer_list>
#include <nlohmann/json.hpp>

#include "Files.hpp"
#include "lumid/base/Files.hpp"

namespace lumid::sim {

namespace {

using nlohmann::json;
namespace chrono = std::chrono;

// Profiles select these by position, counted from 1, so reordering them changes what existing
// profiles mean. The messages in atrOf and supportedATR spell out the range 1 to 4 and must follow
// a change in the number of entries.
constexpr std::string_view atrTexts[] = {
    "3B FF 94 00 00 81 31 80 43 80 31 80 65 B0 85 02 01 F3 12 0F FF 82 90 00 79",
    "3B F9 96 00 00 80 31 FE 45 53 43 45 37 20 47 43 4E 33 5E",
    "3B 9E 96 80 31 FE 45 53 43 45 20 38 2E 30 2D 43 31 56 30 0D 0A 6F",
    "3B 9E 96 80 31 FE 45 53 43 45 20 38 2E 30 2D 43 32 56 30 0D 0A 6C",
};

// TS and at most 32 further characters.
constexpr std::size_t maxATRSize = 33;
// The identity files announce their content length in 16 bits.
constexpr std::size_t maxIdentityContent = 0xFFFF;
// Two bytes of tag and two of length, as appendEntry in CardImage.cpp writes them. They leave
// 65535 - 4 = 65531 bytes for the picture.
constexpr std::size_t photoEntryHeader = 4;
constexpr chrono::milliseconds maxLatency{60000};

// The tags that name the holder in the certificates.
constexpr std::uint16_t documentNumberTag = 1546;
// This tag and the next two are looked up in the personal file, the document number in the
// document file.
constexpr std::uint16_t personalNumberTag = 1558;
constexpr std::uint16_t surnameTag = 1559;
constexpr std::uint16_t givenNameTag = 1560;

// Does not return, which lets the callers go on after a failed check without an else branch.
[[noreturn]] void fail(std::string_view where, std::string_view what) {
    throw ProfileError("profile: " + std::string(where) + ": " + std::string(what));
}

std::string child(std::string_view parent, std::string_view key) {
    return std::string(parent) + "." + std::string(key);
}

// Refusing unknown keys makes a misspelt one an error; otherwise the default would stay in force
// unnoticed.
void expectObject(const json& value, std::string_view where, std::initializer_list<std::string_view> keys) {
    if (!value.is_object()) fail(where, "must be an object");
    for (const auto& item : value.items()) {
        if (std::find(keys.begin(), keys.end(), item.key()) == keys.end())
            fail(child(where, item.key()), "unknown key");
    }
}

// The result refers to the string inside the JSON value and is valid only as long as that value
// lives.
const std::string& textOf(const json& value, std::string_view where) {
    if (!value.is_string()) fail(where, "must be a text");
    return value.get_ref<const std::string&>();
}

// A number written as 1.0 is refused because JSON parsing makes it a float. The value is read as
// long long first, so 3000000000 fails the range test instead of being narrowed to an int.
int integerOf(const json& value, std::string_view where) {
    if (!value.is_number_integer()) fail(where, "must be a whole number");
    const auto number = value.get<long long>();
    if (number < INT_MIN || number > INT_MAX) fail(where, "is out of range");
    return static_cast<int>(number);
}

template <class Number>
bool parseNumber(std::string_view text, Number& number, int base = 10) {
    if (text.empty()) return false;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number, base);
    // The whole text must be used up: "12a" stops at the "a" and is refused. A value too large for
    // Number, such as 65536 for a 16-bit tag, comes back as an error code and is refused too.
    return error == std::errc{} && end == text.data() + text.size();
}

TagMap tagMapOf(const json& value, std::string_view where) {
    if (!value.is_object()) fail(where, "must be an object from tag number to text");
    TagMap tags;
    for (const auto& item : value.items()) {
        const auto entry = child(where, item.key());
        std::uint16_t tag = 0;
        if (!std::all_of(item.key().begin(), item.key().end(), [](char c) { return c >= '0' && c <= '9'; }) ||
            !parseNumber(item.key(), tag)) {
            fail(entry, "a tag must be a number from 0 to 65535");
        }
        // Different JSON keys can give the same tag: "1546" and "01546" both parse to 1546, and
        // the second emplace then fails.
        if (!tags.emplace(tag, textOf(item.value(), entry)).second) fail(entry, "tag given twice");
    }
    return tags;
}

HolderData holderOf(const json& value) {
    expectObject(value, "holder", {"document", "personal", "residence"});
    // Starting from the defaults keeps the files that the profile does not mention. An empty
    // object is a replacement too and gives a file without entries.
    HolderData holder = defaultHolderData();
    // A file that is named replaces the default one as a whole.
    if (value.contains("document")) holder.document = tagMapOf(value["document"], "holder.document");
    if (value.contains("personal")) holder.personal = tagMapOf(value["personal"], "holder.personal");
    if (value.contains("residence")) holder.residence = tagMapOf(value["residence"], "holder.residence");
    return holder;
}

// "YYYY-MM-DD" (midnight UTC) or "YYYY-MM-DDTHH:MM:SSZ".
chrono::sys_seconds dateOf(const json& value, std::string_view where) {
    const std::string_view text = textOf(value, where);
    int year = 0;
    unsigned month = 0, day = 0, hour = 0, minute = 0, second = 0;
    // The length is settled first, because the fixed positions read below exist only in texts of
    // 10 or 20 characters. The && chain stops before touching them when neither form fits.
    const bool dateOnly = text.size() == 10;
    const bool withTime =
        text.size() == 20 && text[10] == 'T' && text[13] == ':' && text[16] == ':' && text[19] == 'Z';
    const bool parsed =
        (dateOnly || withTime) && text[4] == '-' && text[7] == '-' && parseNumber(text.substr(0, 4), year) &&
        parseNumber(text.substr(5, 2), month) && parseNumber(text.substr(8, 2), day) &&
        (dateOnly || (parseNumber(text.substr(11, 2), hour) && parseNumber(text.substr(14, 2), minute) &&
                      parseNumber(text.substr(17, 2), second)));
    // Built even when parsing failed, which does no harm because the fields are merely stored;
    // ok() below does the calendar check and refuses 2034-02-30, for instance.
    const chrono::year_month_day date{chrono::year{year}, chrono::month{month}, chrono::day{day}};
    if (!parsed || !date.ok() || hour > 23 || minute > 59 || second > 59) {
        fail(where, "must be a date such as \"2034-03-15\" or \"2034-03-15T12:00:00Z\"");
    }
    // The days since the epoch are widened to seconds by the additions, so 2034-03-15T12:00:00Z is
    // that day's midnight plus 43200 seconds. A date without a time adds zeros.
    return chrono::sys_days{date} + chrono::hours{hour} + chrono::minutes{minute} + chrono::seconds{second};
}

// A JSON null means that the card has no such certificate, while an empty object asks for one with
// the default settings.
std::optional<CertificateProfile> certificateOf(const json& value, std::string_view where,
                                                const std::filesystem::path& baseDirectory) {
    if (value.is_null()) return std::nullopt;
    expectObject(value, where, {"storage", "notBefore", "notAfter", "derFile"});
    CertificateProfile certificate;
    if (value.contains("storage")) {
        const auto storageKey = child(where, "storage");
        const auto& storage = textOf(value["storage"], storageKey);
        if (storage == "deflate") {
            certificate.storage = CertificateStorage::deflate;
        } else if (storage == "der") {
            certificate.storage = CertificateStorage::der;
        } else {
            fail(storageKey, "must be \"deflate\" or \"der\"");
        }
    }
    if (value.contains("notBefore"))
        certificate.validity.notBefore = dateOf(value["notBefore"], child(where, "notBefore"));
    if (value.contains("notAfter"))
        certificate.validity.notAfter = dateOf(value["notAfter"], child(where, "notAfter"));
    // An absolute name replaces the base directory, a relative one is appended to it. The file is
    // not opened here; validate does that.
    if (value.contains("derFile"))
        certificate.derFile = baseDirectory / textOf(value["derFile"], child(where, "derFile"));
    return certificate;
}

// A JSON integer picks one of the numbered ATRs, and a text is taken as hexadecimal bytes. The
// length is left to validate.
Bytes atrOf(const json& value) {
    if (value.is_number_integer()) {
        const int number = integerOf(value, "atr");
        // Tested before the call so that a wrong number is reported as a ProfileError, not as the
        // std::out_of_range of supportedATR.
        if (number < 1 || number > static_cast<int>(std::size(atrTexts)))
            fail("atr", "a supported ATR is numbered 1 to 4");
        return supportedATR(number);
    }
    try {
        return bytesFromHex(textOf(value, "atr"));
    } catch (const std::invalid_argument& error) {
        fail("atr", std::string("must be a number from 1 to 4 or hexadecimal bytes: ") + error.what());
    }
}

Bytes photoOf(const json& value, const std::filesystem::path& baseDirectory) {
    const auto& name = textOf(value, "photo");
    // The word is reserved, so a file with exactly this name has to be given as "./builtin".
    // Whether other content is a JPEG is checked by validate.
    if (name == "builtin") return builtinPhoto();
    const auto path = baseDirectory / name;
    const auto content = readWholeFile(path);
    if (!content) fail("photo", "cannot read " + path.string());
    return Bytes(content->begin(), content->end());
}

std::set<std::uint16_t> fileIdsOf(const json& value) {
    if (!value.is_array()) fail("filesWithoutSize", "must be a list of file identifiers such as \"8FFF\"");
    std::set<std::uint16_t> ids;
    for (const auto& item : value) {
        const auto& text = textOf(item, "filesWithoutSize");
        std::uint16_t id = 0;
        // Both tests are needed: "8F" is valid hex but too short, and "0x8F" has four characters
        // but parsing stops at the "x". Repeated identifiers collapse in the set.
        if (text.size() != 4 || !parseNumber(text, id, 16))
            fail("filesWithoutSize", "\"" + text + "\" is not 4 hex digits");
        ids.insert(id);
    }
    return ids;
}

// Must agree with what taggedEntries in CardImage.cpp writes. Sizes are bytes, not letters: six
// Cyrillic letters take 12 bytes in UTF-8, so their entry counts 16.
std::size_t identityContentSize(const TagMap& tags) {
    std::size_t size = 0;
    for (const auto& [tag, value] : tags) size += 4 + value.size();
    return size;
}

// A missing tag gives an empty text, so a profile that leaves out a name still yields a
// certificate holder.
std::string tagText(const TagMap& tags, std::uint16_t tag) {
    const auto found = tags.find(tag);
    return found == tags.end() ? std::string() : found->second;
}

}  // namespace

// Used file by file when a profile's holder object leaves one out. The tags 1546, 1558, 1559 and
// 1560 also feed certificateHolder, so removing one empties that field in the certificates.
HolderData defaultHolderData() {
    return {
        .document =
            {
                {1546, "123456789"},
                {1549, "15032024"},
                {1550, "15032034"},
                {1551, "PU ZA GRAD BEOGRAD"},
            },
        .personal =
            {
                {1558, "1506985712349"},
                {1559, "PETROVIĆ"},
                {1560, "PETAR"},
                {1561, "MARKO"},
                {1562, "M"},
                {1563, "BEOGRAD"},
                {1564, "SAVSKI VENAC"},
                {1565, "REPUBLIKA SRBIJA"},
                {1566, "15061985"},
            },
        .residence =
            {
                {1569, "ВРАЧАР"},
                {1570, "БЕОГРАД"},
                {1571, "КРУНСКА"},
                {1572, "12"},
                {1573, "А"},
                {1574, "2"},
                {1575, "3"},
                {1578, "14"},
                {1580, "20052015"},
            },
    };
}

Bytes supportedATR(int number) {
    if (number < 1 || number > static_cast<int>(std::size(atrTexts))) {
        throw std::out_of_range("supported ATRs are numbered 1 to 4");
    }
    return bytesFromHex(atrTexts[number - 1]);
}

// Relative file names in the text are resolved against baseDirectory. The returned profile has
// passed validate.
CardProfile CardProfile::parse(std::string_view text, const std::filesystem::path& baseDirectory) {
    json value;
    try {
        value = json::parse(text);
    } catch (const json::parse_error& error) {
        throw ProfileError(std::string("profile: not valid JSON: ") + error.what());
    }
    if (!value.is_object()) throw ProfileError("profile: must be a JSON object");
    // The top level has its own check because expectObject would put a parent name in front of the
    // key in the message.
    for (const auto& item : value.items()) {
        static constexpr std::string_view keys[] = {"holder",       "photo",     "pin",
                                                    "triesLeft",    "atr",       "identityAID",
                                                    "certificates", "latencyMs", "filesWithoutSize"};
        if (std::find(std::begin(keys), std::end(keys), item.key()) == std::end(keys))
            fail(item.key(), "unknown key");
    }

    CardProfile profile;
    if (value.contains("holder")) profile.holder = holderOf(value["holder"]);
    if (value.contains("photo")) profile.photo = photoOf(value["photo"], baseDirectory);
    if (value.contains("pin")) profile.pin = textOf(value["pin"], "pin");
    if (value.contains("triesLeft")) profile.triesLeft = integerOf(value["triesLeft"], "triesLeft");
    if (value.contains("atr")) profile.atr = atrOf(value["atr"]);
    if (value.contains("identityAID")) {
        const auto& aid = value["identityAID"];
        // Null is a choice of its own, different from leaving the key out: it clears the AID, and
        // buildCardImage then creates no identity files.
        profile.identityAID =
            aid.is_null() ? std::nullopt : std::optional<int>(integerOf(aid, "identityAID"));
    }
    if (value.contains("certificates")) {
        const auto& certificates = value["certificates"];
        expectObject(certificates, "certificates", {"auth", "sign"});
        if (certificates.contains("auth"))
            profile.auth = certificateOf(certificates["auth"], "certificates.auth", baseDirectory);
        if (certificates.contains("sign"))
            profile.sign = certificateOf(certificates["sign"], "certificates.sign", baseDirectory);
    }
    if (value.contains("latencyMs"))
        profile.latency = chrono::milliseconds{integerOf(value["latencyMs"], "latencyMs")};
    if (value.contains("filesWithoutSize")) profile.filesWithoutSize = fileIdsOf(value["filesWithoutSize"]);
    profile.validate();
    return profile;
}

// File names inside a profile are relative to the profile itself. For a bare file name the parent
// path is empty, which means the working directory.
CardProfile CardProfile::load(const std::filesystem::path& file) {
    const auto content = readWholeFile(file);
    if (!content) throw ProfileError("profile: cannot read " + file.string());
    return parse(*content, file.parent_path());
}

// Stops at the first rule that fails. The card image relies on these limits, since its 16-bit
// length fields would drop the higher bits of a larger size.
void CardProfile::validate() const {
    if (pin.size() < 4 || pin.size() > 8 ||
        !std::all_of(pin.begin(), pin.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        fail("pin", "must be 4 to 8 digits");
    }
    if (triesLeft < 0 || triesLeft > 3) fail("triesLeft", "must be from 0 to 3");
    if (atr.empty() || atr.size() > maxATRSize) fail("atr", "must have 1 to 33 bytes");
    if (identityAID && (*identityAID < 1 || *identityAID > 3)) fail("identityAID", "must be 1, 2, 3 or null");
    if (latency < chrono::milliseconds{0} || latency > maxLatency)
        fail("latencyMs", "must be from 0 to 60000");
    // The pairs hold pointers, so the tag maps are not copied for the check.
    for (const auto& [name, tags] :
         {std::pair{"holder.document", &holder.document}, std::pair{"holder.personal", &holder.personal},
          std::pair{"holder.residence", &holder.residence}}) {
        if (identityContentSize(*tags) > maxIdentityContent) fail(name, "too much text for one card file");
    }
    // The size test comes first because the three bytes after it are read without a further check.
    if (photo.size() < 3 || photo[0] != 0xFF || photo[1] != 0xD8 || photo[2] != 0xFF)
        fail("photo", "is not a JPEG file");
    if (photo.size() + photoEntryHeader > maxIdentityContent) fail("photo", "is larger than 65531 bytes");
    for (const auto& [name, certificate] :
         {std::pair{"certificates.auth", &auth}, std::pair{"certificates.sign", &sign}}) {
        // Here certificate is a pointer to an optional: one dereference gives the optional, and
        // the test skips a certificate the card does not have.
        if (!*certificate) continue;
        if ((*certificate)->validity.notBefore >= (*certificate)->validity.notAfter) {
            fail(name, "notBefore must come before notAfter");
        }
        // The bytes are dropped; the call is made for its errors, so that an unreadable or empty
        // file is reported with the profile and not later, when the image is built.
        if ((*certificate)->derFile) (*certificate)->readDERFile(name);
    }
}

// Reads the file anew on each call and does not look at whether the content is a certificate. The
// where argument is the path of the certificate's object, to which "derFile" is added for
// messages.
Bytes CertificateProfile::readDERFile(std::string_view where) const {
    const auto key = child(where, "derFile");
    if (!derFile) fail(key, "not given");
    const auto content = readWholeFile(*derFile);
    if (!content) fail(key, "cannot read " + derFile->string());
    if (content->empty()) fail(key, derFile->string() + " is empty");
    return Bytes(content->begin(), content->end());
}

CertificateHolder CardProfile::certificateHolder() const {
    CertificateHolder names;
    names.givenName = tagText(holder.personal, givenNameTag);
    names.surname = tagText(holder.personal, surnameTag);
    names.number = tagText(holder.document, documentNumberTag);
    names.serialNumber = tagText(holder.personal, personalNumberTag);
    // Without a certificate, the validity keeps the value that CertificateHolder starts with.
    if (auth) names.authValidity = auth->validity;
    if (sign) names.signValidity = sign->validity;
    return names;
}

}  // namespace lumid::sim
