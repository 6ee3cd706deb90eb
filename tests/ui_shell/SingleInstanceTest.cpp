// One running Lumid per user: a later start, in this process or another, finds the first, asks it
// to show itself and gives way; a socket left by a crashed instance is taken over; junk sent to
// the socket is ignored.
#include <gtest/gtest.h>

#include <QLocalSocket>
#include <QSignalSpy>

#include <chrono>
#include <filesystem>

#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "Process.hpp"
#include "TemporaryHome.hpp"
#include "lumid/ui/shell/SingleInstance.hpp"

namespace lumid::ui::shell {
namespace {

using namespace std::chrono_literals;

// Generous: these waits end as soon as the event arrives; they only keep a broken build from hanging.
constexpr int eventWaitMs = 10000;

class SingleInstanceTest : public ::testing::Test {
protected:
    TemporaryDirectory directory_{"lumid-instance"};
    QString name_ = QString::fromStdString((directory_.path() / "instance").string());
};

TEST_F(SingleInstanceTest, SecondInstanceAsksTheFirstToShowAndGivesWay) {
    SingleInstance first(name_);
    QSignalSpy shown(&first, &SingleInstance::showRequested);
    ASSERT_TRUE(first.claim());

    SingleInstance second(name_);
    EXPECT_FALSE(second.claim());
    ASSERT_TRUE(shown.wait(eventWaitMs));
    EXPECT_EQ(shown.count(), 1);

    // The first keeps answering: a third start gives way as well, and the first shows once more.
    SingleInstance third(name_);
    EXPECT_FALSE(third.claim());
    ASSERT_TRUE(shown.wait(eventWaitMs));
    EXPECT_EQ(shown.count(), 2);
}

TEST_F(SingleInstanceTest, SocketLeftByACrashedInstanceIsTakenOver) {
    // A bound socket whose owner went away without removing it, as after a crash.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray path = name_.toLocal8Bit();
    ASSERT_LT(static_cast<std::size_t>(path.size()), sizeof(address.sun_path));
    std::copy(path.begin(), path.end(), address.sun_path);
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    ::close(fd);
    ASSERT_TRUE(std::filesystem::is_socket(directory_.path() / "instance"));

    SingleInstance restarted(name_);
    QSignalSpy shown(&restarted, &SingleInstance::showRequested);
    EXPECT_TRUE(restarted.claim());

    SingleInstance later(name_);
    EXPECT_FALSE(later.claim());
    ASSERT_TRUE(shown.wait(eventWaitMs));
}

TEST_F(SingleInstanceTest, JunkOnTheSocketIsIgnored) {
    SingleInstance first(name_);
    QSignalSpy shown(&first, &SingleInstance::showRequested);
    ASSERT_TRUE(first.claim());

    for (const QByteArray& junk : {QByteArray("hello\n"), QByteArray("shows\n"), QByteArray(" show\n"),
                                   QByteArray("\0show\n", 6), QByteArray(4096, 'x')}) {
        QLocalSocket peer;
        peer.connectToServer(name_);
        ASSERT_TRUE(peer.waitForConnected(eventWaitMs));
        QSignalSpy cutOff(&peer, &QLocalSocket::disconnected);
        peer.write(junk);
        // The instance reads it and hangs up.
        ASSERT_TRUE(cutOff.wait(eventWaitMs)) << junk.left(16).toStdString();
    }
    EXPECT_EQ(shown.count(), 0);
    // A real request after the junk is the only one that counts.
    SingleInstance second(name_);
    EXPECT_FALSE(second.claim());
    ASSERT_TRUE(shown.wait(eventWaitMs));
    EXPECT_EQ(shown.count(), 1);
}

TEST_F(SingleInstanceTest, SecondProcessGivesWayToThisOne) {
    SingleInstance first(name_);
    QSignalSpy shown(&first, &SingleInstance::showRequested);
    ASSERT_TRUE(first.claim());

    const auto probe = runProcess({LUMID_INSTANCE_PROBE, name_.toStdString()});
    EXPECT_EQ(probe.exitStatus, 0) << probe.err;
    EXPECT_EQ(probe.out, "second\n");
    ASSERT_TRUE(shown.wait(eventWaitMs));
}

TEST_F(SingleInstanceTest, ThisProcessGivesWayToARunningOne) {
    BackgroundProcess running({LUMID_INSTANCE_PROBE, name_.toStdString()});
    ASSERT_TRUE(running.waitForLine("first", 10s)) << running.output();

    SingleInstance later(name_);
    EXPECT_FALSE(later.claim());
    EXPECT_TRUE(running.waitForLine("shown", 10s)) << running.output();
}

// ---- another user's program on the socket's path

constexpr uid_t otherUser = 65534;
constexpr const char* setpriv = "/usr/bin/setpriv";

// Making files and programs of another user takes root.
bool canActAsAnotherUser() {
    return ::geteuid() == 0 && std::filesystem::exists(setpriv);
}

TEST_F(SingleInstanceTest, AnotherUsersListenerDoesNotSendThisStartAway) {
    if (!canActAsAnotherUser()) GTEST_SKIP() << "needs root and " << setpriv;
    // A shared folder where another user listens first on the name this start uses.
    ::chmod(directory_.path().c_str(), 01777);
    BackgroundProcess squatter({setpriv, "--reuid=65534", "--regid=65534", "--clear-groups",
                                LUMID_INSTANCE_PROBE, name_.toStdString()});
    ASSERT_TRUE(squatter.waitForLine("first", 10s)) << squatter.output();

    SingleInstance mine(name_);
    EXPECT_TRUE(mine.claim());
}

struct PrivateFolderCase {
    const char* name;
    // Prepares the temporary directory (a shared one, like /tmp) around the folder Lumid's own fallback uses.
    void (*prepare)(const std::filesystem::path& ownFolder);
    bool usable;  // whether a socket name is given at all
};

void PrintTo(const PrivateFolderCase& example, std::ostream* out) {
    *out << example.name;
}

class SingleInstanceFallback : public ::testing::TestWithParam<PrivateFolderCase> {};

// Without XDG_RUNTIME_DIR, and with Qt's own fallback folder held by another user, the socket still
// lives in a folder only this user can enter, or nowhere.
TEST_P(SingleInstanceFallback, SocketIsOnlyInAFolderOfThisUser) {
    if (!canActAsAnotherUser()) GTEST_SKIP() << "needs root and " << setpriv;
    TemporaryDirectory shared("lumid-shared-tmp");
    ::chmod(shared.path().c_str(), 01777);
    const ScopedEnvironment tmp("TMPDIR", shared.path().string());
    const ScopedEnvironment noRuntime("XDG_RUNTIME_DIR", std::nullopt);
    const passwd* user = ::getpwuid(::geteuid());
    ASSERT_NE(user, nullptr);
    const auto qtFolder = shared.path() / ("runtime-" + std::string(user->pw_name));
    std::filesystem::create_directory(qtFolder);
    ASSERT_EQ(::chown(qtFolder.c_str(), otherUser, otherUser), 0);
    GetParam().prepare(shared.path() / ("lumid-" + std::to_string(::geteuid())));

    const QString name = SingleInstance::defaultName();
    if (!GetParam().usable) {
        EXPECT_TRUE(name.isEmpty()) << name.toStdString();
        // No name: this start runs on its own rather than trusting a place others can write.
        EXPECT_TRUE(SingleInstance(name).claim());
        return;
    }
    ASSERT_TRUE(name.startsWith(QLatin1Char('/'))) << name.toStdString();
    const std::filesystem::path folder = std::filesystem::path(name.toStdString()).parent_path();
    struct stat status {};
    ASSERT_EQ(::lstat(folder.c_str(), &status), 0) << folder;
    EXPECT_TRUE(S_ISDIR(status.st_mode)) << folder;
    EXPECT_EQ(status.st_uid, ::geteuid()) << folder;
    EXPECT_EQ(status.st_mode & 0777, 0700u) << folder;
}

INSTANTIATE_TEST_SUITE_P(
    Folders, SingleInstanceFallback,
    ::testing::Values(PrivateFolderCase{"Free", [](const std::filesystem::path&) {}, true},
                      PrivateFolderCase{"OwnButOpen",
                                        [](const std::filesystem::path& folder) {
                                            std::filesystem::create_directory(folder);
                                            ::chmod(folder.c_str(), 0777);
                                        },
                                        true},
                      PrivateFolderCase{"HeldByAnotherUser",
                                        [](const std::filesystem::path& folder) {
                                            std::filesystem::create_directory(folder);
                                            ::chmod(folder.c_str(), 0700);
                                            ASSERT_EQ(::chown(folder.c_str(), otherUser, otherUser), 0);
                                        },
                                        false},
                      PrivateFolderCase{"LinkToAFolderOfThisUser",
                                        [](const std::filesystem::path& folder) {
                                            const auto target = folder.parent_path() / "elsewhere";
                                            std::filesystem::create_directory(target);
                                            ::chmod(target.c_str(), 0700);
                                            std::filesystem::create_directory_symlink(target, folder);
                                        },
                                        false}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(SingleInstanceName, LivesInTheUsersRuntimeDirectory) {
    TemporaryDirectory runtime("lumid-runtime");
    ::chmod(runtime.path().c_str(), 0700);
    const ScopedEnvironment xdg("XDG_RUNTIME_DIR", runtime.path().string());
    EXPECT_EQ(SingleInstance::defaultName().toStdString(),
              (runtime.path() / (std::string(LUMID_APP_ID) + ".instance")).string());
}

}  // namespace
}  // namespace lumid::ui::shell
