// One full card read as the card monitor does it (identity files, PKCS#15 application,
// certificates) on the in-process virtual card with no latency, against a replay of the very same
// commands straight into the virtual card. The ratio is what our side adds: APDU building, chaining,
// parsing, inflating and certificate decoding.
#include <benchmark/benchmark.h>

#include <memory>

#include "RatioReporter.hpp"
#include "lumid/card/SerbianIDCard.hpp"
#include "lumid/sim/SimulatedSlot.hpp"
#include "lumid/sim/VirtualCard.hpp"

namespace {

using lumid::card::SerbianIDCard;
using lumid::sim::VirtualCard;

struct Reader {
    lumid::sim::SimulatedSlotManager manager;
    std::shared_ptr<VirtualCard> card;
    std::unique_ptr<lumid::card::SmartCard> channel;

    Reader() {
        static const auto pki = lumid::sim::TestPKI::generate();
        card = std::make_shared<VirtualCard>(lumid::sim::CardProfile{}, pki);
        const auto slot = manager.addReader("Bench Reader");
        slot->insert(card);
        channel = slot->makeSmartCard();
    }

    void readCard() {
        SerbianIDCard idCard(*channel);
        channel->withSession([&] {
            benchmark::DoNotOptimize(idCard.readEIDFiles());
            idCard.selectApplication();
            benchmark::DoNotOptimize(idCard.readCertificates());
        });
    }
};

void BM_ReadCard(benchmark::State& state) {
    Reader reader;
    const auto before = reader.card->commandCount();
    for (auto _ : state) reader.readCard();
    state.counters["APDUs/read"] =
        static_cast<double>(reader.card->commandCount() - before) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ReadCard)->Unit(benchmark::kMicrosecond);

void BM_CardSideOnly(benchmark::State& state) {
    Reader reader;
    reader.card->clearLog();
    reader.readCard();
    const auto exchanges = reader.card->log();
    for (auto _ : state) {
        for (const auto& exchange : exchanges)
            benchmark::DoNotOptimize(reader.card->process(exchange.command));
    }
}
BENCHMARK(BM_CardSideOnly)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    return lumid::bench::runWithRatios(argc, argv,
                                       {{"card read / card side alone", "BM_ReadCard", "BM_CardSideOnly"}});
}
