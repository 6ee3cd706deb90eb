// lumid-vcard: puts the virtual identity card into a vpcd reader of pcscd, or exports its test PKI.
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "lumid/sim/CardProfile.hpp"
#include "lumid/sim/TestPKI.hpp"
#include "lumid/base/UniqueFd.hpp"
#include "lumid/sim/VirtualCard.hpp"
#include "lumid/sim/VpcdClient.hpp"

namespace {

using namespace lumid;
using namespace lumid::sim;

// Repeats values set elsewhere, such as the default port, the option names and the words
// `commandOf` accepts; change them together.
constexpr const char* usage = R"(Usage: lumid-vcard [OPTION]...
Puts a virtual Serbian identity card into a virtual reader of pcscd (vsmartcard-vpcd).

  --profile FILE      card profile (JSON, see docs/virtual-card.md); default: the built-in card
  --host HOST         where vpcd listens (default localhost)
  --port N            vpcd port: 35963 for the first virtual reader (default), 35964 the second
  --latency-ms N      wait N ms before each answer (overrides the profile)
  --pki-dir DIR       test PKI directory (default $LUMID_VCARD_PKI_DIR, else
                      ${XDG_STATE_HOME:-$HOME/.local/state}/lumid-vcard/pki)
  --export-certs DIR  write root.pem, intermediate.pem, auth.pem and sign.pem of that PKI and exit
  --log               print each command and answer to stderr (PIN bytes masked)
  --help              show this help

While it runs, SIGUSR1 or the line "remove" on stdin takes the card out, SIGUSR2 or "insert"
puts it back; SIGINT, SIGTERM or "quit" end it. Lines on stdout: "waiting HOST:PORT",
"inserted HOST:PORT", "disconnected HOST:PORT", "removed".
)";

// A mistake on the command line. `main` answers it with exit code 2 and a hint at --help, and must
// catch it before std::exception, its base.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The optional members tell "not given" from a real value: a latency of 0 still overrides the
// profile. An empty `pkiDir` means not given, and parseArguments fills it before returning.
struct Options {
    std::optional<std::filesystem::path> profile;
    std::string host = "localhost";
    std::uint16_t port = defaultVpcdPort;
    std::optional<std::chrono::milliseconds> latency;
    std::filesystem::path pkiDir;
    std::optional<std::filesystem::path> exportDir;
    bool log = false;
};

// Whole lines from several threads, flushed at once so that scripts waiting for them see them.
class Console {
public:
    void out(const std::string& line) { write(std::cout, line); }
    void err(const std::string& line) { write(std::cerr, line); }

private:
    void write(std::ostream& stream, const std::string& line) {
        const std::lock_guard lock(mutex_);
        stream << line << std::endl;
    }
    // One lock for both streams, so that lines from out and err do not mix on a shared terminal
    // either.
    std::mutex mutex_;
};

// The first variable that is set and not empty wins. With only HOME=/home/user the result is
// /home/user/.local/state/lumid-vcard/pki.
std::filesystem::path defaultPKIDirectory() {
    const auto variable = [](const char* name) -> std::optional<std::filesystem::path> {
        const char* value = std::getenv(name);
        return value && *value ? std::optional<std::filesystem::path>(value) : std::nullopt;
    };
    // Used as it stands, without the subdirectories the other two get.
    if (const auto dir = variable("LUMID_VCARD_PKI_DIR")) return *dir;
    if (const auto state = variable("XDG_STATE_HOME")) return *state / "lumid-vcard" / "pki";
    if (const auto home = variable("HOME")) return *home / ".local" / "state" / "lumid-vcard" / "pki";
    throw UsageError("HOME is not set: name the PKI directory with --pki-dir");
}

// from_chars skips no blanks and stops at the first character that is no digit, so "80x" leaves
// `end` short of the text's end and is refused. For a port, "65536" parses but exceeds `high`; a
// number too big for long comes back as an error.
long numberArgument(const std::string& option, const std::string& text, long low, long high) {
    long number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size() || number < low ||
        number > high) {
        throw UsageError(option + " needs a number from " + std::to_string(low) + " to " +
                         std::to_string(high));
    }
    return number;
}

