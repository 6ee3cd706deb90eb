// What the signing service's memory does under large and deeply nested messages, as the process
// reports it (/proc/self/status) and as the allocator counts it. Prints measurements; asserts nothing.
//   1. The peak while one 4 MiB message of nested brackets is read (VmHWM before and after).
//   2. The resident size and heap in use before and after 50 pages each sent a 4 MiB message and
//      stayed connected.
#include <malloc.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <condition_variable>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "lumid/smartbox/SmartBoxJSON.hpp"
#include "lumid/smartbox/SmartBoxServer.hpp"

namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using lumid::smartbox::SmartBoxServer;

constexpr std::size_t messageSize = 4 * 1024 * 1024;
constexpr unsigned pageCount = 50;
const std::string origin = "https://portal.example";

// A field of /proc/self/status in kB, such as VmRSS or VmHWM.
long statusKilobytes(const std::string& field) {
    std::ifstream status("/proc/self/status");
    for (std::string name; status >> name;) {
        long value = 0;
        if (name == field + ":" && status >> value) return value;
        status.ignore(4096, '\n');
    }
    return -1;
}

long heapInUseKilobytes() {
    const auto info = mallinfo2();
    return static_cast<long>((info.uordblks + info.hblkhd) / 1024);
}

void measureDeepNesting() {
    const std::size_t depth = messageSize / 2 - 8;
    const std::string text = "{\"v\":" + std::string(depth, '[') + std::string(depth, ']') + "}";
    const long before = statusKilobytes("VmHWM");
    const bool read = lumid::smartbox::parseMessage(text).has_value();
    std::cout << "4 MiB nested message: " << (read ? "read" : "refused") << ", peak resident size " << before
              << " kB before, " << statusKilobytes("VmHWM") << " kB after\n";
}

// The card is never asked: the pages only send GET_INFO.
class NoCard final : public lumid::smartbox::SmartBoxCard {
public:
    std::optional<std::string> readerName() override { return std::nullopt; }
    std::vector<lumid::smartbox::SmartBoxCertificate> certificates(std::string_view) override { return {}; }
    lumid::smartbox::SmartBoxSignature sign(lumid::ByteView, std::string_view,
                                            std::string_view) override {
        throw std::logic_error("not used");
    }
};

// Starts a server on a port the system picks and gives the port it listens on.
std::uint16_t listeningPort(std::optional<SmartBoxServer>& server) {
    std::uint16_t port = 0;
    {
        net::io_context io;
        const tcp::acceptor probe(io, tcp::endpoint(net::ip::address_v4::loopback(), 0));
        port = probe.local_endpoint().port();
    }
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<SmartBoxServer::State> settled;
    server.emplace([] { return std::make_shared<NoCard>(); },
                   [&](const SmartBoxServer::State& state) {
                       if (state.kind == SmartBoxServer::State::Kind::starting) return;
                       const std::lock_guard lock(mutex);
                       settled = state;
                       changed.notify_all();
                   },
                   SmartBoxServer::Settings{origin, {port}});
    server->start();
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return settled.has_value(); });
    return settled->kind == SmartBoxServer::State::Kind::listening ? port : 0;
}

void measureLargeMessages() {
    std::optional<SmartBoxServer> server;
    const std::uint16_t port = listeningPort(server);
    if (port == 0) throw std::runtime_error("the server found no port");

    net::io_context io;
    std::vector<websocket::stream<tcp::socket>> pages;
    beast::flat_buffer buffer;
    for (unsigned i = 0; i < pageCount; ++i) {
        auto& page = pages.emplace_back(io);
        page.next_layer().connect(tcp::endpoint(net::ip::address_v4::loopback(), port));
        page.set_option(websocket::stream_base::decorator(
            [](websocket::request_type& request) { request.set(beast::http::field::origin, origin); }));
        page.handshake("127.0.0.1", "/");
        page.read(buffer);  // the greeting
        buffer.clear();
    }
    const long rssBefore = statusKilobytes("VmRSS");
    const long heapBefore = heapInUseKilobytes();
    for (auto& page : pages) {
        std::string message = R"({"operation":"GET_INFO","input":{"sbSession":)"
                              R"("00000001-1234-4abc-8def-0123456789ab","host":"portal.example"}})";
        message.resize(messageSize, ' ');
        page.text(true);
        page.write(net::buffer(message));
        page.read(buffer);
        buffer.clear();
    }
    buffer.shrink_to_fit();
    std::cout << pageCount << " pages after a 4 MiB message each: resident size " << rssBefore
              << " kB before, " << statusKilobytes("VmRSS") << " kB after; heap in use " << heapBefore
              << " kB before, " << heapInUseKilobytes() << " kB after\n";
    for (auto& page : pages) page.next_layer().close();
}

}  // namespace

int main() {
    try {
        measureDeepNesting();
        measureLargeMessages();
        return 0;
    } catch (const std::exception& error) {
        std::cerr << "ServerMemoryBench: " << error.what() << '\n';
        return 1;
    }
}
