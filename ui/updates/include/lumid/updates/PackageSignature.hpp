#pragma once

#include <QByteArray>

namespace lumid::updates {

// Whether `signature` is a valid Ed25519 signature of all of `package` under `publicKey` (the raw 32
// bytes). A key or signature of the wrong size simply does not verify.
bool ed25519Verifies(const QByteArray& publicKey, const QByteArray& package, const QByteArray& signature);

}  // namespace lumid::updates
