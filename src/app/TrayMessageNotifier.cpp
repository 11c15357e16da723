// SPDX-License-Identifier: MIT
#include "TrayMessageNotifier.h"

#include "TrayService.h"

#include <QSystemTrayIcon>

namespace tarnwick {

TrayMessageNotifier::TrayMessageNotifier(TrayService& tray, QObject* parent)
    : Notifier(parent)
    , m_tray(tray)
{
}

void TrayMessageNotifier::notify(const QString& title, const QString& body)
{
    // The icon exists only after TrayService::init(); its click signal is
    // connected on first use.
    QSystemTrayIcon* icon = m_tray.icon();
    if (!icon)
        return;
    if (!m_connected) {
        connect(icon, &QSystemTrayIcon::messageClicked, this, &Notifier::activated);
        m_connected = true;
    }
    icon->showMessage(title, body, QSystemTrayIcon::Warning);
}

} // namespace tarnwick
