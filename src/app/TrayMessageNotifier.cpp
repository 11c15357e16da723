// SPDX-License-Identifier: MIT
#include "TrayMessageNotifier.h"

#include "TrayService.h"

#include <QIcon>
#include <QSystemTrayIcon>

namespace tarnwick {

TrayMessageNotifier::TrayMessageNotifier(TrayService& tray, QObject* parent)
    : Notifier(parent)
    , m_tray(tray)
{
}

void TrayMessageNotifier::notify(const Notification& notification)
{
    // The icon exists only after TrayService::init(); its click signal is
    // connected on first use.
    QSystemTrayIcon* icon = m_tray.icon();
    if (!icon)
        return;
    if (!m_connected) {
        // The tray shows one message at a time: a click is on the last one.
        connect(icon, &QSystemTrayIcon::messageClicked, this, [this] { Q_EMIT activated(m_lastToken); });
        m_connected = true;
    }
    m_lastToken = notification.token;
    if (!notification.image.isEmpty()) {
        icon->showMessage(notification.title, notification.body, QIcon(notification.image));
        return;
    }
    icon->showMessage(notification.title, notification.body,
                      notification.urgency == Notification::Urgency::critical ? QSystemTrayIcon::Critical
                                                                              : QSystemTrayIcon::Warning);
}

} // namespace tarnwick
