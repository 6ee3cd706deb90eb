/*
 * Follows the card readers, reads the card in the chosen one and publishes what it finds through
 * change signals. Reader lists and slot states are posted through the lifeline to the monitor's
 * thread; there followReader picks a reader, slotStateChanged reacts to its card, and readCard
 * sends a job to the background whose outcome finishRead stores. Jobs carry copies of what they
 * need and change no member themselves. readGeneration_ ties this together: it rises when the slot
 * or its state changes, and a result that carries an older number is dropped. Token polls, self
 * tests and PIN changes take the same way out and back.
 */
#include "lumid/monitor/CardMonitor.hpp"

#include <QMetaObject>
#include <QPointer>
#include <algorithm>
#include <mutex>
#include <stdexcept>
#include <variant>

#include "lumid/base/SecretBytes.hpp"
#include "lumid/card/IDCardError.hpp"
#include "lumid/card/SerbianIDCard.hpp"
#include "lumid/monitor/PINChange.hpp"
#include "lumid/monitor/PinTriesSetting.hpp"
#include "lumid/smartbox/SmartBoxCardBackend.hpp"

namespace lumid::monitor {

namespace {

constexpr auto muteCardText = "Kartica ne odgovara. Izvadi je i ubaci ponovo (čip okrenut ka gore/napred).";
constexpr auto noCertificatesText =
    "Na kartici nema elektronskih sertifikata. Upisuju se na zahtev u policiji.";

// What a user is shown for a failure of card work: the card layer's own Serbian text, or the text of
// the system error.
std::string describe(const std::exception& failure) {
    // Only an IDCardError has a text meant for the user; any other exception is shown by its
    // what().
    if (const auto* cardError = dynamic_cast<const card::IDCardError*>(&failure)) {
        return cardError->errorDescription();
    }
    return failure.what();
}

// The two PINs of a change, wiped when the change is over.
struct PINPair {
    SecretBytes oldPIN;
    SecretBytes newPIN;
};

}  // namespace

// Lets other threads hand work to the monitor's thread, and only while the monitor exists: the
// destructor cuts the line under the same lock that posting takes, and whatever was posted before
// is discarded with the monitor's pending events.
class CardMonitor::Lifeline {
public:
    // Jobs and callbacks share the lifeline and may outlive the monitor, so the bare pointer is
    // usable only under the lock and while it is not null.
    explicit Lifeline(CardMonitor* monitor) : monitor_(monitor) {}

    void post(std::function<void(CardMonitor&)> action) {
        const std::lock_guard lock(mutex_);
        if (!monitor_) return;
        // Queued even when the caller is already on the monitor's thread: the action then cannot
        // run in the middle of the caller's work, nor while this lock is held.
        QMetaObject::invokeMethod(
            monitor_, [monitor = monitor_, action = std::move(action)] { action(*monitor); },
            Qt::QueuedConnection);
    }

