#pragma once

#include <p11-kit/pkcs11.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Objects.hpp"
#include "lumid/card/Slot.hpp"
#include "lumid/token/Token.hpp"
#include "lumid/token/TokenSession.hpp"

namespace lumid::pkcs11 {

// One reader as a slot, and the token of the card in it: when a token begins and ends, the card
// channel that holds the login, and the login itself.
class TokenSlot final {
public:
    static constexpr std::size_t pinMinLength = 4;
    static constexpr std::size_t pinMaxLength = 8;

    // `slot` may be null: a reader that went away between listing and opening it.
    TokenSlot(std::string readerName, std::shared_ptr<card::Slot> slot);

    const std::string& readerName() const noexcept { return readerName_; }

    // Ends the token of a card that left and builds one for a card that arrived. The card is read once
    // per insertion, whether it becomes a token or not, so polls and slot calls do not touch it again.
    void refresh();

    bool hasToken() const noexcept { return token_.has_value(); }
    // Only while there is a token.
    const token::Token& token() const { return *token_; }
    // Counts the tokens so far, so sessions and object handles of an earlier insertion are told apart.
    std::uint64_t generation() const noexcept { return generation_; }
    std::span<const Object> objects() const noexcept { return objects_; }
    // Private objects show only after login.
    bool isVisible(const Object& object) const noexcept;

    bool loggedIn() const noexcept { return loggedIn_; }
    // CKF_USER_PIN_COUNT_LOW, _FINAL_TRY and _LOCKED as the last failed login left them.
    CK_FLAGS pinFlags() const noexcept;

    // Verifies `pin` on the card; a refusal is remembered with its count of the tries left.
    void login(std::string_view pin);
    // The login is over (the card forgot the PIN); private objects hide.
    void endLogin() noexcept { loggedIn_ = false; }
    // The login is over and the card channel closes, so the card forgets the verified PIN.
    void logout() noexcept;

    // Runs `operation` on the token's card channel, opening it first. A failure because the card has
    // gone ends the token; one because the card forgot the PIN ends the login.
    void onCard(const std::function<void(token::TokenSession&)>& operation);

private:
    bool hasCurrentToken() const;
    void forgetToken() noexcept;
    // After a failed card operation: a token whose card has gone (as the failure says, or as the slot
    // now shows) is forgotten.
    void forgetIfCardGone(bool cardIsGone);

    std::string readerName_;
    std::shared_ptr<card::Slot> slot_;
    // Counts the times the reader left the valid-card state, written by the reader's watcher thread:
    // a card pulled and pushed back between two calls must still end the old token.
    std::shared_ptr<std::atomic<std::uint64_t>> departures_ = std::make_shared<std::atomic<std::uint64_t>>(0);
    card::Subscription stateObservation_;
    std::uint64_t departuresAtToken_ = 0;
    // The insertion whose card the driver did not take: it is not read again until it leaves.
    std::optional<std::uint64_t> refusedAtDepartures_;
    std::uint64_t generation_ = 0;
    std::optional<token::Token> token_;
    std::optional<token::TokenSession> channel_;  // one card channel per token: the login lives in it
    std::vector<Object> objects_;
    bool loggedIn_ = false;
    std::optional<int> triesLeft_;  // after a failed login
};

}  // namespace lumid::pkcs11
