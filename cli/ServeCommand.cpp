#include "ServeCommand.hpp"

#include <signal.h>

#include <algorithm>
#include <iostream>
#include <mutex>

#include "CliError.hpp"
#include "lumid/card/PCSC.hpp"
#include "lumid/smartbox/SmartBoxCardBackend.hpp"
#include "lumid/smartbox/SmartBoxServer.hpp"

namespace lumid::cli {

namespace {

std::string describe(const smartbox::SmartBoxServer::State& state) {
    using Kind = smartbox::SmartBoxServer::State::Kind;
    switch (state.kind) {
        case Kind::starting:
            return "starting";
        case Kind::listening:
            return "listening " + std::to_string(state.port);
        case Kind::unavailable:
            return "unavailable " + state.reason;
    }
    return "";
}

// Blocks until SIGINT or SIGTERM; the signals are blocked in every thread started after this.
class TerminationSignals {
public:
    TerminationSignals() {
        sigemptyset(&set_);
        sigaddset(&set_, SIGINT);
        sigaddset(&set_, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &set_, nullptr);
    }
    void wait() const {
        int received = 0;
        sigwait(&set_, &received);
    }

private:
    sigset_t set_{};
};

}  // namespace

int runServe(const std::optional<std::string>& readerName) {
    smartbox::SmartBoxServer::Settings settings;
    try {
        settings = smartbox::SmartBoxServer::Settings::fromEnvironment();
    } catch (const std::invalid_argument& error) {
        throw CliError(ExitStatus::usage, error.what());
    }
    const TerminationSignals signals;

    const auto cards = std::make_shared<smartbox::SmartBoxCardSource>();
    std::mutex outputMutex;
    const auto print = [&](const std::string& line) {
        const std::lock_guard lock(outputMutex);
        std::cout << line << std::endl;
    };

    // Without pcscd the service still answers: its sessions simply find no card.
    const auto readers = card::makePCSCSlotManager();
    card::Subscription readerWatch;
    if (readers) {
        readerWatch = readers->observeSlotNames([&](const std::vector<std::string>& names) {
            const auto chosen =
                readerName ? std::find(names.begin(), names.end(), *readerName) : names.begin();
            cards->setSlot(chosen == names.end() ? nullptr : readers->slotNamed(*chosen));
            print(chosen == names.end() ? "reader none" : "reader " + *chosen);
        });
    } else {
        std::cerr << noReaderServiceText << '\n';
    }

    smartbox::SmartBoxServer server(
        [cards] { return std::make_shared<smartbox::SmartBoxCardBackend>(cards); },
        [&](const smartbox::SmartBoxServer::State& state) { print(describe(state)); }, settings);
    server.start();
    signals.wait();
    readerWatch.reset();
    return 0;
}

}  // namespace lumid::cli
