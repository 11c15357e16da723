// SPDX-License-Identifier: MIT
#pragma once

#include "Notifier.h"

namespace tarnwick {

class TrayService;

// Notifications as the tray icon's balloon message (Windows).
class TrayMessageNotifier final : public Notifier {
    Q_OBJECT

public:
    explicit TrayMessageNotifier(TrayService& tray, QObject* parent = nullptr);
    void notify(const Notification& notification) override;

private:
    TrayService& m_tray;
    bool m_connected = false;
    quint64 m_lastToken = 0;
};

} // namespace tarnwick
