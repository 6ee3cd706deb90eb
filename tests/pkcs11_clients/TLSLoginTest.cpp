// TLS client authentication with the card: gnutls-cli takes the Auth certificate and key from our
// module by their PKCS#11 URIs and logs in to openssl s_server, which trusts the card's CAs and checks
// the client's certificate and signature itself.
#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "ClientStack.hpp"
#include "Crypto.hpp"
#include "TLSServer.hpp"

namespace lumid::e2e {
namespace {

// One TLS version and signature scheme. The version and algorithm fields go onto the two command
// lines, and the protocol, hash and signature type are what s_server must then report. The cases
// below fill the struct by position, so a new or moved field means changing each of them.
struct LoginCase {
    std::string name;
    std::string serverVersion;       // s_server's option
    std::string clientVersion;       // the version in GnuTLS's priority string
    std::string signatureAlgorithm;  // the only one the server takes from the client
    // As s_server reports the connection.
    std::string protocol;
    std::string hash;
    // Tells the paddings apart: "RSA" stands for PKCS#1 v1.5 and "RSA-PSS" for PSS.
    std::string signatureType;
};

// The only line of `listing` that is the URI of an object of the Auth key pair of `type`.
std::string authURI(const std::string& listing, const std::string& type) {
    std::istringstream lines(listing);
    std::string found;
    for (std::string line; std::getline(lines, line);) {
        // The semicolon after the ID stops a longer ID that merely starts with this one from
        // matching. The type has to end the line, so ";type=cert" finds the certificate but not a
        // URI with further attributes behind it.
        if (line.find(keyIDInURI(KeyRole::auth) + ";") == std::string::npos ||
            !line.ends_with(";type=" + type)) {
            continue;
        }
        // A second match gives an empty string, just as no match does, so the caller's one check
        // for emptiness catches an ambiguous listing too.
        if (!found.empty()) return {};
        found = line;
    }
    return found;
}

// Compares whole lines: "Signature type: RSA" is not found in a report that says "Signature type:
// RSA-PSS". The newline put before the text lets its first line match; a last line without its
// newline does not count.
bool hasLine(const std::string& text, const std::string& line) {
    return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of its raw
// bytes, so it has to stay in the namespace of LoginCase.
void PrintTo(const LoginCase& testCase, std::ostream* out) {
    *out << testCase.name;
}

// ClientStack already brings the GoogleTest fixture, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class TLSClientLogin : public ClientStack, public ::testing::WithParamInterface<LoginCase> {};

TEST_P(TLSClientLogin, ServerVerifiesTheAuthCertificateAndTheCardsSignature) {
    const LoginCase& login = GetParam();
    const std::string token = tokenURI();
    ASSERT_FALSE(token.empty()) << "p11tool shows no token with the serial number of " << readerName;
    // Private keys are shown only after a login, so without --login the key's URI would be absent
    // from the list.
    const auto listing = p11tool({"--login", "--list-all", "--only-urls", token}, {gnutlsPIN});
    ASSERT_EQ(listing.exitStatus, 0) << listing.err;
    const std::string certificateURI = authURI(listing.out, "cert");
    const std::string keyURI = authURI(listing.out, "private");
    ASSERT_FALSE(certificateURI.empty() || keyURI.empty()) << listing.out;

    const auto serverCertificate = file("server.pem");
    const auto serverKey = file("server.key");
    writeServerCredentials(serverCertificate, serverKey);
    const std::uint16_t port = freeLocalPort();
    // -Verify demands a client certificate and -verify_return_error breaks the handshake when it
    // does not verify. The single entry in -client_sigalgs leaves the client no other way to sign.
    // -naccept 1 makes the program end after this login, which finish() waits for.
    TLSServer server(
        command({"openssl", "s_server", "-rev", "-naccept", "1", "-accept",
                 "127.0.0.1:" + std::to_string(port), "-cert", serverCertificate.string(), "-key",
                 serverKey.string(), "-Verify", "1", "-verify_return_error", "-CAfile", caFile().string(),
                 login.serverVersion, "-client_sigalgs", login.signatureAlgorithm}),
        port);
    ASSERT_TRUE(server.waitUntilListening(std::chrono::seconds(10))) << "s_server does not listen";

    // The server's certificate serves as the client's CA file, so the client can verify it. The
    // priority string first removes all versions and then adds one, as in
    // "NORMAL:-VERS-ALL:+VERS-TLS1.3", so the handshake cannot settle on another.
    const auto client =
        run({"gnutls-cli", "--provider", modulePath, "--x509cafile", serverCertificate.string(),
             "--x509certfile", certificateURI, "--x509keyfile", keyURI, "--priority",
             "NORMAL:-VERS-ALL:+" + login.clientVersion, "--port", std::to_string(port), "127.0.0.1"},
            {gnutlsPIN});
    EXPECT_EQ(client.exitStatus, 0) << client.out << client.err;
    EXPECT_TRUE(hasLine(client.out, "- Handshake was completed")) << client.out;

    const auto report = server.finish();
    EXPECT_EQ(report.exitStatus, 0) << report.err;
    // s_server writes this summary to standard error. Together the lines show that the negotiated
    // values are those of the case and that the certificate presented was the card's Auth
    // certificate.
    for (const std::string& line : std::vector<std::string>{
             "CONNECTION ESTABLISHED", "Protocol version: " + login.protocol,
             "Peer certificate: " + onelineSubject(certificate(KeyRole::auth)), "Hash used: " + login.hash,
             "Signature type: " + login.signatureType, "Verification: OK"}) {
        EXPECT_TRUE(hasLine(report.err, line)) << line << " in\n" << report.err;
    }
}

// TLS 1.3 does not allow PKCS#1 v1.5 in handshake signatures, so its cases are PSS only.
// TLS12_PSS_SHA384, for example, starts s_server with -tls1_2 and rsa_pss_rsae_sha384 and expects
// "Hash used: SHA384" and "Signature type: RSA-PSS". The names become part of the test names,
// where GoogleTest takes only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Versions, TLSClientLogin,
                         ::testing::Values(LoginCase{"TLS12_PKCS1_SHA256", "-tls1_2", "VERS-TLS1.2",
                                                     "RSA+SHA256", "TLSv1.2", "SHA256", "RSA"},
                                           LoginCase{"TLS12_PKCS1_SHA512", "-tls1_2", "VERS-TLS1.2",
                                                     "RSA+SHA512", "TLSv1.2", "SHA512", "RSA"},
                                           LoginCase{"TLS12_PSS_SHA384", "-tls1_2", "VERS-TLS1.2",
                                                     "rsa_pss_rsae_sha384", "TLSv1.2", "SHA384", "RSA-PSS"},
                                           LoginCase{"TLS13_PSS_SHA256", "-tls1_3", "VERS-TLS1.3",
                                                     "rsa_pss_rsae_sha256", "TLSv1.3", "SHA256", "RSA-PSS"},
                                           LoginCase{"TLS13_PSS_SHA512", "-tls1_3", "VERS-TLS1.3",
                                                     "rsa_pss_rsae_sha512", "TLSv1.3", "SHA512", "RSA-PSS"}),
                         [](const auto& testCase) { return testCase.param.name; });

}  // namespace
}  // namespace lumid::e2e
