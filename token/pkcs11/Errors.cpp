#include "Errors.hpp"

#include <new>

#include "Failure.hpp"
#include "lumid/card/SmartCard.hpp"

namespace lumid::pkcs11 {

using token::TokenErrorCode;

CK_RV tokenErrorRV(const token::TokenError& error) noexcept {
    switch (error.code()) {
        case TokenErrorCode::authenticationFailed:
            // C_Login checks the PIN's length and characters before the card sees it, so this is the
            // card refusing the PIN, with or without a count of the tries left.
            return error.triesLeft() == 0 ? CKR_PIN_LOCKED : CKR_PIN_INCORRECT;
        case TokenErrorCode::authenticationNeeded:
            return CKR_USER_NOT_LOGGED_IN;
        case TokenErrorCode::badParameter:
            return CKR_DATA_LEN_RANGE;
        case TokenErrorCode::objectNotFound:
            return CKR_KEY_HANDLE_INVALID;
        case TokenErrorCode::tokenNotFound:
            return CKR_TOKEN_NOT_PRESENT;
        case TokenErrorCode::corruptedData:
            break;
    }
    return CKR_DEVICE_ERROR;
}

CK_RV exceptionRV(std::exception_ptr failure) noexcept {
    try {
        std::rethrow_exception(failure);
    } catch (const Failure& early) {
        return early.rv;
    } catch (const token::TokenError& error) {
        return tokenErrorRV(error);
    } catch (const card::TransmissionError& error) {
        return error.cardIsGone() ? CKR_DEVICE_REMOVED : CKR_DEVICE_ERROR;
    } catch (const std::bad_alloc&) {
        return CKR_HOST_MEMORY;
    } catch (const std::exception&) {
        // The card layer's protocol failures.
        return CKR_DEVICE_ERROR;
    } catch (...) {
        return CKR_GENERAL_ERROR;
    }
}

}  // namespace lumid::pkcs11
