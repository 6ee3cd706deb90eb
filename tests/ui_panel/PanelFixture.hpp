/*
 * Builds a PanelModel over the base fixture's card monitor and drives simulated readers, cards and
 * tokens until the panel shows a chosen scene. The model's services are closures over the
 * fixture's members, so a test can move the time or change the registration after the panel
 * exists, and can read back the addresses it opened. For scenes with readers, show() sets tokens
 * and registration first, then starts the monitor, creates the panel and only then moves the card,
 * so the panel meets the state as a change. A test that needs another order calls makePanel()
 * itself once the monitor exists.
 */
#pragma once

// A panel model over a card monitor on hand-steered readers, steered into one of the states the panel
// draws differently.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <vector>

#include <QUrl>

#include "MonitorFixture.hpp"
#include "lumid/monitor/PinTriesSetting.hpp"
#include "lumid/ui/panel/PanelModel.hpp"

namespace lumid::ui::panel::test {

// The default virtual card's certificates end at the start of 15 March 2034 (UTC).
constexpr std::chrono::sys_seconds defaultCardEnd = std::chrono::sys_days{std::chrono::year{2034} / 3 / 15};

// The three ready scenes follow the same card steps and differ only in whether a token is present
// and whether the module counts as registered.
enum class Scene {
    noAccess,
    noReader,
    emptyReader,
    probing,
    reading,
    unsupportedCard,
    readyWithToken,
    readyNoTokenRegistered,
    readyNoTokenNotRegistered,
    muteCard,
    muteAfterRead,  // read, then the card stops answering
    failedReRead    // read, then the re-read for the tries fails
};

class PanelTest : public monitor::test::MonitorTest {
protected:
    // Needs a monitor, so start() or create() comes first. The closures read the members at each
    // call, so a later change to now_ or registered_ reaches the panel the next time it asks. A
    // second call replaces the panel, and references to the previous one dangle.
    PanelModel& makePanel() {
        PanelModel::Services services;
        services.openUrl = [this](const QUrl& url) { opened_.push_back(url); };
        services.moduleRegistered = [this] { return registered_; };
        services.now = [this] { return now_; };
        panel_ = std::make_unique<PanelModel>(*monitor_, std::move(services));
        return *panel_;
    }

    // Starts the monitor and the panel and steers the readers into `scene`.
    PanelModel& show(Scene scene) {
        // Here the monitor starts with no readers object at all, so this scene returns before any
        // of the reader steps.
        if (scene == Scene::noAccess) {
            start(nullptr);
            return makePanel();
        }
        if (scene == Scene::readyWithToken) tokens_->set({monitor::tokenPrefix() + ":A1"});
        registered_ = scene != Scene::readyNoTokenNotRegistered;
        // Null only for noReader, whose branch in the switch does not touch it; the branches that
        // dereference it belong to scenes with a reader.
        const auto reader = scene == Scene::noReader ? nullptr : readers_->addReader("Reader A");
        start();
        auto& panel = makePanel();
        switch (scene) {
            case Scene::probing:
                reader->announce(card::SlotState::probing);
                break;
            case Scene::reading:
                // Only inserts the card and does not run the background work, so the read stays
                // pending and the panel remains in the reading state.
                reader->insert(monitor::test::makeCard());
                break;
            case Scene::unsupportedCard: {
                sim::CardProfile profile;
                profile.atr = bytesFromHex("3B 8F 80 01 80 4F 0C A0 00 00 03 06 03 00 01 00 00 00 00 6A");
                reader->insert(monitor::test::makeCard(profile));
                break;
            }
            case Scene::readyWithToken:
            case Scene::readyNoTokenRegistered:
            case Scene::readyNoTokenNotRegistered:
                insertAndRead(*reader);
                // The tokens are polled on the hand-steered clock, so time has to move on before
                // the poll is run.
                clock_->advance(std::chrono::milliseconds{1500});
                runTokenPolls();
                break;
            case Scene::muteCard:
                reader->announce(card::SlotState::muteCard);
                break;
            case Scene::muteAfterRead:
                insertAndRead(*reader);
                reader->announce(card::SlotState::muteCard);
                break;
            case Scene::failedReRead: {
                // The first read succeeds with the observer not yet set. From then on each
                // exchange with the card throws, so the re-read triggered by switching on the
                // tries check fails while the earlier data has already been read.
                const auto card = insertAndRead(*reader);
                card->setExchangeObserver(
                    [](const sim::LoggedAPDU&) { throw std::runtime_error("the card is gone"); });
                monitor::setPinTriesCheck(true);
                monitor_->pinTriesCheckChanged();
                runBackground();
                break;
            }
            case Scene::noAccess:
            case Scene::noReader:
            case Scene::emptyReader:
                break;
        }
        monitor::test::settle();
        return panel;
    }

    bool registered_ = true;
    // A year before the default card's end, well outside the 60-day warning, so badges are green
    // unless a test moves the time.
    std::chrono::system_clock::time_point now_ = defaultCardEnd - std::chrono::days{365};
    std::vector<QUrl> opened_;
    // Members of a derived class are destroyed before those of its base, so the model goes before
    // monitor_, over which it is built.
    std::unique_ptr<PanelModel> panel_;  // before the monitor goes
};

}  // namespace lumid::ui::panel::test
