// SPDX-License-Identifier: MIT
#pragma once

#include "Notifier.h"

#include <QDBusConnection>
#include <QHash>
#include <QImage>
#include <QList>

namespace tarnwick {

// org.freedesktop.Notifications on a D-Bus connection (the session bus by
// default). Each notification carries a "default" action, so a click comes
// back as ActionInvoked with its id, the product's icon and an urgency
// hint. The ids the server gave are remembered with their tokens, at most
// `kRemembered` of them: the oldest are forgotten first.
class DBusNotifier final : public Notifier {
    Q_OBJECT

public:
    static constexpr qsizetype kRemembered = 64;

    explicit DBusNotifier(QDBusConnection bus = QDBusConnection::sessionBus(),
                          QString appName = QStringLiteral("Tarnwick"), QObject* parent = nullptr);

    void notify(const Notification& notification) override;
    // Ids the server gave to notifications raised here and not yet closed
    // or forgotten.
    QList<uint> pendingIds() const { return m_order; }
    // The server has answered (or failed) the capability query.
    bool capabilitiesKnown() const { return m_capsKnown; }

private Q_SLOTS:
    void onActionInvoked(uint id, const QString& actionKey);
    void onNotificationClosed(uint id, uint reason);

private:
    void remember(uint id, quint64 token);

    QDBusConnection m_bus;
    QString m_appName;
    QHash<uint, quint64> m_tokens;
    QList<uint> m_order; // oldest first
    bool m_markup = false;
    bool m_capsKnown = false;
    QImage m_icon;
    QHash<QString, QImage> m_images; // by resource path
    QImage imageOf(const QString& path);
};

} // namespace tarnwick
