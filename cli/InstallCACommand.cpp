#include "InstallCACommand.hpp"

#include "CliError.hpp"

namespace lumid::cli {

// Being written.
int runInstallCA() {
    throw CliError(ExitStatus::usage, "install-ca još nije gotov");
}

}  // namespace lumid::cli
