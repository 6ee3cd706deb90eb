/*
 * Defines the PC/SC functions itself, so that code linked against them talks to one in-memory
 * service instead of pcscd. Tests script that service by setting the readers or a result for a
 * kind of call. Every such change is made under the service's mutex, raises the list version and
 * wakes calls blocked in SCardGetStatusChange, which then evaluate everything again. A scripted
 * failure persists until answerNormally or reset clears it. Readers are reported as empty; no card
 * ever appears.
 */
#include "ScriptedPCSC.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <set>

namespace lumid::monitor::test::scriptedPCSC {
namespace {

// The reserved reader name with which PC/SC callers wait for readers being added or removed.
constexpr const char* pnpReader = "\\\\?PnP?\\Notification";

struct Service {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> readers;
    std::map<Call, LONG> failures;
    std::set<SCARDCONTEXT> contexts;
    std::set<SCARDCONTEXT> cancelled;
    // Not set back by reset, so a handle from an earlier test does not come to match a new
    // context. The first handle is 1.
    SCARDCONTEXT lastContext = 0;
    DWORD listVersion = 1;  // bumped by every scripted change, so waiting calls look again
};

Service& service() {
    static Service instance;
    return instance;
}

std::optional<LONG> failureOf(const Service& s, Call call) {
    const auto found = s.failures.find(call);
    return found == s.failures.end() ? std::nullopt : std::optional(found->second);
}

}  // namespace

void reset(std::vector<std::string> readers) {
    auto& s = service();
    const std::lock_guard lock(s.mutex);
    s.readers = std::move(readers);
    s.failures.clear();
    // Handles given out before the reset become invalid, and a call still waiting on one wakes up
    // and returns SCARD_E_INVALID_HANDLE.
    s.contexts.clear();
    s.cancelled.clear();
    ++s.listVersion;
    s.changed.notify_all();
}

void setReaders(std::vector<std::string> readers) {
    auto& s = service();
    const std::lock_guard lock(s.mutex);
    s.readers = std::move(readers);
    ++s.listVersion;
    s.changed.notify_all();
}

void fail(Call call, LONG result) {
    auto& s = service();
    const std::lock_guard lock(s.mutex);
    s.failures[call] = result;
    ++s.listVersion;
    s.changed.notify_all();
}

void answerNormally() {
    auto& s = service();
    const std::lock_guard lock(s.mutex);
    s.failures.clear();
    ++s.listVersion;
    s.changed.notify_all();
}

}  // namespace lumid::monitor::test::scriptedPCSC

using lumid::monitor::test::scriptedPCSC::Call;
namespace scripted = lumid::monitor::test::scriptedPCSC;

LONG SCardEstablishContext(DWORD, LPCVOID, LPCVOID, LPSCARDCONTEXT context) {
    auto& s = scripted::service();
    const std::lock_guard lock(s.mutex);
    if (const auto failure = scripted::failureOf(s, Call::establishContext)) return *failure;
    *context = ++s.lastContext;
    s.contexts.insert(*context);
    return SCARD_S_SUCCESS;
}

LONG SCardReleaseContext(SCARDCONTEXT context) {
    auto& s = scripted::service();
    const std::lock_guard lock(s.mutex);
    s.cancelled.erase(context);
    return s.contexts.erase(context) ? SCARD_S_SUCCESS : SCARD_E_INVALID_HANDLE;
}

LONG SCardCancel(SCARDCONTEXT context) {
    auto& s = scripted::service();
    const std::lock_guard lock(s.mutex);
    if (!s.contexts.contains(context)) return SCARD_E_INVALID_HANDLE;
    // The request is remembered, so a cancel that arrives just before the wait begins still ends
    // it.
    s.cancelled.insert(context);
    s.changed.notify_all();
    return SCARD_S_SUCCESS;
}

LONG SCardListReaders(SCARDCONTEXT context, LPCSTR, LPSTR buffer, LPDWORD size) {
    auto& s = scripted::service();
    const std::lock_guard lock(s.mutex);
    // Checked before the handle, so the scripted result is returned whatever context the caller
    // passes.
    if (const auto failure = scripted::failureOf(s, Call::listReaders)) return *failure;
    if (!s.contexts.contains(context)) return SCARD_E_INVALID_HANDLE;
    if (s.readers.empty()) return SCARD_E_NO_READERS_AVAILABLE;
    std::string names;
    // Builds a multi-string: each name ends in a null and one more null closes the list. "Scripted
    // Reader" alone takes 15 + 1 + 1 = 17 bytes.
    for (const auto& name : s.readers) names += name + '\0';
    names += '\0';
    // A null buffer only asks for the size, so the length check applies just when there is one to
    // fill.
    if (buffer && *size < names.size()) return SCARD_E_INSUFFICIENT_BUFFER;
    if (buffer) std::memcpy(buffer, names.data(), names.size());
    *size = static_cast<DWORD>(names.size());
    return SCARD_S_SUCCESS;
}

LONG SCardGetStatusChange(SCARDCONTEXT context, DWORD timeout, SCARD_READERSTATE* states, DWORD count) {
    auto& s = scripted::service();
    std::unique_lock lock(s.mutex);
    // Fixed once before the loop, so wake-ups that change nothing for this caller do not lengthen
    // its wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout);
    while (true) {
        if (const auto failure = scripted::failureOf(s, Call::getStatusChange)) return *failure;
        if (!s.contexts.contains(context)) return SCARD_E_INVALID_HANDLE;
        // Erasing uses the request up, so one cancel ends one call.
        if (s.cancelled.erase(context)) return SCARD_E_CANCELLED;
        bool anyChanged = false;
        for (DWORD i = 0; i < count; ++i) {
            auto& state = states[i];
            DWORD now = 0;
            if (std::strcmp(state.szReader, scripted::pnpReader) == 0) {
                // The version sits above the flag bits. At version 2 the state is 0x20000, which
                // differs from what a caller remembers from version 1, so the call returns at
                // once.
                now = s.listVersion << 16;
            } else if (std::find(s.readers.begin(), s.readers.end(), state.szReader) != s.readers.end()) {
                now = SCARD_STATE_EMPTY;
            } else {
                return SCARD_E_UNKNOWN_READER;
            }
            // Callers pass the last event state back with the changed flag still set. Masking it
            // out keeps 0x20002 from looking different from 0x20000.
            const bool changed = now != (state.dwCurrentState & ~SCARD_STATE_CHANGED);
            state.dwEventState = now | (changed ? SCARD_STATE_CHANGED : 0);
            state.cbAtr = 0;
            anyChanged = anyChanged || changed;
        }
        if (anyChanged) return SCARD_S_SUCCESS;
        if (timeout == 0) return SCARD_E_TIMEOUT;
        if (timeout == INFINITE) {
            // Waiting releases the mutex, without which no script could make a change; the loop
            // then checks again after any wake-up.
            s.changed.wait(lock);
        } else if (s.changed.wait_until(lock, deadline) == std::cv_status::timeout) {
            return SCARD_E_TIMEOUT;
        }
    }
}
