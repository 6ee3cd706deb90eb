// OpenSSH on our module, as people log in to servers with the ID card: ssh-keygen lists the card's
// keys, and ssh logs in to a local sshd that authorises the Auth key, with the PIN asked through
// SSH_ASKPASS. OpenSSH opens read-write sessions only.
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "ClientStack.hpp"
#include "TLSServer.hpp"

namespace lumid::e2e {
namespace {

const std::string sshdProgram = LUMID_SSHD;

std::string textOf(const std::filesystem::path& file) {
    const Bytes content = readFile(file);
    return std::string(content.begin(), content.end());
}

// The first two fields of each line ("ssh-rsa AAAA…" without the comment), sorted.
std::vector<std::string> keysWithoutComments(const std::string& listing) {
    std::vector<std::string> keys;
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string type, key;
        if (fields >> type >> key) keys.push_back(type + " " + key);
    }
    std::sort(keys.begin(), keys.end());
    return keys;
}

std::string currentUser() {
    const passwd* entry = getpwuid(geteuid());
    if (!entry) throw std::runtime_error("the current user has no name");
    return entry->pw_name;
}

class SSH : public ClientStack {
protected:
    // The certificate's public key as OpenSSH writes it ("ssh-rsa AAAA…"), converted by ssh-keygen.
    std::string sshPublicKey(KeyRole role) const {
        const openssl::BIOPtr memory(BIO_new(BIO_s_mem()));
        if (!memory || PEM_write_bio_PUBKEY(memory.get(), X509_get0_pubkey(certificate(role))) != 1) {
            throw std::runtime_error("OpenSSL cannot write the certificate's public key");
        }
        char* pem = nullptr;
        const long size = BIO_get_mem_data(memory.get(), &pem);
        const auto pemFile = file("public.pem");
        writeFile(pemFile,
                  ByteView(reinterpret_cast<const unsigned char*>(pem), static_cast<std::size_t>(size)));
        const auto converted = run({"ssh-keygen", "-i", "-m", "PKCS8", "-f", pemFile.string()});
        const auto keys = keysWithoutComments(converted.out);
        if (converted.exitStatus != 0 || keys.size() != 1) {
            throw std::runtime_error("ssh-keygen cannot convert the public key: " + converted.err);
        }
        return keys.front();
    }
};

TEST_F(SSH, KeygenListsTheAuthAndSignKeys) {
    const auto listed = run({"ssh-keygen", "-D", modulePath});
    ASSERT_EQ(listed.exitStatus, 0) << listed.err;
    std::vector<std::string> expected{sshPublicKey(KeyRole::auth), sshPublicKey(KeyRole::sign)};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(keysWithoutComments(listed.out), expected) << listed.out;
}

// sshd on a free loopback port, as the current user, with its own configuration, host key and
// authorized keys in the test's folder; stopped when the test ends.
class LocalSSHServer {
public:
    LocalSSHServer(const std::filesystem::path& folder, const std::string& authorizedKey)
        : port_(freeLocalPort()) {
        std::filesystem::create_directories(folder);
        const auto hostKey = folder / "host_key";
        const auto made =
            runProcess({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "", "-f", hostKey.string()});
        if (made.exitStatus != 0) throw std::runtime_error("ssh-keygen made no host key: " + made.err);
        hostKeyLine_ = "[127.0.0.1]:" + std::to_string(port_) + " " + textOf(hostKey.string() + ".pub");
        std::ofstream(folder / "authorized_keys") << authorizedKey << "\n";
        const auto configuration = folder / "sshd_config";
        std::ofstream(configuration) << "ListenAddress 127.0.0.1:" << port_ << "\n"
                                     << "HostKey " << hostKey.string() << "\n"
                                     << "AuthorizedKeysFile " << (folder / "authorized_keys").string() << "\n"
                                     << "PidFile none\n"
                                     // As the current user, whatever it is, from a test folder.
                                     << "UsePAM no\n"
                                     << "StrictModes no\n"
                                     << "PermitRootLogin prohibit-password\n"
                                     << "AuthenticationMethods publickey\n"
                                     << "PasswordAuthentication no\n"
                                     << "KbdInteractiveAuthentication no\n"
                                     << "PrintMotd no\n"
                                     << "PrintLastLog no\n"
                                     << "UseDNS no\n";
        // As root sshd separates privileges into this empty folder, which the system's ssh service
        // would otherwise have made.
        if (geteuid() == 0) std::filesystem::create_directories("/run/sshd");
        // -e logs to standard error, which the shell joins to the output the test reads.
        server_ = std::make_unique<BackgroundProcess>(std::vector<std::string>{
            "sh", "-c", "exec \"$0\" \"$@\" 2>&1", sshdProgram, "-D", "-e", "-f", configuration.string()});
    }

