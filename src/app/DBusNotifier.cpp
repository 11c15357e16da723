// SPDX-License-Identifier: MIT
#include "DBusNotifier.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

namespace tarnwick {

namespace {
const QString service = QStringLiteral("org.freedesktop.Notifications");
const QString path = QStringLiteral("/org/freedesktop/Notifications");
const QString iface = QStringLiteral("org.freedesktop.Notifications");

// The "image-data" hint: (iiibiiay) width, height, row stride, alpha,
// bits per sample, channels, RGBA bytes.
struct ImageData {
    QImage image;
};

QDBusArgument& operator<<(QDBusArgument& arg, const ImageData& data)
{
    const QImage rgba = data.image.convertToFormat(QImage::Format_RGBA8888);
    arg.beginStructure();
    arg << rgba.width() << rgba.height() << int(rgba.bytesPerLine()) << true << 8 << 4
        << QByteArray(reinterpret_cast<const char*>(rgba.constBits()), rgba.sizeInBytes());
    arg.endStructure();
    return arg;
}

const QDBusArgument& operator>>(const QDBusArgument& arg, ImageData&)
{
    return arg; // only ever sent
}

uchar urgencyByte(Notification::Urgency urgency)
{
    switch (urgency) {
    case Notification::Urgency::low: return 0;
    case Notification::Urgency::critical: return 2;
    case Notification::Urgency::normal: break;
    }
    return 1;
}
} // namespace

} // namespace tarnwick

Q_DECLARE_METATYPE(tarnwick::ImageData)

namespace tarnwick {

DBusNotifier::DBusNotifier(QDBusConnection bus, QString appName, QObject* parent)
    : Notifier(parent)
    , m_bus(std::move(bus))
    , m_appName(std::move(appName))
    , m_icon(QImage(QStringLiteral(":/assets/tarnwick.png")).scaled(64, 64, Qt::KeepAspectRatio, Qt::SmoothTransformation))
{
    qDBusRegisterMetaType<ImageData>();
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

QImage DBusNotifier::imageOf(const QString& path)
{
    auto it = m_images.constFind(path);
    if (it == m_images.constEnd())
        it = m_images.insert(path, QImage(path).scaled(64, 64, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    return *it;
}

void DBusNotifier::notify(const Notification& notification)
{
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, iface, QStringLiteral("Notify"));
    const QStringList actions{QStringLiteral("default"), QStringLiteral("Open Tarnwick")};
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("tarnwick"));
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue(urgencyByte(notification.urgency)));
    // The product's icon travels with the notification: an icon theme knows
    // "tarnwick" only once the package is installed.
    // A threat carries its severity's image instead (red critical, orange high).
    const QImage image = notification.image.isEmpty() ? m_icon : imageOf(notification.image);
    if (!image.isNull())
        hints.insert(QStringLiteral("image-data"), QVariant::fromValue(ImageData{image}));
    const QString body = m_markup ? notification.body.toHtmlEscaped() : notification.body;
    call << m_appName << uint(0) << QStringLiteral("tarnwick") << notification.title << body << actions << hints
         << int(-1);
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    const quint64 token = notification.token;
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, token](QDBusPendingCallWatcher* w) {
        const QDBusPendingReply<uint> reply = *w;
        if (reply.isValid())
            remember(reply.value(), token);
        w->deleteLater();
    });
}

void DBusNotifier::remember(uint id, quint64 token)
{
    if (!m_tokens.contains(id))
        m_order.append(id);
    m_tokens.insert(id, token);
    while (m_order.size() > kRemembered)
        m_tokens.remove(m_order.takeFirst());
}

void DBusNotifier::onActionInvoked(uint id, const QString& actionKey)
{
    Q_UNUSED(actionKey);
    const auto it = m_tokens.constFind(id);
    if (it != m_tokens.constEnd())
        Q_EMIT activated(*it);
}

void DBusNotifier::onNotificationClosed(uint id, uint reason)
{
    Q_UNUSED(reason);
    if (m_tokens.remove(id) > 0)
        m_order.removeOne(id);
}

} // namespace tarnwick
