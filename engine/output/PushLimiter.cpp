// SPDX-License-Identifier: MIT
#include "output/PushLimiter.h"

namespace tarnwick::engine {

void PushLimiter::prune(qint64 nowMs)
{
    // Timestamps are appended in call order, so the expired ones sit at the front.
    while (!m_sent.isEmpty() && nowMs - m_sent.front() >= m_window)
        m_sent.removeFirst();
}

bool PushLimiter::tryPush(qint64 nowMs)
{
    prune(nowMs);
    // Once anything is held back, every later push is held too, until takeSummary() clears the
    // count. This way the summary goes before any single push.
    if (m_sent.size() < m_per && m_held == 0) {
        m_sent << nowMs;
        return true;
    }
    ++m_held;
    return false;
}

qint64 PushLimiter::nextSlotMs(qint64 nowMs) const
{
    if (m_sent.size() < m_per)
        return nowMs;
    // A slot frees when the oldest send leaves the window.
    return std::max(nowMs, m_sent.front() + m_window);
}

int PushLimiter::takeSummary(qint64 nowMs)
{
    prune(nowMs);
    // Taking a summary uses up a slot like any push.
    if (m_held == 0 || m_sent.size() >= m_per)
        return 0;
    m_sent << nowMs;
    const int n = m_held;
    m_held = 0;
    return n;
}

} // namespace tarnwick::engine
