/*
 * Keeps the signing service running until a termination signal, while the card source it reads
 * from is pointed at the right reader. Reader list and card state changes arrive as callbacks in
 * ServedReader, which records them under a mutex and lets follow() decide whether the reader in
 * use has changed. The server's backends share that card source, so a switch of reader reaches
 * them without a restart. Setup order matters: descriptor limit, signal mask and log sink come
 * before the parts that may start threads.
 */
#include "ServeCommand.hpp"

#include <signal.h>

#include <algorithm>
#include <iostream>
#include <mutex>

#include "CliError.hpp"
#include "lumid/base/Log.hpp"
#include "lumid/card/PCSC.hpp"
#include "lumid/smartbox/DescriptorLimit.hpp"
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
    // Reached only when `kind` holds none of the values named in the switch.
    return "";
}

// Log lines go to syslog as always and, for the person at the terminal, to stderr as well. Made before
// any thread that logs starts; puts the previous sink back when it ends.
class LogEcho final {
public:
    // The new sink calls previous_, which gets its value only when setLogSink returns; a log line
    // arriving before that would call an unset member.
    LogEcho()
        : previous_(logging::setLogSink(
              [this](logging::LogLevel level, std::string_view category, std::string_view message) {
                  previous_(level, category, message);
                  std::cerr << "lumid[" << category << "]: " << message << std::endl;
              })) {}
    ~LogEcho() { logging::setLogSink(previous_); }
    // The installed sink captures `this`, so the object must stay where it was made.
    LogEcho(const LogEcho&) = delete;
    LogEcho& operator=(const LogEcho&) = delete;

private:
    const logging::LogSink previous_;
};

// Blocks until SIGINT or SIGTERM; the signals are blocked in every thread started after this.
class TerminationSignals {
public:
    TerminationSignals() {
        sigemptyset(&set_);
        sigaddset(&set_, SIGINT);
        sigaddset(&set_, SIGTERM);
        // sigwait needs the signals blocked. Threads inherit the mask of the thread that starts
        // them, so one started earlier could still take SIGINT by its default action and end the
        // process without cleanup.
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

// Subscribing comes last because the callback may run at once and uses the other members.
ServedReader::ServedReader(card::SlotManager& readers, std::shared_ptr<smartbox::SmartBoxCardSource> cards,
                           std::optional<std::string> readerName, Report report)
    : readers_(readers),
      cards_(std::move(cards)),
      readerName_(std::move(readerName)),
      report_(std::move(report)),
      subscription_(
          readers_.observeSlotNames([this](const std::vector<std::string>& names) { onReaders(names); })) {}

void ServedReader::onReaders(const std::vector<std::string>& names) {
    {
        const std::lock_guard lock(mutex_);
        names_ = names;
        // Forgets readers that have gone, so one that comes back counts as missing until it
        // reports a state again.
        std::erase_if(states_, [&](const auto& entry) {
            return std::find(names.begin(), names.end(), entry.first) == names.end();
        });
    }
    if (!readerName_) {
        // Made outside the lock: a reader reports its current state as soon as it is observed.
        std::vector<card::Subscription> subscriptions;
        for (const auto& name : names) {
            if (const auto slot = readers_.slotNamed(name)) {
                subscriptions.push_back(
                    slot->observeState([this, name](card::SlotState state) { onReaderState(name, state); }));
            }
        }
        // Replacing the list ends the old subscriptions, also without the lock, so a callback of
        // theirs waiting for mutex_ is not held up by this thread.
        stateSubscriptions_ = std::move(subscriptions);
    }
    follow();
}

void ServedReader::onReaderState(const std::string& name, card::SlotState state) {
    {
        const std::lock_guard lock(mutex_);
        // A late report from a reader no longer listed would otherwise put back the entry
        // onReaders has just erased.
        if (std::find(names_.begin(), names_.end(), name) == names_.end()) return;
        states_[name] = state;
    }
    follow();
}

// Takes mutex_ itself, so callers must have released it. It stays held through setSlot and
// report_, which keeps switches and their printed lines in the same order; neither call may come
// back into this object on the same thread.
void ServedReader::follow() {
    const std::lock_guard lock(mutex_);
    std::optional<std::string> used;
    if (readerName_) {
        if (std::find(names_.begin(), names_.end(), *readerName_) != names_.end()) used = readerName_;
    } else {
        used = card::readerToFollow(names_, [&](const std::string& name) {
            const auto found = states_.find(name);
            return found != states_.end() ? found->second : card::SlotState::missing;
        });
    }
    // The outer optional tells "nothing decided yet" from "no reader". If the first list is empty,
    // current_ is unset, so "reader none" is reported once; a second empty list compares equal and
    // returns here.
    if (current_.has_value() && *current_ == used) return;
    current_ = used;
    cards_->setSlot(used ? readers_.slotNamed(*used) : nullptr);
    report_(used ? "reader " + *used : "reader none");
}

int runServe(const std::optional<std::string>& readerName) {
    // Every page connection holds a descriptor: take all the system allows, before any thread starts.
    smartbox::raiseDescriptorLimit();
    smartbox::SmartBoxServer::Settings settings;
    try {
        settings = smartbox::SmartBoxServer::Settings::fromEnvironment();
    } catch (const std::invalid_argument& error) {
        throw CliError(ExitStatus::usage, error.what());
    }
    const TerminationSignals signals;
    const LogEcho logEcho;

    const auto cards = std::make_shared<smartbox::SmartBoxCardSource>();
    // Reader changes and server states can be printed from different threads; the lock keeps their
    // lines whole. It is declared before the objects that use it, so it outlives them.
    std::mutex outputMutex;
    const auto print = [&](const std::string& line) {
        const std::lock_guard lock(outputMutex);
        std::cout << line << std::endl;
    };

    // Without pcscd the service still answers: its sessions simply find no card.
    const auto readers = card::makePCSCSlotManager();
    std::optional<ServedReader> servedReader;
    if (readers) {
        servedReader.emplace(*readers, cards, readerName, print);
    } else {
        std::cerr << noReaderServiceText << '\n';
    }

    smartbox::SmartBoxServer server(
        [cards] { return std::make_shared<smartbox::SmartBoxCardBackend>(cards); },
        [&](const smartbox::SmartBoxServer::State& state) { print(describe(state)); }, settings);
    server.start();
    signals.wait();
    // Ends the reader callbacks while the server still exists; left to scope exit, the server,
    // declared later, would go first.
    servedReader.reset();
    return 0;
}

}  // namespace lumid::cli
