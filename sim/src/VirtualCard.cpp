/*
 * Emulates a smart card at the level of APDUs. An exchange is parsed, dispatched by instruction to
 * a handler, answered with data and a two-byte status word, and logged with PIN data masked. The
 * handlers share session state that builds up in steps: an application, then a current file for
 * reading, or a verified PIN and a chosen key for a private-key operation. The chip does no
 * locking itself; VirtualCard holds its mutex around calls that touch changing state.
 */
#include "lumid/sim/VirtualCard.hpp"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <deque>
#include <optional>
#include <thread>

#include "CardImage.hpp"
#include "lumid/sim/CardLayout.hpp"

namespace lumid::sim {

namespace {


enum StatusWord : std::uint16_t {
    success = 0x9000,
    wrongPIN = 0x63C0,  // | tries left
    wrongLength = 0x6700,
    securityStatusNotSatisfied = 0x6982,
    authenticationBlocked = 0x6983,
    conditionsNotSatisfied = 0x6985,
    noCurrentFile = 0x6986,
    wrongData = 0x6A80,
    fileNotFound = 0x6A82,
    incorrectParameters = 0x6A86,
    referenceNotFound = 0x6A88,
    offsetOutsideFile = 0x6B00,
    instructionNotSupported = 0x6D00,
    classNotSupported = 0x6E00,
};

enum Instruction : std::uint8_t {
    verify = 0x20,
    manageSecurityEnvironment = 0x22,
    changeReferenceData = 0x24,
    performSecurityOperation = 0x2A,
    select = 0xA4,
    readBinary = 0xB0,
};

constexpr std::uint8_t pinReference = 0x80;
constexpr std::size_t paddedPINSize = 8;
constexpr std::uint8_t maskByte = '*';

// The default is success without data, which is what handlers mean when they return {}.
struct Response {
    Bytes data;
    std::uint16_t sw = success;
};

Response status(std::uint16_t sw) {
    return {{}, sw};
}

// Answers with at most `le` bytes of `data`; without Le nothing is expected back.
Response respond(ByteView data, std::optional<std::size_t> le) {
    if (!le) return {};
    // Having less data than asked for is no error: with Le 256 and 10 bytes left, the 10 bytes go
    // back with 9000.
    return {Bytes(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(std::min(*le, data.size())))};
}

// The data is a view into the caller's APDU, so a Command must not outlive the exchange.
struct Command {
    std::uint8_t cla = 0;
    std::uint8_t ins = 0;
    std::uint8_t p1 = 0;
    std::uint8_t p2 = 0;
    ByteView data;
    std::optional<std::size_t> le;
};

// A short APDU of ISO 7816-4 case 1 to 4. Extended lengths are not spoken.
std::optional<Command> parseCommand(ByteView apdu) {
    if (apdu.size() < 4) return std::nullopt;
    Command command{apdu[0], apdu[1], apdu[2], apdu[3], {}, std::nullopt};
    if (apdu.size() == 4) return command;
    // A single Le byte cannot express 256, so 0 stands for it.
    const auto decodeLe = [](std::uint8_t le) -> std::size_t { return le == 0 ? 256 : le; };
    if (apdu.size() == 5) {
        command.le = decodeLe(apdu[4]);
        return command;
    }
    // More than five bytes means byte 4 is the data length Lc. With Lc 2 the APDU must have 7
    // bytes, or 8 with Le; other sizes are refused, and so is Lc 0.
    const std::size_t lc = apdu[4];
    if (lc == 0 || apdu.size() < 5 + lc || apdu.size() > 6 + lc) return std::nullopt;
    command.data = apdu.subspan(5, lc);
    if (apdu.size() == 6 + lc) command.le = decodeLe(apdu.back());
    return command;
}

// Index of the first byte that a log must not show: the data of the PIN commands.
std::size_t secretFrom(ByteView command) {
    // Works on raw bytes, so malformed PIN commands and those with a foreign class are masked too.
    // Everything after the fifth byte is hidden, a trailing Le included; a command of five bytes
    // carries no data and stays readable.
    const bool pinCommand = command.size() > 5 && (command[1] == verify || command[1] == changeReferenceData);
    return pinCommand ? 5 : command.size();
}

Bytes masked(ByteView command) {
    Bytes copy(command.begin(), command.end());
    std::fill(copy.begin() + static_cast<std::ptrdiff_t>(secretFrom(command)), copy.end(), maskByte);
    return copy;
}

// Needs at least two bytes; both callers check the length first. 12 34 becomes 0x1234.
std::uint16_t readBE16(ByteView bytes) {
    return static_cast<std::uint16_t>(bytes[0] << 8 | bytes[1]);
}

// Bytes 2 and 3 carry the size, which is what readers take from a SELECT answer.
Bytes fileInformation(std::uint16_t fid, std::size_t size) {
    // File 0x1234 with 300 bytes begins 12 34 01 2C. Two bytes can express sizes up to 65535.
    return {static_cast<std::uint8_t>(fid >> 8),
            static_cast<std::uint8_t>(fid & 0xFF),
            static_cast<std::uint8_t>(size >> 8),
            static_cast<std::uint8_t>(size & 0xFF),
            0x01,
            0x00,
            0x00,
            0x00};
}

// "1234" becomes 31 32 33 34 00 00 00 00, the form in which a PIN arrives in a command, so the two
// can be compared directly.
Bytes padPIN(std::string_view pin) {
    Bytes padded(pin.begin(), pin.end());
    padded.resize(paddedPINSize, 0x00);
    return padded;
}

// 4 to 8 ASCII digits, then zeros.
bool isPaddedPIN(ByteView padded) {
    const auto digitsEnd = std::find(padded.begin(), padded.end(), 0x00);
    const auto digits = digitsEnd - padded.begin();
    // 31 32 33 34 and four zeros pass. Three digits are too few, and 31 32 33 34 00 35 00 00 fails
    // because a digit follows the first zero. With eight digits there is no zero and the last test
    // has nothing to look at.
    return digits >= 4 &&
           std::all_of(padded.begin(), digitsEnd, [](std::uint8_t b) { return b >= '0' && b <= '9'; }) &&
           std::all_of(digitsEnd, padded.end(), [](std::uint8_t b) { return b == 0x00; });
}

// The raw private-key operation, block^d mod n; nothing when the block is not below the modulus.
std::optional<Bytes> rawPrivateOperation(EVP_PKEY& key, ByteView block) {
    // Decrypting without padding is the bare RSA private operation, so the same function serves
    // signing and deciphering; padding is left to whoever sends the block.
    const openssl::EVPKeyContextPtr context(EVP_PKEY_CTX_new(&key, nullptr));
    std::size_t size = 0;
    const bool ready = context && EVP_PKEY_decrypt_init(context.get()) == 1 &&
                       EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_NO_PADDING) == 1 &&
                       EVP_PKEY_decrypt(context.get(), nullptr, &size, block.data(), block.size()) == 1;
    Bytes result(ready ? size : 0);
    if (!ready || EVP_PKEY_decrypt(context.get(), result.data(), &size, block.data(), block.size()) != 1) {
        // The caller turns this into a status word, so the reason must not linger in OpenSSL's
        // error queue and show up with a later failure.
        ERR_clear_error();
        return std::nullopt;
    }
    result.resize(size);
    return result;
}

// Lets the constructor check the profile inside its initialiser list, before the image is built
// from it.
CardProfile validated(CardProfile profile) {
    profile.validate();
    return profile;
}

}  // namespace

