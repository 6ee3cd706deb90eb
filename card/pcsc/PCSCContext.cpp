/*
 * Converts PC/SC return codes into TransmissionError and holds one resource-manager context for
 * the lifetime of its object. Establishing the context and listing readers both pass their codes
 * to check(), which throws with the kind picked by failureOf(). Having no readers is an ordinary
 * empty result, and a reader list that grew between two calls is asked for again.
 */
#include "PCSCContext.hpp"

#include <string>

#include "lumid/card/SmartCard.hpp"

namespace lumid::card::pcsc {

bool isServiceGone(LONG rv) {
    return rv == SCARD_E_NO_SERVICE || rv == SCARD_E_SERVICE_STOPPED || rv == SCARD_E_INVALID_HANDLE;
}

TransmissionFailure failureOf(LONG rv) {
    if (isServiceGone(rv)) return TransmissionFailure::serviceGone;
    switch (rv) {
        case SCARD_E_UNKNOWN_READER:
        case SCARD_E_READER_UNAVAILABLE:
        case SCARD_E_NO_READERS_AVAILABLE:
            return TransmissionFailure::readerGone;
        case SCARD_W_REMOVED_CARD:
        case SCARD_E_NO_SMARTCARD:
            return TransmissionFailure::cardRemoved;
        default:
            return TransmissionFailure::other;
    }
}

void check(LONG rv, const char* operation) {
    if (rv == SCARD_S_SUCCESS) return;
    throw TransmissionError(std::string(operation) + ": " + pcsc_stringify_error(rv), failureOf(rv));
}

// When this throws, the destructor does not run, so a context that was not established is never
// released.
Context::Context() {
    check(SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &handle_), "SCardEstablishContext");
}

Context::~Context() {
    SCardReleaseContext(handle_);
}

std::vector<std::string> Context::readerNames() const {
    // The list can change between the size query and the fetch; ask again when it grew.
    for (int attempt = 0; attempt < 3; ++attempt) {
        DWORD size = 0;
        LONG rv = SCardListReaders(handle_, nullptr, nullptr, &size);
        if (rv == SCARD_E_NO_READERS_AVAILABLE) return {};
        check(rv, "SCardListReaders");
        std::string buffer(size, '\0');
        rv = SCardListReaders(handle_, nullptr, buffer.data(), &size);
        if (rv == SCARD_E_INSUFFICIENT_BUFFER) continue;
        if (rv == SCARD_E_NO_READERS_AVAILABLE) return {};
        check(rv, "SCardListReaders");
        // The buffer holds names that each end in a NUL, with one more NUL after the last. For
        // "A\0B\0\0" the loop takes "A" at 0 and "B" at 2, then stops at the NUL at 4.
        std::vector<std::string> names;
        for (std::size_t pos = 0; pos < size && buffer[pos] != '\0';) {
            const std::string name(buffer.c_str() + pos);
            pos += name.size() + 1;
            names.push_back(name);
        }
        return names;
    }
    throw TransmissionError("SCardListReaders: the reader list keeps changing");
}

}  // namespace lumid::card::pcsc
