// pkcs11-tool (OpenSC's command line client) on our module: it lists, signs and deciphers as any
// PKCS#11 application does, and OpenSSL checks each result against the card's certificates.
#include <gtest/gtest.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "ClientStack.hpp"
#include "Crypto.hpp"
#include "Listing.hpp"

namespace lumid::e2e {
namespace {

// The same bytes on each call, so a test can write them to the input file and later hash them
// again for comparison.
Bytes messageBytes() {
    const std::string text = "Lumid potpisuje: poreska prijava 2024-117";
    return Bytes(text.begin(), text.end());
}

// Used for the counter-check: a signature must fail against the certificate of the key that did
// not make it.
KeyRole otherKey(KeyRole role) {
    return role == KeyRole::auth ? KeyRole::sign : KeyRole::auth;
}

// pkcs11-tool may open its output file before it calls the module; a refused operation leaves it empty.
bool nothingWritten(const std::filesystem::path& file) {
    // The order matters: file_size throws for a file that does not exist, so existence is tested
    // first.
    return !std::filesystem::exists(file) || std::filesystem::file_size(file) == 0;
}

// Runs pkcs11-tool on one input and one output file. A test writes input(), calls sign or
// decipher, then reads output(); a later run in the same test uses the same two files again.
class PKCS11Tool : public ClientStack {
protected:
    std::filesystem::path input() const { return file("input"); }
    std::filesystem::path output() const { return file("output"); }

    // Signs the input file into the output file; `mechanism` is -m with its parameters.
    ProcessResult sign(const std::string& pin, KeyRole key, const std::vector<std::string>& mechanism) const {
        // The PIN is a parameter here, unlike in decipher, because the refused-PIN tests sign with
        // bad ones.
        std::vector<std::string> arguments{"--login", "--pin", pin, "--sign", "--id", keyID(key)};
        arguments.insert(arguments.end(), mechanism.begin(), mechanism.end());
        arguments.insert(arguments.end(), {"-i", input().string(), "-o", output().string()});
        return pkcs11Tool(arguments);
    }

    // Deciphers the input file into the output file.
    ProcessResult decipher(KeyRole key, const std::string& mechanism) const {
        return pkcs11Tool({"--login", "--pin", userPIN, "--decrypt", "-m", mechanism, "--id", keyID(key),
                           "-i", input().string(), "-o", output().string()});
    }