std::string formatExchange(const LoggedAPDU& exchange) {
    std::string text;
    // The logged command is masked already, but its instruction and length are kept, so the same
    // start is found again. Printing ** there avoids showing the mask byte as 2A, which would look
    // like real data.
    const auto secret = secretFrom(exchange.command);
    for (std::size_t i = 0; i < exchange.command.size(); ++i) {
        if (i > 0) text += ' ';
        text += i >= secret ? "**" : toHex(ByteView(&exchange.command[i], 1));
    }
    return text + " -> " + toHex(exchange.response, true);
}

class VirtualCard::Chip {
public:
    // Relies on the order in which the members are declared: profile_ comes first because the
    // image, the PIN, the tries and the latency are initialised from it.
    Chip(CardProfile profile, const TestPKI& pki)
        : profile_(validated(std::move(profile))),
          image_(buildCardImage(profile_, pki)),
          pin_(padPIN(profile_.pin)),
          tries_(profile_.triesLeft),
          latency_(profile_.latency) {}

    const CardProfile& profile() const { return profile_; }

    Bytes process(ByteView apdu) {
        // The wait happens under the lock of VirtualCard::process, so other threads using the card
        // wait as well, as they would for a busy card.
        if (latency_.count() > 0) std::this_thread::sleep_for(latency_);
        const auto command = parseCommand(apdu);
        // An APDU that cannot be parsed answers 6700 whatever its class, and a class other than 00
        // is refused before the instruction is looked at.
        Response response = !command               ? status(wrongLength)
                            : command->cla != 0x00 ? status(classNotSupported)
                                                   : execute(*command);
        response.data.push_back(static_cast<std::uint8_t>(response.sw >> 8));
        response.data.push_back(static_cast<std::uint8_t>(response.sw & 0xFF));

        ++commandCount_;
        // The oldest entry makes room, so the log holds the latest exchanges while commandCount_
        // goes on counting. Clearing the log does not touch the count.
        if (log_.size() == logCapacity) log_.pop_front();
        log_.push_back({masked(apdu), response.data});
        // Called before the answer is returned and with the card's lock held, so a slow observer
        // delays the exchange. The reference points into the log; an observer that wants to keep
        // the entry must copy it.
        if (observer_) observer_(log_.back());
        return std::move(response.data);
    }

