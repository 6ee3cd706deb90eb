// A second start of the app, as far as the single-instance check goes: `probe <socket name>`.
// Prints "second" and ends when another instance runs; otherwise prints "first", waits until a
// later start asks it to show itself, prints "shown" and ends.
#include <QCoreApplication>

#include <cstdio>

#include "lumid/ui/shell/SingleInstance.hpp"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fputs("usage: lumid_shell_instance_probe <socket name>\n", stderr);
        return 2;
    }
    lumid::ui::shell::SingleInstance instance(QString::fromLocal8Bit(argv[1]));
    if (!instance.claim()) {
        std::puts("second");
        return 0;
    }
    QObject::connect(&instance, &lumid::ui::shell::SingleInstance::showRequested, &app, [] {
        std::puts("shown");
        QCoreApplication::quit();
    });
    std::puts("first");
    std::fflush(stdout);
    return QCoreApplication::exec();
}
