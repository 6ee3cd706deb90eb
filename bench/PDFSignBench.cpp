// Signing a 10 MB and a 100 MB PDF with lumid-cli sign-pdf through pcscd and the virtual card (no
// latency), beside sha256sum of the same file and poppler's pdfsig -add-signature through Lumid's
// PKCS#11 module: the host time of each program (the best of a few runs) and the CLI's peak resident
// memory from wait4. Prints the figures and the targets; it judges nothing.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "PDFTesting.hpp"
#include "Process.hpp"
#include "TemporaryHome.hpp"
#include "lumid/card/PCSC.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const std::string readerName = "Virtual PCD 00 01";
const std::string readerPort = "35964";
const std::string pin = "1234";
constexpr int runs = 3;
constexpr std::uint64_t megabyte = 1024 * 1024;

struct Measured {
    double seconds = 0;
    double peakMiB = 0;
};

// Runs `argv` with `input` on its standard input and its output thrown away; the wall time and the
// peak resident memory wait4 reports. Nothing when it fails.
std::optional<Measured> measure(const std::vector<std::string>& argv, const std::string& input = {}) {
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[0], 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    const auto start = Clock::now();
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[0]);
    if (spawned == 0 && !input.empty()) {
        [[maybe_unused]] const auto written = write(pipeFds[1], input.data(), input.size());
    }
    close(pipeFds[1]);
    if (spawned != 0) return std::nullopt;
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid) return std::nullopt;
    const auto end = Clock::now();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return Measured{std::chrono::duration<double>(end - start).count(), static_cast<double>(usage.ru_maxrss) / 1024.0};
}

// The best time of a few runs, with the largest peak memory among them.
std::optional<Measured> best(const std::vector<std::string>& argv, const std::string& input = {}) {
    std::optional<Measured> result;
    for (int run = 0; run < runs; ++run) {
        const auto measured = measure(argv, input);
        if (!measured) return std::nullopt;
        if (!result) {
            result = measured;
        } else {
            result->seconds = std::min(result->seconds, measured->seconds);
            result->peakMiB = std::max(result->peakMiB, measured->peakMiB);
        }
    }
    return result;
}

// An NSS database with Lumid's module for pdfsig, and the nickname of the card's Sign certificate.
std::optional<std::string> preparePdfsig(const fs::path& database) {
    fs::create_directories(database);
    const std::string nssdir = "sql:" + database.string();
    if (lumid::runProcess({"certutil", "-N", "-d", nssdir, "--empty-password"}).exitStatus != 0) return std::nullopt;
    if (lumid::runProcess({"modutil", "-dbdir", nssdir, "-add", "lumid", "-libfile", LUMID_PKCS11_MODULE, "-force"})
            .exitStatus != 0) {
        return std::nullopt;
    }
    // The module's token needs the PIN before NSS lists its certificates.
    const auto nicks = lumid::runProcess({"pdfsig", "-nssdir", nssdir, "-nss-pwd", pin, "-list-nicks"});
    for (const auto& line : lumid::linesOf(nicks.out)) {
        if (line.ends_with(" Sign")) return line;
    }
    return std::nullopt;
}

void report(const char* size, const Measured& cli, const Measured& hash, const std::optional<Measured>& pdfsig) {
    std::printf("%s: lumid-cli sign-pdf %.0f ms, sha256sum %.0f ms, ratio %.2f (target: at most 1.2)\n", size,
                cli.seconds * 1000, hash.seconds * 1000, cli.seconds / hash.seconds);
    if (pdfsig) {
        std::printf("%s: pdfsig -add-signature %.0f ms, lumid-cli / pdfsig %.2f (target: below 1)\n", size,
                    pdfsig->seconds * 1000, cli.seconds / pdfsig->seconds);
    } else {
        std::printf("%s: pdfsig -add-signature did not run\n", size);
    }
    std::printf("%s: lumid-cli peak resident memory %.1f MiB (target: under 64 MB)\n", size, cli.peakMiB);
}

}  // namespace

int main() {
    if (!lumid::card::makePCSCSlotManager()) {
        std::cerr << "pcscd is not reachable: start it (scripts/test.sh does)\n";
        return 1;
    }
    const fs::path work = LUMID_BENCH_WORK_DIR "/pdf-sign";
    fs::remove_all(work);
    fs::create_directories(work);
    // A home of its own: no timestamp authority from the user's settings.
    const lumid::TemporaryHome home;
    // The build's test PKI, so the card chains to the CA files lumid-cli builds the chain from.
    lumid::BackgroundProcess card({LUMID_VCARD_PATH, "--port", readerPort, "--pki-dir", LUMID_BENCH_PKI_DIR});
    if (!card.waitForLine("inserted", std::chrono::seconds(60))) {
        std::cerr << "the virtual card did not start:\n" << card.output();
        return 1;
    }
    // pcscd sees the card a moment after it connects; the module shows only what pcscd sees.
    if (lumid::runProcess({LUMID_CLI_PATH, "tries", "--reader", readerName, "--wait", "10"}).exitStatus != 0) {
        std::cerr << "pcscd does not see the virtual card in " << readerName << '\n';
        return 1;
    }
    const auto nick = preparePdfsig(work / "nssdb");
    if (!nick) std::cerr << "pdfsig cannot use Lumid's module; its column is left out\n";

    for (const auto& [label, bytes] : {std::pair{"10 MB", 10 * megabyte}, std::pair{"100 MB", 100 * megabyte}}) {
        const fs::path input = lumid::pades::testing::makeTestPDF(lumid::pades::testing::PDFKind::xrefStreams,
                                                                  work / "input.pdf", bytes);
        const auto cli = best({LUMID_CLI_PATH, "sign-pdf", input.string(), "--out", (work / "signed.pdf").string(),
                               "--reader", readerName},
                              pin + "\n");
        const auto hash = best({"sha256sum", input.string()});
        std::optional<Measured> pdfsig;
        if (nick) {
            // adbe.pkcs7.detached: poppler 22.12 adds no ETSI signatures.
            pdfsig = best({"pdfsig", "-nssdir", "sql:" + (work / "nssdb").string(), "-nss-pwd", pin, "-add-signature",
                           "-nick", *nick, "-kpw", pin, input.string(), (work / "signed-by-pdfsig.pdf").string()});
        }
        if (!cli || !hash) {
            std::cerr << label << ": lumid-cli sign-pdf or sha256sum failed\n";
            return 1;
        }
        report(label, *cli, *hash, pdfsig);
    }
    return 0;
}
