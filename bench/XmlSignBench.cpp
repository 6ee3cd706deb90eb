// Signing a large tax form the way the portal asks for it (Base64 in, enveloped signature, Base64
// out) with the virtual card at zero latency, against `xmlsec1 --sign` of the same document with a
// software key of the same size, in the same run. Also reports our peak memory per document byte.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "RatioReporter.hpp"
#include "lumid/sim/CardProfile.hpp"
#include "lumid/sim/SimulatedSlot.hpp"
#include "lumid/smartbox/SmartBoxCardBackend.hpp"
#include "lumid/smartbox/XMLSigner.hpp"

namespace {

namespace fs = std::filesystem;
using namespace lumid;

const fs::path workDirectory = LUMID_BENCH_WORK_DIR;
constexpr std::size_t mebibyte = 1024 * 1024;

std::string taxForm(std::size_t size) {
    std::string form = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Prijava xmlns=\"urn:lumid:bench\">\n";
    for (std::size_t item = 0; form.size() < size - 64; ++item) {
        form += "  <Stavka rb=\"" + std::to_string(item) +
                "\">Iznos 1250,00 dinara, obveznik Petrović</Stavka>\n";
    }
    return form + "</Prijava>\n";
}

// The same form with the empty signature xmlsec1 fills in.
std::string xmlsecTemplate(const std::string& form) {
    const std::string signature =
        "<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\"><SignedInfo>"
        "<CanonicalizationMethod Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/>"
        "<SignatureMethod Algorithm=\"http://www.w3.org/2001/04/xmldsig-more#rsa-sha256\"/>"
        "<Reference URI=\"\"><Transforms><Transform "
        "Algorithm=\"http://www.w3.org/2000/09/xmldsig#enveloped-signature\"/></Transforms>"
        "<DigestMethod Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha256\"/><DigestValue/></Reference>"
        "</SignedInfo><SignatureValue/><KeyInfo><X509Data/></KeyInfo></Signature>";
    std::string result = form;
    result.insert(result.rfind("</Prijava>"), signature);
    return result;
}

struct VirtualReader {
    sim::SimulatedSlotManager readers;
    std::shared_ptr<smartbox::SmartBoxCardSource> source = std::make_shared<smartbox::SmartBoxCardSource>();
    smartbox::SmartBoxCardBackend backend{source};

    VirtualReader() {
        static const auto pki =
            sim::TestPKI::loadOrCreate(workDirectory / "pki", sim::CardProfile{}.certificateHolder());
        const auto slot = readers.addReader("Bench Reader");
        slot->insert(std::make_shared<sim::VirtualCard>(sim::CardProfile{}, pki));
        source->setSlot(slot);
    }
};

// What the session does for GET_SIGNED_XML.
std::string signForPortal(smartbox::SmartBoxCard& card, const std::string& payload) {
    Bytes signedBytes;
    {
        smartbox::XMLSigner::Document document(smartbox::XMLSigner::decodePayload(payload));
        signedBytes = smartbox::XMLSigner::signEnveloped(document, card, "MUP-7202", "1234");
    }
    return smartbox::XMLSigner::encodePayload(signedBytes);
}

long statusKilobytes(const std::string& field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
    }
    return 0;
}

// Peak resident memory that one signature adds, in bytes; the kernel's high-water mark is reset first.
double peakBytesOfOneSignature(smartbox::SmartBoxCard& card, const std::string& payload) {
    std::ofstream("/proc/self/clear_refs") << "5";
    const long before = statusKilobytes("VmRSS");
    benchmark::DoNotOptimize(signForPortal(card, payload));
    return static_cast<double>(statusKilobytes("VmHWM") - before) * 1024.0;
}

void BM_Lumid(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0)) * mebibyte;
    VirtualReader reader;
    const std::string form = taxForm(size);
    const std::string payload = smartbox::XMLSigner::encodePayload(
        lumid::ByteView(reinterpret_cast<const std::uint8_t*>(form.data()), form.size()));
    state.counters["peak/doc"] = peakBytesOfOneSignature(reader.backend, payload) / static_cast<double>(size);
    for (auto _ : state) benchmark::DoNotOptimize(signForPortal(reader.backend, payload));
}
BENCHMARK(BM_Lumid)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

// A root with `declarations` namespace prefixes and 1,000 empty children: refused before the card is
// asked, since canonicalising it would take seconds. Reports how long finding that out takes.
void BM_LumidRefusesNamespaceHeavyForm(benchmark::State& state) {
    VirtualReader reader;
    std::string form = "<r";
    for (int i = 0; i < state.range(0); ++i) {
        form += " xmlns:p" + std::to_string(i) + "=\"urn:bench:" + std::to_string(i) + "\"";
    }
    form += ">";
    for (int i = 0; i < 1000; ++i) form += "<c/>";
    form += "</r>";
    const std::string payload = smartbox::XMLSigner::encodePayload(
        lumid::ByteView(reinterpret_cast<const std::uint8_t*>(form.data()), form.size()));
    for (auto _ : state) {
        try {
            benchmark::DoNotOptimize(signForPortal(reader.backend, payload));
            state.SkipWithError("signed");
        } catch (const smartbox::XMLSigner::Failure&) {
            // the refusal being timed
        }
    }
}
BENCHMARK(BM_LumidRefusesNamespaceHeavyForm)->Arg(1000)->Arg(2000)->Unit(benchmark::kMicrosecond);

// Parsing alone of `elements` elements with `attributes` attributes each, the most the signer takes
// at 8 x 1,024, and the refusal of 200,000 on one element (a 2.8 MB form), which the parser would
// spend minutes on.
void BM_LumidAttributeHeavyForm(benchmark::State& state) {
    std::string form = "<r>";
    for (int element = 0; element < state.range(0); ++element) {
        form += "<e";
        for (int i = 0; i < state.range(1); ++i) form += " a" + std::to_string(i) + "=\"v\"";
        form += "/>";
    }
    form += "</r>";
    const lumid::ByteView bytes(reinterpret_cast<const std::uint8_t*>(form.data()), form.size());
    for (auto _ : state) {
        try {
            smartbox::XMLSigner::Document document(bytes);
            benchmark::DoNotOptimize(&document);
        } catch (const smartbox::XMLSigner::Failure&) {
            // the refusal being timed
        }
    }
}
BENCHMARK(BM_LumidAttributeHeavyForm)->Args({8, 1024})->Args({1, 200000})->Unit(benchmark::kMillisecond);

void BM_XmlSec1(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0)) * mebibyte;
    VirtualReader reader;  // the same PKI: the software key has the card key's size
    const fs::path input = workDirectory / ("template-" + std::to_string(state.range(0)) + ".xml");
    std::ofstream(input) << xmlsecTemplate(taxForm(size));
    const fs::path pki = workDirectory / "pki";
    const std::string command =
        "xmlsec1 --sign --privkey-pem " + (pki / "sign.key").string() + "," + (pki / "sign.pem").string() +
        " --output " + (workDirectory / "signed.xml").string() + " " + input.string() + " >/dev/null 2>&1";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) state.SkipWithError("xmlsec1 --sign failed");
    }
}
BENCHMARK(BM_XmlSec1)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    fs::create_directories(workDirectory);
    return lumid::bench::runWithRatios(
        argc, argv,
        {{"1 MiB: Lumid / xmlsec1", "BM_Lumid/1/real_time", "BM_XmlSec1/1/real_time"},
         {"4 MiB: Lumid / xmlsec1", "BM_Lumid/4/real_time", "BM_XmlSec1/4/real_time"}});
}