    // Ends the session as a power cycle would. The PIN and its remaining tries stay, so a reset
    // neither undoes a PIN change nor gives back lost tries.
    void reset() {
        application_ = Application::none;
        currentFile_ = nullptr;
        verified_ = false;
        environmentKey_.reset();
    }

    void setLatency(std::chrono::milliseconds latency) { latency_ = latency; }
    void setObserver(std::function<void(const LoggedAPDU&)> observer) { observer_ = std::move(observer); }
    std::vector<LoggedAPDU> log() const { return {log_.begin(), log_.end()}; }
    void clearLog() { log_.clear(); }
    std::uint64_t commandCount() const { return commandCount_; }

private:
    enum class Application { none, identity, pkcs15 };

    Response execute(const Command& command) {
        switch (command.ins) {
            case select:
                return selectCommand(command);
            case readBinary:
                return readBinaryCommand(command);
            case verify:
                return verifyCommand(command);
            case changeReferenceData:
                return changeReferenceDataCommand(command);
            case manageSecurityEnvironment:
                return manageSecurityEnvironmentCommand(command);
            case performSecurityOperation:
                return performSecurityOperationCommand(command);
            default:
                return status(instructionNotSupported);
        }
    }

    Response selectCommand(const Command& command) {
        if (command.p2 != 0x00) return status(incorrectParameters);
        switch (command.p1) {
            case 0x04:
                return selectApplication(command.data);
            case 0x00:
                return selectFile(command, Application::pkcs15, image_.pkcs15Files);
            case 0x08:
                return selectFile(command, Application::identity, image_.identityFiles);
            default:
                return status(incorrectParameters);
        }
    }

    // Entering an application leaves the current file and the security environment behind; a
    // verified PIN stays until reset.
    Response selectApplication(ByteView aid) {
        const auto matches = [&](const auto& candidate) { return std::ranges::equal(aid, candidate); };
        // Lengths are compared too, so a shortened AID does not match. The profile's identityAID
        // counts from 1, with 1 meaning the first entry of the table; when it is unset, the
        // identity application cannot be selected.
        if (matches(layout::pkcs15AID)) {
            enter(Application::pkcs15);
        } else if (profile_.identityAID &&
                   matches(layout::identityAIDs.at(static_cast<std::size_t>(*profile_.identityAID - 1)))) {
            enter(Application::identity);
        } else {
            // A failed selection leaves the current application, file and key as they were.
            return status(fileNotFound);
        }
        return {};
    }

    void enter(Application application) {
        application_ = application;
        currentFile_ = nullptr;
        environmentKey_.reset();
    }

    // Files are one level below their application: by identifier (P1 00) in the PKCS#15
    // application, by path (P1 08) in the identity application.
    Response selectFile(const Command& command, Application owner, const CardFiles& files) {
        if (command.data.size() != 2) return status(wrongLength);
        const auto fid = readBE16(command.data);
        const auto found = files.find(fid);
        // A file that exists in the other application also answers 6A82, and the earlier current
        // file stays selected.
        if (application_ != owner || found == files.end()) return status(fileNotFound);
        // Points into image_, which is const, so the address holds for the life of the chip.
        currentFile_ = &found->second;
        // The file is selected all the same; its answer just carries no size information.
        if (profile_.filesWithoutSize.contains(fid)) return {};
        return respond(fileInformation(fid, found->second.size()), command.le);
    }

