/*
 * Prepares a virtual card with its certificates and runs PKCS#11 client programs against the
 * module. SetUp inserts the card and loads the certificates; the tool helpers build an argument
 * list, which run passes through command to get the temporary HOME and the time limit. tokenURI
 * builds on tokenSerial, which finds the token through pkcs11-tool, and then looks for the same
 * serial in p11tool's list.
 */
#include "ClientStack.hpp"

#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include "Crypto.hpp"

namespace lumid::e2e {

namespace {

// Far above what any of the programs needs; only a hung one reaches it.
const std::string timeLimitSeconds = "60";

}  // namespace

// The same two bytes, 0x60 and then 0x04 or 0x08, are percent-encoded in keyIDInURI; the two
// functions must change together.
std::string keyID(KeyRole role) {
    return role == KeyRole::auth ? "6004" : "6008";
}

std::string keyIDInURI(KeyRole role) {
    return role == KeyRole::auth ? "id=%60%04" : "id=%60%08";
}

std::optional<ListingEntry> testReaderSlot(const std::string& listing) {
    // A slot's heading ends with its number in parentheses, a colon and the description. Matching
    // from the parenthesis on compares the whole reader name and leaves the slot number open.
    return onlyEntry(parseListing(listing),
                     [](const ListingEntry& entry) { return entry.header.ends_with("): " + readerName); });
}

Bytes readFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + file.string());
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::filesystem::path& file, ByteView content) {
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
    // A file that could not be opened also leaves the stream failed, so one check covers both
    // opening and writing.
    if (!out) throw std::runtime_error("cannot write " + file.string());
}

void ClientStack::SetUp() {
    RealStack::SetUp();
    // A skip or fatal failure in the base class returns from that function alone, so it has to be
    // checked here before a card is inserted.
    if (IsSkipped() || HasFatalFailure()) return;
    const nlohmann::json profile = cardProfile();
    ASSERT_NO_FATAL_FAILURE(insertVirtualCard(profile));
    // The export gets the same profile as the card, so a suite that overrides cardProfile changes
    // both together.
    const auto exported = exportedCertificates(profile, file("certificates"));
    auth_ = readCertificatePEM(exported / "auth.pem");
    sign_ = readCertificatePEM(exported / "sign.pem");
    caFile_ = file("ca.pem");
    // The temporary streams close at the end of this statement, so the file is complete before a
    // client program opens it.
    std::ofstream(caFile_) << std::ifstream(exported / "root.pem").rdbuf()
                           << std::ifstream(exported / "intermediate.pem").rdbuf();
}

std::vector<std::string> ClientStack::command(const std::vector<std::string>& program,
                                              const std::vector<std::string>& environment) const {
    // env(1) replaces HOME instead of adding a second one, and drops the variables that would lead
    // programs to the real user's configuration anyway.
    std::vector<std::string> argv{"env",           "-u", "XDG_CONFIG_HOME", "-u",
                                  "XDG_DATA_HOME", "-u", "XDG_CACHE_HOME",  "HOME=" + home_.path().string()};
    // env takes NAME=value words up to the first other word, which it runs as the program, so
    // these must stand before "timeout". Coming after HOME, an entry here could also replace it.
    argv.insert(argv.end(), environment.begin(), environment.end());
    // A program still running after 60 seconds gets a TERM signal, and KILL 5 seconds later if it
    // ignores that.
    argv.insert(argv.end(), {"timeout", "--kill-after=5", timeLimitSeconds});
    argv.insert(argv.end(), program.begin(), program.end());
    return argv;
}

ProcessResult ClientStack::run(const std::vector<std::string>& program,
                               const std::vector<std::string>& environment) const {
    return runProcess(command(program, environment));
}

ProcessResult ClientStack::pkcs11Tool(const std::vector<std::string>& arguments) const {
    // Choosing the slot by the reader's name keeps the tests independent of slot numbers.
    std::vector<std::string> program{"pkcs11-tool", "--module", modulePath, "--slot-description", readerName};
    program.insert(program.end(), arguments.begin(), arguments.end());
    return run(program);
}

ProcessResult ClientStack::p11tool(const std::vector<std::string>& arguments,
                                   const std::vector<std::string>& environment) const {
    // Without --provider GnuTLS would load every module p11-kit knows, OpenSC's among them.
    std::vector<std::string> program{"p11tool", "--provider", modulePath};
    program.insert(program.end(), arguments.begin(), arguments.end());
    return run(program, environment);
}

std::string ClientStack::tokenSerial() const {
    const auto slot = testReaderSlot(pkcs11Tool({"--list-slots"}).out);
    return slot ? slot->field("serial num") : std::string();
}

std::string ClientStack::tokenURI() const {
    const std::string serial = tokenSerial();
    // With an empty serial the search below would be for "serial=" alone and would accept another
    // token's line.
    if (serial.empty()) return {};
    std::istringstream lines(p11tool({"--list-token-urls"}).out);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("serial=" + serial) != std::string::npos) return line;
    }
    return {};
}

}  // namespace lumid::e2e
