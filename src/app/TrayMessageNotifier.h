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
    void notify(const QString& title, const QString& body) override;

private:
    TrayService& m_tray;
    bool m_connected = false;
};

} // namespace tarnwick
