// SPDX-License-Identifier: MIT
#include "DBusNotifier.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

namespace tarnwick {

namespace {
const QString service = QStringLiteral("org.freedesktop.Notifications");
const QString path = QStringLiteral("/org/freedesktop/Notifications");
const QString iface = QStringLiteral("org.freedesktop.Notifications");
} // namespace

DBusNotifier::DBusNotifier(QDBusConnection bus, QString appName, QObject* parent)
    : Notifier(parent)
    , m_bus(std::move(bus))
    , m_appName(std::move(appName))
{
    // Only signals from the owner of the notification service's name, and
    // only for ids it gave to us, are taken as clicks.
    m_bus.connect(service, path, iface, QStringLiteral("ActionInvoked"), this,
                  SLOT(onActionInvoked(uint, QString)));
    m_bus.connect(service, path, iface, QStringLiteral("NotificationClosed"), this,
                  SLOT(onNotificationClosed(uint, uint)));

    // A server that renders markup would otherwise read '<' and '&' in an
    // engine's detail text as tags.
    auto* caps = new QDBusPendingCallWatcher(
        m_bus.asyncCall(QDBusMessage::createMethodCall(service, path, iface, QStringLiteral("GetCapabilities"))),
        this);
    connect(caps, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        const QDBusPendingReply<QStringList> reply = *w;
        if (reply.isValid())
            m_markup = reply.value().contains(QStringLiteral("body-markup"));
        m_capsKnown = true;
        w->deleteLater();
    });
}

void DBusNotifier::notify(const QString& title, const QString& body)
{
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, iface, QStringLiteral("Notify"));
    const QStringList actions{QStringLiteral("default"), QStringLiteral("Open Tarnwick")};
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("tarnwick"));
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue(uchar(1)));
    call << m_appName << uint(0) << QString() << title << (m_markup ? body.toHtmlEscaped() : body) << actions
         << hints << int(-1);
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        const QDBusPendingReply<uint> reply = *w;
        if (reply.isValid())
            m_ids.insert(reply.value());
        w->deleteLater();
    });
}

void DBusNotifier::onActionInvoked(uint id, const QString& actionKey)
{
    Q_UNUSED(actionKey);
    if (m_ids.contains(id))
        Q_EMIT activated();
}

void DBusNotifier::onNotificationClosed(uint id, uint reason)
{
    Q_UNUSED(reason);
    m_ids.remove(id);
}

} // namespace tarnwick
