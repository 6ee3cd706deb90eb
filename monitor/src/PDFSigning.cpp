/*
 * Signs a PDF with the card, keeping the visible state on the main thread while the PIN prompt and
 * the card's work go to a background runner. sign checks the file name and the card, moves to
 * askingPIN and hands over a job with copies of what it needs. The job asks for the PIN, signs
 * through signOnCard and sends each new state back with post, so state_ is not touched off the
 * main thread; the public calls belong on that thread too, as there is no lock. While a signing
 * runs, sign, refuse and dismiss change nothing, so there is one at a time.
 */
#include "lumid/monitor/PDFSigning.hpp"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <algorithm>
#include <cctype>
#include <memory>
#include <utility>

#include "lumid/card/IDCardError.hpp"
#include "lumid/card/SmartCard.hpp"
#include "lumid/monitor/PINChange.hpp"
#include "lumid/pades/CardPDFSigning.hpp"
#include "lumid/pades/PDFSigningError.hpp"

namespace lumid::monitor {

namespace {

using Kind = PDFSigningState::Kind;

constexpr auto noCardText = "Ubaci ličnu kartu.";
// Hashing a large document reports often; the bar moves in thousandths, so only those are posted.
constexpr std::uint64_t progressSteps = 1000;

// Runs `action` on the main thread, unless `signing` is gone by then. Posted to the application, which
// outlives every signing, so nothing is posted to an object another thread may be destroying.
void post(const QPointer<PDFSigning>& signing, std::function<void(PDFSigning&)> action) {
    // Queued even if the caller is on the main thread, so actions run later, in the order posted,
    // and a progress state cannot overtake the final one.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [signing, action = std::move(action)] {
            // The pointer is tested when the action runs, not when it is posted. That suffices as
            // long as the signing is destroyed on the main thread, where nothing can come between
            // test and call.
            if (signing) action(*signing);
        },
        Qt::QueuedConnection);
}

// The state is taken by value, so the document and the other fields carry over into the failed
// state.
PDFSigningState failedWith(PDFSigningState state, std::string failure, bool cardGone = false) {
    state.kind = Kind::failed;
    state.failure = std::move(failure);
    state.cardGone = cardGone;
    return state;
}

// What the card's part ends with: the state to show and the tries left the card told.
struct CardOutcome {
    PDFSigningState state;
    // Empty when the attempt told nothing about the PIN, as when the card was gone.
    std::optional<int> triesLeft;
};

// The card signs `request` on a channel of its own, which resets the card when released, so the
// verified PIN does not outlive the signature. Never throws.
CardOutcome signOnCard(const std::shared_ptr<card::Slot>& slot, const SecretBytes& pin,
                       pades::CardSigningRequest request, const pades::SigningProgress& progress,
                       PDFSigningState state) {
    try {
        const auto channel = slot ? slot->makeSmartCard() : nullptr;
        // No slot or no channel is reported as a missing card, with an empty failure text.
        if (!channel) return {failedWith(std::move(state), {}, true), std::nullopt};
        channel->setSensitive(true);
        state.output = pades::signPDFWithCard(*channel, pin.chars(), std::move(request), progress);
        state.kind = Kind::done;
        // The card took the PIN.
        return {std::move(state), fullPINTries};
    } catch (const pades::PDFSigningError& error) {
        // The state is still whole in these handlers, because it is moved from only in return
        // statements.
        return {failedWith(std::move(state), error.what()), std::nullopt};
    } catch (const card::IDCardError& error) {
        return {failedWith(std::move(state), error.errorDescription()), triesLeftAfter(error)};
    } catch (const card::TransmissionError& error) {
        return {failedWith(std::move(state), error.what(), error.cardIsGone()), std::nullopt};
    } catch (const std::exception& error) {
        return {failedWith(std::move(state), error.what()), std::nullopt};
    }
}

}  // namespace

std::filesystem::path signedCopyPath(const std::filesystem::path& original) {
    // stem drops only the last extension: "/a/ugovor.v2.PDF" becomes "/a/ugovor.v2-potpisan.pdf".
    auto name = original.stem();
    name += "-potpisan.pdf";
    return original.parent_path() / name;
}

// Looks at the name alone, not the content. "A.PDF" passes, while a file called just ".pdf" does
// not, since such a name has no extension.
bool hasPDFName(const std::filesystem::path& document) {
    auto extension = document.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension == ".pdf";
}

std::optional<std::string> signingUnavailable(const CardMonitor::Status& status,
                                              const std::vector<card::CardCertificate>& certificates,
                                              std::chrono::system_clock::time_point now) {
    if (status.kind != CardMonitor::Status::Kind::ready) return noCardText;
    return pades::signingUnavailableReason(certificates, now);
}

