// SPDX-License-Identifier: MIT
#pragma once

#include "Notification.h"

#include <QObject>
#include <QString>

#include <memory>

namespace tarnwick {

class TrayService;

// Desktop notifications. notify() never blocks and never fails outwardly;
// a click on a notification raised here emits activated() with its token.
class Notifier : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    ~Notifier() override = default;

    // A new notification (never replacing an earlier one), not silent.
    virtual void notify(const Notification& notification) = 0;

Q_SIGNALS:
    void activated(quint64 token);
};

// The system's notifier: freedesktop notifications over the session bus on
// Linux, the tray icon's own message on Windows.
std::unique_ptr<Notifier> makeNotifier(TrayService& tray);

} // namespace tarnwick
