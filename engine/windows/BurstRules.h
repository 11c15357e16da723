// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

namespace tarnwick::win {

// Shannon entropy of the bytes, in bits per byte (0 to 8).
double shannonEntropy(const QByteArray& bytes);

// Whether the bytes begin like a format that is compressed by nature
// (archives, images, video, office documents, PDF streams), whose high
// entropy says nothing about encryption.
bool isCompressedFormat(const QByteArray& head);

// Whether a file's first bytes look encrypted: at least 1 KiB, entropy of at
// least 7.5 bits per byte, and no compressed format.
bool looksEncrypted(const QByteArray& head);

// Events in a sliding window: `add` answers true once when the window holds
// `count` events, then stays quiet until the window has emptied.
class BurstWindow {
public:
    BurstWindow(int count, qint64 windowMs);
    void configure(int count, qint64 windowMs);
    bool add(qint64 nowMs, const QString& what);
    // The events of the last burst, oldest first.
    QStringList lastBurst() const { return m_lastBurst; }

private:
    int m_count;
    qint64 m_windowMs;
    QList<QPair<qint64, QString>> m_events;
    qint64 m_quietUntil = -1;
    QStringList m_lastBurst;
};

} // namespace tarnwick::win
