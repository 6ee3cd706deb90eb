#include "PCSCCard.hpp"

namespace lumid::card::pcsc {

namespace {
constexpr DWORD anyProtocol = SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1;
// Far more resets than the sensitive channels queued for one card at once ever cause.
constexpr int maxResetsWhileWaiting = 1000;
}

PCSCCard::PCSCCard(const std::string& readerName) {
    check(SCardConnect(context_.handle(), readerName.c_str(), SCARD_SHARE_SHARED, anyProtocol, &handle_,
                       &protocol_),
          "SCardConnect");
}

// pcscd carries out a reset on disconnect once the current transaction has ended, without taking
// it, so it could hit the next holder's session; the reset ends a transaction of our own instead.
// Only when that transaction cannot be had does the disconnect reset: a verified PIN must not stay.
PCSCCard::~PCSCCard() {
    SCardDisconnect(handle_, resetIfSensitive() ? SCARD_LEAVE_CARD : SCARD_RESET_CARD);
}

void PCSCCard::reconnect() {
    check(SCardReconnect(handle_, SCARD_SHARE_SHARED, anyProtocol, SCARD_LEAVE_CARD, &protocol_),
          "SCardReconnect");
}

Bytes PCSCCard::transmit(ByteView command) {
    const SCARD_IO_REQUEST* pci = protocol_ == SCARD_PROTOCOL_T0 ? SCARD_PCI_T0 : SCARD_PCI_T1;
    Bytes answer(65536 + 2);
    DWORD length = static_cast<DWORD>(answer.size());
    check(SCardTransmit(handle_, pci, command.data(), static_cast<DWORD>(command.size()), nullptr,
                        answer.data(), &length),
          "SCardTransmit");
    answer.resize(length);
    return answer;
}

void PCSCCard::beginSession() {
    LONG rv = SCardBeginTransaction(handle_);
    // Another channel reset the card (a sensitive channel was released): the card is still there,
    // only our view of it is stale. While we wait for the card, every sensitive channel served
    // before us resets it again, so this repeats; a card reset without end is given up on.
    for (int resets = 0; rv == SCARD_W_RESET_CARD && resets < maxResetsWhileWaiting; ++resets) {
        reconnect();
        rv = SCardBeginTransaction(handle_);
    }
    check(rv, "SCardBeginTransaction");
}

void PCSCCard::endSession(SessionEnd end) noexcept {
    SCardEndTransaction(handle_, end == SessionEnd::resetCard ? SCARD_RESET_CARD : SCARD_LEAVE_CARD);
}

}  // namespace lumid::card::pcsc
