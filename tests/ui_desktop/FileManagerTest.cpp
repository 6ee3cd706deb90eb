/*
 * Checks that a file is shown through the file manager's D-Bus service, and that its folder is
 * opened through a callback when nobody owns the service name. The suite starts a bus daemon of
 * its own and puts its address into the environment before the application object and the first
 * session connection exist. The request and its answer travel over the bus, so each test runs the
 * event loop until the result has arrived.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QElapsedTimer>
#include <QObject>
#include <QStringList>
#include <QUrl>

#include <memory>
#include <optional>

#include "Process.hpp"
#include "lumid/ui/desktop/FileManager.hpp"

namespace lumid::ui::desktop {
namespace {

// What a file manager gets asked to show.
class FakeFileManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

public:
    QStringList shown;

public slots:
    // Exported as a D-Bus method under the interface named above, so name and parameter types must
    // match what the caller sends.
    void ShowItems(const QStringList& uris, const QString& startupId) {
        Q_UNUSED(startupId);
        shown += uris;
    }
};

constexpr auto service = "org.freedesktop.FileManager1";
const QString file = "/home/petar/Dokumenti/Ugovor-potpisan (2).pdf";

// A session bus of the test's own, so the desktop's file manager is never asked.
class FileManagerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        daemon_ = std::make_unique<BackgroundProcess>(
            std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--print-address=1"});
        const auto address = daemon_->waitForLine("unix:", std::chrono::seconds(10));
        ASSERT_TRUE(address) << "dbus-daemon did not start: " << daemon_->output();
        qputenv("DBUS_SESSION_BUS_ADDRESS", QByteArray::fromStdString(*address));
        int argc = 0;
        application_ = std::make_unique<QCoreApplication>(argc, nullptr);
    }
    // The application goes first, while the bus it is connected to is still running.
    static void TearDownTestSuite() {
        application_.reset();
        daemon_.reset();
    }

    // Runs the event loop until `done` or a few seconds have passed.
    template <class Predicate>
    static bool waitFor(Predicate done) {
        QElapsedTimer timer;
        timer.start();
        while (!done() && timer.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // Asked once more after the loop, so a result that came in with the last round still
        // counts.
        return done();
    }

    // Stays empty unless the callback runs, which lets a test prove that the folder was not
    // opened.
    std::optional<QUrl> folderOpened_;
    std::function<void(const QUrl&)> openFolder_ = [this](const QUrl& folder) { folderOpened_ = folder; };

    static inline std::unique_ptr<BackgroundProcess> daemon_;
    static inline std::unique_ptr<QCoreApplication> application_;
};

TEST_F(FileManagerTest, AsksTheFileManagerToShowTheFileSelected) {
    // A second connection plays the file manager, apart from the session connection.
    auto connection = QDBusConnection::connectToBus(qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"), "manager");
    FakeFileManager manager;
    // The object is registered before the name is taken, so whoever sees the name can already call
    // it.
    ASSERT_TRUE(connection.registerObject("/org/freedesktop/FileManager1", &manager,
                                          QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(connection.registerService(service));

    showInFileManager(file, openFolder_);

    ASSERT_TRUE(waitFor([&] { return !manager.shown.isEmpty(); }));
    EXPECT_EQ(manager.shown, QStringList{QUrl::fromLocalFile(file).toString()});
    // The folder is not opened besides.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
    EXPECT_FALSE(folderOpened_);
    // Gives the name back, because the other test needs a bus without a file manager.
    connection.unregisterService(service);
    QDBusConnection::disconnectFromBus("manager");
}

TEST_F(FileManagerTest, OpensTheFolderWhereNoFileManagerAnswers) {
    ASSERT_FALSE(QDBusConnection::sessionBus().interface()->isServiceRegistered(service).value());

    showInFileManager(file, openFolder_);

    ASSERT_TRUE(waitFor([&] { return folderOpened_.has_value(); }));
    EXPECT_EQ(*folderOpened_, QUrl::fromLocalFile("/home/petar/Dokumenti"));
}

}  // namespace
}  // namespace lumid::ui::desktop

#include "FileManagerTest.moc"
