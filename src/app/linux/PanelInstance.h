// SPDX-License-Identifier: MIT
#pragma once

#include <QDBusConnection>
#include <QObject>

namespace tarnwick {

// One panel per user session. The first start owns the name
// "org.tarnwick.Panel" on the session bus; a later start asks that owner to
// show its window and ends, so there is one tray icon and one notification
// per finding. Without a session bus every start runs.
class PanelInstance : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.tarnwick.Panel")

public:
    static inline const QString serviceName = QStringLiteral("org.tarnwick.Panel");
    static inline const QString objectPath = QStringLiteral("/org/tarnwick/Panel");

    enum class Claim {
        first,      // this is the panel of the session
        handedOver, // another panel runs and was asked to show itself
        unguarded,  // no session bus, or no answer from it: this one runs
    };

    explicit PanelInstance(QDBusConnection bus = QDBusConnection::sessionBus(), QObject* parent = nullptr);
    ~PanelInstance() override;

    Claim claim();

public Q_SLOTS:
    // Called over the bus by a later start.
    Q_SCRIPTABLE void Show();

Q_SIGNALS:
    void showRequested();

private:
    QDBusConnection m_bus;
    bool m_owner = false;
};

} // namespace tarnwick