// Nothing when the help was asked for.
std::optional<Options> parseArguments(const std::vector<std::string>& arguments) {
    Options options;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const auto& option = arguments[i];
        // Takes the next argument and moves `i` onto it, so the loop does not read it as an
        // option. Whatever follows is taken: "--host --log" makes the host "--log".
        const auto value = [&]() -> const std::string& {
            if (i + 1 >= arguments.size()) throw UsageError(option + " needs a value");
            return arguments[++i];
        };
        // Ends parsing at once: later arguments are not looked at, but a mistake before --help is
        // still reported.
        if (option == "--help") {
            return std::nullopt;
        } else if (option == "--profile") {
            options.profile = value();
        } else if (option == "--host") {
            options.host = value();
        } else if (option == "--port") {
            // The range check makes the narrowing cast lossless.
            options.port = static_cast<std::uint16_t>(numberArgument(option, value(), 1, 65535));
        } else if (option == "--latency-ms") {
            options.latency = std::chrono::milliseconds{numberArgument(option, value(), 0, 60000)};
        } else if (option == "--pki-dir") {
            options.pkiDir = value();
        } else if (option == "--export-certs") {
            options.exportDir = value();
        } else if (option == "--log") {
            options.log = true;
        } else {
            throw UsageError("unknown option " + option);
        }
    }
    // Looked up only when needed, so a missing HOME does not matter when --pki-dir is given.
    if (options.pkiDir.empty()) options.pkiDir = defaultPKIDirectory();
    return options;
}

// The signals arrive on a descriptor instead of interrupting; blocked before any thread starts so
// that every thread inherits the mask.
UniqueFd takeOverSignals() {
    ::signal(SIGPIPE, SIG_IGN);
    sigset_t signals;
    sigemptyset(&signals);
    for (const int signal : {SIGINT, SIGTERM, SIGUSR1, SIGUSR2}) sigaddset(&signals, signal);
    if (::pthread_sigmask(SIG_BLOCK, &signals, nullptr) != 0)
        throw std::runtime_error("cannot block signals");
    // The descriptor is blocking, so it should be read only after poll reports it readable.
    UniqueFd fd(::signalfd(-1, &signals, SFD_CLOEXEC));
    if (!fd) throw std::system_error(errno, std::generic_category(), "signalfd");
    return fd;
}

enum class Command { insert, remove, quit, none };

// Trims the end only, which also copes with CRLF input; a leading blank makes the word unknown.
// Blank lines are passed over silently, and both cases give `none`.
Command commandOf(std::string line, Console& console) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
        line.pop_back();
    if (line == "insert") return Command::insert;
    if (line == "remove") return Command::remove;
    if (line == "quit") return Command::quit;
    if (!line.empty()) console.err("unknown command \"" + line + "\" (insert, remove, quit)");
    return Command::none;
}

// Until a terminating signal or "quit". The end of stdin only stops reading it: CI runs without.
void serveUntilQuit(VpcdClient& client, const UniqueFd& signals, Console& console) {
    bool readStdin = true;
    // Holds an unfinished line between reads: "ins" followed by "ert\nremove\n" yields insert,
    // then remove. Text without a final newline is never carried out.
    std::string pending;
    for (;;) {
        // poll ignores an entry with a negative descriptor and sets its revents to 0, which is how
        // stdin is dropped after its end.
        std::array<pollfd, 2> fds{{{signals.get(), POLLIN, 0}, {readStdin ? STDIN_FILENO : -1, POLLIN, 0}}};
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), "poll");
        }
        if (fds[0].revents & POLLIN) {
            signalfd_siginfo info{};
            // Reads one signal per round; if more are waiting, the descriptor stays readable and
            // the next poll returns at once.
            if (::read(signals.get(), &info, sizeof info) == sizeof info) {
                if (info.ssi_signo == SIGUSR1) {
                    client.remove();
                } else if (info.ssi_signo == SIGUSR2) {
                    client.insert();
                } else {
                    // Only SIGINT and SIGTERM are left of the four signals in the mask.
                    return;
                }
            }
        }
        // Tests for any event, not just POLLIN: a closed pipe may report only POLLHUP, and the
        // read below must then see the end and stop the polling, or the loop would spin.
        if (fds[1].revents == 0) continue;
        std::array<char, 256> buffer{};
        const auto n = ::read(STDIN_FILENO, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            readStdin = false;
            continue;
        }
        pending.append(buffer.data(), static_cast<std::size_t>(n));
        // One read can bring several lines; they are carried out in order, and "quit" drops the
        // rest.
        for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
            const auto command = commandOf(pending.substr(0, end), console);
            pending.erase(0, end + 1);
            if (command == Command::quit) return;
            if (command == Command::insert) client.insert();
            if (command == Command::remove) client.remove();
        }
    }
}

