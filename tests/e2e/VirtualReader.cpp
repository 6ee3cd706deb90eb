/*
 * Runs the virtual card program for the tests and follows what a reader reports. Both helpers pass
 * the profile to the program as a JSON file; one leaves the program running, the other waits for
 * it to exit.
 */
#include "VirtualReader.hpp"

#include <fstream>
#include <stdexcept>

namespace lumid::e2e {

// The callback uses the mutex, the condition and last_, so subscription_ is declared after them:
// they exist before the first report and outlive the subscription.
StateRecorder::StateRecorder(card::Slot& slot)
    : subscription_(slot.observeState([this](card::SlotState state) {
          const std::lock_guard lock(mutex_);
          last_ = state;
          changed_.notify_all();
      })) {}

bool StateRecorder::waitFor(card::SlotState wanted, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // Only the latest state is kept, so one already reported returns at once, while one that came
    // and went unseen is missed. A timeout gives false.
    return changed_.wait_for(lock, timeout, [&] { return last_ == wanted; });
}

std::unique_ptr<BackgroundProcess> startVirtualCard(const nlohmann::json& profile) {
    std::filesystem::create_directories(workDirectory);
    const auto profilePath = workDirectory / "profile.json";
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // program starts.
    std::ofstream(profilePath) << profile.dump();
    auto vcard = std::make_unique<BackgroundProcess>(
        std::vector<std::string>{LUMID_VCARD_PATH, "--port", readerPort, "--pki-dir", pkiDirectory.string(),
                                 "--profile", profilePath.string()});
    if (!vcard->waitForLine("inserted", std::chrono::seconds(60))) {
        throw std::runtime_error("the virtual card did not connect: " + vcard->output());
    }
    return vcard;
}

std::filesystem::path exportedCertificates(const nlohmann::json& profile,
                                           const std::filesystem::path& directory) {
    std::filesystem::create_directories(directory);
    const auto profilePath = directory / "profile.json";
    std::ofstream(profilePath) << profile.dump();
    const auto result = runProcess({LUMID_VCARD_PATH, "--profile", profilePath.string(), "--pki-dir",
                                    pkiDirectory.string(), "--export-certs", directory.string()});
    if (result.exitStatus != 0)
        throw std::runtime_error("cannot export the test certificates: " + result.err);
    return directory;
}

}  // namespace lumid::e2e
