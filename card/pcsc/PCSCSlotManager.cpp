/*
 * Keeps a current picture of the readers and their cards and tells subscribers what changed. A
 * Watcher thread blocks in refresh() until pcscd reports something, then publish() compares the
 * new picture with the stored one, replaces it and calls the observers. The manager and the slots
 * it hands out share that Watcher and answer queries from the stored picture instead of asking
 * pcscd. The manager starts the thread after the Watcher is constructed and stops it in its
 * destructor.
 */
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "PCSCCard.hpp"
#include "PCSCContext.hpp"
#include "lumid/card/PCSC.hpp"

namespace lumid::card {

namespace pcsc {
namespace {

constexpr const char* pnpReader = "\\\\?PnP?\\Notification";
constexpr auto serviceRetryDelay = std::chrono::seconds(2);

// The defaults double as the answer for a reader that is not in the list: missing, without an ATR.
struct ReaderStatus {
    SlotState state = SlotState::missing;
    std::optional<Bytes> atr;
    DWORD eventState = SCARD_STATE_UNAWARE;
};

// The mute flag is tested before the ATR length, because a mute card has no ATR either and would
// otherwise count as still being probed.
SlotState slotStateFrom(DWORD flags, DWORD atrLength) {
    if (flags & SCARD_STATE_PRESENT) {
        if (flags & SCARD_STATE_MUTE) return SlotState::muteCard;
        return atrLength > 0 ? SlotState::validCard : SlotState::probing;
    }
    if (flags & SCARD_STATE_EMPTY) return SlotState::empty;
    return SlotState::missing;
}

// Observers keyed by id; called under one recursive lock so that cancelling a subscription waits
// for a running call and may happen from inside that call.
template <class Callback>
class ObserverList {
public:
    // Ids start at 1 and are not reused after a removal, so an old id cannot remove a newer
    // observer.
    int add(Callback callback) {
        const std::lock_guard lock(mutex_);
        observers_.emplace(++lastId_, std::move(callback));
        return lastId_;
    }
    void remove(int id) {
        const std::lock_guard lock(mutex_);
        observers_.erase(id);
    }
    template <class... Args>
    void notify(int id, const Args&... args) {
        const std::lock_guard lock(mutex_);
        if (const auto found = observers_.find(id); found != observers_.end()) found->second(args...);
    }
    template <class... Args>
    void notifyAll(const Args&... args) {
        const std::lock_guard lock(mutex_);
        // A callback may add or remove observers while this runs, which would upset iteration over
        // the map itself. Working from copied ids avoids that: notify() looks each one up again,
        // so an observer removed meanwhile is skipped and one added meanwhile waits for the next
        // change.
        std::vector<int> ids;
        for (const auto& [id, callback] : observers_) ids.push_back(id);
        for (const int id : ids) notify(id, args...);
    }

private:
    std::recursive_mutex mutex_;
    std::map<int, Callback> observers_;
    int lastId_ = 0;
};

using NamesObserver = std::function<void(const std::vector<std::string>&)>;
// Every state observer is offered every reader's change; the comparison here drops those for other
// readers.
struct StateObserver {
    std::string reader;
    std::function<void(SlotState)> callback;
    void operator()(const std::string& reader_, SlotState state) const {
        if (reader_ == reader) callback(state);
    }
};

// Follows pcscd on its own thread: the reader list through the PnP pseudo reader, each reader's
// state through SCardGetStatusChange. Shared with every slot it hands out.
class Watcher final : public std::enable_shared_from_this<Watcher> {
public:
    // Takes the first picture on the constructing thread, so names() and status() have answers
    // before the watching thread exists. A TransmissionError here leaves the constructor and is
    // not retried.
    Watcher() { refresh(0); }

    // The thread keeps the watcher alive until it has ended, so stopping from inside an observer
    // (on the thread itself) only asks it to end.
    void start() {
        // shared_from_this() needs an owning shared_ptr, so this cannot move into the constructor.
        thread_ = std::thread([self = shared_from_this()] { self->run(); });
    }

