#pragma once

#include <QLocalServer>
#include <QObject>
#include <QString>

namespace lumid::ui::shell {

// One running Lumid per user: the first start listens on a local socket, a later start tells it
// to show its panel and ends.
//
//     SingleInstance instance;
//     if (!instance.claim()) return 0;
//     QObject::connect(&instance, &SingleInstance::showRequested, ...);
class SingleInstance final : public QObject {
    Q_OBJECT

public:
    // The socket in the user's runtime directory ($XDG_RUNTIME_DIR, or the private directory Qt
    // makes when it is not set), else in a folder of the temporary directory that only this user can
    // enter; named after the app's identifier. Empty when there is no such place.
    static QString defaultName();

    explicit SingleInstance(QString name = defaultName(), QObject* parent = nullptr);

    // True when this is the only instance: it now answers later starts. False when another
    // instance of this user runs: it has been asked to show itself, and the caller should end.
    // A socket left behind by an instance that crashed is taken over; one held by another user's
    // program never sends this start away. When the socket cannot be made at all (or there is no
    // name) the instance runs unguarded (true) and says so in the log.
    bool claim();

    const QString& name() const { return name_; }

signals:
    // A later start asked this instance to show itself.
    void showRequested();

private:
    bool askRunningInstance() const;
    void accept();

    QString name_;
    QLocalServer server_;
};

}  // namespace lumid::ui::shell