PDFSigning::PDFSigning(CardMonitor& monitor, PINPrompt askPIN, Settings settings, QObject* parent)
    : QObject(parent), monitor_(monitor), askPIN_(std::move(askPIN)), settings_([&] {
          // The defaults are filled in before settings_ is initialised, so the clock and the
          // runner can be called untested. The timestamp authority gets no default, so sign tests
          // for it.
          if (!settings.now) settings.now = [] { return std::chrono::system_clock::now(); };
          if (!settings.background) settings.background = threadPoolRunner();
          return std::move(settings);
      }()) {
    connect(&monitor_, &CardMonitor::statusChanged, this, &PDFSigning::availabilityChanged);
    connect(&monitor_, &CardMonitor::certificatesChanged, this, &PDFSigning::availabilityChanged);
}

bool PDFSigning::busy() const {
    return state_.kind == Kind::askingPIN || state_.kind == Kind::signing;
}

std::optional<std::string> PDFSigning::unavailableReason() const {
    return signingUnavailable(monitor_.status(), monitor_.certificates(), settings_.now());
}

// False means only that a signing is already running. True also covers a document that was refused
// or failed at once; the state tells which.
bool PDFSigning::sign(const std::filesystem::path& document) {
    if (busy()) return false;
    if (!hasPDFName(document)) {
        refuse(document);
        return true;
    }
    PDFSigningState state;
    state.document = document;
    if (auto reason = unavailableReason()) {
        setState(failedWith(std::move(state), std::move(*reason)));
        return true;
    }
    state.kind = Kind::askingPIN;
    setState(state);

    pades::CardSigningRequest request;
    request.input = document;
    request.output = pades::SignedOutput{signedCopyPath(document), false};
    if (settings_.timestampAuthority) {
        if (auto address = settings_.timestampAuthority(); !address.empty())
            request.timestampURL = std::move(address);
    }
    request.caFiles = settings_.caFiles;
    // The slot and generation are read here, before the job starts, so the tries learned at the
    // end are reported with the generation the signing began with. The lambda is mutable so that
    // it can move the request and state out.
    settings_.background([self = QPointer<PDFSigning>(this), slot = monitor_.slotInUse(),
                          generation = monitor_.cardGeneration(), askPIN = askPIN_, now = settings_.now,
                          request = std::move(request), state = std::move(state)]() mutable {
        // Wiped when the signature is made, failed or cancelled.
        const std::optional<SecretBytes> pin = askPIN();
        if (!pin) {
            // A cancelled prompt returns to the default state without the card being used.
            post(self, [](PDFSigning& signing) { signing.setState({}); });
            return;
        }
        // The signature's time is when the user let it be made, not when the PIN window opened.
        request.fields.signingTime = now();
        state.kind = Kind::signing;
        post(self, [state](PDFSigning& signing) { signing.setState(state); });
        std::uint64_t posted = 0;
        const auto progress = [&, current = state](std::uint64_t hashed, std::uint64_t total) mutable {
            // With 20,000,000 to hash, 5,000,000 gives step 250 and is posted; 5,010,000 still
            // gives 250 and is skipped; 5,020,000 gives 251. An unknown total of 0 stays at step
            // 0, where posted starts, so nothing is sent.
            const std::uint64_t step = total == 0 ? 0 : hashed * progressSteps / total;
            if (step == posted) return;
            posted = step;
            current.hashed = hashed;
            current.total = total;
            post(self, [current](PDFSigning& signing) { signing.setState(current); });
        };
        auto outcome = signOnCard(slot, *pin, std::move(request), progress, std::move(state));
        post(self, [generation, outcome = std::move(outcome)](PDFSigning& signing) {
            // The monitor is told first, so whoever reacts to the final state finds it already
            // informed.
            signing.monitor_.learnTriesLeft(generation, outcome.triesLeft);
            signing.setState(outcome.state);
        });
    });
    return true;
}

void PDFSigning::refuse(const std::filesystem::path& document) {
    if (busy()) return;
    PDFSigningState state;
    state.kind = Kind::refused;
    state.document = document;
    setState(std::move(state));
}

void PDFSigning::dismiss() {
    if (busy()) return;
    setState({});
}

void PDFSigning::setState(PDFSigningState state) {
    // An equal state sends no signal. A new one is stored before the signal, so that listeners
    // read the new state.
    if (state_ == state) return;
    state_ = std::move(state);
    emit stateChanged();
}

}  // namespace lumid::monitor
