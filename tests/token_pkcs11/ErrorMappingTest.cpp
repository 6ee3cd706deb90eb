// Every failure an entry point can meet, as the CK_RV it answers: the mapping itself as one table, and
// one row per kind of failure through a signature on the card.
#include <cstdint>
#include <exception>
#include <functional>
#include <new>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>

#include "Errors.hpp"
#include "Failure.hpp"
#include "InProcessModule.hpp"
#include "lumid/card/SmartCard.hpp"
#include "lumid/token/TokenError.hpp"

namespace lumid::pkcs11::test {
namespace {

using card::TransmissionError;
using card::TransmissionFailure;
using token::TokenError;
using token::TokenErrorCode;

// One row of the mapping table. The failure is a function that makes an exception_ptr, which lets
// unrelated types, even a plain int, share one table; the test calls it and hands the result to
// exceptionRV.
struct MappingCase {
    std::string name;
    std::function<std::exception_ptr()> failure;
    CK_RV rv;
};

void PrintTo(const MappingCase& mappingCase, std::ostream* out) {
    *out << mappingCase.name;
}

// Wraps a value as a row's failure. The type is deduced and the value is copied into the lambda,
// so the exception keeps its own type and is not cut down to a base class, which the mapping needs
// to tell failures apart.
template <class Exception>
std::function<std::exception_ptr()> thrown(Exception exception) {
    return [exception] { return std::make_exception_ptr(exception); };
}

// Needs no module, reader or card, since exceptionRV is called directly.
class ErrorMapping : public ::testing::TestWithParam<MappingCase> {};

TEST_P(ErrorMapping, GivesTheCKRValue) {
    EXPECT_EQ(exceptionRV(GetParam().failure()), GetParam().rv);
}

// The number given to TokenError is the count of PIN tries left: 2, 1 or no count at all give
// CKR_PIN_INCORRECT, and only 0 gives CKR_PIN_LOCKED. A lost card, reader or service all answer
// CKR_DEVICE_REMOVED, while other transmission failures are CKR_DEVICE_ERROR. bad_alloc has to be
// told apart from other standard exceptions, and the int 42, which is no std::exception, ends as
// CKR_GENERAL_ERROR.
INSTANTIATE_TEST_SUITE_P(
    Failures, ErrorMapping,
    ::testing::Values(
        MappingCase{"WrongPIN", thrown(TokenError(TokenErrorCode::authenticationFailed, {}, 2)),
                    CKR_PIN_INCORRECT},
        MappingCase{"WrongPINLastTry", thrown(TokenError(TokenErrorCode::authenticationFailed, {}, 1)),
                    CKR_PIN_INCORRECT},
        MappingCase{"WrongPINWithoutCount", thrown(TokenError(TokenErrorCode::authenticationFailed)),
                    CKR_PIN_INCORRECT},
        MappingCase{"PINBlocked", thrown(TokenError(TokenErrorCode::authenticationFailed, {}, 0)),
                    CKR_PIN_LOCKED},
        MappingCase{"AuthenticationNeeded", thrown(TokenError(TokenErrorCode::authenticationNeeded)),
                    CKR_USER_NOT_LOGGED_IN},
        MappingCase{"BadParameter", thrown(TokenError(TokenErrorCode::badParameter)), CKR_DATA_LEN_RANGE},
        MappingCase{"ObjectNotFound", thrown(TokenError(TokenErrorCode::objectNotFound)),
                    CKR_KEY_HANDLE_INVALID},
        MappingCase{"TokenNotFound", thrown(TokenError(TokenErrorCode::tokenNotFound)),
                    CKR_TOKEN_NOT_PRESENT},
        MappingCase{"CorruptedData", thrown(TokenError(TokenErrorCode::corruptedData)), CKR_DEVICE_ERROR},
        MappingCase{"CardRemoved", thrown(TransmissionError("out", TransmissionFailure::cardRemoved)),
                    CKR_DEVICE_REMOVED},
        MappingCase{"ReaderGone", thrown(TransmissionError("unplugged", TransmissionFailure::readerGone)),
                    CKR_DEVICE_REMOVED},
        MappingCase{"ServiceGone", thrown(TransmissionError("no pcscd", TransmissionFailure::serviceGone)),
                    CKR_DEVICE_REMOVED},
        MappingCase{"OtherTransmissionFailure",
                    thrown(TransmissionError("timeout", TransmissionFailure::other)), CKR_DEVICE_ERROR},
        MappingCase{"ModuleRefusal", thrown(Failure{CKR_MECHANISM_INVALID}), CKR_MECHANISM_INVALID},
        MappingCase{"OutOfMemory", thrown(std::bad_alloc()), CKR_HOST_MEMORY},
        MappingCase{"CardProtocol", thrown(std::runtime_error("short answer")), CKR_DEVICE_ERROR},
        MappingCase{"NotAnException", thrown(42), CKR_GENERAL_ERROR}),
    [](const auto& testCase) { return testCase.param.name; });

// One row per kind of failure, met by a signature the card is asked for.
constexpr std::uint8_t insPerformSecurityOperation = 0x2A;

// One failure put in the card's place while it signs, with what the caller sees from C_Sign and
// from the session after it.
struct CardFailureCase {
    std::string name;
    // The card's answer to the signing command in place of its own, or a throw.
    std::function<Bytes()> answer;
    // What C_Sign itself returns; the calls before it must all succeed.
    CK_RV sign;
    CK_RV sessionAfterwards;  // C_GetSessionInfo: the token stays or is gone
};

void PrintTo(const CardFailureCase& failureCase, std::ostream* out) {
    *out << failureCase.name;
}

// Unlike ErrorMapping, this goes through the module's entry points and a virtual card, so it also
// covers the way an exception takes from the card up to the C interface.
class CardFailures : public InProcessModule, public ::testing::WithParamInterface<CardFailureCase> {};

TEST_P(CardFailures, AnswerTheirCKRValue) {
    const CardFailureCase& failureCase = GetParam();
    // The function sees the commands on their way to the card. An empty optional lets the virtual
    // card answer for itself; a value replaces its answer, and a throw stands for a broken
    // transmission.
    reader_->insert(cardOf(virtualCard(), [&](ByteView command) -> std::optional<Bytes> {
        // The second byte of a command APDU is its instruction. The size is checked first, so that
        // a shorter command is passed on and not read past its end.
        if (command.size() < 2 || command[1] != insPerformSecurityOperation) return std::nullopt;
        return failureCase.answer();
    }));
    const CK_SESSION_HANDLE session = openSession();
    // Login, search and C_SignInit run on the card's own answers, so the failure is first met
    // inside C_Sign.
    ASSERT_EQ(login(session, "1234"), CKR_OK);
    const auto keys = findObjects(session, CKO_PRIVATE_KEY);
    // Stops the test before keys[0] is read from an empty list.
    ASSERT_FALSE(keys.empty());
    CK_MECHANISM mechanism{CKM_SHA256_RSA_PKCS, nullptr, 0};
    ASSERT_EQ(p11_->C_SignInit(session, &mechanism, keys[0]), CKR_OK);
    Bytes data = {'a', 'b', 'c'};
    Bytes signature(256);
    CK_ULONG length = signature.size();
    EXPECT_EQ(p11_->C_Sign(session, data.data(), data.size(), signature.data(), &length), GetParam().sign);
    CK_SESSION_INFO info{};
    // A failed signature alone leaves the session usable; only the removed card makes this call
    // fail too.
    EXPECT_EQ(p11_->C_GetSessionInfo(session, &info), GetParam().sessionAfterwards);
}

// The lambdas that only throw name Bytes as their return type; it would otherwise be deduced as
// void, which does not fit std::function<Bytes()>.
INSTANTIATE_TEST_SUITE_P(
    Kinds, CardFailures,
    ::testing::Values(
        // The card's refusal is a token error.
        CardFailureCase{"TokenError",
                        [] {
                            // A status word with no signature before it. It ends in the same value
                            // as the AuthenticationNeeded row above, although the login succeeded,
                            // and the session stays open.
                            return Bytes{0x69, 0x82};
                        },
                        CKR_USER_NOT_LOGGED_IN, CKR_OK},
        CardFailureCase{
            "CardGone",
            []() -> Bytes { throw TransmissionError("test: pulled out", TransmissionFailure::cardRemoved); },
            CKR_DEVICE_REMOVED, CKR_DEVICE_REMOVED},
        CardFailureCase{
            "OtherTransmissionFailure",
            []() -> Bytes { throw TransmissionError("test: no answer", TransmissionFailure::other); },
            CKR_DEVICE_ERROR, CKR_OK},
        // An answer without a status word is the card layer's protocol failure.
        CardFailureCase{"CardProtocol", [] { return Bytes{0x90}; }, CKR_DEVICE_ERROR, CKR_OK}),
    [](const auto& testCase) { return testCase.param.name; });

}  // namespace
}  // namespace lumid::pkcs11::test
