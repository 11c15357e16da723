// SPDX-License-Identifier: MIT
#pragma once

#include <QHash>

#include <optional>

namespace tarnwick::engine {

// Remembers the parent of every process started lately, from the kernel's
// process connector, so that a write can be put down to the parent of a
// program that has already exited (an encryption loop's one-file helpers).
// Needs administrator rights; without them it stays empty.
class ForkTracker {
public:
    ForkTracker();
    ~ForkTracker();
    ForkTracker(const ForkTracker&) = delete;
    ForkTracker& operator=(const ForkTracker&) = delete;

    bool valid() const { return m_fd >= 0; }
    // Reads the queued fork events; call before looking a process up.
    void drain();
    std::optional<qint64> parentOf(qint64 pid) const;

private:
    int m_fd = -1;
    QHash<qint64, qint64> m_parent;
    QHash<qint64, qint64> m_older; // the previous generation, kept a while
};

} // namespace tarnwick::engine
