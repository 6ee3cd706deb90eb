/*
 * Installs the listed CA certificates one after another and turns the outcomes into an exit
 * status.
 */
#include "InstallCACommand.hpp"

#include <iostream>
#include <variant>

#include "CliError.hpp"
#include "lumid/monitor/MUPCertificates.hpp"

namespace lumid::cli {

int runInstallCA() {
    namespace ca = monitor::MUPCertificates;
    const auto places = ca::Places::standard();
    if (ca::shipsTestCA()) std::cerr << "Upozorenje: " << ca::testCANotice << '\n';
    bool allPresent = true;
    for (const auto& entry : ca::caList()) {
        const auto outcome = ca::installOne(entry.resourceName, entry.fingerprint, places);
        // A failure is noted and the loop goes on, so one certificate that cannot be installed
        // does not keep the later ones from being tried; a single failure is enough for status 4.
        if (std::holds_alternative<ca::CAError>(outcome)) {
            allPresent = false;
            std::cerr << ca::outcomeText(outcome) << '\n';
        } else {
            std::cout << entry.resourceName << ": " << ca::outcomeText(outcome) << '\n';
        }
    }
    return static_cast<int>(allPresent ? ExitStatus::ok : ExitStatus::caInstallation);
}

}  // namespace lumid::cli
