#pragma once

#include <QObject>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "lumid/card/CardCertificate.hpp"
#include "lumid/monitor/CardMonitor.hpp"
#include "lumid/monitor/Scheduler.hpp"
#include "lumid/monitor/SelfTest.hpp"

namespace lumid::monitor {

// Where a signing of one document stands.
struct PDFSigningState {
    enum class Kind {
        idle,
        askingPIN,  // the PIN window waits for the user
        signing,    // the document is hashed and the card signs
        done,       // the signed copy is written: `output`
        refused,    // `document` is not a local PDF; nothing was tried
        failed,     // `failure` says why, or the card was taken out (`cardGone`); nothing was written
    };

    Kind kind = Kind::idle;
    std::filesystem::path document;
    std::filesystem::path output;
    // signing: bytes of the document hashed so far, of `total` (0 while unknown).
    std::uint64_t hashed = 0;
    std::uint64_t total = 0;
    std::string failure;
    bool cardGone = false;

    bool operator==(const PDFSigningState&) const = default;
};

// "NAME-potpisan.pdf" beside `original`.
std::filesystem::path signedCopyPath(const std::filesystem::path& original);

// Whether `document`'s name ends in ".pdf", in any case.
bool hasPDFName(const std::filesystem::path& document);

// Why the card the monitor shows cannot sign at `now` ("Ubaci ličnu kartu." without a card read, else
// the certificates' reason), or nothing when it can.
std::optional<std::string> signingUnavailable(const CardMonitor::Status& status,
                                              const std::vector<card::CardCertificate>& certificates,
                                              std::chrono::system_clock::time_point now);

// Signs one PDF document at a time with the card in the monitor's reader: asks for the PIN through
// `askPIN` off the main thread, signs on a channel of its own that resets the card when released, and
// writes the signed copy beside the original as "NAME-potpisan.pdf" (" (2)" and on when taken, never
// over a file). Lives on the main thread beside the monitor, which outlives it; every change of
// `state` is announced by stateChanged.
class PDFSigning final : public QObject {
    Q_OBJECT

public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    struct Settings {
        std::vector<std::filesystem::path> caFiles;
        // The timestamp authority's address, asked at each signing; empty, or an empty address: the
        // signature carries no timestamp.
        std::function<std::string()> timestampAuthority;
        Clock now;                    // empty: the system clock; called from the signing thread too
        BackgroundRunner background;  // empty: Qt's global thread pool
    };

    PDFSigning(CardMonitor& monitor, PINPrompt askPIN, Settings settings, QObject* parent = nullptr);

    const PDFSigningState& state() const { return state_; }
    bool busy() const;
    // signingUnavailable for the monitor's card now.
    std::optional<std::string> unavailableReason() const;

    // Starts signing `document` unless a signing is under way (false). A document without a PDF name
    // is refused, and a card that cannot sign fails at once with the reason; the PIN is asked only
    // after that. A cancelled PIN window goes back to idle.
    bool sign(const std::filesystem::path& document);
    // Shows that `document` is not signed, as it is not a local PDF; does nothing while a signing runs.
    void refuse(const std::filesystem::path& document);
    // Forgets a finished signing's result (back to idle); does nothing while one runs.
    void dismiss();

signals:
    void stateChanged();
    // The card or its certificates changed: unavailableReason may answer differently.
    void availabilityChanged();

private:
    void setState(PDFSigningState state);

    CardMonitor& monitor_;
    const PINPrompt askPIN_;
    const Settings settings_;
    PDFSigningState state_;
};

}  // namespace lumid::monitor
