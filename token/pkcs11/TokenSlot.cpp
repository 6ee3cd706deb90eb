#include "TokenSlot.hpp"

#include <new>

#include "Failure.hpp"
#include "SessionTable.hpp"
#include "lumid/card/SmartCard.hpp"
#include "lumid/token/TokenDriver.hpp"
#include "lumid/token/TokenError.hpp"

namespace lumid::pkcs11 {

using token::TokenError;
using token::TokenErrorCode;

TokenSlot::TokenSlot(std::string readerName, std::shared_ptr<card::Slot> slot)
    : readerName_(std::move(readerName)), slot_(std::move(slot)) {
    if (!slot_) return;
    // Called on the watcher's thread: touches nothing but the counter.
    stateObservation_ = slot_->observeState([departures = departures_](card::SlotState state) {
        if (state != card::SlotState::validCard) ++*departures;
    });
}

bool TokenSlot::hasCurrentToken() const {
    return token_ && slot_ && slot_->state() == card::SlotState::validCard &&
           departures_->load() == departuresAtToken_;
}

void TokenSlot::forgetToken() noexcept {
    channel_.reset();
    token_.reset();
    objects_.clear();
    loggedIn_ = false;
    triesLeft_.reset();
}

void TokenSlot::refresh() {
    if (token_ && !hasCurrentToken()) forgetToken();
    if (token_ || !slot_ || slot_->state() != card::SlotState::validCard) return;
    const std::uint64_t departures = departures_->load();
    if (refusedAtDepartures_ == departures) return;
    try {
        auto token = token::TokenDriver().createToken(slot_);
        auto objects = objectsOf(token);
        if (objects.size() <= ObjectHandles::maxPerSlot) {
            token_.emplace(std::move(token));
            objects_ = std::move(objects);
            departuresAtToken_ = departures;
            ++generation_;
            return;
        }
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception&) {
        // A card the driver does not take has no token; the driver has logged why.
    }
    refusedAtDepartures_ = departures;
}

bool TokenSlot::isVisible(const Object& object) const noexcept {
    return object.objectClass != CKO_PRIVATE_KEY || loggedIn_;
}

CK_FLAGS TokenSlot::pinFlags() const noexcept {
    if (!triesLeft_) return 0;
    if (*triesLeft_ == 0) return CKF_USER_PIN_LOCKED;
    return CKF_USER_PIN_COUNT_LOW | (*triesLeft_ == 1 ? CKF_USER_PIN_FINAL_TRY : 0);
}

void TokenSlot::login(std::string_view pin) {
    try {
        onCard([&](token::TokenSession& card) {
            auto operation = card.beginAuth("PIN");
            operation.setPIN(pin);
            operation.finish();
        });
    } catch (const TokenError& error) {
        if (error.triesLeft()) triesLeft_ = error.triesLeft();
        throw;
    }
    loggedIn_ = true;
    triesLeft_.reset();
}

void TokenSlot::logout() noexcept {
    loggedIn_ = false;
    channel_.reset();
}

void TokenSlot::forgetIfCardGone(bool cardIsGone) {
    if (!cardIsGone && hasCurrentToken()) return;
    forgetToken();
    throw Failure{CKR_DEVICE_REMOVED};
}

void TokenSlot::onCard(const std::function<void(token::TokenSession&)>& operation) {
    require(token_.has_value(), CKR_DEVICE_REMOVED);
    try {
        if (!channel_) channel_.emplace(token_->createSession());
        operation(*channel_);
    } catch (const TokenError& error) {
        // The card has forgotten the PIN (another program's channel reset it): the login has ended,
        // so sessions say so and the application's next C_Login verifies the PIN again.
        if (error.code() == TokenErrorCode::authenticationNeeded) endLogin();
        throw;
    } catch (const card::TransmissionError& error) {
        // The reader service may not have told the slot yet that the card went; the failure says so.
        forgetIfCardGone(error.cardIsGone());
        throw;
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception&) {
        forgetIfCardGone(false);
        throw;
    }
}

}  // namespace lumid::pkcs11