    void stop() {
        if (!thread_.joinable()) return;
        // A thread cannot join itself. Detaching is enough here, because the running lambda still
        // owns the watcher and run() sees the flag once the observer returns.
        if (thread_.get_id() == std::this_thread::get_id()) {
            stopping_ = true;
            thread_.detach();
            return;
        }
        // The thread may be just about to block again, so cancel until it has really ended.
        while (!finished_) {
            {
                // Setting the flag under the mutex that run() waits with keeps the wake-up from
                // falling between its check of the flag and its going to sleep.
                const std::lock_guard lock(mutex_);
                stopping_ = true;
            }
            wakeUp_.notify_all();
            {
                // Holding this lock keeps dropContext() from releasing the context while it is
                // being cancelled.
                const std::lock_guard lock(contextMutex_);
                if (context_) SCardCancel(context_->handle());
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        thread_.join();
    }

    std::vector<std::string> names() const {
        const std::lock_guard lock(mutex_);
        return names_;
    }

    bool serviceAvailable() const {
        const std::lock_guard lock(mutex_);
        return serviceAvailable_;
    }

    ReaderStatus status(const std::string& reader) const {
        const std::lock_guard lock(mutex_);
        const auto found = readers_.find(reader);
        return found == readers_.end() ? ReaderStatus{} : found->second;
    }

    // The observer is registered before the current names are delivered, so a change between the
    // two steps still reaches it. That first call happens on the caller's thread, before the
    // subscription is returned.
    Subscription observeNames(NamesObserver observer) {
        const int id = nameObservers_.add(std::move(observer));
        nameObservers_.notify(id, names());
        // The weak pointer lets a subscription outlive the watcher without keeping it alive;
        // cancelling it then does nothing.
        return Subscription([weak = weak_from_this(), id] {
            if (const auto self = weak.lock()) self->nameObservers_.remove(id);
        });
    }

    Subscription observeState(const std::string& reader, std::function<void(SlotState)> observer) {
        const int id = stateObservers_.add(StateObserver{reader, std::move(observer)});
        // A reader that is not known yet is reported as missing, so a subscription may come before
        // the reader is plugged in.
        stateObservers_.notify(id, reader, status(reader).state);
        return Subscription([weak = weak_from_this(), id] {
            if (const auto self = weak.lock()) self->stateObservers_.remove(id);
        });
    }

private:
    void run() {
        while (!stopping_) {
            try {
                refresh(INFINITE);
            } catch (const TransmissionError& error) {
                // pcscd went away or refused: readers are gone until it answers again. A service
                // that is gone is told apart, so nobody goes looking for a reader that is plugged in.
                dropContext();
                // Publishing an empty picture makes every reader that had another state change to
                // missing, so slot observers hear of the loss too.
                publish({}, {}, error.failure() != TransmissionFailure::serviceGone);
                std::unique_lock lock(mutex_);
                // Returns early when stop() sets the flag, so shutdown does not have to sit out
                // the two seconds.
                wakeUp_.wait_for(lock, serviceRetryDelay, [this] { return stopping_.load(); });
            }
        }
        // stop() keeps cancelling until it sees this, and joins only afterwards.
        finished_ = true;
    }

    void dropContext() {
        const std::lock_guard lock(contextMutex_);
        context_.reset();
    }

    // The reference is used after the lock is released, and refresh() blocks on it. That works
    // because only the watching thread resets the context, in run(), after refresh() has been left
    // by an exception.
    Context& context() {
        const std::lock_guard lock(contextMutex_);
        if (!context_) context_.emplace();
        return *context_;
    }

    // Waits up to `timeout` ms for a change of the reader list or of any reader, then publishes
    // what changed. A zero timeout just takes the current picture.
    void refresh(DWORD timeout) {
        Context& ctx = context();
        const std::vector<std::string> readerNames = ctx.readerNames();

        // Element 0 is the pseudo reader, so reader i sits at i + 1 here and in publishStates().
        // The elements point into the strings of readerNames, which must stay unchanged until the
        // call returns.
        std::vector<SCARD_READERSTATE> states(readerNames.size() + 1);
        std::memset(states.data(), 0, states.size() * sizeof(SCARD_READERSTATE));
        states[0].szReader = pnpReader;
        states[0].dwCurrentState = pnpCounter_;
        {
            const std::lock_guard lock(mutex_);
            for (std::size_t i = 0; i < readerNames.size(); ++i) {
                states[i + 1].szReader = readerNames[i].c_str();
                const auto known = readers_.find(readerNames[i]);
                // When the list differs from the published one, every reader is passed as unaware,
                // which makes the call return at once with the state of each. Otherwise the last
                // seen state is passed and the call waits until something departs from it.
                states[i + 1].dwCurrentState = known == readers_.end() || names_ != readerNames
                                                   ? SCARD_STATE_UNAWARE
                                                   : known->second.eventState;
            }
        }
        // An unchanged list with known states waits; a new list is reported at once.
        const LONG rv =
            SCardGetStatusChange(ctx.handle(), timeout, states.data(), static_cast<DWORD>(states.size()));
        // A reader went away between listing and waiting: list again.
        if (rv == SCARD_E_UNKNOWN_READER || rv == SCARD_E_READER_UNAVAILABLE) return;
        // A zero timeout publishes even when nothing changed, since it asks for the current
        // picture. After a cancelled blocking wait there is nothing to tell, and run() checks its
        // stop flag next.
        if (rv == SCARD_E_CANCELLED || rv == SCARD_E_TIMEOUT) {
            if (timeout == 0) publishStates(readerNames, states);
            return;
        }
        check(rv, "SCardGetStatusChange");
        pnpCounter_ = states[0].dwEventState & ~SCARD_STATE_CHANGED;
        publishStates(readerNames, states);
    }

    void publishStates(const std::vector<std::string>& readerNames,
                       const std::vector<SCARD_READERSTATE>& states) {
        std::map<std::string, ReaderStatus> readers;
        for (std::size_t i = 0; i < readerNames.size(); ++i) {
            const auto& s = states[i + 1];
            ReaderStatus status;
            status.state = slotStateFrom(s.dwEventState, s.cbAtr);
            // The ATR is taken only with a card present, so leftover bytes cannot pass for a card
            // in an empty reader.
            if (s.cbAtr > 0 && (s.dwEventState & SCARD_STATE_PRESENT))
                status.atr = Bytes(s.rgbAtr, s.rgbAtr + s.cbAtr);
            // The value becomes dwCurrentState of the next wait, where the changed bit has no
            // place. Present plus changed, 0x22, is stored as 0x20.
            status.eventState = s.dwEventState & ~SCARD_STATE_CHANGED;
            readers.emplace(readerNames[i], std::move(status));
        }
        publish(readerNames, std::move(readers), true);
    }

    // The differences are gathered under the lock, but observers are called after it is released.
    // mutex_ is not recursive, so an observer calling names() or status() would otherwise
    // deadlock. By then the new picture is stored, so such calls see it.
    void publish(const std::vector<std::string>& readerNames, std::map<std::string, ReaderStatus> readers,
                 bool serviceAvailable) {
        std::vector<std::pair<std::string, SlotState>> changedStates;
        bool namesChanged = false;
        {
            const std::lock_guard lock(mutex_);
            // A change of service availability also counts, so name observers may be called with
            // an unchanged list and can query serviceAvailable() again.
            namesChanged = names_ != readerNames || serviceAvailable_ != serviceAvailable;
            serviceAvailable_ = serviceAvailable;
            for (const auto& [name, old] : readers_) {
                const auto now = readers.find(name);
                const SlotState newState = now == readers.end() ? SlotState::missing : now->second.state;
                // One card swapped for another between two pictures can leave the state at
                // validCard both times; the differing ATR still gets it reported.
                const bool atrChanged = now != readers.end() && now->second.atr != old.atr;
                if (newState != old.state || atrChanged) changedStates.emplace_back(name, newState);
            }
            for (const auto& [name, now] : readers) {
                // A new reader whose state is missing is not reported, because that is already the
                // answer for an unknown reader.
                if (!readers_.contains(name) && now.state != SlotState::missing)
                    changedStates.emplace_back(name, now.state);
            }
            names_ = readerNames;
            readers_ = std::move(readers);
        }
        if (namesChanged) nameObservers_.notifyAll(readerNames);
        for (const auto& [name, state] : changedStates) stateObservers_.notifyAll(name, state);
    }

    // Guards names_, readers_ and serviceAvailable_. pnpCounter_ needs no lock: only refresh()
    // uses it, first in the constructor and then on the watching thread.
    mutable std::mutex mutex_;
    std::vector<std::string> names_;
    std::map<std::string, ReaderStatus> readers_;
    bool serviceAvailable_ = true;
    DWORD pnpCounter_ = SCARD_STATE_UNAWARE;

    std::mutex contextMutex_;
    std::optional<Context> context_;
    std::atomic<bool> stopping_ = false;
    std::atomic<bool> finished_ = false;
    std::condition_variable wakeUp_;
    std::thread thread_;

    ObserverList<NamesObserver> nameObservers_;
    ObserverList<StateObserver> stateObservers_;
};

// Owns a share of the watcher, so it stays usable after the manager is gone, though its state then
// no longer follows the reader.
class PCSCSlot final : public Slot {
public:
    PCSCSlot(std::shared_ptr<Watcher> watcher, std::string name)
        : watcher_(std::move(watcher)), name_(std::move(name)) {}

    std::string name() const override { return name_; }
    SlotState state() const override { return watcher_->status(name_).state; }
    std::optional<Bytes> atr() const override { return watcher_->status(name_).atr; }

    std::unique_ptr<SmartCard> makeSmartCard() override {
        try {
            // The card opens its own context and connection, so a channel in use does not hold up
            // the watcher's blocking wait.
            return std::make_unique<PCSCCard>(name_);
        } catch (const TransmissionError&) {
            return nullptr;
        }
    }

    Subscription observeState(std::function<void(SlotState)> observer) override {
        return watcher_->observeState(name_, std::move(observer));
    }

private:
    std::shared_ptr<Watcher> watcher_;
    std::string name_;
};

class PCSCSlotManager final : public SlotManager {
public:
    PCSCSlotManager() : watcher_(std::make_shared<Watcher>()) { watcher_->start(); }
    // Dropping the pointer would not be enough, because the thread holds its own share of the
    // watcher and would go on running.
    ~PCSCSlotManager() override { watcher_->stop(); }
    PCSCSlotManager(const PCSCSlotManager&) = delete;
    PCSCSlotManager& operator=(const PCSCSlotManager&) = delete;

    std::vector<std::string> slotNames() const override { return watcher_->names(); }

    Subscription observeSlotNames(NamesObserver observer) override {
        return watcher_->observeNames(std::move(observer));
    }

    bool serviceAvailable() const override { return watcher_->serviceAvailable(); }

    // Gives nullptr for a reader not listed at this moment. Each call makes a new slot object, but
    // all of them read the same watcher.
    std::shared_ptr<Slot> slotNamed(const std::string& name) override {
        const auto names = watcher_->names();
        if (std::find(names.begin(), names.end(), name) == names.end()) return nullptr;
        return std::make_shared<PCSCSlot>(watcher_, name);
    }

private:
    std::shared_ptr<Watcher> watcher_;
};

}  // namespace
}  // namespace pcsc

// Gives nullptr when the watcher's first refresh fails, for example because pcscd is not running.
// Later failures are retried on the thread instead.
std::unique_ptr<SlotManager> makePCSCSlotManager() {
    try {
        return std::make_unique<pcsc::PCSCSlotManager>();
    } catch (const TransmissionError&) {
        return nullptr;
    }
}

}  // namespace lumid::card