    std::uint16_t port() const { return port_; }
    // The known_hosts line of the server's host key.
    const std::string& hostKeyLine() const { return hostKeyLine_; }
    // The server's next log line that starts with `prefix`.
    std::optional<std::string> logLine(const std::string& prefix) {
        return server_->waitForLine(prefix, std::chrono::seconds(10));
    }
    const std::string& log() const { return server_->output(); }

private:
    std::uint16_t port_;
    std::string hostKeyLine_;
    std::unique_ptr<BackgroundProcess> server_;
};

TEST_F(SSH, LogsInWithTheAuthKeyAndThePINFromAskpass) {
    ASSERT_FALSE(sshdProgram.empty()) << "sshd was not found when the build was configured (openssh-server)";
    const std::string authKey = sshPublicKey(KeyRole::auth);
    LocalSSHServer server(file("sshd"), authKey);
    ASSERT_TRUE(server.logLine("Server listening on 127.0.0.1 port " + std::to_string(server.port())))
        << server.log();
    std::ofstream(file("known_hosts")) << server.hostKeyLine();
    std::ofstream(file("auth.pub")) << authKey << "\n";
    const auto fingerprint = run({"ssh-keygen", "-l", "-E", "sha256", "-f", file("auth.pub").string()});
    ASSERT_EQ(fingerprint.exitStatus, 0) << fingerprint.err;
    std::string bits, authKeyFingerprint;
    std::istringstream(fingerprint.out) >> bits >> authKeyFingerprint;

    // The askpass program notes each prompt and answers with the card's PIN.
    const auto askpass = file("askpass");
    std::ofstream(askpass) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << file("prompts").string()
                           << "'\necho " << userPIN << "\n";
    std::filesystem::permissions(askpass, std::filesystem::perms::owner_all);

    const std::string user = currentUser();
    std::vector<std::string> ssh{"ssh", "-F", "/dev/null", "-n", "-I", modulePath};
    // Only the card's keys: no key files, no agent. (IdentitiesOnly would drop the card's keys too, as
    // no key file names them.)
    const std::vector<std::string> options{"IdentityFile=none",
                                           "IdentityAgent=none",
                                           "PreferredAuthentications=publickey",
                                           "Port=" + std::to_string(server.port()),
                                           "StrictHostKeyChecking=yes",
                                           "UserKnownHostsFile=" + file("known_hosts").string(),
                                           "GlobalKnownHostsFile=/dev/null"};
    for (const std::string& option : options) ssh.insert(ssh.end(), {"-o", option});
    ssh.insert(ssh.end(), {user + "@127.0.0.1", "echo", "prijavljen"});
    const auto client = run(ssh, {"SSH_ASKPASS=" + askpass.string(), "SSH_ASKPASS_REQUIRE=force"});
    EXPECT_EQ(client.exitStatus, 0) << client.err;
    EXPECT_EQ(client.out, "prijavljen\n") << client.err;

    // The server took the Auth key, the only one it knows; ssh asked for the card's PIN once.
    const auto accepted = server.logLine("Accepted publickey for " + user + " from 127.0.0.1");
    ASSERT_TRUE(accepted) << server.log();
    // sshd ends its lines to standard error with a carriage return.
    EXPECT_NE(accepted->find(" RSA " + authKeyFingerprint + "\r"), std::string::npos) << *accepted;
    const std::string prompts = textOf(file("prompts"));
    EXPECT_EQ(std::count(prompts.begin(), prompts.end(), '\n'), 1) << prompts;
    EXPECT_NE(prompts.find("PIN"), std::string::npos) << prompts;
}

}  // namespace
}  // namespace lumid::e2e
