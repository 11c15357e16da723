// SPDX-License-Identifier: MIT
#pragma once

#include <QDateTime>

namespace tarnwick {

// The source of "now" for the panel's time rules (watermarks, the 30-minute
// window, the watchdog's 15 seconds). Tests put a hand-moved clock here.
class Clock {
public:
    virtual ~Clock() = default;
    virtual QDateTime now() const = 0;
};

class SystemClock final : public Clock {
public:
    QDateTime now() const override { return QDateTime::currentDateTime(); }
};

} // namespace tarnwick
