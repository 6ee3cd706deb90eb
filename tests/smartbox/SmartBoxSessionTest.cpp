/*
 * Drives a SmartBoxSession with JSON messages and checks the reply text, the status codes and the
 * card calls that result. The Session fixture joins one FakeCard to one SmartBoxSession: its
 * helpers build a message, pass it to handle() and parse the reply, while the tests set the card's
 * reader, failure or certificates and inspect its call log. The order of requests matters:
 * GET_INFO opens the session, GET_TERMINALS records the provider, GET_CERTIFICATES then needs
 * provider 3, and GET_SIGNED_XML records an alias that later GET_INFO replies report.
 * Parameterised suites send tables of malformed inputs and card errors through the same helpers.
 * The closing tests check the greeting and the version text without a session.
 */
#include <gtest/gtest.h>

#include <regex>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "FakeCard.hpp"
#include "TestSupport.hpp"
#include "XmlSecVerifier.hpp"
#include "lumid/card/IDCardError.hpp"
#include "lumid/smartbox/SmartBoxSession.hpp"
#include "lumid/smartbox/XMLSigner.hpp"

namespace lumid::smartbox::test {
namespace {

using nlohmann::json;

// Written in lower case on purpose: AnotherSessionStartsOver opens the same digits in upper case
// and expects them to count as a different session.
const std::string sessionID = "0f8fad5b-d9cb-469f-a165-70867728950e";
// Becomes validPayload below, the input of the signing tests that must get as far as the card.
const std::string xmlDocument = "<Prijava><Iznos>100</Iznos></Prijava>";

// GoogleTest builds a new fixture for each test, so the session starts unopened and the card's
// call log starts empty.
class Session : public ::testing::Test {
protected:
    // The reply to one request; `input` is left out when null.
    std::optional<std::string> send(const std::string& operation, const json& input = nullptr) {
        // The double braces matter: nlohmann reads a list of pairs that begin with a string as an
        // object, here one with the single member "operation".
        json message{{"operation", operation}};
        // Null stands for "no input member", so this helper cannot send an explicit null input.
        // The noInput rows of the tables rely on that.
        if (!input.is_null()) message["input"] = input;
        return session.handle(message.dump());
    }

    // The reply's status, read back by a general JSON reader.
    int status(const std::string& operation, const json& input = nullptr) {
        // This is a real request, so asking for a status also changes the session. Tests use it to
        // choose a provider as well as to check a code.
        const auto reply = send(operation, input);
        // A missing reply must be caught before parsing. ADD_FAILURE does not leave the function,
        // so -1 is returned, which differs from the codes the tests expect.
        if (!reply) {
            ADD_FAILURE() << operation << " gave no reply";
            return -1;
        }
        const auto parsed = json::parse(*reply);
        EXPECT_EQ(parsed["operation"], operation);
        // An error reply holds exactly "operation" and "status", so a payload that slips into one
        // raises the size from 2 to 3 and is reported.
        if (parsed["status"] != 0) {
            EXPECT_EQ(parsed.size(), 2u) << "an error reply carries no payload: " << *reply;
        }
        return parsed["status"].get<int>();
    }

    // For requests expected to succeed. Without a reply it returns a JSON string, which compares
    // unequal to the objects the callers expect, so the caller's own check fails too.
    json payload(const std::string& operation, const json& input = nullptr) {
        const auto reply = send(operation, input);
        if (!reply) return "no reply";
        const auto parsed = json::parse(*reply);
        EXPECT_EQ(parsed["status"], 0) << *reply;
        return parsed["payload"];
    }

    // Returns void because ASSERT_EQ leaves through a plain return. A failure therefore ends this
    // helper but not the test that called it. Opening again with the same identifier keeps the
    // choices made so far; a different one clears them.
    void open(const std::string& id = sessionID) {
        ASSERT_EQ(status("GET_INFO", {{"sbSession", id}, {"host", "eporezi"}}), 0);
    }

    // The provider has to come first, because GET_CERTIFICATES answers 1400 until provider 3 is
    // chosen. The log is cleared at the end so that a test counts its own card calls and not the
    // one made here.
    void chooseCardTerminal() {
        ASSERT_EQ(status("GET_TERMINALS", {{"providerId", 3}}), 0);
        ASSERT_EQ(status("GET_CERTIFICATES", {{"pin", "1234"}, {"terminalId", 0}}), 0);
        card->calls.clear();
    }

    // The alias in this input is what GET_INFO later reports as certificateId. The parameter is
    // the Base64 text of the document, not the document itself.
    static json signInput(const std::string& payload) {
        return {{"certificate", {{"alias", "MUP-7102"}, {"name", "PETAR PETROVIĆ"}}},
                {"pin", "1234"},
                {"xml", payload}};
    }

