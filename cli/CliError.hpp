#pragma once

#include <stdexcept>
#include <string>

namespace lumid::cli {

// Exit statuses: 1 for the card's own errors, 2 when there is no reader, no card or no service, 3 when
// the module could not be registered (or unregistered) everywhere, 4 when a CA certificate is not in
// the user's certificate database, 5 when the report could not be written, 6 when a PDF was not signed
// (the document, its signed copy or the timestamp).
enum class ExitStatus {
    ok = 0,
    cardError = 1,
    noCard = 2,
    registration = 3,
    caInstallation = 4,
    report = 5,
    pdfSigning = 6,
    usage = 64
};

// What the user reads when pcscd cannot be reached.
inline constexpr const char* noReaderServiceText =
    "Servis za čitače kartica (pcscd) nije dostupan. Pokreni ga: sudo systemctl enable --now pcscd.socket";

// A failure the command reports as a line on stderr and its exit status.
class CliError : public std::runtime_error {
public:
    CliError(ExitStatus status, const std::string& message) : std::runtime_error(message), status_(status) {}
    ExitStatus status() const { return status_; }

private:
    ExitStatus status_;
};

}  // namespace lumid::cli
