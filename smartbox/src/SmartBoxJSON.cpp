/*
 * Writes reply values as compact JSON and reads the page's messages into objects queried by key.
 * Replies are serialized recursively into one string, with object pairs in their stored order. An
 * incoming message passes a depth check before it is parsed; the tree is then shared by the root
 * object and the nested objects taken from it, and its strings are overwritten when the last of
 * them goes. A lookup gives no value when the key is missing or its value has an unsuitable type.
 */
#include "lumid/smartbox/SmartBoxJSON.hpp"

#include <cmath>
#include <limits>

#include <openssl/crypto.h>
#include <nlohmann/json.hpp>

#include "UTF8.hpp"

namespace lumid::smartbox {

namespace {
void writeEscapedScalar(std::string& out, char32_t scalar) {
    static constexpr char hexDigits[] = "0123456789abcdef";
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out.push_back(hexDigits[(scalar >> shift) & 0xF]);
}

void writeString(std::string& out, std::string_view text) {
    out.push_back('"');
    for (std::size_t position = 0; position < text.size();) {
        const utf8::Scalar scalar = utf8::decode(text, position);
        position += scalar.length;
        switch (scalar.value) {
            case U'\b':
                out += "\\b";
                break;
            case U'\t':
                out += "\\t";
                break;
            case U'\n':
                out += "\\n";
                break;
            case U'\f':
                out += "\\f";
                break;
            case U'\r':
                out += "\\r";
                break;
            case U'"':
                out += "\\\"";
                break;
            case U'\\':
                out += "\\\\";
                break;
            // The page may put values into HTML or script: these are never written literally.
            case U'&':
            case U'\'':
            case U'<':
            case U'=':
            case U'>':
            case 0x2028:
            case 0x2029:
                writeEscapedScalar(out, scalar.value);
                break;
            default:
                if (scalar.value < 0x20) {
                    writeEscapedScalar(out, scalar.value);
                } else {
                    utf8::append(out, scalar.value);
                }
        }
    }
    out.push_back('"');
}

// Exactly representable bounds of the signed 64-bit range as doubles: [-2^63, 2^63).
constexpr double int64Floor = -9223372036854775808.0;
// The largest signed value, 2^63 - 1, has no exact double, so the upper bound is 2^63 itself and
// is excluded.
constexpr double int64Ceiling = 9223372036854775808.0;

// Accepts more than whole numbers: true and false give 1 and 0, and fractions are cut toward zero,
// so 2.9 gives 2 and -2.9 gives -2. Strings, null, arrays, objects and values outside the signed
// 64-bit range give nothing.
std::optional<std::int64_t> integerOf(const nlohmann::json& value) {
    if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
    // The library's is_number_integer is also true for unsigned values, which need the range check
    // below before they are converted.
    if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        return static_cast<std::int64_t>(number);
    }
    if (value.is_number_float()) {
        const double truncated = std::trunc(value.get<double>());
        // Must come before the cast: converting a double that is out of range to an integer is
        // undefined behaviour.
        if (!std::isfinite(truncated) || truncated < int64Floor || truncated >= int64Ceiling) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(truncated);
    }
    return std::nullopt;
}

// Whether arrays and objects nest deeper than `maxMessageDepth` anywhere in `text`, brackets inside
// strings aside. Runs before the JSON reader, which would otherwise build, for a message that is
// nothing but brackets, a tree many times the message's size. Text that is not JSON may pass; the
// reader then refuses it.
bool nestedTooDeep(std::string_view text) {
    std::size_t depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\') {
                ++i;  // the escaped character cannot end the string
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            // Counted before comparing, so nesting of exactly `maxMessageDepth` still passes.
            if (++depth > maxMessageDepth) return true;
        } else if ((c == ']' || c == '}') && depth > 0) {
            // A closing bracket at depth 0 is ignored; decrementing there would wrap the unsigned
            // counter and refuse the text as too deep.
            --depth;
        }
    }
    return false;
}

// Overwrites every string value of a parsed message. Iterative: the page decides how deep it nests.
void wipeStrings(nlohmann::json& root) {
    std::vector<nlohmann::json*> pending{&root};
    while (!pending.empty()) {
        nlohmann::json* const value = pending.back();
        pending.pop_back();
        if (value->is_string()) {
            auto& text = value->get_ref<std::string&>();
            // Unlike a plain memset, this call is not optimized away even though the string is
            // about to be freed.
            OPENSSL_cleanse(text.data(), text.size());
        } else if (value->is_structured()) {
            for (auto& child : *value) pending.push_back(&child);
        }
    }
}
}  // namespace

SmartBoxJSON::SmartBoxJSON(Value value) : value_(std::move(value)) {}
SmartBoxJSON::SmartBoxJSON(std::string text) : value_(std::move(text)) {}
SmartBoxJSON::SmartBoxJSON(const char* text) : value_(std::string(text)) {}
SmartBoxJSON::SmartBoxJSON(std::int64_t number) : value_(number) {}
SmartBoxJSON::SmartBoxJSON(int number) : value_(std::int64_t{number}) {}

