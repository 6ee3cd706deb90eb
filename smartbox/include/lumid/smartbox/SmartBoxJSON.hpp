#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "lumid/base/SecretBytes.hpp"

namespace lumid::smartbox {

// An outgoing JSON value of the portal protocol. The portal's page parses what we send, so the text
// form is fixed to the character: key order as built, no white space, the protocol's own escaping.
// Only the four kinds the protocol sends exist; booleans, null and fractions cannot be built.
class SmartBoxJSON final {
public:
    using Array = std::vector<SmartBoxJSON>;
    // Pairs keep the order in which they were built; duplicate keys are kept as they are.
    using Object = std::vector<std::pair<std::string, SmartBoxJSON>>;

    // A string; the text is UTF-8.
    SmartBoxJSON(std::string text);
    SmartBoxJSON(const char* text);
    // An integer.
    SmartBoxJSON(std::int64_t number);
    SmartBoxJSON(int number);
    // There is no boolean case: refuse the silent conversion to an integer.
    SmartBoxJSON(bool) = delete;

    static SmartBoxJSON array(Array elements);
    static SmartBoxJSON object(Object pairs);

    // The exact wire text. Ill-formed UTF-8 in a string is written as U+FFFD.
    std::string serialized() const;

    // Equal exactly when the serialised texts are equal.
    bool operator==(const SmartBoxJSON& other) const;

private:
    using Value = std::variant<std::string, std::int64_t, Array, Object>;

    explicit SmartBoxJSON(Value value);
    void serialize(std::string& out) const;

    Value value_;
};

// One incoming JSON object as the page sent it, read loosely: a caller asks for a key and accepts
// the value only when it has the kind it expects; a missing key and a value of another kind look the
// same. Copies share the parsed message.
class IncomingObject final {
public:
    bool empty() const;
    bool contains(std::string_view key) const;

    // A JSON string.
    std::optional<std::string> text(std::string_view key) const;
    // A JSON string copied straight into a buffer that wipes itself: for a PIN.
    std::optional<SecretBytes> secret(std::string_view key) const;
    // Any JSON number, its fraction cut toward zero; true and false count as 1 and 0. Numbers outside
    // the signed 64-bit range are not accepted.
    std::optional<std::int64_t> integer(std::string_view key) const;
    // A JSON object.
    std::optional<IncomingObject> object(std::string_view key) const;

private:
    struct Message;
    struct Node;
    explicit IncomingObject(std::shared_ptr<const Node> node);
    friend std::optional<IncomingObject> parseMessage(std::string_view text);

    std::shared_ptr<const Node> node_;
};

// How deeply arrays and objects may nest in an incoming message, the top-level object counting as 1.
// The deepest request the page sends, GET_SIGNED_XML, nests three objects (the message, "input",
// "certificate"); 32 leaves ample room for anything a page adds, while a 4 MiB run of brackets is
// refused before any tree is built for it.
constexpr std::size_t maxMessageDepth = 32;

// Reads one incoming text message: strict JSON (RFC 8259) whose top level is an object, nested at
// most `maxMessageDepth` deep. Anything else (a syntax error, ill-formed UTF-8, another top-level
// kind, deeper nesting) gives nothing; never throws for bad input. The strings of the parsed message
// are wiped when its last copy goes away, since one of them may be a PIN.
std::optional<IncomingObject> parseMessage(std::string_view text);

}  // namespace lumid::smartbox
