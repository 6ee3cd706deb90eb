#pragma once

namespace lumid::cli {

// lumid-cli install-ca: the authority's CA certificates into the user's certificate database, one
// line per certificate.
int runInstallCA();

}  // namespace lumid::cli
