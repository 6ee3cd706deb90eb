#pragma once

#include <QObject>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lumid/base/Bytes.hpp"
#include "lumid/card/CardCertificate.hpp"
#include "lumid/card/Slot.hpp"
#include "lumid/monitor/CardHolder.hpp"
#include "lumid/monitor/CardPhoto.hpp"
#include "lumid/monitor/Scheduler.hpp"
#include "lumid/monitor/SelfTest.hpp"
#include "lumid/monitor/SelfTestState.hpp"
#include "lumid/monitor/TokenWatcher.hpp"
#include "lumid/smartbox/SmartBoxServer.hpp"

namespace lumid::smartbox {
class SmartBoxCardSource;
}

namespace lumid::monitor {

// The app's one controller for the card: follows the first reader that holds a card (the first reader
// when none does) and its slot, reads a supported card (identity files, photo, certificates and, when
// the user allows it, the PIN tries), watches whether our PKCS#11 module offers a token, runs the PIN
// self test and the PIN change, and runs the portal signing service on the reader in use. Lives on the main
// thread; every property is read and written there, and each change is announced by its signal after it
// happened.
class CardMonitor final : public QObject {
    Q_OBJECT

public:
    // What the monitor is doing or what went wrong. Two errors are equal when their texts are.
    struct Status {
        enum class Kind { error, noAccess, noReader, noCard, probing, unsupportedCard, reading, ready };

        Kind kind = Kind::noReader;
        std::string text;  // error: the message to show

        static Status error(std::string text) { return {Kind::error, std::move(text)}; }
        static Status noAccess() { return {Kind::noAccess, {}}; }
        static Status noReader() { return {}; }
        static Status noCard() { return {Kind::noCard, {}}; }
        static Status probing() { return {Kind::probing, {}}; }
        static Status unsupportedCard() { return {Kind::unsupportedCard, {}}; }
        static Status reading() { return {Kind::reading, {}}; }
        static Status ready() { return {Kind::ready, {}}; }

        bool operator==(const Status&) const = default;
    };

    // The self test's probe signature on a token, run off the main thread.
    using SelfTestProbe = std::function<ProbeResult(const std::string& tokenID)>;
    // The outcome of a PIN change: nothing on success, else the user-facing description of the failure.
    using PINChangeCompletion = std::function<void(const std::optional<std::string>& failure)>;

    // What the monitor takes from the system.
    struct Platform {
        std::shared_ptr<card::SlotManager> readers;  // nullptr: no access to smart cards
        std::shared_ptr<TokenWatcher> tokens;        // required
        PhotoDecoder decodePhoto;                    // required; runs with the card read
        SelfTestProbe probeSignature;                // required
        // Absent: Settings::fromEnvironment(), the built-in ports and origin unless overridden.
        std::optional<smartbox::SmartBoxServer::Settings> smartBox;
        std::shared_ptr<Scheduler> scheduler;  // nullptr: Qt timers on the main thread
        BackgroundRunner background;           // card work and the self test; empty: Qt's global thread pool
        // The token polls; empty: a thread of their own, so a module that hangs holds up nothing else.
        BackgroundRunner tokenPolls;
    };

    // The delay between a supported card showing up and its read, and the token poll's period.
    static constexpr std::chrono::milliseconds readDelay{1500};
    static constexpr std::chrono::milliseconds tokenPollInterval{1500};
    // How long a cancelled self test stays on screen.
    static constexpr std::chrono::milliseconds cancelledSelfTestShown{4000};

    // Starts the signing service, then, with access to smart cards, watches the readers and polls the
    // tokens. Throws std::invalid_argument when a required part of `platform` is missing, or when the
    // signing service's settings come from an environment that overrides them wrongly.
    explicit CardMonitor(Platform platform, QObject* parent = nullptr);
    ~CardMonitor() override;
    CardMonitor(const CardMonitor&) = delete;
    CardMonitor& operator=(const CardMonitor&) = delete;

    const Status& status() const { return status_; }
    const std::optional<std::string>& readerName() const { return readerName_; }
    // The certificates of the last successful read.
    const std::vector<card::CardCertificate>& certificates() const { return certificates_; }
    // Whether our module currently offers a token of the card.
    bool tokenActive() const { return tokenActive_; }
    const std::optional<int>& pinTriesLeft() const { return pinTriesLeft_; }
    // The holder's photo, present only when it decodes; decoded once, in the background read.
    const std::optional<CardPhoto>& photo() const { return photo_; }
    const std::optional<CardHolder>& holder() const { return holder_; }
    const SelfTestState& selfTest() const { return selfTest_; }
    const smartbox::SmartBoxServer::State& smartBox() const { return smartBox_; }
    // The reader in use, for card work on a channel of its own (signing a document); nullptr without one.
    const std::shared_ptr<card::Slot>& slotInUse() const { return slot_; }
    // Changes with every card event in the reader in use: card work notes it when it starts, so that
    // what it learns is kept only for the same card.
    std::int64_t cardGeneration() const { return readGeneration_; }
    // Tries left that card work learnt on the card of `generation` (a PIN the card refused, blocked or
    // accepted): with the "pinTriesCheck" setting on they replace the published count while that card
    // is in; nothing for another card.
    void learnTriesLeft(std::int64_t generation, std::optional<int> tries);