    // Waits for a post in progress; once it returns, later posts do nothing.
    void cut() {
        const std::lock_guard lock(mutex_);
        monitor_ = nullptr;
    }

private:
    std::mutex mutex_;
    CardMonitor* monitor_;
};

// What a background read hands back.
struct CardMonitor::ReadOutcome {
    struct NoCard {};
    // These three can be filled even when `result` holds a failure, since the identity files are
    // read before the certificates.
    std::optional<card::EIDFiles> files;
    std::optional<CardPhoto> photo;
    std::optional<int> triesLeft;
    // The certificates, the failure's description, or no card to talk to.
    std::variant<std::vector<card::CardCertificate>, std::string, NoCard> result;
};

CardMonitor::CardMonitor(Platform platform, QObject* parent)
    : QObject(parent),
      manager_(std::move(platform.readers)),
      tokenWatcher_(std::move(platform.tokens)),
      decodePhoto_(std::move(platform.decodePhoto)),
      probeSignature_(std::move(platform.probeSignature)),
      scheduler_(platform.scheduler ? std::move(platform.scheduler) : makeEventLoopScheduler()),
      background_(platform.background ? std::move(platform.background) : threadPoolRunner()),
      tokenPolls_(platform.tokenPolls ? std::move(platform.tokenPolls) : ownThreadRunner()),
      tokenPrefix_(tokenPrefix()),
      lifeline_(std::make_shared<Lifeline>(this)),
      smartBoxCards_(std::make_shared<smartbox::SmartBoxCardSource>()) {
    // Checks the members, because the platform's own fields have been moved from. A constructor
    // that throws runs no destructor and so cuts no lifeline, which is why this comes before
    // anything that can post.
    if (!tokenWatcher_ || !decodePhoto_ || !probeSignature_) {
        throw std::invalid_argument("the card monitor needs a token watcher, a photo decoder and a probe");
    }
    // The signing service runs whether or not the app may use smart cards.
    startSmartBox(platform.smartBox ? *platform.smartBox
                                    : smartbox::SmartBoxServer::Settings::fromEnvironment());
    // Without a reader manager there is no observation and no token polling; the signing service
    // started above still runs.
    if (!manager_) {
        setStatus(Status::noAccess());
        return;
    }
    // The manager is held weakly, since a strong pointer inside its own observer could keep it
    // alive in a circle. Availability is asked here and sent along with the names, so the two
    // belong to the same moment; a manager that is gone counts as unavailable.
    managerObservation_ = manager_->observeSlotNames(
        [lifeline = lifeline_, manager = std::weak_ptr(manager_)](const std::vector<std::string>& names) {
            const auto readers = manager.lock();
            const bool serviceAvailable = readers && readers->serviceAvailable();
            lifeline->post([names, serviceAvailable](CardMonitor& monitor) {
                monitor.slotNamesChanged(names, serviceAvailable);
            });
        });
    // The tick holds a bare `this`, which is valid because the subscription is a member and ends
    // with the monitor.
    timer_ = scheduler_->every(tokenPollInterval, [this] { refreshToken(); });
    // The first poll starts now instead of one interval later.
    refreshToken();
}

CardMonitor::~CardMonitor() {
    // Comes before the members are destroyed, so a callback that fires during the teardown finds
    // nothing to post to.
    lifeline_->cut();
}

void CardMonitor::startSmartBox(const smartbox::SmartBoxServer::Settings& settings) {
    // The backends share one card source with the monitor, so they follow every slot it sets there
    // later. The server's state goes through the lifeline like the reader events.
    smartBoxServer_ = std::make_unique<smartbox::SmartBoxServer>(
        [cards = smartBoxCards_] { return std::make_shared<smartbox::SmartBoxCardBackend>(cards); },
        [lifeline = lifeline_](const smartbox::SmartBoxServer::State& state) {
            lifeline->post([state](CardMonitor& monitor) { monitor.setSmartBox(state); });
        },
        settings);
    smartBoxServer_->start();
}

void CardMonitor::slotNamesChanged(const std::vector<std::string>& names, bool serviceAvailable) {
    // Without the reader service there are no readers to list, which is not the same as none plugged in.
    readerNames_ = serviceAvailable ? names : std::vector<std::string>{};
    if (readerNames_.empty()) {
        // Reports already queued for these readers find no entry in readerStateChanged and are
        // ignored.
        readers_.clear();
        cardWasRead_ = false;
        // A read still running for the card that went away must not publish its result.
        ++readGeneration_;
        slot_ = nullptr;
        smartBoxCards_->setSlot(nullptr);
        setReaderName(std::nullopt);
        setCertificates({});
        setStatus(serviceAvailable ? Status::noReader() : Status::noAccess());
        return;
    }
    // A reader that disappears loses its entry, state and observation number; if it returns it
    // starts as a new one.
    std::erase_if(readers_, [&](const auto& reader) {
        return std::find(readerNames_.begin(), readerNames_.end(), reader.first) == readerNames_.end();
    });
    for (const auto& name : readerNames_) {
        // A reader listed before its slot could be had is asked for again.
        auto& reader = readers_[name];
        if (reader.slot) continue;
        reader.slot = manager_->slotNamed(name);
        // The counter is not reset, so a reader plugged in again under the same name gets a new
        // number, and reports queued by its earlier subscription no longer match.
        reader.observation = ++readerObservationCount_;
        if (!reader.slot) continue;
        reader.subscription = reader.slot->observeState(
            [lifeline = lifeline_, name, observation = reader.observation](card::SlotState state) {
                lifeline->post([name, observation, state](CardMonitor& monitor) {
                    monitor.readerStateChanged(name, observation, state);
                });
            });
    }
    // Runs after all entries are in place, because the choice looks up the state of every listed
    // reader.
    followReader();
}

void CardMonitor::readerStateChanged(const std::string& name, std::uint64_t observation,
                                     card::SlotState state) {
    const auto found = readers_.find(name);
    // The report may have waited in the queue while the reader was unplugged or observed anew.
    if (found == readers_.end() || found->second.observation != observation) return;
    found->second.state = state;
    // Must come before followReader. In the other order a switch to this reader would handle the
    // report in useSlot and then a second time here.
    if (slot_ && slot_ == found->second.slot) slotStateChanged(state);
    followReader();
}

void CardMonitor::followReader() {
    // A reader that has not reported yet takes part as missing.
    const auto chosen = card::readerToFollow(readerNames_, [&](const std::string& name) {
        const auto found = readers_.find(name);
        return found != readers_.end() && found->second.state ? *found->second.state
                                                              : card::SlotState::missing;
    });
    // Staying with the same reader does nothing, so its card is not read again. If its slot could
    // not be had before, this goes on and tries the one now in the entry.
    if (!chosen || (readerName_ == chosen && slot_)) return;
    setReaderName(chosen);
    // Relies on slotNamesChanged giving every name in readerNames_ an entry in readers_.
    const auto& reader = readers_.at(*chosen);
    useSlot(reader.slot, reader.state);
}

void CardMonitor::useSlot(std::shared_ptr<card::Slot> slot, std::optional<card::SlotState> state) {
    // What was read belongs to the card in the other reader.
    if (slot_ && slot && slot_ != slot) forgetCard();
    cardWasRead_ = false;
    ++readGeneration_;
    slot_ = std::move(slot);
    // The signing service gets the same slot as the monitor, null included.
    smartBoxCards_->setSlot(slot_);
    if (!slot_) {
        setStatus(Status::noReader());
        return;
    }
    // A reader that has not reported yet is taken up by its first report.
    if (state) slotStateChanged(*state);
}

void CardMonitor::slotStateChanged(card::SlotState state) {
    using card::SlotState;
    // Once a card is read, probing and valid reports are taken to be about the same card and start
    // no new read. Empty, missing and mute reports pass on and clear the flag.
    if (cardWasRead_ && (state == SlotState::probing || state == SlotState::validCard)) return;
    cardWasRead_ = false;
    // Outdates both a delayed read still waiting and a read already running.
    ++readGeneration_;
    switch (state) {
        case SlotState::missing:
            setStatus(Status::noReader());
            setCertificates({});
            setPhoto(std::nullopt);
            setHolder(std::nullopt);
            return;
        case SlotState::empty:
            setStatus(Status::noCard());
            forgetCard();
            return;
        case SlotState::muteCard:
            setStatus(Status::error(muteCardText));
            return;
        case SlotState::validCard:
            if (slot_ && card::SerbianIDCard::isSupported(slot_->atr())) {
                setStatus(Status::reading());
                // Reports that follow one another within the delay each raise the generation, so
                // only the call of the last one reads the card. The call cannot be cancelled,
                // hence the QPointer for a monitor that is gone by then.
                scheduler_->callAfter(readDelay,
                                      [monitor = QPointer<CardMonitor>(this), generation = readGeneration_] {
                                          if (monitor && monitor->readGeneration_ == generation)
                                              monitor->readCard();
                                      });
            } else {
                setStatus(Status::unsupportedCard());
                setCertificates({});
            }
            return;
        case SlotState::probing:
            break;
    }
    // Probing, and any state this code does not know yet.
    setStatus(Status::probing());
}

// Returns at once; the outcome reaches finishRead with the generation of this moment. It does not
// raise the generation itself. The PIN tries setting is read here, on the monitor's thread, and
// applies to the whole job.
void CardMonitor::readCard() {
    if (!slot_) {
        cardWasRead_ = false;
        setStatus(Status::noCard());
        return;
    }
    // Opening the channel talks to the reader service, so it happens in the background too.
    background_([slot = slot_, generation = readGeneration_, askTries = pinTriesCheck(),
                 decodePhoto = decodePhoto_, lifeline = lifeline_] {
        // The job shares ownership of the slot, so the reference holds even if the monitor moves
        // to another reader meanwhile.
        auto outcome = readInSession(*slot, askTries, decodePhoto);
        lifeline->post([generation, outcome = std::move(outcome)](CardMonitor& monitor) mutable {
            monitor.finishRead(generation, std::move(outcome));
        });
    });
}

void CardMonitor::finishRead(std::int64_t generation, ReadOutcome outcome) {
    // A read started at generation 7 is dropped if the card was pulled and the count is now 8; the
    // status set by that event stays.
    if (generation != readGeneration_) return;
    if (std::holds_alternative<ReadOutcome::NoCard>(outcome.result)) {
        cardWasRead_ = false;
        setStatus(Status::noCard());
        return;
    }
    // Count, photo and holder are published before the failure is looked at, so a card whose
    // certificates cannot be read still shows its holder. An absent count clears the old one.
    setPinTriesLeft(outcome.triesLeft);
    setPhoto(std::move(outcome.photo));
    std::optional<CardHolder> holder;
    if (outcome.files) {
        CardHolder built(*outcome.files);
        // Files that yield no panel line at all count as no holder.
        if (!built.personal.empty() || !built.address.empty() || !built.document.empty()) {
            holder = std::move(built);
        }
    }
    setHolder(std::move(holder));
    if (const auto* failure = std::get_if<std::string>(&outcome.result)) {
        // Left unread, so the next valid report tries again.
        cardWasRead_ = false;
        setStatus(Status::error(*failure));
        return;
    }
    auto& certificates = std::get<std::vector<card::CardCertificate>>(outcome.result);
    // A card without certificates counts as read too; otherwise each valid report would read it
    // again.
    cardWasRead_ = true;
    // Has to be asked before the vector is moved away.
    const bool any = !certificates.empty();
    setCertificates(std::move(certificates));
    setStatus(any ? Status::ready() : Status::error(noCertificatesText));
}

void CardMonitor::refreshToken() {
    // The watcher goes through the modules to the card, so it runs in the background, and a slow
    // module gets no second poll piled on the first.
    if (tokenPollRunning_) return;
    // Set and cleared on the monitor's thread. finishTokenPoll is what clears it, so polling goes
    // on only if tokenIDs returns without throwing.
    tokenPollRunning_ = true;
    tokenPolls_([watcher = tokenWatcher_, generation = readGeneration_, lifeline = lifeline_] {
        auto ids = watcher->tokenIDs();
        lifeline->post([generation, ids = std::move(ids)](CardMonitor& monitor) {
            monitor.finishTokenPoll(generation, ids);
        });
    });
}

void CardMonitor::finishTokenPoll(std::int64_t generation, const std::vector<std::string>& ids) {
    // Cleared first, or the refreshToken below would return without polling.
    tokenPollRunning_ = false;
    if (generation != readGeneration_) {
        // A slot event came while the list was read, so it may be out of date: read it again.
        refreshToken();
        return;
    }
    // Other modules' tokens do not have the prefix and are passed over; of several with it, the
    // first counts.
    const auto found = std::find_if(ids.begin(), ids.end(),
                                    [&](const std::string& id) { return id.starts_with(tokenPrefix_); });
    activeTokenID_ = found == ids.end() ? std::nullopt : std::optional(*found);
    setTokenActive(activeTokenID_.has_value());
    // The test's result belonged to the token, so it goes with it.
    if (!activeTokenID_) {
        testedTokenID_ = std::nullopt;
        setSelfTest(SelfTestState::idle());
    }
}

void CardMonitor::pinTriesCheckChanged() {
    // Only a card that was read completely is read again for the count. In other states the count
    // is cleared, and with the setting on the next read asks for it.
    if (pinTriesCheck() && status_ == Status::ready()) {
        readCard();
    } else {
        setPinTriesLeft(std::nullopt);
    }
}

void CardMonitor::runSelfTest() {
    // One test at a time, and none without a token to test.
    if (!activeTokenID_ || selfTest_.kind == SelfTestState::Kind::running) return;
    testedTokenID_ = activeTokenID_;
    setSelfTest(SelfTestState::running());
    background_([probe = probeSignature_, tokenID = *activeTokenID_, lifeline = lifeline_] {
        auto result = probe(tokenID);
        lifeline->post([tokenID, result = std::move(result)](CardMonitor& monitor) mutable {
            monitor.finishSelfTest(tokenID, std::move(result));
        });
    });
}

void CardMonitor::finishSelfTest(const std::string& tokenID, ProbeResult result) {
    // An absent active token is unequal as well, so a result that arrives after the card was
    // pulled also ends here.
    if (activeTokenID_ != tokenID) {
        // The card changed under the test without the poll seeing a gap: the result belongs to no
        // card on screen, and the row must not keep waiting for it.
        if (testedTokenID_ == tokenID && selfTest_.kind == SelfTestState::Kind::running) {
            testedTokenID_ = std::nullopt;
            setSelfTest(SelfTestState::idle());
        }
        return;
    }
    // The token is named after the card, so the tries are this card's.
    learnTriesLeft(result.triesLeft);
    // Noted now, because the next line moves the state away.
    const bool cancelled = result.state.kind == SelfTestState::Kind::cancelled;
    setSelfTest(std::move(result.state));
    if (!cancelled) return;
    scheduler_->callAfter(cancelledSelfTestShown,
                          [monitor = QPointer<CardMonitor>(this), changes = selfTestChanges_] {
                              // The counter tells this cancellation from a later one. If it was
                              // change 5 and a new test made changes 6 and 7, ending cancelled
                              // again, the first call leaves that state alone and the second
                              // clears it.
                              if (monitor && monitor->selfTestChanges_ == changes)
                                  monitor->setSelfTest(SelfTestState::idle());
                          });
}

// The PINs are copied, so the views need to last only for the call. The completion runs later on
// the monitor's thread, with nothing on success or the failure's text, and is not called if the
// monitor is gone.
void CardMonitor::changePIN(std::string_view oldPIN, std::string_view newPIN,
                            PINChangeCompletion completion) {
    // The job is a std::function and may be copied; the shared pair keeps those copies from
    // multiplying the PINs.
    background_([slot = slot_, generation = readGeneration_,
                 pins = std::make_shared<PINPair>(PINPair{SecretBytes(oldPIN), SecretBytes(newPIN)}),
                 lifeline = lifeline_, completion = std::move(completion)] {
        std::optional<std::string> failure;
        std::optional<int> triesLeft;
        try {
            changeCardPIN(slot.get(), pins->oldPIN.chars(), pins->newPIN.chars());
            triesLeft = fullPINTries;
        } catch (const card::IDCardError& error) {
            // This handler stands before the general one because only an IDCardError can tell the
            // tries left.
            failure = error.errorDescription();
            triesLeft = triesLeftAfter(error);
        } catch (const std::exception& error) {
            failure = describe(error);
        }
        lifeline->post([generation, failure, triesLeft, completion](CardMonitor& monitor) {
            // A count from a card that was pulled meanwhile belongs to no card on screen.
            monitor.learnTriesLeft(generation, triesLeft);
            // The caller hears the outcome even when the card has changed; only the count depends
            // on the generation. The count is set first, so the completion already sees it.
            completion(failure);
        });
    });
}

void CardMonitor::learnTriesLeft(std::int64_t generation, std::optional<int> tries) {
    if (generation == readGeneration_) learnTriesLeft(tries);
}

void CardMonitor::learnTriesLeft(std::optional<int> tries) {
    // No count means nothing new was learned, so the old one stays. With the setting off, a count
    // is not shown even when a PIN change or self test reveals it.
    if (tries && pinTriesCheck()) setPinTriesLeft(tries);
}

// Clears what was read from the card, but leaves status, reader name, cardWasRead_ and the
// generation to the caller.
void CardMonitor::forgetCard() {
    setCertificates({});
    setPinTriesLeft(std::nullopt);
    setPhoto(std::nullopt);
    setHolder(std::nullopt);
}

void CardMonitor::setStatus(Status status) {
    // Equal values emit nothing, so repeated reports cause no needless updates. The member is set
    // before the signal, so whoever handles it reads the new value; the setters below do the same.
    if (status_ == status) return;
    status_ = std::move(status);
    emit statusChanged();
}

void CardMonitor::setReaderName(std::optional<std::string> name) {
    if (readerName_ == name) return;
    readerName_ = std::move(name);
    emit readerNameChanged();
}

void CardMonitor::setCertificates(std::vector<card::CardCertificate> certificates) {
    if (certificates_ == certificates) return;
    certificates_ = std::move(certificates);
    emit certificatesChanged();
}

void CardMonitor::setTokenActive(bool active) {
    if (tokenActive_ == active) return;
    tokenActive_ = active;
    emit tokenActiveChanged();
}

void CardMonitor::setPinTriesLeft(std::optional<int> tries) {
    if (pinTriesLeft_ == tries) return;
    pinTriesLeft_ = tries;
    emit pinTriesLeftChanged();
}

void CardMonitor::setPhoto(std::optional<CardPhoto> photo) {
    if (photo_ == photo) return;
    photo_ = std::move(photo);
    emit photoChanged();
}

void CardMonitor::setHolder(std::optional<CardHolder> holder) {
    if (holder_ == holder) return;
    holder_ = std::move(holder);
    emit holderChanged();
}

void CardMonitor::setSelfTest(SelfTestState state) {
    if (selfTest_ == state) return;
    selfTest_ = std::move(state);
    // Counts real changes only, as equal states have returned above; finishSelfTest's delayed
    // reset depends on it.
    ++selfTestChanges_;
    emit selfTestChanged();
}

void CardMonitor::setSmartBox(smartbox::SmartBoxServer::State state) {
    if (smartBox_ == state) return;
    smartBox_ = std::move(state);
    emit smartBoxChanged();
}

// Runs on a background thread, so it gets everything as arguments, uses no monitor member and
// turns failures of the session into the outcome's text.
CardMonitor::ReadOutcome CardMonitor::readInSession(card::Slot& slot, bool askTries,
                                                    const PhotoDecoder& decodePhoto) {
    ReadOutcome outcome;
    const auto channel = slot.makeSmartCard();
    if (!channel) {
        // No channel means there is no card to talk to, which finishRead shows as a missing card
        // and not as an error.
        outcome.result = ReadOutcome::NoCard{};
        return outcome;
    }
    card::SerbianIDCard idCard(*channel);
    try {
        // The certificates reach `result` only when the whole session succeeds; if it throws, the
        // handler below stores the description instead, while files already read stay in the
        // outcome.
        outcome.result = channel->withSession([&] {
            try {
                outcome.files = idCard.readEIDFiles();
            } catch (const std::exception&) {
                // Without identity files the certificates are still worth reading.
            }
            idCard.selectApplication();
            auto certificates = idCard.readCertificates();
            if (askTries) {
                try {
                    // Only a transmission failure is tolerated here; any other exception becomes
                    // the failure of the whole read.
                    outcome.triesLeft = idCard.pinTriesLeft();
                } catch (const card::TransmissionError&) {
                    // No count; the certificates stand.
                }
            }
            return certificates;
        });
    } catch (const std::exception& failure) {
        outcome.result = describe(failure);
    }
    // After the session, so the card is free while the image is decoded.
    if (outcome.files && outcome.files->photo) {
        // The file's bytes and the decoded image are kept together; an image that cannot be
        // decoded leaves the photo absent without failing the read.
        if (auto image = decodePhoto(*outcome.files->photo); image.has_value()) {
            outcome.photo = CardPhoto{*outcome.files->photo, std::move(image)};
        }
    }
    return outcome;
}

}  // namespace lumid::monitor
