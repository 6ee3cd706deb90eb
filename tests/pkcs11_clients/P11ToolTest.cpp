// p11tool (GnuTLS's PKCS#11 client) on our module alone: the token and its certificates with the
// PKCS#11 URIs programs are configured with.
#include <gtest/gtest.h>

#include <string>

#include "ClientStack.hpp"
#include "Crypto.hpp"
#include "Listing.hpp"

namespace lumid::e2e {
namespace {

using P11Tool = ClientStack;

TEST_F(P11Tool, ListsTheTokenWithLabelAndSerial) {
    const std::string serial = tokenSerial();
    // field() gives "" for a missing name, so an empty serial would match any entry that has no
    // Serial line.
    ASSERT_FALSE(serial.empty()) << "pkcs11-tool shows no token in " << readerName;

    const auto result = p11tool({"--list-tokens"});
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    const auto token = onlyEntry(parseListing(result.out),
                                 [&](const ListingEntry& entry) { return entry.field("Serial") == serial; });
    // Also fails when two tokens show this serial, since onlyEntry then gives nothing.
    ASSERT_TRUE(token) << result.out;
    EXPECT_EQ(token->field("Label"), commonName(certificate(KeyRole::auth)));
    EXPECT_EQ(token->field("Manufacturer"), "Lumid");
    EXPECT_EQ(token->field("Type"), "Hardware token");
    EXPECT_NE(token->field("Flags").find("Requires login"), std::string::npos) << token->field("Flags");
    const std::string uri = token->field("URL");
    EXPECT_TRUE(uri.starts_with("pkcs11:")) << uri;
    EXPECT_NE(uri.find("serial=" + serial), std::string::npos) << uri;
}

TEST_F(P11Tool, ListsBothCertificatesByURIsThatLeadToThem) {
    const std::string token = tokenURI();
    ASSERT_FALSE(token.empty()) << "p11tool shows no token with the serial number of " << readerName;

    const auto result = p11tool({"--list-all-certs", token});
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    const auto entries = parseListing(result.out);
    // EXPECT rather than ASSERT: with a wrong count, the loop still reports which certificate is
    // missing.
    EXPECT_EQ(entries.size(), 2u) << result.out;
    for (const KeyRole role : {KeyRole::auth, KeyRole::sign}) {
        const std::string label = commonName(certificate(role));
        const auto entry = onlyEntry(
            entries, [&](const ListingEntry& candidate) { return candidate.field("Label") == label; });
        ASSERT_TRUE(entry) << label << " in\n" << result.out;
        EXPECT_EQ(entry->field("Type"), "X.509 Certificate (RSA-2048)");
        // p11tool writes the ID with a colon between its bytes, so "6004" is expected as "60:04".
        EXPECT_EQ(entry->field("ID"), keyID(role).insert(2, ":"));
        const std::string uri = entry->field("URL");
        // A certificate's URI is the token's URI with more attributes after it, so the same token
        // is named in both.
        EXPECT_TRUE(uri.starts_with(token + ";")) << uri;
        EXPECT_NE(uri.find(keyIDInURI(role) + ";"), std::string::npos) << uri;
        EXPECT_TRUE(uri.ends_with(";type=cert")) << uri;

        // The listed URI alone must be enough to find the certificate again. The comparison is
        // made on DER because the exported text is PEM and may hold more than the certificate.
        const auto exported = p11tool({"--export", uri});
        ASSERT_EQ(exported.exitStatus, 0) << exported.err;
        const auto read = certificateFromPEM(exported.out);
        // Stops here when no certificate could be read, before the null pointer reaches derOf.
        ASSERT_NE(read, nullptr) << exported.out;
        EXPECT_EQ(derOf(read.get()), derOf(certificate(role))) << label;
    }
}

}  // namespace
}  // namespace lumid::e2e
