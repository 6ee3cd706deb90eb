// The Java platform's PKCS#11 provider (SunPKCS11 of Java 17) on our module, as document-signing tools
// built on Java use it: it lists the key store and signs with both keys in SHA256withRSA and
// SHA256withRSASSA-PSS. OpenSSL checks every signature against the PKI's certificates.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "ClientStack.hpp"
#include "Crypto.hpp"

namespace lumid::e2e {
namespace {

const std::string javaProgram = LUMID_JAVA;
const std::string javaClasses = LUMID_JAVA_CLASSES;
const std::string message = "Lumid potpisuje iz Jave: poreska prijava 2024-117";

struct JavaSignature {
    std::string alias;
    std::string algorithm;
    Bytes signature;
    bool verifiedInJava = false;
};

// What the Java program printed, line by line.
struct JavaOutput {
    std::vector<std::string> aliases;
    std::map<std::string, Bytes> certificates;  // by alias
    std::vector<JavaSignature> signatures;
};

std::vector<std::string> fields(const std::string& line) {
    std::vector<std::string> parts;
    std::istringstream in(line);
    for (std::string part; std::getline(in, part, '\t');) parts.push_back(part);
    return parts;
}

JavaOutput parseOutput(const std::string& text) {
    JavaOutput output;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        const auto parts = fields(line);
        if (parts.size() == 2 && parts[0] == "alias") output.aliases.push_back(parts[1]);
        if (parts.size() == 3 && parts[0] == "certificate")
            output.certificates[parts[1]] = bytesFromHex(parts[2]);
        if (parts.size() == 5 && parts[0] == "signature")
            output.signatures.push_back(
                {parts[1], parts[2], bytesFromHex(parts[3]), parts[4] == "true"});
    }
    return output;
}

KeyRole otherKey(KeyRole role) {
    return role == KeyRole::auth ? KeyRole::sign : KeyRole::auth;
}

class JavaProvider : public ClientStack {
protected:
    // The provider's configuration: our module, on the test reader's slot.
    std::filesystem::path configuration() const {
        const auto slot = testReaderSlot(pkcs11Tool({"--list-slots"}).out);
        std::smatch id;
        if (!slot || !std::regex_search(slot->header, id, std::regex(R"(\(0x([0-9a-f]+)\))"))) return {};
        const auto file = this->file("sunpkcs11.cfg");
        std::ofstream(file) << "name = Lumid\nlibrary = " << modulePath
                            << "\nslot = " << std::stoul(id[1], nullptr, 16) << "\n";
        return file;
    }

    // The role of the PKI certificate equal to `der`, if any.
    std::optional<KeyRole> roleOf(const Bytes& der) const {
        for (const KeyRole role : {KeyRole::auth, KeyRole::sign}) {
            if (derOf(certificate(role)) == der) return role;
        }
        return std::nullopt;
    }
};

TEST_F(JavaProvider, ListsTheKeyStoreAndSignsWithBothKeysInPKCS1AndPSS) {
    ASSERT_FALSE(javaClasses.empty())
        << "javac was not found when the build was configured; install openjdk-17-jdk-headless";
    const auto config = configuration();
    ASSERT_FALSE(config.empty()) << "the test reader's slot is not listed";
    // One JVM for the whole run: the PIN on its standard input, as the key store's callback hands it on.
    const auto result =
        runProcess(command({javaProgram, "-cp", javaClasses, "KeyStoreSigning", config.string(), message}),
                   {}, userPIN + "\n");
    ASSERT_EQ(result.exitStatus, 0) << result.err << result.out;
    const JavaOutput output = parseOutput(result.out);

    // Both key pairs, each alias with its own certificate.
    ASSERT_EQ(output.aliases.size(), 2u) << result.out;
    ASSERT_EQ(output.certificates.size(), 2u) << result.out;
    std::map<std::string, KeyRole> roles;
    for (const auto& [alias, der] : output.certificates) {
        const auto role = roleOf(der);
        ASSERT_TRUE(role.has_value()) << alias;
        EXPECT_TRUE(alias.ends_with(*role == KeyRole::auth ? " Auth" : " Sign")) << alias;
        roles[alias] = *role;
    }
    EXPECT_EQ(roles.size(), 2u);
    EXPECT_NE(roles.begin()->second, roles.rbegin()->second);

    // Four signatures, each by the key of its alias only.
    ASSERT_EQ(output.signatures.size(), 4u) << result.out;
    const Bytes hash = digestOf("SHA256", Bytes(message.begin(), message.end()));
    for (const auto& signature : output.signatures) {
        SCOPED_TRACE(signature.alias + " " + signature.algorithm);
        const SignatureCheck check = signature.algorithm == "SHA256withRSA"
                                         ? SignatureCheck::pkcs1("SHA256")
                                         : SignatureCheck::pss("SHA256", 32);
        const KeyRole role = roles.at(signature.alias);
        EXPECT_TRUE(signature.verifiedInJava);
        EXPECT_EQ(signature.signature.size(), 256u);
        EXPECT_TRUE(verifies(certificate(role), signature.signature, hash, check));
        EXPECT_FALSE(verifies(certificate(otherKey(role)), signature.signature, hash, check));
    }
}

}  // namespace
}  // namespace lumid::e2e