    // The user changed the "pinTriesCheck" setting: with it on and the card ready, the card is read
    // again at once (the status stays ready); otherwise the tries count is dropped.
    void pinTriesCheckChanged();

    // Starts the self test on the token offered now, unless there is none or a test is running.
    void runSelfTest();

    // Changes the PIN of the card in the reader in use, in a card session of its own off the main thread.
    // `completion` runs on the main thread, unless the monitor is gone by then. With the
    // "pinTriesCheck" setting on, the tries left that the card's answer tells replace the published
    // count, while the same card is in; nothing else published changes. The PINs are copied and the
    // copies wiped after use.
    void changePIN(std::string_view oldPIN, std::string_view newPIN, PINChangeCompletion completion);

signals:
    void statusChanged();
    void readerNameChanged();
    void certificatesChanged();
    void tokenActiveChanged();
    void pinTriesLeftChanged();
    void photoChanged();
    void holderChanged();
    void selfTestChanged();
    void smartBoxChanged();

private:
    class Lifeline;
    struct ReadOutcome;
    // A listed reader, observed whether in use or not: the card may sit in any of them.
    struct WatchedReader {
        std::shared_ptr<card::Slot> slot;
        std::optional<card::SlotState> state;  // absent until its first report arrives
        std::uint64_t observation = 0;
        card::Subscription subscription;
    };

    void startSmartBox(const smartbox::SmartBoxServer::Settings& settings);
    void slotNamesChanged(const std::vector<std::string>& names, bool serviceAvailable);
    void readerStateChanged(const std::string& name, std::uint64_t observation, card::SlotState state);
    // Moves to the reader to follow, unless it is already in use.
    void followReader();
    void useSlot(std::shared_ptr<card::Slot> slot, std::optional<card::SlotState> state);
    void slotStateChanged(card::SlotState state);
    void readCard();
    // One card session on a channel of its own: identity files, application, certificates and, when
    // asked for, the PIN tries; then the photo's decoding. Runs off the main thread.
    static ReadOutcome readInSession(card::Slot& slot, bool askTries, const PhotoDecoder& decodePhoto);
    void finishRead(std::int64_t generation, ReadOutcome outcome);
    // Starts a token poll in the background unless one is still running.
    void refreshToken();
    void finishTokenPoll(std::int64_t generation, const std::vector<std::string>& ids);
    void finishSelfTest(const std::string& tokenID, ProbeResult result);
    // Publishes tries the card told outside a read, when the user wants them shown.
    void learnTriesLeft(std::optional<int> tries);

    void setStatus(Status status);
    void setReaderName(std::optional<std::string> name);
    void setCertificates(std::vector<card::CardCertificate> certificates);
    void setTokenActive(bool active);
    void setPinTriesLeft(std::optional<int> tries);
    void setPhoto(std::optional<CardPhoto> photo);
    void setHolder(std::optional<CardHolder> holder);
    void setSelfTest(SelfTestState state);
    void setSmartBox(smartbox::SmartBoxServer::State state);
    void forgetCard();

    // Published.
    Status status_;
    std::optional<std::string> readerName_;
    std::vector<card::CardCertificate> certificates_;
    bool tokenActive_ = false;
    std::optional<int> pinTriesLeft_;
    std::optional<CardPhoto> photo_;
    std::optional<CardHolder> holder_;
    SelfTestState selfTest_;
    smartbox::SmartBoxServer::State smartBox_;

    // The system.
    const std::shared_ptr<card::SlotManager> manager_;
    const std::shared_ptr<TokenWatcher> tokenWatcher_;
    const PhotoDecoder decodePhoto_;
    const SelfTestProbe probeSignature_;
    const std::shared_ptr<Scheduler> scheduler_;
    const BackgroundRunner background_;
    const BackgroundRunner tokenPolls_;
    const std::string tokenPrefix_;
    const std::shared_ptr<Lifeline> lifeline_;

    // Readers, the slot in use and its card.
    std::vector<std::string> readerNames_;
    std::shared_ptr<card::Slot> slot_;
    std::int64_t readGeneration_ = 0;
    bool cardWasRead_ = false;
    // Counts reader observations, so a state still queued from one no longer observed is dropped.
    std::uint64_t readerObservationCount_ = 0;

    // Token and self test. A poll's list is applied only if no slot event came while it ran
    // (readGeneration_), so a list read before the card was pulled does not outlive the card; the
    // poll then runs again at once.
    bool tokenPollRunning_ = false;
    std::optional<std::string> activeTokenID_;
    std::optional<std::string> testedTokenID_;
    std::uint64_t selfTestChanges_ = 0;

    // The signing service: the slot shared with its sessions, then the server, which uses it.
    const std::shared_ptr<smartbox::SmartBoxCardSource> smartBoxCards_;
    std::unique_ptr<smartbox::SmartBoxServer> smartBoxServer_;

    // Observations and timer last: they go first, before anything they call into.
    card::Subscription managerObservation_;
    std::map<std::string, WatchedReader> readers_;
    card::Subscription timer_;
};

}  // namespace lumid::monitor
