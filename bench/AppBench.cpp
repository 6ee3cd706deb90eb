// The desktop app as a card holder meets it, on a virtual X display with the virtual card answering
// each command after 15 ms: how long from the card's insertion until the panel shows the holder's name,
// the app's processor use over idle seconds with the card inserted, and its resident memory. Prints
// the figures; it judges nothing.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "DesktopSession.hpp"
#include "Process.hpp"
#include "lumid/card/PCSC.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The card's per-command delay of a slow real reader.
const std::string cardLatencyMs = "15";
const std::string holderName = "PETAR PETROVIĆ";
constexpr auto patience = 120s;

// User plus system time the process has used, in clock ticks (fields 14 and 15 of /proc/PID/stat).
long processorTicks(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(in, text);
    // The command name may hold spaces; the fields after it are separated by single spaces.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    long ticks = 0;
    for (int number = 3; number <= 15 && fields >> field; ++number) {
        if (number >= 14) ticks += std::stol(field);
    }
    return ticks;
}

// A "Name: value kB" line of /proc/PID/status, in MiB.
double statusMiB(pid_t pid, const std::string& name) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with(name + ":")) return std::stod(line.substr(name.size() + 1)) / 1024.0;
    }
    return 0;
}

// Waits for a state line of the app that ends in `ending`.
bool waitForState(lumid::BackgroundProcess& app, const std::string& ending) {
    while (const auto line = app.waitForLine("state: ", patience)) {
        if (line->ends_with(ending)) return true;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    const int idleSeconds = argc > 1 ? std::stoi(argv[1]) : 60;
    if (!lumid::card::makePCSCSlotManager()) {
        std::cerr << "pcscd is not reachable: start it (scripts/test.sh does)\n";
        return 1;
    }
    if (!lumid::DesktopSession::available()) {
        std::cerr << "Xvfb is not installed (Debian package xvfb)\n";
        return 1;
    }
    const lumid::DesktopSession session;
    lumid::BackgroundProcess app({LUMID_APP_PATH}, session.environment());
    if (!waitForState(app, " | ")) {
        std::cerr << "the app did not start:\n" << app.output();
        return 1;
    }

    lumid::BackgroundProcess card({LUMID_VCARD_PATH, "--port", "35963", "--latency-ms", cardLatencyMs, "--pki-dir",
                                   LUMID_BENCH_WORK_DIR "/pki"});
    if (!card.waitForLine("inserted", patience)) {
        std::cerr << "the virtual card did not start:\n" << card.output();
        return 1;
    }
    const auto inserted = Clock::now();
    if (!waitForState(app, " | " + holderName)) {
        std::cerr << "the panel never showed the holder:\n" << app.output();
        return 1;
    }
    const auto shown = Clock::now();

    // Registration, the CA installation and the first token polls settle before the idle measurement.
    std::this_thread::sleep_for(5s);
    const long ticksBefore = processorTicks(app.pid());
    std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
    const long ticksAfter = processorTicks(app.pid());
    const double ticksPerSecond = static_cast<double>(sysconf(_SC_CLK_TCK));

    std::printf("insertion to holder name in the panel: %.0f ms (card %s ms per command; target: 1500 ms read "
                "delay + card time + under 100 ms)\n",
                std::chrono::duration<double, std::milli>(shown - inserted).count(), cardLatencyMs.c_str());
    std::printf("processor over %d idle seconds with the card inserted: %.2f %% of one core (target: under 1 %%)\n",
                idleSeconds, 100.0 * static_cast<double>(ticksAfter - ticksBefore) / ticksPerSecond / idleSeconds);
    std::printf("resident memory: %.1f MiB now, %.1f MiB at most (target: under 100 MB)\n", statusMiB(app.pid(), "VmRSS"),
                statusMiB(app.pid(), "VmHWM"));
    return 0;
}
