#pragma once

#include <p11-kit/pkcs11.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lumid/base/Bytes.hpp"
#include "lumid/monitor/SelfTestState.hpp"

// The self test's decisions, apart from the token they are made on.
namespace lumid::monitor::selftest {

inline constexpr std::string_view noIdentityText =
    "Sistem ne vidi sertifikat za autentifikaciju sa kartice. Izvadi i ponovo ubaci karticu.";
inline constexpr std::string_view unreadableKeyText = "Ne mogu da pročitam ključ sa kartice.";
inline constexpr std::string_view noChainText =
    "Sistem ne može da poveže sertifikat sa MUP CA, pa ga browser neće ponuditi. Izdavač kartice nije među "
    "podržanim MUP CA — javi nam ovu grešku.";
inline constexpr std::string_view refusedPINText =
    "PIN nije prihvaćen. Pažnja: posle 3 pogrešna pokušaja PIN se blokira.";

// The two signature schemes of TLS client authentication, in the order they are tried.
inline constexpr std::string_view pkcs1Name = "PKCS#1 v1.5 (TLS 1.2)";
inline constexpr std::string_view pssName = "PSS (TLS 1.3)";

// The shortest chain a browser offers: the card's certificate, the issuing CA and the root.
inline constexpr int fullChainLength = 3;

// Which of the identities, by their labels in the order found, the test uses: the first whose label
// ends with "Auth", else the first whose label does not end with "Sign"; nothing when there is neither.
std::optional<std::size_t> chooseIdentity(const std::vector<std::string>& labels);

// The number of certificates in the chain built for `certificate` (DER) from `authorities` (DER; one
// that does not parse is skipped) for a TLS client, without the network, whether or not it verifies:
// 0 when the certificate does not parse or no verification could be set up, 1 when no chain came out.
int trustChainLength(const Bytes& certificate, const std::vector<Bytes>& authorities);

// The result of a probe signature under `algorithmName` that failed with `failure` (nothing when it
// failed without a PKCS#11 code).
SelfTestState signingFailure(std::optional<CK_RV> failure, std::string_view algorithmName);

// The tries left that the module's refusal of a PIN tells: 0 when it is blocked, else from the token's
// flags read after the refusal (final try, count low); nothing when neither says.
std::optional<int> triesLeftAfterRefusal(CK_RV failure, std::optional<CK_FLAGS> tokenFlags);

// The failure text of a signature that does not verify.
std::string badSignatureText(std::string_view algorithmName);

}  // namespace lumid::monitor::selftest
