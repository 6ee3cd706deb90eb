/*
 * Shows the PIN tries left on the card and changes its PIN. Both commands open the chosen card
 * first and let failures leave as exceptions, so a normal return means status 0.
 */
#include "PINCommands.hpp"

#include <iostream>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "CardAccess.hpp"
#include "CliError.hpp"
#include "PINInput.hpp"
#include "lumid/card/SerbianIDCard.hpp"
#include "lumid/monitor/PINChange.hpp"

namespace lumid::cli {
namespace {

// What is wrong with an entry the change page would not submit, in the order the PINs are asked for.
std::string entryMistake(std::string_view oldPIN, std::string_view newPIN, std::string_view confirmPIN) {
    // Meant for entries canSubmit has refused: the last text is what remains once the first two
    // causes are ruled out, so "123" entered twice gets that one.
    if (oldPIN.empty()) return "Trenutni PIN nije unet.";
    if (newPIN != confirmPIN) return "Ponovljeni PIN nije isti kao novi.";
    return "Novi PIN mora imati od 4 do 8 cifara.";
}

}  // namespace

int runTries(const CardChoice& choice) {
    CardAccess access = openCard(choice);
    card::SerbianIDCard idCard(*access.card);
    const auto tries = access.card->withSession([&] {
        idCard.selectApplication();
        return idCard.pinTriesLeft();
    });
    nlohmann::ordered_json report;
    report["reader"] = access.slot->name();
    // When the card gives no counter the value is JSON null, so the key is present either way.
    report["pinTriesLeft"] = tries ? nlohmann::ordered_json(*tries) : nlohmann::ordered_json();
    std::cout << report.dump(2) << '\n';
    return 0;
}

int runChangePIN(const CardChoice& choice) {
    CardAccess access = openCard(choice);
    const SecretBytes oldPIN = requirePIN("Trenutni PIN: ");
    const SecretBytes newPIN = requirePIN("Novi PIN (4–8 cifara): ");
    const SecretBytes confirmPIN = requirePIN("Ponovi novi PIN: ");
    // Checked before changeCardPIN is called, so a mistyped repetition ends here as a usage error.
    if (!monitor::canSubmit(oldPIN.chars(), newPIN.chars(), confirmPIN.chars())) {
        throw CliError(ExitStatus::usage, entryMistake(oldPIN.chars(), newPIN.chars(), confirmPIN.chars()));
    }
    monitor::changeCardPIN(access.slot.get(), oldPIN.chars(), newPIN.chars());
    std::cout << "PIN je promenjen.\n";
    return 0;
}

}  // namespace lumid::cli
