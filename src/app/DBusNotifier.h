// SPDX-License-Identifier: MIT
#pragma once

#include "Notifier.h"

#include <QDBusConnection>
#include <QSet>

namespace tarnwick {

// org.freedesktop.Notifications on a D-Bus connection (the session bus by
// default). Each notification carries a "default" action, so a click comes
// back as ActionInvoked with its id.
class DBusNotifier final : public Notifier {
    Q_OBJECT

public:
    explicit DBusNotifier(QDBusConnection bus = QDBusConnection::sessionBus(),
                          QString appName = QStringLiteral("Tarnwick"), QObject* parent = nullptr);

    void notify(const QString& title, const QString& body) override;
    // Ids the server gave to notifications raised here and not yet closed.
    QSet<uint> pendingIds() const { return m_ids; }
    // The server has answered (or failed) the capability query.
    bool capabilitiesKnown() const { return m_capsKnown; }

private Q_SLOTS:
    void onActionInvoked(uint id, const QString& actionKey);
    void onNotificationClosed(uint id, uint reason);

private:
    QDBusConnection m_bus;
    QString m_appName;
    QSet<uint> m_ids;
    bool m_markup = false;
    bool m_capsKnown = false;
};

} // namespace tarnwick
