#pragma once

namespace lumid::cli {

// lumid-cli selftest: the PIN self test through the registered module, as browsers use it; the PIN is
// asked for when the test needs it.
int runSelfTest();

}  // namespace lumid::cli