    // Past the end of the file: 9000 without data exactly at the end, 6B00 beyond it.
    Response readBinaryCommand(const Command& command) {
        if (!currentFile_) return status(noCurrentFile);
        if (!command.data.empty() || !command.le) return status(wrongLength);
        if (command.p1 & 0x80) return status(incorrectParameters);  // short file identifiers are not offered
        // P1 01 and P2 2C give offset 300. With the top bit of P1 ruled out above, the largest
        // offset is 32767.
        const std::size_t offset = static_cast<std::size_t>(command.p1) << 8 | command.p2;
        if (offset > currentFile_->size()) return status(offsetOutsideFile);
        return respond(ByteView(*currentFile_).subspan(offset), command.le);
    }

    // The PIN lives in the PKCS#15 application.
    std::optional<Response> checkPINReference(const Command& command) const {
        // An empty result tells the caller to go on; otherwise it returns the status as its own
        // answer.
        if (command.p1 != 0x00) return status(incorrectParameters);
        if (command.p2 != pinReference || application_ != Application::pkcs15)
            return status(referenceNotFound);
        return std::nullopt;
    }

    Response verifyCommand(const Command& command) {
        if (auto refused = checkPINReference(command)) return *refused;
        if (command.data.empty()) return triesStatus();
        // Refused before any comparison, so a PIN block of the wrong length costs no try.
        if (command.data.size() != paddedPINSize) return status(wrongLength);
        return presentPIN(command.data);
    }

    // Old PIN then new PIN, 8 padded bytes each; the old one counts as a VERIFY.
    Response changeReferenceDataCommand(const Command& command) {
        if (auto refused = checkPINReference(command)) return *refused;
        if (command.data.size() != 2 * paddedPINSize) return status(wrongLength);
        const auto newPIN = command.data.subspan(paddedPINSize);
        // The old PIN is judged before the new one is looked at, so a wrong old PIN costs a try
        // even if the new one is malformed. With the right old PIN and a malformed new one the
        // answer is 6A80: the old PIN stays in force and counts as verified.
        if (auto presented = presentPIN(command.data.first(paddedPINSize)); presented.sw != success)
            return presented;
        if (!isPaddedPIN(newPIN)) return status(wrongData);
        pin_.assign(newPIN.begin(), newPIN.end());
        return {};
    }

    // Without a PIN: how many tries are left (9000 once verified in this session).
    Response triesStatus() const {
        if (tries_ == 0) return status(authenticationBlocked);
        if (verified_) return {};
        // The tries go into the low four bits: three left gives 63C3.
        return status(static_cast<std::uint16_t>(wrongPIN | tries_));
    }

    // A wrong PIN costs a try and forgets an earlier verification; the last try answers 63C0 and
    // every later one 6983. The right PIN restores all tries.
    Response presentPIN(ByteView candidate) {
        // Once blocked, even the right PIN is refused.
        if (tries_ == 0) return status(authenticationBlocked);
        // Both sides are padded to eight bytes, so a PIN that is merely the beginning of the
        // stored one does not match.
        if (std::ranges::equal(candidate, pin_)) {
            tries_ = layout::maxPINTries;
            verified_ = true;
            return {};
        }
        --tries_;
        verified_ = false;
        return status(static_cast<std::uint16_t>(wrongPIN | tries_));
    }

    // Template 80 01 00 (algorithm) 84 02 k1 k2 (private key file).
    Response manageSecurityEnvironmentCommand(const Command& command) {
        if (command.p1 != 0x41 || command.p2 != 0xB6) return status(incorrectParameters);
        if (application_ != Application::pkcs15) return status(referenceNotFound);
        // Cleared before the template is read, so a refusal further down leaves no key chosen
        // instead of the previous one.
        environmentKey_.reset();
        std::optional<std::uint16_t> keyReference;
        for (auto rest = command.data; !rest.empty();) {
            // The first test guards the read of the length byte, the second the value behind it.
            // For 80 01 00 84 02 k1 k2 the first round consumes three bytes and the second four.
            if (rest.size() < 2 || rest.size() < 2u + rest[1]) return status(wrongData);
            const auto tag = rest[0];
            const auto value = rest.subspan(2, rest[1]);
            const bool rawRSA =
                tag == 0x80 && value.size() == 1 && value[0] == 0x00;  // the one algorithm offered
            const bool key = tag == 0x84 && value.size() == 2;
            if (!rawRSA && !key) return status(wrongData);
            if (key) keyReference = readBE16(value);
            rest = rest.subspan(2 + value.size());
        }
        // The algorithm may be left out, the key may not. If a key is given twice, the last one
        // counts.
        if (!keyReference) return status(wrongData);
        if (!image_.keys.contains(*keyReference)) return status(referenceNotFound);
        environmentKey_ = keyReference;
        return {};
    }