    // Kind, label, CKA_ID and usage of each object pkcs11-tool lists, sorted.
    std::vector<std::string> objects(const std::vector<std::string>& arguments) const {
        const auto result = pkcs11Tool(arguments);
        // EXPECT, since ASSERT returns without a value and so cannot be used in a function that
        // returns one. After a failure the rows are still built from whatever was printed.
        EXPECT_EQ(result.exitStatus, 0) << result.err;
        std::vector<std::string> found;
        for (const auto& entry : parseListing(result.out)) {
            // The header is cut at its first ';', which drops details such as the object's type;
            // without a ';' find gives npos and the whole header stays. A field the entry lacks
            // becomes "", so a certificate's row ends in " | " with no usage after it.
            found.push_back(entry.header.substr(0, entry.header.find(';')) + " | " + entry.field("label") +
                            " | " + entry.field("ID") + " | " + entry.field("Usage"));
        }
        // Sorting makes the comparison independent of the order in which the module returns its
        // objects.
        std::sort(found.begin(), found.end());
        return found;
    }
};

TEST_F(PKCS11Tool, ListsTheReadersSlotWithTheCardsToken) {
    const auto result = pkcs11Tool({"--list-slots"});
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    const auto slot = testReaderSlot(result.out);
    ASSERT_TRUE(slot) << result.out;
    // The token carries the name of the card's first certificate.
    EXPECT_EQ(slot->field("token label"), commonName(certificate(KeyRole::auth)));
    EXPECT_EQ(slot->field("token manufacturer"), "Lumid");
    // The card's identifier, cut to the 16 characters of CK_TOKEN_INFO's serial number.
    EXPECT_TRUE(std::regex_match(slot->field("serial num"), std::regex("[0-9a-f]{16}"))) << result.out;
    const std::string flags = slot->field("token flags");
    // Each flag is looked for by itself, so neither their order nor further flags matter.
    for (const char* flag : {"login required", "token initialized", "PIN initialized"}) {
        EXPECT_NE(flags.find(flag), std::string::npos) << flag << " in " << flags;
    }
    // The shortest and longest PIN in digits. The refused-PIN cases at the end rely on these
    // limits: 2 digits are too few and 9 too many.
    EXPECT_EQ(slot->field("pin min/max"), "4/8");
}

// A holder whose certificate names do not fit the token label's 32 bytes, with the last Ć across
// the boundary.
class PKCS11ToolLongName : public PKCS11Tool {
protected:
    nlohmann::json cardProfile() const override {
        return {{"holder",
                 {{"personal",
                   {{"1558", "0101990715003"}, {"1559", "PETROVIĆ-NIKOLIĆ"}, {"1560", "JOVANKA MARIJA"}}}}}};
    }
};

// The whole UTF-8 characters of `text` that fit in `size` bytes.
std::string prefixWithin(const std::string& text, std::size_t size) {
    // Starts at the size limit and steps back while the first byte left out is a UTF-8
    // continuation byte (10xxxxxx). For example, with size 32 and a Ć in bytes 31 and 32, byte 32
    // is 0x86, so end moves to 31; byte 31 is the lead byte 0xC4, so 31 bytes are kept. A text
    // that fits whole skips the loop, because end is then its full length.
    std::size_t end = std::min(size, text.size());
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

// pkcs11-tool's own test of a token: random numbers (the token has none, and says so), digests,
// signatures and deciphering with every key, in read-write sessions.
TEST_F(PKCS11Tool, SelfTestFindsNoErrors) {
    const auto result = pkcs11Tool({"--test", "--login", "--pin", userPIN});
    EXPECT_EQ(result.exitStatus, 0) << result.out << result.err;
    // The newlines on both sides make this a line of its own, not part of a longer message.
    EXPECT_NE(result.out.find("\nNo errors\n"), std::string::npos) << result.out << result.err;
}

TEST_F(PKCS11ToolLongName, TokenLabelKeepsTheWholeCharactersThatFit) {
    const std::string name = commonName(certificate(KeyRole::auth));
    // A name of 32 bytes or fewer would not be cut, and the test would then prove nothing about
    // the cut.
    ASSERT_GT(name.size(), 32u) << name;
    const auto result = pkcs11Tool({"--list-slots"});
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    const auto slot = testReaderSlot(result.out);
    ASSERT_TRUE(slot) << result.out;
    // A label cut inside a character is not UTF-8.
    EXPECT_EQ(slot->field("token label"), prefixWithin(name, 32));
}

TEST_F(PKCS11Tool, ListsCertificatesAndPublicKeysAndThePrivateKeysAfterLogin) {
    const std::string auth = commonName(certificate(KeyRole::auth));
    const std::string sign = commonName(certificate(KeyRole::sign));
    // objects() returns sorted rows and this list is first compared as written, so it has to be in
    // sorted order already: certificates before public keys, Auth before Sign.
    std::vector<std::string> expected{
        "Certificate Object | " + auth + " | 6004 | ",
        "Certificate Object | " + sign + " | 6008 | ",
        "Public Key Object | " + auth + " | 6004 | encrypt, verify",
        "Public Key Object | " + sign + " | 6008 | verify",
    };
    // No login here, so a private key in the listing would make the comparison fail.
    EXPECT_EQ(objects({"--list-objects"}), expected);

    // Only the Auth key deciphers.
    expected.push_back("Private Key Object | " + auth + " | 6004 | decrypt, sign");
    expected.push_back("Private Key Object | " + sign + " | 6008 | sign");
    // Needed after the two additions at the end: "Private" sorts before "Public", so they belong
    // in the middle.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(objects({"--login", "--pin", userPIN, "--list-objects"}), expected);
}

TEST_F(PKCS11Tool, ReadsEachCertificateAsThePKIIssuedIt) {
    for (const KeyRole role : {KeyRole::auth, KeyRole::sign}) {
        const auto result =
            pkcs11Tool({"--read-object", "--type", "cert", "--id", keyID(role), "-o", output().string()});
        ASSERT_EQ(result.exitStatus, 0) << result.err;
        // pkcs11-tool writes the certificate's value as it is stored, which is DER, so the bytes
        // can be compared directly.
        EXPECT_EQ(readFile(output()), derOf(certificate(role))) << keyID(role);
    }
}

// What pkcs11-tool is given to sign.
enum class Input {
    // The one kind of input that is not prepared by the test: the file holds the message itself.
    message,     // hashed by the mechanism
    // For plain RSA-PKCS, which pads what it is given and does not hash, so the caller has to
    // supply the DigestInfo around the hash.
    digestInfo,  // the DER DigestInfo of the message's hash
    // For plain RSA-PKCS-PSS, which expects a finished hash and learns the hash's name from its
    // parameters.
    digest,      // the message's hash
    // For RSA-X-509, which adds no padding: the block must have the modulus's full 256 bytes and
    // be a smaller number than the modulus.
    block,       // a whole raw RSA block
};

// One signature to make and check. The mechanism and the check describe the same scheme, once in
// pkcs11-tool's words and once in OpenSSL's, and have to be changed together.
struct SigningCase {
    std::string name;
    KeyRole key;
    std::vector<std::string> mechanism;  // -m with its parameters
    Input input;
    SignatureCheck check;  // its digest also makes the input
};

// GoogleTest finds this overload by the argument's type, so it must stay in the type's namespace.
// Without it, a failure would print the parameter as raw bytes.
void PrintTo(const SigningCase& testCase, std::ostream* out) {
    *out << testCase.name;
}

class PKCS11ToolSigning : public PKCS11Tool, public ::testing::WithParamInterface<SigningCase> {};

// The input file for `testCase`, and what its signature signs as OpenSSL sees it.
std::pair<Bytes, Bytes> inputAndSignedData(const SigningCase& testCase) {
    // A raw signature recovers to the block itself, so the same bytes serve as input and as
    // expected data. The block is random, so both must come from one call.
    if (testCase.input == Input::block) {
        const Bytes block = randomRSABlock();
        return {block, block};
    }
    // In the remaining cases OpenSSL checks against the hash, whatever the tool was given. With
    // SHA256, the file holds the message, a 51-byte DigestInfo (19 bytes of prefix and 32 of hash)
    // or the 32-byte hash, while the second member is the 32-byte hash each time.
    const Bytes hash = digestOf(testCase.check.digest, messageBytes());
    if (testCase.input == Input::message) return {messageBytes(), hash};
    if (testCase.input == Input::digestInfo) return {digestInfoOf(testCase.check.digest, hash), hash};
    return {hash, hash};
}

TEST_P(PKCS11ToolSigning, SignatureVerifiesWithItsKeysCertificateOnly) {
    const SigningCase& testCase = GetParam();
    const auto [toSign, signedData] = inputAndSignedData(testCase);
    writeFile(input(), toSign);

    const auto result = sign(userPIN, testCase.key, testCase.mechanism);
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    const Bytes signature = readFile(output());
    // An RSA signature is as long as the modulus: 2048 bits are 256 bytes.
    EXPECT_EQ(signature.size(), 256u);
    EXPECT_TRUE(verifies(certificate(testCase.key), signature, signedData, testCase.check));
    // Catches a module that signs with the wrong key, whatever --id asks for.
    EXPECT_FALSE(verifies(certificate(otherKey(testCase.key)), signature, signedData, testCase.check));
}

// The options for a PSS mechanism that gets a finished hash: the hash's name, the hash for MGF1
// and the salt length. All are strings because they go on the command line as they are.
std::vector<std::string> pss(const std::string& hash, const std::string& mgf, const std::string& saltLength) {
    return {"-m", "RSA-PKCS-PSS", "--hash-algorithm", hash, "--mgf", mgf, "--salt-len", saltLength};
}

// The longest PSS salt is what remains of the 256-byte block after the hash and two fixed bytes:
// for SHA256, 256 - 32 - 2 = 222. One case uses SHA512 with MGF1 over SHA256, so a module that
// took the same hash for both would fail it. GoogleTest builds test names from the case names,
// which must therefore be unique and hold just letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Mechanisms, PKCS11ToolSigning,
    ::testing::Values(
        SigningCase{"PKCS1_DigestInfoSHA256",
                    KeyRole::auth,
                    {"-m", "RSA-PKCS"},
                    Input::digestInfo,
                    SignatureCheck::pkcs1("SHA256")},
        SigningCase{"PKCS1_DigestInfoSHA512",
                    KeyRole::sign,
                    {"-m", "RSA-PKCS"},
                    Input::digestInfo,
                    SignatureCheck::pkcs1("SHA512")},
        SigningCase{"X509_Auth", KeyRole::auth, {"-m", "RSA-X-509"}, Input::block, SignatureCheck::raw()},
        SigningCase{"X509_Sign", KeyRole::sign, {"-m", "RSA-X-509"}, Input::block, SignatureCheck::raw()},
        // -1 is the hash's length, -2 the largest salt that fits.
        SigningCase{"PSS_SHA1", KeyRole::sign, pss("SHA-1", "MGF1-SHA1", "-1"), Input::digest,
                    SignatureCheck::pss("SHA1", 20)},
        SigningCase{"PSS_SHA256_LongestSalt", KeyRole::auth, pss("SHA256", "MGF1-SHA256", "-2"),
                    Input::digest, SignatureCheck::pss("SHA256", 256 - 32 - 2)},
        SigningCase{"PSS_SHA384_NoSalt", KeyRole::sign, pss("SHA384", "MGF1-SHA384", "0"), Input::digest,
                    SignatureCheck::pss("SHA384", 0)},
        SigningCase{"PSS_SHA512_MGF1SHA256", KeyRole::auth, pss("SHA512", "MGF1-SHA256", "64"), Input::digest,
                    SignatureCheck::pss("SHA512", 64, "SHA256")},
        SigningCase{"SHA256_PKCS1",
                    KeyRole::auth,
                    {"-m", "SHA256-RSA-PKCS"},
                    Input::message,
                    SignatureCheck::pkcs1("SHA256")},
        SigningCase{"SHA384_PKCS1",
                    KeyRole::sign,
                    {"-m", "SHA384-RSA-PKCS"},
                    Input::message,
                    SignatureCheck::pkcs1("SHA384")},
        SigningCase{"SHA512_PKCS1",
                    KeyRole::auth,
                    {"-m", "SHA512-RSA-PKCS"},
                    Input::message,
                    SignatureCheck::pkcs1("SHA512")},
        // Without PSS options pkcs11-tool takes MGF1 with the mechanism's hash and a salt of its length.
        SigningCase{"SHA256_PSS",
                    KeyRole::sign,
                    {"-m", "SHA256-RSA-PKCS-PSS"},
                    Input::message,
                    SignatureCheck::pss("SHA256", 32)},
        SigningCase{"SHA384_PSS_Salt20",
                    KeyRole::auth,
                    {"-m", "SHA384-RSA-PKCS-PSS", "--mgf", "MGF1-SHA384", "--salt-len", "20"},
                    Input::message,
                    SignatureCheck::pss("SHA384", 20)},
        SigningCase{"SHA512_PSS",
                    KeyRole::sign,
                    {"-m", "SHA512-RSA-PKCS-PSS"},
                    Input::message,
                    SignatureCheck::pss("SHA512", 64)}),
    [](const auto& testCase) { return testCase.param.name; });

// One scheme under two names: `mechanism` tells pkcs11-tool how to remove the padding, and
// `padding` tells OpenSSL how to add it. They have to agree.
struct DecipherCase {
    std::string name;
    std::string mechanism;
    int padding;  // of the encryption
};

void PrintTo(const DecipherCase& testCase, std::ostream* out) {
    *out << testCase.name;
}

class PKCS11ToolDeciphering : public PKCS11Tool, public ::testing::WithParamInterface<DecipherCase> {};

TEST_P(PKCS11ToolDeciphering, AuthKeyGivesBackWhatItsCertificateEncrypted) {
    const DecipherCase& testCase = GetParam();
    // Without padding RSA needs a full block below the modulus. PKCS #1 v1.5 padding takes at
    // least 11 bytes, so up to 256 - 11 = 245 bytes would fit, and 32 do.
    const Bytes plain = testCase.padding == RSA_NO_PADDING ? randomRSABlock() : randomBytes(32);
    // Encryption uses the public key through OpenSSL alone, so the module takes part just in the
    // deciphering.
    writeFile(input(), encryptFor(certificate(KeyRole::auth), plain, testCase.padding));

    const auto result = decipher(KeyRole::auth, testCase.mechanism);
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    // In the raw case the block starts with a zero byte, so this also fails if leading zeros are
    // stripped from the result.
    EXPECT_EQ(readFile(output()), plain);
}

INSTANTIATE_TEST_SUITE_P(Mechanisms, PKCS11ToolDeciphering,
                         ::testing::Values(DecipherCase{"PKCS1", "RSA-PKCS", RSA_PKCS1_PADDING},
                                           DecipherCase{"X509", "RSA-X-509", RSA_NO_PADDING}),
                         [](const auto& testCase) { return testCase.param.name; });

TEST_F(PKCS11Tool, SignKeyDoesNotDecipher) {
    // The ciphertext is properly made for this key, so the refusal cannot be blamed on bad input.
    writeFile(input(), encryptFor(certificate(KeyRole::sign), randomBytes(32), RSA_PKCS1_PADDING));
    const auto result = decipher(KeyRole::sign, "RSA-PKCS");
    EXPECT_NE(result.exitStatus, 0);
    // The refusal has to come from C_DecryptInit, before any ciphertext is handed over, and to
    // name the key's usage as the reason. This agrees with the listing, where the Sign key shows
    // "sign" but not "decrypt".
    EXPECT_NE(result.err.find("C_DecryptInit failed: rv = CKR_KEY_FUNCTION_NOT_PERMITTED"), std::string::npos)
        << result.err;
    EXPECT_TRUE(nothingWritten(output()));
}

// Digests need no login: the module makes them on the host.
struct DigestCase {
    std::string mechanism;  // as pkcs11-tool names it
    std::string digest;     // as OpenSSL names it
};

void PrintTo(const DigestCase& testCase, std::ostream* out) {
    *out << testCase.digest;
}

class PKCS11ToolDigest : public PKCS11Tool, public ::testing::WithParamInterface<DigestCase> {};

TEST_P(PKCS11ToolDigest, IsListedAndHashesAsOpenSSLDoes) {
    const auto listing = pkcs11Tool({"--list-mechanisms"});
    ASSERT_EQ(listing.exitStatus, 0) << listing.err;
    // The leading spaces keep the name from matching the end of a longer one, and the newline
    // right after "digest" means that no other use is listed for the mechanism.
    EXPECT_NE(listing.out.find("  " + GetParam().mechanism + ", digest\n"), std::string::npos) << listing.out;

    writeFile(input(), messageBytes());
    // Runs without --login or a PIN, so a module that asked for a login before hashing would fail
    // here.
    const auto result =
        pkcs11Tool({"--hash", "-m", GetParam().mechanism, "-i", input().string(), "-o", output().string()});
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(readFile(output()), digestOf(GetParam().digest, messageBytes()));
}

// Tests are named after `digest`, not `mechanism`, because the hyphen in "SHA-1" is not allowed in
// a GoogleTest name.
INSTANTIATE_TEST_SUITE_P(Mechanisms, PKCS11ToolDigest,
                         ::testing::Values(DigestCase{"SHA-1", "SHA1"}, DigestCase{"SHA224", "SHA224"},
                                           DigestCase{"SHA256", "SHA256"}, DigestCase{"SHA384", "SHA384"},
                                           DigestCase{"SHA512", "SHA512"}),
                         [](const auto& testCase) { return testCase.param.digest; });

struct RefusedPINCase {
    std::string name;
    std::string pin;
    std::string returnValue;  // of C_Login, as pkcs11-tool names it
};

void PrintTo(const RefusedPINCase& testCase, std::ostream* out) {
    *out << testCase.name;
}

class PKCS11ToolRefusedPIN : public PKCS11Tool, public ::testing::WithParamInterface<RefusedPINCase> {};

TEST_P(PKCS11ToolRefusedPIN, LoginFailsAndNothingIsSigned) {
    writeFile(input(), messageBytes());
    // The refused and the accepted run share this mechanism, the key and the input, so the PIN is
    // the one thing that differs between them.
    const std::vector<std::string> mechanism{"-m", "SHA256-RSA-PKCS"};

    const auto refused = sign(GetParam().pin, KeyRole::auth, mechanism);
    EXPECT_NE(refused.exitStatus, 0);
    // The text names C_Login, so a failure at a later step, such as the signing itself, does not
    // pass for a refused PIN.
    EXPECT_NE(refused.err.find("C_Login failed: rv = " + GetParam().returnValue), std::string::npos)
        << refused.err;
    EXPECT_TRUE(nothingWritten(output()));

    // The card is not blocked by it: the right PIN signs.
    const auto accepted = sign(userPIN, KeyRole::auth, mechanism);
    ASSERT_EQ(accepted.exitStatus, 0) << accepted.err;
    // The output file was checked to be empty after the refused run, so the signature read here
    // comes from the accepted one.
    EXPECT_TRUE(verifies(certificate(KeyRole::auth), readFile(output()), digestOf("SHA256", messageBytes()),
                         SignatureCheck::pkcs1("SHA256")));
}

// Each PIN breaks a different rule. "1111" has a valid length and only digits, so just its value
// can be wrong; "12" and "123456789" fall outside the 4 to 8 digits the token reports; "12ab" has
// a valid length but holds letters.
INSTANTIATE_TEST_SUITE_P(PINs, PKCS11ToolRefusedPIN,
                         ::testing::Values(RefusedPINCase{"Wrong", "1111", "CKR_PIN_INCORRECT"},
                                           RefusedPINCase{"TooShort", "12", "CKR_PIN_LEN_RANGE"},
                                           RefusedPINCase{"TooLong", "123456789", "CKR_PIN_LEN_RANGE"},
                                           RefusedPINCase{"NotDigits", "12ab", "CKR_PIN_INVALID"}),
                         [](const auto& testCase) { return testCase.param.name; });

}  // namespace
}  // namespace lumid::e2e