    // Declared before the session because members are initialised in declaration order and the
    // session is built from this pointer. The fixture keeps its own share so that a test can
    // change the card's behaviour after the session exists.
    std::shared_ptr<FakeCard> card = std::make_shared<FakeCard>();
    SmartBoxSession session{card};
};

// One operation and whether running it must reach the card.
struct ReadCase {
    const char* name;
    std::string operation;
    bool needsCard;
};

// Session already derives from testing::Test, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second Test base. The other parameterised suites on this fixture
// do the same.
class ReadRequest : public Session, public ::testing::WithParamInterface<ReadCase> {};

// Reading a message only tells where it must run: the card and the session change when it runs.
TEST_P(ReadRequest, TellsWhetherItNeedsTheCardAndChangesNothingYet) {
    // Opening the session and choosing provider 3 gives a known state: from here until run(),
    // GET_INFO must report providerId 3 and nothing else.
    open();
    ASSERT_EQ(status("GET_TERMINALS", {{"providerId", 3}}), 0);
    // One input holds the members of all five operations, so no row is refused for a missing one.
    // It also carries a terminal and an alias that would show up in GET_INFO if read() stored
    // them.
    const json input{{"pin", "1234"},
                     {"terminalId", 0},
                     {"providerId", 3},
                     {"xml", "PHIvPg"},
                     {"certificate", {{"alias", "MUP-7102"}}},
                     {"sbSession", sessionID},
                     {"host", "h"}};
    // read() hands back a request that has not run. The checks up to run() look at the state in
    // between.
    auto request = session.read(json{{"operation", GetParam().operation}, {"input", input}}.dump());
    EXPECT_EQ(request.needsCard(), GetParam().needsCard);
    EXPECT_TRUE(card->calls.empty());
    // Another request is served between reading and running. A terminalId or certificateId in this
    // payload would mean that read() had already changed the session.
    EXPECT_EQ(payload("GET_INFO", {{"sbSession", sessionID}, {"host", "h"}}), json({{"providerId", 3}}));

    const auto reply = request.run();
    ASSERT_TRUE(reply);
    EXPECT_EQ(json::parse(*reply)["operation"], GetParam().operation);
    // Running makes exactly one recorded card call for the certificate and signing requests and
    // none for the rest. GET_TERMINALS counts as none although it asks for the reader, since that
    // question is not logged.
    EXPECT_EQ(card->calls.size(), GetParam().needsCard ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Session, ReadRequest,
                         ::testing::Values(ReadCase{"info", "GET_INFO", false},
                                           ReadCase{"providers", "GET_PROVIDERS", false},
                                           ReadCase{"terminals", "GET_TERMINALS", false},
                                           ReadCase{"certificates", "GET_CERTIFICATES", true},
                                           ReadCase{"signedXML", "GET_SIGNED_XML", true}),
                         CaseName());

// Messages that get no reply must still yield a request that can be run. The session is not open
// here, yet the unknown operation gives silence and not status 1003, so the operation name is
// judged before the session.
TEST_F(Session, ReadingWhatGetsNoReplyNeedsNoCard) {
    for (const std::string message :
         {"", "[]", R"({"operation":"GET_NOTHING"})", R"({"operation":"ON_OPEN_EVENT"})"}) {
        auto request = session.read(message);
        EXPECT_FALSE(request.needsCard()) << message;
        EXPECT_EQ(request.run(), std::nullopt) << message;
    }
}

class NoReply : public Session, public ::testing::WithParamInterface<std::string> {};

// The session is opened first so that a valid operation would be answered with status 0; the
// silence must then come from the message itself.
TEST_P(NoReply, ForWhatThePageCannotUse) {
    open();
    EXPECT_EQ(session.handle(GetParam()), std::nullopt);
    EXPECT_TRUE(card->calls.empty());
}

// The rows cover broken JSON, JSON that is not an object, and an operation that is missing, not
// text or unknown. Names match exactly: lower case or a trailing space is enough to be ignored.
// The last row has a valid operation but a lone UTF-8 lead byte in another member, which spoils
// the whole message.
INSTANTIATE_TEST_SUITE_P(
    Messages, NoReply,
    ::testing::Values("", "not json", R"({"operation":"GET_INFO")", R"([{"operation":"GET_PROVIDERS"}])",
                      R"("GET_PROVIDERS")", "{}", R"({"input":{}})", R"({"operation":1})",
                      R"({"operation":null})", R"({"operation":["GET_PROVIDERS"]})",
                      R"({"operation":"ON_OPEN_EVENT"})", R"({"operation":"GET_VERSION"})",
                      R"({"operation":"get_providers"})", R"({"operation":"GET_PROVIDERS "})",
                      "{\"operation\":\"GET_PROVIDERS\",\"x\":\"\xC3\"}"));

// The input sent has no providerId, which would give GET_TERMINALS status 1002 in an open session.
// Expecting 1003 fixes the order: the session is checked before the input.
TEST_F(Session, EveryOperationNeedsTheSessionFirst) {
    for (const char* operation : {"GET_PROVIDERS", "GET_TERMINALS", "GET_CERTIFICATES", "GET_SIGNED_XML"}) {
        EXPECT_EQ(send(operation, signInput("PHg+PC94Pg")),
                  R"({"operation":")" + std::string(operation) + R"(","status":1003})");
    }
    EXPECT_TRUE(card->calls.empty());
}

// The GET_INFO input and the status it must produce, 0 or 1002.
struct InfoCase {
    const char* name;
    json input;
    int status;
};

class GetInfo : public Session, public ::testing::WithParamInterface<InfoCase> {};

TEST_P(GetInfo, ChecksSessionAndHost) {
    EXPECT_EQ(status("GET_INFO", GetParam().input), GetParam().status);
    // Only an accepted identifier opens the session.
    EXPECT_EQ(status("GET_PROVIDERS"), GetParam().status == 0 ? 0 : 1003);
}

// The host must be present, but a null value is accepted. The identifier must have the hyphenated
// UUID shape in either letter case. In hyphensMoved the groups are 9-3-4-4-12 instead of
// 8-4-4-4-12, so the length is still 36 and a length check alone would let it through. The tooLong
// row has 37 characters.
INSTANTIATE_TEST_SUITE_P(
    Session, GetInfo,
    ::testing::Values(
        InfoCase{"lowerCase", {{"sbSession", sessionID}, {"host", "eporezi"}}, 0},
        InfoCase{"upperCase", {{"sbSession", "0F8FAD5B-D9CB-469F-A165-70867728950E"}, {"host", "x"}}, 0},
        InfoCase{"mixedCase", {{"sbSession", "0f8FAD5b-d9cb-469F-a165-70867728950E"}, {"host", "x"}}, 0},
        InfoCase{"hostOfAnyKind", {{"sbSession", sessionID}, {"host", nullptr}}, 0},
        InfoCase{"noInput", nullptr, 1002}, InfoCase{"emptyInput", json::object(), 1002},
        InfoCase{"inputNotAnObject", json::array({sessionID}), 1002},
        InfoCase{"noSession", {{"host", "x"}}, 1002},
        InfoCase{"sessionNotText", {{"sbSession", 7}, {"host", "x"}}, 1002},
        InfoCase{"noHost", {{"sbSession", sessionID}}, 1002},
        InfoCase{"notUUID", {{"sbSession", "session-1"}, {"host", "x"}}, 1002},
        InfoCase{
            "uuidWithoutHyphens", {{"sbSession", "0f8fad5bd9cb469fa16570867728950e"}, {"host", "x"}}, 1002},
        InfoCase{
            "uuidInBraces", {{"sbSession", "{0f8fad5b-d9cb-469f-a165-70867728950e}"}, {"host", "x"}}, 1002},
        InfoCase{
            "hyphensMoved", {{"sbSession", "0f8fad5bd-9cb-469f-a165-70867728950e"}, {"host", "x"}}, 1002},
        InfoCase{
            "notHexadecimal", {{"sbSession", "0f8fad5b-d9cb-469f-a165-70867728950g"}, {"host", "x"}}, 1002},
        InfoCase{"tooLong", {{"sbSession", sessionID + "0"}, {"host", "x"}}, 1002},
        InfoCase{"emptySession", {{"sbSession", ""}, {"host", "x"}}, 1002}),
    CaseName());

// With nothing chosen the payload is an empty object and is not left out. Comparing text also
// fixes the member order: operation, status, payload.
TEST_F(Session, NewSessionHasAnEmptyPayload) {
    EXPECT_EQ(send("GET_INFO", {{"sbSession", sessionID}, {"host", "eporezi"}}),
              R"({"operation":"GET_INFO","status":0,"payload":{}})");
}

// The session grows one choice at a time, and repeating GET_INFO with the same identifier reports
// the choices without losing them.
TEST_F(Session, SameSessionReportsWhatThePageChose) {
    open();
    chooseCardTerminal();
    EXPECT_EQ(send("GET_INFO", {{"sbSession", sessionID}, {"host", "eporezi"}}),
              R"({"operation":"GET_INFO","status":0,"payload":{"terminalId":0,"providerId":3}})");

    // This request is accepted but its signing fails with 1500. Its alias must be remembered all
    // the same, which the next check sees as certificateId.
    ASSERT_EQ(status("GET_SIGNED_XML", signInput("bm90IFhNTA")), 1500);
    EXPECT_EQ(payload("GET_INFO", {{"sbSession", sessionID}, {"host", "eporezi"}}),
              (json{{"terminalId", 0}, {"providerId", 3}, {"certificateId", "MUP-7102"}}));

    // A rejected GET_INFO changes nothing.
    ASSERT_EQ(status("GET_INFO", {{"sbSession", "other"}, {"host", "eporezi"}}), 1002);
    // The three members are terminalId, providerId and certificateId. The refused identifier
    // neither replaced the session nor cleared its choices.
    EXPECT_EQ(payload("GET_INFO", {{"sbSession", sessionID}, {"host", "eporezi"}}).size(), 3u);
}

// Identifiers are compared as text, although both letter cases are accepted as UUIDs. The second
// open() therefore starts a new session, and the provider and terminal chosen in the first are
// gone.
TEST_F(Session, AnotherSessionStartsOver) {
    open();
    chooseCardTerminal();
    open("0F8FAD5B-D9CB-469F-A165-70867728950E");  // differs from the first in case only
    EXPECT_EQ(
        payload("GET_INFO", {{"sbSession", "0F8FAD5B-D9CB-469F-A165-70867728950E"}, {"host", "eporezi"}}),
        json::object());
    EXPECT_EQ(status("GET_CERTIFICATES", {{"pin", "1234"}, {"terminalId", 0}}), 1400)
        << "the provider must be chosen again";
}

// GET_PROVIDERS ignores its input, even one that is a string and not an object. Id 3 in this reply
// is the providerId the other tests send.
TEST_F(Session, ProvidersAreTheMinistryAlone) {
    open();
    const std::string expected =
        R"({"operation":"GET_PROVIDERS","status":0,"payload":{"providers":[{"id":3,"name":"Ministarstvo unutrašnjih poslova CA"}]}})";
    EXPECT_EQ(send("GET_PROVIDERS"), expected);
    EXPECT_EQ(send("GET_PROVIDERS", "ignored"), expected);
}

// The terminal list is compared for status 0; the rows that are refused leave it null.
struct TerminalsCase {
    const char* name;
    json input;
    bool readerPresent;
    int status;
    json terminals;  // on success
};

class GetTerminals : public Session, public ::testing::WithParamInterface<TerminalsCase> {};

TEST_P(GetTerminals, ListsTheReaderForTheMinistryOnly) {
    card->reader = GetParam().readerPresent ? std::optional<std::string>("Čitač <1>") : std::nullopt;
    open();
    // The raw reply is parsed here, and not through status() or payload(), because the rows mix
    // successes and refusals and both parts are needed from one request.
    const auto reply = send("GET_TERMINALS", GetParam().input);
    ASSERT_TRUE(reply);
    const auto parsed = json::parse(*reply);
    EXPECT_EQ(parsed["status"], GetParam().status) << *reply;
    if (GetParam().status == 0) {
        EXPECT_EQ(parsed["payload"], (json{{"terminals", GetParam().terminals}}));
    }
    // Listing terminals must not cost a card operation, so the log stays empty even when a reader
    // is found.
    EXPECT_TRUE(card->calls.empty());
}

// The single entry expected for provider 3 with a reader present. Terminal id 0 is the one
// GET_CERTIFICATES accepts.
const json readerTerminal = json::array({{{"id", 0}, {"name", "Čitač <1>"}}});

INSTANTIATE_TEST_SUITE_P(
    Session, GetTerminals,
    ::testing::Values(TerminalsCase{"ministryWithCard", {{"providerId", 3}}, true, 0, readerTerminal},
                      TerminalsCase{"ministryWithoutCard", {{"providerId", 3}}, false, 0, json::array()},
                      TerminalsCase{"otherProvider", {{"providerId", 5}}, true, 0, json::array()},
                      TerminalsCase{"providerZero", {{"providerId", 0}}, true, 0, json::array()},
                      TerminalsCase{"fractionCutToThree", {{"providerId", 3.9}}, true, 0, readerTerminal},
                      TerminalsCase{"trueIsOne", {{"providerId", true}}, true, 0, json::array()},
                      TerminalsCase{
                          "negativeFractionCutToZero", {{"providerId", -0.5}}, true, 0, json::array()},
                      TerminalsCase{"negative", {{"providerId", -1}}, true, 1004, nullptr},
                      TerminalsCase{"text", {{"providerId", "3"}}, true, 1002, nullptr},
                      TerminalsCase{"huge", {{"providerId", 1e300}}, true, 1002, nullptr},
                      TerminalsCase{"missing", {{"other", 3}}, true, 1002, nullptr},
                      TerminalsCase{"emptyInput", json::object(), true, 1002, nullptr},
                      TerminalsCase{"noInput", nullptr, true, 1002, nullptr}),
    CaseName());

TEST_F(Session, TerminalIsWrittenExactly) {
    card->reader = "Čitač <1>";
    open();
    EXPECT_EQ(
        send("GET_TERMINALS", {{"providerId", 3}}),
        R"({"operation":"GET_TERMINALS","status":0,"payload":{"terminals":[{"id":0,"name":"Čitač \u003c1\u003e"}]}})");
}

// An exception while the reader is being named is treated as having no reader. Listing still
// succeeds with an empty list, and asking for certificates gives 1400 without a card call.
TEST_F(Session, ReaderThatCannotBeNamedHoldsNoCard) {
    card->readerFailure = std::make_exception_ptr(std::runtime_error("reader gone"));
    open();
    EXPECT_EQ(payload("GET_TERMINALS", {{"providerId", 3}}), (json{{"terminals", json::array()}}));
    EXPECT_EQ(status("GET_CERTIFICATES", {{"pin", "1234"}, {"terminalId", 0}}), 1400);
    EXPECT_TRUE(card->calls.empty());
}

// Provider 7 has no terminals but is a valid number, so it is stored. The refused -1 must not
// overwrite it.
TEST_F(Session, ProviderIsKeptOnceAccepted) {
    open();
    ASSERT_EQ(status("GET_TERMINALS", {{"providerId", 7}}), 0);
    ASSERT_EQ(status("GET_TERMINALS", {{"providerId", -1}}), 1004);
    EXPECT_EQ(payload("GET_INFO", {{"sbSession", sessionID}, {"host", "x"}}), (json{{"providerId", 7}}));
}

// The flag chooseProvider decides whether GET_TERMINALS is sent first, so one table can also cover
// the request made too early.
struct CertificatesInputCase {
    const char* name;
    json input;
    bool chooseProvider;
    int status;
};

class GetCertificatesRefused : public Session, public ::testing::WithParamInterface<CertificatesInputCase> {};

// The empty call log shows that a bad request is refused before the PIN is handed to the card.
TEST_P(GetCertificatesRefused, WithoutTouchingTheCard) {
    open();
    if (GetParam().chooseProvider) {
        ASSERT_EQ(status("GET_TERMINALS", {{"providerId", 3}}), 0);
    }
    EXPECT_EQ(status("GET_CERTIFICATES", GetParam().input), GetParam().status);
    EXPECT_TRUE(card->calls.empty());
}

// Wrong types and missing members give 1002, a negative terminal 1005. Terminal 1 is a valid
// number that names no terminal, so it gives 1400, the same answer as when no provider was chosen.
INSTANTIATE_TEST_SUITE_P(
    Session, GetCertificatesRefused,
    ::testing::Values(
        CertificatesInputCase{"noInput", nullptr, true, 1002},
        CertificatesInputCase{"emptyInput", json::object(), true, 1002},
        CertificatesInputCase{"noPIN", {{"terminalId", 0}}, true, 1002},
        CertificatesInputCase{"pinNotText", {{"pin", 1234}, {"terminalId", 0}}, true, 1002},
        CertificatesInputCase{"noTerminal", {{"pin", "1234"}}, true, 1002},
        CertificatesInputCase{"terminalNotNumber", {{"pin", "1234"}, {"terminalId", "0"}}, true, 1002},
        CertificatesInputCase{"negativeTerminal", {{"pin", "1234"}, {"terminalId", -1}}, true, 1005},
        CertificatesInputCase{"otherTerminal", {{"pin", "1234"}, {"terminalId", 1}}, true, 1400},
        CertificatesInputCase{
            "beforeChoosingTheProvider", {{"pin", "1234"}, {"terminalId", 0}}, false, 1400}),
    CaseName());

// Status 1400 has two causes here: a provider other than 3, and provider 3 with the reader gone.
// Choosing a provider again replaces the earlier one, so one session can show both.
TEST_F(Session, CertificatesNeedTheMinistryAndACard) {
    open();
    ASSERT_EQ(status("GET_TERMINALS", {{"providerId", 5}}), 0);
    EXPECT_EQ(status("GET_CERTIFICATES", {{"pin", "1234"}, {"terminalId", 0}}), 1400);

    ASSERT_EQ(status("GET_TERMINALS", {{"providerId", 3}}), 0);
    card->reader.reset();
    EXPECT_EQ(status("GET_CERTIFICATES", {{"pin", "1234"}, {"terminalId", 0}}), 1400);
    EXPECT_TRUE(card->calls.empty());

    // The terminal was accepted and is reported although the card was not there.
    EXPECT_EQ(payload("GET_INFO", {{"sbSession", sessionID}, {"host", "x"}}),
              (json{{"terminalId", 0}, {"providerId", 3}}));
}

// The second certificate has an empty name, which must still be written as a member. Its alias
// sorts before the first, so a sorted list would fail the comparison.
TEST_F(Session, CertificatesAreListedInCardOrder) {
    card->certificateList = {{"MUP-7102", "PETAR PETROVIĆ"}, {"MUP-0ABC", ""}};
    open();
    ASSERT_EQ(status("GET_TERMINALS", {{"providerId", 3}}), 0);
    EXPECT_EQ(
        send("GET_CERTIFICATES", {{"pin", "1234"}, {"terminalId", 0}}),
        R"({"operation":"GET_CERTIFICATES","status":0,"payload":{"certificates":[{"alias":"MUP-7102","name":"PETAR PETROVIĆ"},{"alias":"MUP-0ABC","name":""}]}})");
    // The log entry shows that the PIN arrived unchanged and that this operation carries neither
    // alias nor message.
    EXPECT_EQ(card->calls, (std::vector<FakeCard::Call>{{"certificates", "1234", {}, {}}}));

    // A card without certificates is a success with an empty array, and the same PIN and terminal
    // may be sent again.
    card->certificateList.clear();
    EXPECT_EQ(payload("GET_CERTIFICATES", {{"pin", "1234"}, {"terminalId", 0}}),
              (json{{"certificates", json::array()}}));
}

// An exception_ptr can hold what the card would throw whatever its type, including a value that is
// not an exception class.
struct CardErrorCase {
    const char* name;
    std::exception_ptr error;
    int status;
};

class GetCertificatesCardError : public Session, public ::testing::WithParamInterface<CardErrorCase> {};

TEST_P(GetCertificatesCardError, BecomesItsStatus) {
    open();
    ASSERT_EQ(status("GET_TERMINALS", {{"providerId", 3}}), 0);
    // Set after the terminal request, so the failure strikes the certificate call alone. The
    // single logged call below shows that the session does not try again after an error, which
    // could use up another PIN attempt.
    card->failure = GetParam().error;
    EXPECT_EQ(status("GET_CERTIFICATES", {{"pin", "123"}, {"terminalId", 0}}), GetParam().status);
    EXPECT_EQ(card->calls.size(), 1u);
}

// A wrong or malformed PIN becomes 1440, with or without a count of remaining attempts, and a
// blocked PIN becomes 1441. The other card errors fall back to 1400. The thrown int checks that
// the session also catches what does not derive from std::exception.
INSTANTIATE_TEST_SUITE_P(
    Session, GetCertificatesCardError,
    ::testing::Values(
        CardErrorCase{"wrongPIN", std::make_exception_ptr(card::IDCardError::pinIncorrect(2)), 1440},
        CardErrorCase{"wrongPINWithoutCount", std::make_exception_ptr(card::IDCardError::pinIncorrect({})),
                      1440},
        CardErrorCase{"malformedPIN", std::make_exception_ptr(card::IDCardError::pinFormat()), 1440},
        CardErrorCase{"blockedPIN", std::make_exception_ptr(card::IDCardError::pinBlocked()), 1441},
        CardErrorCase{"statusWord", std::make_exception_ptr(card::IDCardError::status(0x6A82, "select")),
                      1400},
        CardErrorCase{"malformedCard", std::make_exception_ptr(card::IDCardError::malformed("index")), 1400},
        CardErrorCase{"unsupportedCard", std::make_exception_ptr(card::IDCardError::unsupportedCard()), 1400},
        CardErrorCase{"authenticationNeeded",
                      std::make_exception_ptr(card::IDCardError::authenticationNeeded()), 1400},
        CardErrorCase{"otherError", std::make_exception_ptr(std::runtime_error("reader gone")), 1400},
        CardErrorCase{"notAnException", std::make_exception_ptr(42), 1400}),
    CaseName());

struct SignedXMLInputCase {
    const char* name;
    json input;
    int status;
};

class GetSignedXMLRefused : public Session, public ::testing::WithParamInterface<SignedXMLInputCase> {};

TEST_P(GetSignedXMLRefused, WithoutTouchingTheCard) {
    open();
    EXPECT_EQ(status("GET_SIGNED_XML", GetParam().input), GetParam().status);
    EXPECT_TRUE(card->calls.empty());
    // Some rows carry a valid alias and fail on the PIN or the XML. The empty payload shows that
    // the alias is stored only once the whole input has been accepted.
    EXPECT_EQ(payload("GET_INFO", {{"sbSession", sessionID}, {"host", "x"}}), json::object())
        << "no certificate was accepted";
}

// The smallest certificate object accepted; the name that signInput() adds is optional.
const json certificate{{"alias", "MUP-7102"}};
const std::string payloadText = "PHg+PC94Pg";

// Faults in the certificate give 1006, faults in the PIN or XML give 1002. A missing or empty
// input lacks all three yet gives 1006, so the certificate is checked first. The PIN is read from
// the top level, and one inside the certificate object does not count.
INSTANTIATE_TEST_SUITE_P(
    Session, GetSignedXMLRefused,
    ::testing::Values(
        SignedXMLInputCase{"noInput", nullptr, 1006}, SignedXMLInputCase{"emptyInput", json::object(), 1006},
        SignedXMLInputCase{"noCertificate", {{"pin", "1234"}, {"xml", payloadText}}, 1006},
        SignedXMLInputCase{"certificateNotObject",
                           {{"certificate", "MUP-7102"}, {"pin", "1234"}, {"xml", payloadText}},
                           1006},
        SignedXMLInputCase{"emptyCertificate",
                           {{"certificate", json::object()}, {"pin", "1234"}, {"xml", payloadText}},
                           1006},
        SignedXMLInputCase{
            "noAlias", {{"certificate", {{"name", "X"}}}, {"pin", "1234"}, {"xml", payloadText}}, 1006},
        SignedXMLInputCase{"aliasNotText",
                           {{"certificate", {{"alias", 7102}}}, {"pin", "1234"}, {"xml", payloadText}},
                           1006},
        SignedXMLInputCase{"noPIN", {{"certificate", certificate}, {"xml", payloadText}}, 1002},
        SignedXMLInputCase{"pinOnlyInCertificate",
                           {{"certificate", {{"alias", "MUP-7102"}, {"pin", "1234"}}}, {"xml", payloadText}},
                           1002},
        SignedXMLInputCase{
            "pinNotText", {{"certificate", certificate}, {"pin", 1234}, {"xml", payloadText}}, 1002},
        SignedXMLInputCase{"noXML", {{"certificate", certificate}, {"pin", "1234"}}, 1002},
        SignedXMLInputCase{"xmlNotText", {{"certificate", certificate}, {"pin", "1234"}, {"xml", 1}}, 1002}),
    CaseName());

// An empty certificateDER keeps the FakeCard's own certificate. The expected call count tells at
// which stage the failure must happen: 0 before the card is asked, 1 once it was.
struct SigningFailureCase {
    const char* name;
    std::string xml;
    std::exception_ptr cardError;
    Bytes certificateDER;
    std::size_t expectedCardCalls;
};

class GetSignedXMLFailure : public Session, public ::testing::WithParamInterface<SigningFailureCase> {};

TEST_P(GetSignedXMLFailure, Is1500AndKeepsTheAlias) {
    card->failure = GetParam().cardError;
    if (!GetParam().certificateDER.empty()) card->certificateDER = GetParam().certificateDER;
    open();
    // Failures from decoding to the card share status 1500. A wrong PIN is not told apart here,
    // although GET_CERTIFICATES answers 1440 for it.
    EXPECT_EQ(send("GET_SIGNED_XML", signInput(GetParam().xml)),
              R"({"operation":"GET_SIGNED_XML","status":1500})");
    EXPECT_EQ(card->calls.size(), GetParam().expectedCardCalls);
    // No providerId or terminalId appears because GET_TERMINALS was never sent: signing depends on
    // the open session alone.
    EXPECT_EQ(payload("GET_INFO", {{"sbSession", sessionID}, {"host", "x"}}),
              (json{{"certificateId", "MUP-7102"}}));
}

const std::string validPayload =
    XMLSigner::encodePayload(Bytes(xmlDocument.begin(), xmlDocument.end()));

// The first three documents are rejected before the card is used, so the user's PIN is not spent
// on them. The unreadable certificate still costs one call, since it is noticed after the card has
// answered.
INSTANTIATE_TEST_SUITE_P(
    Session, GetSignedXMLFailure,
    ::testing::Values(
        SigningFailureCase{"notBase64", "PHg+PC94Pg%", nullptr, {}, 0},
        SigningFailureCase{"lineBreakInBase64", "PHg+\nPC94Pg", nullptr, {}, 0},
        SigningFailureCase{"notXML", "bm90IFhNTA", nullptr, {}, 0},
        SigningFailureCase{
            "wrongPIN", validPayload, std::make_exception_ptr(card::IDCardError::pinIncorrect(2)), {}, 1},
        SigningFailureCase{
            "blockedPIN", validPayload, std::make_exception_ptr(card::IDCardError::pinBlocked()), {}, 1},
        SigningFailureCase{
            "cardGone", validPayload, std::make_exception_ptr(std::runtime_error("no card")), {}, 1},
        SigningFailureCase{"unreadableCertificate", validPayload, nullptr,
                           Bytes{0x30, 0x03, 0x02, 0x01, 0x01}, 1}),
    CaseName());

TEST_F(Session, SignsTheDocument) {
    open();
    const auto reply = send("GET_SIGNED_XML", signInput(validPayload));
    ASSERT_TRUE(reply);
    const auto parsed = json::parse(*reply);
    ASSERT_EQ(parsed["status"], 0) << *reply;
    // The three members are operation, status and payload, and the payload holds nothing but
    // "xml".
    EXPECT_EQ(parsed.size(), 3u);
    EXPECT_EQ(parsed["payload"].size(), 1u);
    const std::string encoded = parsed["payload"]["xml"];
    EXPECT_EQ(encoded.find('='), std::string::npos) << "the answer carries unpadded Base64";

    // decodePayload() restores the padding that the reply leaves out, so the verifier gets the
    // signed bytes themselves.
    const Bytes signedXML = XMLSigner::decodePayload(encoded);
    std::string report;
    EXPECT_TRUE(verifiedByXmlSec(signedXML, trustDirectory(), &report)) << report;
    // One signature means one card operation, with the alias and PIN taken from the request.
    ASSERT_EQ(card->calls.size(), 1u);
    EXPECT_EQ(card->calls[0].operation, "sign");
    EXPECT_EQ(card->calls[0].alias, "MUP-7102");
    EXPECT_EQ(card->calls[0].pin, "1234");
}

// openEvent() is static and needs neither a card nor a session. Its two arguments appear as
// osVersion and osArch; the text comparison also fixes the order of the members.
TEST(SmartBoxGreeting, NamesTheOriginalSigner) {
    EXPECT_EQ(
        SmartBoxSession::openEvent("14.5", "x86_64"),
        R"({"operation":"ON_OPEN_EVENT","status":0,"payload":{"appName":"SmartBox","appVersion":"2.0.0","appBuild":1,"osName":"Mac OS X","osVersion":"14.5","osArch":"x86_64"}})");
}

// A kernel release string and the version text expected from it.
struct VersionCase {
    const char* release;
    const char* version;
};

class OperatingSystemVersion : public ::testing::TestWithParam<VersionCase> {};

TEST_P(OperatingSystemVersion, IsMajorMinorAndPatchFromOne) {
    EXPECT_EQ(operatingSystemVersion(GetParam().release), GetParam().version);
}

// Text after the numbers is dropped, and so is a patch number of zero: 6.1.0-18-amd64 gives 6.1,
// while 6.1.3 keeps its 3. A missing minor becomes 0, so 6 gives 6.0, and text without numbers
// gives 0.0. A major too large to hold counts as 0 and leaves the rest intact, hence 0.1.2.
INSTANTIATE_TEST_SUITE_P(
    SmartBoxGreeting, OperatingSystemVersion,
    ::testing::Values(VersionCase{"6.1.0-18-amd64", "6.1"}, VersionCase{"6.1.3", "6.1.3"},
                      VersionCase{"14.5.0", "14.5"}, VersionCase{"14.5.1", "14.5.1"},
                      VersionCase{"6.12.10+bpo-amd64", "6.12.10"}, VersionCase{"5.15.0-rc7", "5.15"},
                      VersionCase{"6.8-rc1", "6.8"}, VersionCase{"6", "6.0"}, VersionCase{"", "0.0"},
                      VersionCase{"unknown", "0.0"}, VersionCase{"99999999999999999999999.1.2", "0.1.2"}));

// The result depends on the machine, so the shape is checked and not the value. The optional third
// part must begin with 1 to 9, which rules out a written zero patch.
TEST(SmartBoxGreeting, ReadsTheRunningKernel) {
    EXPECT_TRUE(std::regex_match(operatingSystemVersion(), std::regex(R"(\d+\.\d+(\.[1-9]\d*)?)")))
        << operatingSystemVersion();
}

}  // namespace
}  // namespace lumid::smartbox::test
