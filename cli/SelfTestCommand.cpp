#include "SelfTestCommand.hpp"

#include "CliError.hpp"

namespace lumid::cli {

// Being written.
int runSelfTest() {
    throw CliError(ExitStatus::usage, "selftest još nije gotov");
}

}  // namespace lumid::cli