SmartBoxJSON SmartBoxJSON::array(Array elements) {
    // Names the variant's alternative outright, so no conversion has to pick one.
    return SmartBoxJSON(Value(std::in_place_type<Array>, std::move(elements)));
}

SmartBoxJSON SmartBoxJSON::object(Object pairs) {
    return SmartBoxJSON(Value(std::in_place_type<Object>, std::move(pairs)));
}

std::string SmartBoxJSON::serialized() const {
    std::string out;
    serialize(out);
    return out;
}

// Compares the written texts, so the order of an object's pairs matters: the same pairs in another
// order are not equal.
bool SmartBoxJSON::operator==(const SmartBoxJSON& other) const {
    return serialized() == other.serialized();
}

// Appends to the caller's string, so nested values need no temporary text. Each level of nesting
// costs one level of recursion.
void SmartBoxJSON::serialize(std::string& out) const {
    if (const auto* text = std::get_if<std::string>(&value_)) {
        writeString(out, *text);
    } else if (const auto* number = std::get_if<std::int64_t>(&value_)) {
        out += std::to_string(*number);
    } else if (const auto* elements = std::get_if<Array>(&value_)) {
        out.push_back('[');
        for (std::size_t i = 0; i < elements->size(); ++i) {
            if (i > 0) out.push_back(',');
            (*elements)[i].serialize(out);
        }
        out.push_back(']');
    } else {
        const auto& pairs = std::get<Object>(value_);
        out.push_back('{');
        for (std::size_t i = 0; i < pairs.size(); ++i) {
            if (i > 0) out.push_back(',');
            writeString(out, pairs[i].first);
            out.push_back(':');
            pairs[i].second.serialize(out);
        }
        out.push_back('}');
    }
}

// Owns the parsed tree and wipes its string values on destruction. It is shared as const, but the
// destructor may still change `json`, because const does not apply to an object while it is being
// destroyed. Copying is disabled, so the tree keeps a single owner.
struct IncomingObject::Message {
    explicit Message(nlohmann::json parsed) : json(std::move(parsed)) {}
    ~Message() {
        try {
            wipeStrings(json);
        } catch (...) {
            // Out of memory for the walk: the strings go unwiped rather than ending the program.
        }
    }
    Message(const Message&) = delete;
    Message& operator=(const Message&) = delete;

    nlohmann::json json;
};

// A view of one JSON object inside the tree. Holding `message` keeps the tree alive, and since the
// tree is const once shared, `object` stays valid. Both places that create a node check that the
// value is an object first.
struct IncomingObject::Node {
    std::shared_ptr<const Message> message;
    const nlohmann::json* object;  // inside `message`

    // Null means the key is absent. A key whose value is JSON null still gives a pointer, so
    // `contains` is true for it while the typed getters give nothing.
    const nlohmann::json* find(std::string_view key) const {
        const auto found = object->find(key);
        return found == object->end() ? nullptr : &*found;
    }
};

IncomingObject::IncomingObject(std::shared_ptr<const Node> node) : node_(std::move(node)) {}

bool IncomingObject::empty() const {
    return node_->object->empty();
}

bool IncomingObject::contains(std::string_view key) const {
    return node_->find(key) != nullptr;
}

std::optional<std::string> IncomingObject::text(std::string_view key) const {
    const auto* value = node_->find(key);
    if (value == nullptr || !value->is_string()) return std::nullopt;
    return value->get_ref<const std::string&>();
}

std::optional<SecretBytes> IncomingObject::secret(std::string_view key) const {
    const auto* value = node_->find(key);
    if (value == nullptr || !value->is_string()) return std::nullopt;
    // Passes a view of the stored string, so no intermediate std::string with the secret is made
    // here.
    return SecretBytes(std::string_view(value->get_ref<const std::string&>()));
}

std::optional<std::int64_t> IncomingObject::integer(std::string_view key) const {
    const auto* value = node_->find(key);
    if (value == nullptr) return std::nullopt;
    return integerOf(*value);
}

std::optional<IncomingObject> IncomingObject::object(std::string_view key) const {
    const auto* value = node_->find(key);
    if (value == nullptr || !value->is_object()) return std::nullopt;
    // The child shares ownership of the whole message and may outlive the object it was taken
    // from.
    return IncomingObject(std::make_shared<const Node>(Node{node_->message, value}));
}

std::optional<IncomingObject> parseMessage(std::string_view text) {
    if (nestedTooDeep(text)) return std::nullopt;
    try {
        auto parsed = nlohmann::json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
        // With exceptions off, a syntax error gives a discarded value, which is not an object
        // either. This one test therefore refuses both broken text and a valid root of another
        // type, such as [1].
        if (!parsed.is_object()) return std::nullopt;
        auto message = std::make_shared<const IncomingObject::Message>(std::move(parsed));
        // Taken only after the tree has moved to its final place on the heap. Moving the shared
        // pointer below does not move the tree, so the address holds.
        const nlohmann::json* const root = &message->json;
        return IncomingObject(
            std::make_shared<const IncomingObject::Node>(IncomingObject::Node{std::move(message), root}));
    } catch (...) {
        // Only resource exhaustion can get here; the page gets no reply either way.
        return std::nullopt;
    }
}

}  // namespace lumid::smartbox
