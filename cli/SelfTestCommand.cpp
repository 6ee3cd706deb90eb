/*
 * Runs a trial signature with the token the system offers and reports the result as text and exit
 * status. It looks for the token first and stops with the no-card status when there is none;
 * otherwise the probe's final state decides between a printed success and a CliError.
 */
#include "SelfTestCommand.hpp"

#include <algorithm>
#include <iostream>
#include <optional>
#include <string>

#include "CliError.hpp"
#include "PINInput.hpp"
#include "lumid/monitor/SelfTest.hpp"
#include "lumid/monitor/TokenWatcher.hpp"

namespace lumid::cli {
namespace {

// The card's token as the app's poll finds it: the first identifier of our module.
std::optional<std::string> activeTokenID() {
    const auto ids = monitor::makeP11KitTokenWatcher()->tokenIDs();
    const auto found = std::find_if(
        ids.begin(), ids.end(), [](const std::string& id) { return id.starts_with(monitor::tokenPrefix()); });
    if (found == ids.end()) return std::nullopt;
    return *found;
}

}  // namespace

int runSelfTest() {
    const auto tokenID = activeTokenID();
    if (!tokenID) {
        throw CliError(
            ExitStatus::noCard,
            "Sistem još ne nudi karticu browserima: nijedan modul koji p11-kit učitava ne vidi "
            "karticu. Ubaci karticu; ako je već u čitaču, registruj modul: lumid-cli register-module");
    }
    std::cerr << "Pravim probni potpis, istim putem kao browser.\n";
    // The PIN is read when the probe calls back for it. readPIN returns nullopt on an ended input
    // where requirePIN would throw, which leaves the outcome to the probe.
    const auto result = monitor::probeSignature(*tokenID, [] { return readPIN("PIN: "); }).state;
    switch (result.kind) {
        case monitor::SelfTestState::Kind::passed:
            std::cout << "PIN je ispravan\nNa portalu izaberi sertifikat „" << result.text << "“.\n";
            return static_cast<int>(ExitStatus::ok);
        case monitor::SelfTestState::Kind::cancelled:
            throw CliError(ExitStatus::cardError, "Provera prekinuta\nPIN nije unet. Ništa nije potrošeno.");
        // Kinds other than passed and cancelled count as failure, with result.text as the
        // explanation.
        default:
            throw CliError(ExitStatus::cardError, "Prijava neće raditi\n" + result.text);
    }
}

}  // namespace lumid::cli
