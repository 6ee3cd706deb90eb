// One C_SignInit + C_Sign through the PKCS#11 module's code against the card's raw RSA operation
// alone, both on the same in-process virtual card with no latency. The ratio is what the module adds:
// locking, session and object lookup, block encoding and the card session of each call.
#include <benchmark/benchmark.h>
#include <p11-kit/pkcs11.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "Module.hpp"
#include "RatioReporter.hpp"
#include "lumid/card/RSAPadding.hpp"
#include "lumid/card/SerbianIDCard.hpp"
#include "lumid/sim/CardLayout.hpp"
#include "lumid/sim/SimulatedSlot.hpp"
#include "lumid/sim/VirtualCard.hpp"

namespace {

using lumid::Bytes;

const Bytes message = {'L', 'u', 'm', 'i', 'd'};

std::shared_ptr<lumid::card::Slot> benchSlot;

void check(CK_RV rv, const char* what) {
    if (rv != CKR_OK) throw std::runtime_error(std::string(what) + " failed: " + std::to_string(rv));
}

// The module initialised on one simulated reader with the virtual card, logged in.
struct Module {
    CK_FUNCTION_LIST_PTR p11 = nullptr;
    CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
    CK_OBJECT_HANDLE key = CK_INVALID_HANDLE;

    Module() {
        lumid::pkcs11::setSlotManagerFactory([] {
            auto manager = std::make_unique<lumid::sim::SimulatedSlotManager>();
            static const auto pki = lumid::sim::TestPKI::generate();
            const auto slot = manager->addReader("Bench Reader");
            slot->insert(std::make_shared<lumid::sim::VirtualCard>(lumid::sim::CardProfile{}, pki));
            benchSlot = slot;
            return manager;
        });
        check(C_GetFunctionList(&p11), "C_GetFunctionList");
        check(p11->C_Initialize(nullptr), "C_Initialize");
        CK_SLOT_ID slot = 0;
        CK_ULONG count = 1;
        check(p11->C_GetSlotList(CK_TRUE, &slot, &count), "C_GetSlotList");
        if (count != 1) throw std::runtime_error("no token");
        check(p11->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &session), "C_OpenSession");
        std::string pin = lumid::sim::CardProfile{}.pin;
        check(p11->C_Login(session, CKU_USER, reinterpret_cast<CK_UTF8CHAR_PTR>(pin.data()), pin.size()),
              "C_Login");
        CK_OBJECT_CLASS keyClass = CKO_PRIVATE_KEY;
        CK_ATTRIBUTE wanted{CKA_CLASS, &keyClass, sizeof keyClass};
        check(p11->C_FindObjectsInit(session, &wanted, 1), "C_FindObjectsInit");
        check(p11->C_FindObjects(session, &key, 1, &count), "C_FindObjects");
        check(p11->C_FindObjectsFinal(session), "C_FindObjectsFinal");
        if (count != 1) throw std::runtime_error("no private key");
    }
    ~Module() { p11->C_Finalize(nullptr); }
};

void BM_ModuleSign(benchmark::State& state) {
    Module module;
    CK_MECHANISM mechanism{CKM_SHA256_RSA_PKCS, nullptr, 0};
    Bytes data = message;
    Bytes signature(256);
    for (auto _ : state) {
        CK_ULONG length = signature.size();
        check(module.p11->C_SignInit(module.session, &mechanism, module.key), "C_SignInit");
        check(module.p11->C_Sign(module.session, data.data(), data.size(), signature.data(), &length),
              "C_Sign");
    }
}
BENCHMARK(BM_ModuleSign)->Unit(benchmark::kMicrosecond);

void BM_DirectRawRSA(benchmark::State& state) {
    Module module;  // the same reader and card, and its PIN verified on a channel of our own
    const auto channel = benchSlot->makeSmartCard();
    lumid::card::SerbianIDCard idCard(*channel);
    channel->withSession([&] {
        idCard.selectApplication();
        idCard.verifyPIN(lumid::sim::CardProfile{}.pin);
    });
    const Bytes block = lumid::card::RSAPadding::pkcs1SHA256(message, 256);
    const Bytes key = {lumid::sim::layout::authKey >> 8, lumid::sim::layout::authKey & 0xFF};
    for (auto _ : state) {
        benchmark::DoNotOptimize(channel->withSession([&] { return idCard.rawRSA(key, block, false); }));
    }
}
BENCHMARK(BM_DirectRawRSA)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    return lumid::bench::runWithRatios(argc, argv,
                                       {{"C_Sign / direct rawRSA", "BM_ModuleSign", "BM_DirectRawRSA"}});
}