int run(const Options& options, Console& console) {
    // Has to come before the client, whose constructor starts a thread that must inherit the
    // blocked signals.
    const auto signals = takeOverSignals();
    auto profile = options.profile ? CardProfile::load(*options.profile) : CardProfile{};
    if (options.latency) profile.latency = *options.latency;
    // Reads the holder from `profile`, so it must precede the move into the card below.
    const auto pki = TestPKI::loadOrCreate(options.pkiDir, profile.certificateHolder());
    // An export still loads or creates the PKI, but needs neither a card nor vpcd.
    if (options.exportDir) {
        pki.exportCertificates(*options.exportDir);
        return EXIT_SUCCESS;
    }

    const auto card = std::make_shared<VirtualCard>(std::move(profile), pki);
    // The observer runs on the thread that sent the command, here the client's, which is why
    // output goes through the locking `console`.
    if (options.log)
        card->setExchangeObserver(
            [&console](const LoggedAPDU& exchange) { console.err(formatExchange(exchange)); });
    const auto address = options.host + ":" + std::to_string(options.port);
    // The callback refers to `address`, `options` and `console` from the client's thread. All of
    // them outlive `client`, whose destructor stops that thread; keep them declared before it.
    VpcdClient client(card,
                      {.host = options.host, .port = options.port, .onEvent = [&](VpcdClient::Event event) {
                           switch (event) {
                               case VpcdClient::Event::waiting:
                               case VpcdClient::Event::inserted:
                               case VpcdClient::Event::disconnected:
                                   console.out(std::string(VpcdClient::eventName(event)) + " " + address);
                                   break;
                               case VpcdClient::Event::removed:
                                   console.out("removed");
                                   break;
                               case VpcdClient::Event::powerOff:
                               case VpcdClient::Event::powerOn:
                               case VpcdClient::Event::reset:
                                   // Power events go to stderr, and only with --log, so that
                                   // stdout carries just the lines promised in the usage text.
                                   if (options.log)
                                       console.err(std::string("vpcd: ") + VpcdClient::eventName(event));
                                   break;
                           }
                       }});
    // Blocks until the end is asked for; leaving the function then destroys the client, which
    // takes the card out of the reader.
    serveUntilQuit(client, signals, console);
    return EXIT_SUCCESS;
}

}  // namespace

int main(int argc, char** argv) {
    // Outside the try block, so that the handlers can still print through it.
    Console console;
    try {
        const auto options = parseArguments(std::vector<std::string>(argv + 1, argv + argc));
        // No options means that help was asked for, which is a success and goes to stdout.
        if (!options) {
            std::cout << usage;
            return EXIT_SUCCESS;
        }
        return run(*options, console);
    } catch (const UsageError& error) {
        console.err(std::string("lumid-vcard: ") + error.what() + " (see --help)");
        // Distinct from EXIT_FAILURE, so that scripts can tell a wrong command line from a failed
        // run.
        return 2;
    } catch (const std::exception& error) {
        console.err(std::string("lumid-vcard: ") + error.what());
        return EXIT_FAILURE;
    }
}
