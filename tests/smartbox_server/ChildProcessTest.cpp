// What programs the app starts inherit from the signing service: nothing. A child that kept the
// listener would hold the port after the app ends.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "ServerTestSupport.hpp"
#include "Subprocess.hpp"

namespace lumid::smartbox::test {
namespace {

std::vector<int> openDescriptors() {
    std::vector<int> descriptors;
    DIR* const directory = opendir("/proc/self/fd");
    if (directory == nullptr) throw std::runtime_error("no /proc/self/fd");
    const int own = dirfd(directory);
    while (const dirent* entry = readdir(directory)) {
        if (entry->d_name[0] == '.') continue;
        const int fd = std::stoi(entry->d_name);
        if (fd != own) descriptors.push_back(fd);
    }
    closedir(directory);
    return descriptors;
}

bool isSocket(int fd) {
    struct stat status {};
    return fstat(fd, &status) == 0 && S_ISSOCK(status.st_mode);
}

// The port at the other end of a TCP connection; 0 for anything else.
std::uint16_t peerPort(int fd) {
    sockaddr_in address{};
    socklen_t size = sizeof address;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0 || address.sin_family != AF_INET) {
        return 0;
    }
    return ntohs(address.sin_port);
}

class ServiceWithAPage : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(port_, 0);
        ASSERT_EQ(page_.read(), greeting());
    }

    TestServer server_{freeLoopbackPorts(1)};
    const std::uint16_t port_ = server_.waitUntilListening();
    PageClient page_ = PageClient::withOrigin(port_);
};

// The listener and the page's connection, and any other socket of the process but the test page's own
// end, are closed when a program is started.
TEST_F(ServiceWithAPage, EverySocketIsClosedOnExec) {
    unsigned serviceSockets = 0;
    for (const int fd : openDescriptors()) {
        if (!isSocket(fd) || peerPort(fd) == port_) continue;
        EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << "descriptor " << fd;
        ++serviceSockets;
    }
    EXPECT_GE(serviceSockets, 2u) << "the listener and the page's connection";
}

// A real program started the way the app starts programs lists the descriptors it got: standard input,
// output and error only. Not the service's sockets, nor the test page's, nor a descriptor that some
// code of the process left inheritable.
TEST_F(ServiceWithAPage, AChildProgramHoldsNoneOfTheDescriptors) {
    const int inheritable = eventfd(0, 0);
    ASSERT_GE(inheritable, 0);
    const auto result =
        monitor::runSubprocess({"find", "/proc/self/fd/", "-mindepth", "1", "-printf", "%f %l\n"});
    close(inheritable);
    ASSERT_EQ(result.exitStatus, 0) << result.err;

    std::vector<std::string> held;
    std::istringstream lines(result.out);
    for (std::string line; std::getline(lines, line);) {
        // find's own handles on the folders it works in.
        const std::string target = line.substr(line.find(' ') + 1);
        if (target.starts_with("/proc/") || std::filesystem::is_directory(target)) continue;
        held.push_back(line);
    }
    ASSERT_GE(held.size(), 3u) << result.out;
    EXPECT_EQ(held[0], "0 /dev/null");
    EXPECT_TRUE(held[1].starts_with("1 pipe:")) << held[1];
    EXPECT_TRUE(held[2].starts_with("2 pipe:")) << held[2];
    EXPECT_EQ(held.size(), 3u) << result.out;
}

}  // namespace
}  // namespace lumid::smartbox::test
