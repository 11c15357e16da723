// SPDX-License-Identifier: MIT
#pragma once

#include <QList>

namespace tarnwick::engine {

// At most `perWindow` pushes in any `windowMs`; what is held back is counted
// so that one summary can follow when the window has room again.
class PushLimiter {
public:
    PushLimiter(int perWindow, qint64 windowMs) : m_per(perWindow), m_window(windowMs) {}

    // Whether a push may go now; counts it as sent, or as held back.
    bool tryPush(qint64 nowMs);
    // Held-back pushes not yet summarised.
    int heldBack() const { return m_held; }
    // When a summary may go (nowMs or later); only meaningful while heldBack() > 0.
    qint64 nextSlotMs(qint64 nowMs) const;
    // Takes the held-back count for a summary if a slot is free; 0 otherwise.
    int takeSummary(qint64 nowMs);

private:
    void prune(qint64 nowMs);
    int m_per;
    qint64 m_window;
    QList<qint64> m_sent;
    int m_held = 0;
};

} // namespace tarnwick::engine
