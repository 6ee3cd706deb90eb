// The server's settings: built-in origin and ports, and their overrides from the environment.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "lumid/smartbox/SmartBoxServer.hpp"

namespace lumid::smartbox::test {
namespace {

using Settings = SmartBoxServer::Settings;

// Sets (or, with none, removes) both variables for one test and restores what was there before.
class Environment {
public:
    // None removes a variable while "" sets it to an empty value, which are separate cases below.
    // The change applies to the whole process, so the object has to live until fromEnvironment()
    // has returned.
    Environment(std::optional<std::string> origin, std::optional<std::string> ports) {
        set("LUMID_SMARTBOX_ORIGIN", origin);
        set("LUMID_SMARTBOX_PORTS", ports);
    }
    ~Environment() {
        // An entry without a value means the variable did not exist before, so it is removed and
        // not left behind empty.
        for (const auto& [name, value] : saved_) {
            if (value) {
                setenv(name.c_str(), value->c_str(), 1);
            } else {
                unsetenv(name.c_str());
            }
        }
    }
    Environment(const Environment&) = delete;
    Environment& operator=(const Environment&) = delete;

private:
    void set(const std::string& name, const std::optional<std::string>& value) {
        const char* before = getenv(name.c_str());
        // Copied before the variable changes, because setenv and unsetenv may invalidate the
        // pointer that getenv returned.
        saved_.emplace_back(name, before ? std::optional<std::string>(before) : std::nullopt);
        if (value) {
            setenv(name.c_str(), value->c_str(), 1);
        } else {
            unsetenv(name.c_str());
        }
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Vectors compare element by element, so the tests that use this list also fix the order of the
// ports.
const std::vector<std::uint16_t> defaultPorts{17165, 20806, 65097};

TEST(Settings, WithoutOverridesArePortalOriginAndTheThreeServicePorts) {
    const Environment environment(std::nullopt, std::nullopt);
    const Settings settings = Settings::fromEnvironment();
    EXPECT_EQ(settings.allowedOrigin, LUMID_SMARTBOX_DEFAULT_ORIGIN);
    EXPECT_EQ(settings.ports, defaultPorts);
}

// Unlike the test before, both variables exist here but hold nothing; the defaults must still
// apply and nothing may throw.
TEST(Settings, EmptyVariablesCountAsUnset) {
    const Environment environment("", "");
    const Settings settings = Settings::fromEnvironment();
    EXPECT_EQ(settings.allowedOrigin, LUMID_SMARTBOX_DEFAULT_ORIGIN);
    EXPECT_EQ(settings.ports, defaultPorts);
}

// One value of LUMID_SMARTBOX_ORIGIN and the origin expected from it.
struct OriginCase {
    const char* name;
    const char* variable;
    const char* origin;  // null: rejected as malformed
};

class OriginOverride : public ::testing::TestWithParam<OriginCase> {};

TEST_P(OriginOverride, IsTakenInLowerCaseOrRejected) {
    // The ports variable is removed, so the default ports checked below also show that an origin
    // override leaves them alone.
    const Environment environment(GetParam().variable, std::nullopt);
    if (GetParam().origin) {
        const Settings settings = Settings::fromEnvironment();
        EXPECT_EQ(settings.allowedOrigin, GetParam().origin);
        EXPECT_EQ(settings.ports, defaultPorts);
    } else {
        // A malformed value has to throw; falling back to the default origin would fail the test.
        EXPECT_THROW(Settings::fromEnvironment(), std::invalid_argument);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OriginOverride,
    ::testing::Values(OriginCase{"Https", "https://portal.example", "https://portal.example"},
                      OriginCase{"HttpWithPort", "http://127.0.0.1:8080", "http://127.0.0.1:8080"},
                      OriginCase{"UpperCase", "HTTPS://Portal.Example", "https://portal.example"},
                      OriginCase{"NoScheme", "portal.example", nullptr},
                      OriginCase{"EmptySchemeName", "://portal.example", nullptr},
                      OriginCase{"SchemeStartsWithDigit", "1http://portal.example", nullptr},
                      OriginCase{"NoHost", "https://", nullptr},
                      OriginCase{"OnlyPort", "https://:443", nullptr},
                      OriginCase{"TrailingSlash", "https://portal.example/", nullptr},
                      OriginCase{"Path", "https://portal.example/sign", nullptr},
                      OriginCase{"Query", "https://portal.example?x", nullptr},
                      OriginCase{"Fragment", "https://portal.example#x", nullptr},
                      OriginCase{"UserInfo", "https://user@portal.example", nullptr},
                      OriginCase{"Space", "https://portal .example", nullptr},
                      OriginCase{"Null", "null", nullptr}),
    [](const auto& test) { return std::string(test.param.name); });

// One value of LUMID_SMARTBOX_PORTS and the ports expected from it, in order.
struct PortsCase {
    const char* name;
    const char* variable;
    std::vector<std::uint16_t> ports;  // empty: rejected as malformed
};

class PortsOverride : public ::testing::TestWithParam<PortsCase> {};

TEST_P(PortsOverride, IsTakenInOrderOrRejected) {
    const Environment environment(std::nullopt, GetParam().variable);
    // The empty list can stand for rejection because no accepted value yields zero ports; even ","
    // is malformed.
    if (!GetParam().ports.empty()) {
        const Settings settings = Settings::fromEnvironment();
        EXPECT_EQ(settings.ports, GetParam().ports);
        EXPECT_EQ(settings.allowedOrigin, LUMID_SMARTBOX_DEFAULT_ORIGIN);
    } else {
        EXPECT_THROW(Settings::fromEnvironment(), std::invalid_argument);
    }
}

// The order given is kept, not sorted: "65097,1,20806" gives 65097, 1, 20806. Spaces around an
// item are dropped, but "1 2" is no list. The range runs from 1 to 65535, so 0 and 65536 both
// throw, as does a number too long for any integer type. One bad item rejects the whole value:
// "1,,2" throws and does not yield 1 and 2.
INSTANTIATE_TEST_SUITE_P(
    Cases, PortsOverride,
    ::testing::Values(PortsCase{"One", "30000", {30000}},
                      PortsCase{"Three", "65097,1,20806", {65097, 1, 20806}},
                      PortsCase{"Spaces", " 30000 , 30001 ", {30000, 30001}},
                      PortsCase{"Highest", "65535", {65535}}, PortsCase{"Zero", "0", {}},
                      PortsCase{"TooLarge", "65536", {}}, PortsCase{"Huge", "99999999999999999999", {}},
                      PortsCase{"Negative", "-1", {}}, PortsCase{"Plus", "+1", {}},
                      PortsCase{"Fraction", "1.5", {}}, PortsCase{"Letters", "http", {}},
                      PortsCase{"EmptyItem", "1,,2", {}}, PortsCase{"TrailingComma", "1,", {}},
                      PortsCase{"LeadingComma", ",1", {}}, PortsCase{"SpaceSeparated", "1 2", {}},
                      PortsCase{"OnlyComma", ",", {}}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace lumid::smartbox::test
