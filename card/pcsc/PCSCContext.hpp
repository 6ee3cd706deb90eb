#pragma once

#include <winscard.h>

#include <string>
#include <vector>

namespace lumid::card::pcsc {

// Maps a PC/SC return code to TransmissionError (with the library's text); success passes.
void check(LONG rv, const char* operation);

bool isServiceGone(LONG rv);

// One resource-manager context. pcsc-lite serialises calls per context, so each long-lived user
// (the reader watcher, each card channel) owns its own.
class Context {
public:
    // Throws TransmissionError when pcscd cannot be reached.
    Context();
    ~Context();
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    SCARDCONTEXT handle() const { return handle_; }
    // Reader names in the service's order; empty when there are none.
    std::vector<std::string> readerNames() const;

private:
    SCARDCONTEXT handle_ = 0;
};

}  // namespace lumid::card::pcsc
