#include "PCSCCard.hpp"

namespace lumid::card::pcsc {

namespace {
constexpr DWORD anyProtocol = SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1;
}

PCSCCard::PCSCCard(const std::string& readerName) {
    check(SCardConnect(context_.handle(), readerName.c_str(), SCARD_SHARE_SHARED, anyProtocol, &handle_,
                       &protocol_),
          "SCardConnect");
}

PCSCCard::~PCSCCard() {
    SCardDisconnect(handle_, sensitive() ? SCARD_RESET_CARD : SCARD_LEAVE_CARD);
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
    // Another program reset the card (a sensitive channel was released): the card is still
    // there, only our view of it is stale.
    if (rv == SCARD_W_RESET_CARD) {
        reconnect();
        rv = SCardBeginTransaction(handle_);
    }
    check(rv, "SCardBeginTransaction");
}

void PCSCCard::endSession() noexcept {
    SCardEndTransaction(handle_, SCARD_LEAVE_CARD);
}

}  // namespace lumid::card::pcsc