    // P1 9E signs, P1 80 deciphers; the block is P2 followed by the data field.
    Response performSecurityOperationCommand(const Command& command) {
        const bool decipher = command.p1 == 0x80;
        if (command.p1 != 0x9E && !decipher) return status(incorrectParameters);
        // Neither the PIN nor the key is used up by an operation, so several can follow each
        // other. Without a PIN the answer is 6982, even if no key has been chosen either.
        if (!verified_) return status(securityStatusNotSatisfied);
        if (!environmentKey_) return status(conditionsNotSatisfied);
        // Cannot miss, because the reference was looked up in the same const image when it was
        // set.
        const auto& key = image_.keys.at(*environmentKey_);
        if (decipher && !key.canDecipher) return status(conditionsNotSatisfied);

        Bytes block;
        block.reserve(1 + command.data.size());
        // A short APDU carries at most 255 data bytes, one too few for the 256-byte block of a
        // 2048-bit key. P2 supplies the first byte: 1 + 255 = 256.
        block.push_back(command.p2);
        block.insert(block.end(), command.data.begin(), command.data.end());
        if (block.size() != key.modulusBytes) return status(wrongData);
        // The result is not cut to Le as file data is; Le must cover the whole modulus. For a
        // 2048-bit key that is 256, sent as an Le byte of 00.
        if (!command.le || *command.le < key.modulusBytes) return status(wrongLength);
        auto result = rawPrivateOperation(*key.key, block);
        if (!result) return status(wrongData);
        return {std::move(*result)};
    }

    const CardProfile profile_;
    const CardImage image_;
    // Kept in padded form. It can differ from the profile's PIN after CHANGE REFERENCE DATA.
    Bytes pin_;
    int tries_;
    std::chrono::milliseconds latency_;

    // From here to environmentKey_ the fields are session state, which reset clears. Entering an
    // application clears the file and the key but not verified_.
    Application application_ = Application::none;
    const Bytes* currentFile_ = nullptr;
    bool verified_ = false;
    std::optional<std::uint16_t> environmentKey_;

    std::function<void(const LoggedAPDU&)> observer_;
    std::deque<LoggedAPDU> log_;
    std::uint64_t commandCount_ = 0;
};

VirtualCard::VirtualCard(CardProfile profile, const TestPKI& pki)
    : chip_(std::make_unique<Chip>(std::move(profile), pki)) {}

VirtualCard::~VirtualCard() = default;

// Needs no lock, as the profile is const once the chip is built. The reference is valid as long as
// the card exists.
const Bytes& VirtualCard::atr() const {
    return chip_->profile().atr;
}

const CardProfile& VirtualCard::profile() const {
    return chip_->profile();
}

// One lock covers the whole exchange, so commands from several threads run one after another and
// the log keeps their order.
Bytes VirtualCard::process(ByteView command) {
    const std::lock_guard lock(mutex_);
    return chip_->process(command);
}

void VirtualCard::reset() {
    const std::lock_guard lock(mutex_);
    chip_->reset();
}

void VirtualCard::setLatency(std::chrono::milliseconds latency) {
    const std::lock_guard lock(mutex_);
    chip_->setLatency(latency);
}

void VirtualCard::setExchangeObserver(std::function<void(const LoggedAPDU&)> observer) {
    const std::lock_guard lock(mutex_);
    chip_->setObserver(std::move(observer));
}

std::vector<LoggedAPDU> VirtualCard::log() const {
    const std::lock_guard lock(mutex_);
    return chip_->log();
}

void VirtualCard::clearLog() {
    const std::lock_guard lock(mutex_);
    chip_->clearLog();
}

std::uint64_t VirtualCard::commandCount() const {
    const std::lock_guard lock(mutex_);
    return chip_->commandCount();
}

}  // namespace lumid::sim
