// SPDX-License-Identifier: MIT
#include "BurstRules.h"

#include <array>
#include <cmath>

namespace tarnwick::win {

double shannonEntropy(const QByteArray& bytes)
{
    // Empty input returns 0 rather than dividing by a zero size below.
    if (bytes.isEmpty())
        return 0.0;
    std::array<qint64, 256> counts{};
    // The quint8 cast maps each char to 0–255, so bytes with the high bit set still index the
    // table.
    for (char c : bytes)
        ++counts[quint8(c)];
    double h = 0.0;
    const double n = double(bytes.size());
    for (qint64 c : counts) {
        // Absent byte values are skipped because log2(0) is undefined. For example, 256 bytes each
        // holding a different value give p = 1/256 each and h = 8; bytes all of one value give h =
        // 0.
        if (c == 0)
            continue;
        const double p = double(c) / n;
        h -= p * std::log2(p);
    }
    return h;
}

bool isCompressedFormat(const QByteArray& head)
{
    static const QList<QByteArray> magics{
        QByteArray("PK\x03\x04", 4),       // zip, docx, xlsx, jar
        QByteArray("\x1f\x8b", 2),         // gzip
        QByteArray("7z\xbc\xaf\x27\x1c", 6),
        QByteArray("Rar!", 4),
        QByteArray("\x89PNG", 4),
        QByteArray("\xff\xd8\xff", 3),     // jpeg
        QByteArray("GIF8", 4),
        QByteArray("%PDF", 4),
        QByteArray("BZh", 3),
        QByteArray("\xfd" "7zXZ", 5),      // xz
        QByteArray("\x28\xb5\x2f\xfd", 4), // zstd
        QByteArray("OggS", 4),
        QByteArray("fLaC", 4),
        QByteArray("ID3", 3),              // mp3
        QByteArray("RIFF", 4),             // webp, avi, wav
        QByteArray("MSCF", 4),             // cab
    };
    for (const QByteArray& m : magics) {
        if (head.startsWith(m))
            return true;
    }
    // MP4 and QuickTime: "ftyp" at offset 4.
    return head.size() >= 8 && head.mid(4, 4) == "ftyp";
}

bool looksEncrypted(const QByteArray& head)
{
    // Heads under 1024 bytes never count, whatever their content. The magic check runs before the
    // entropy count, so known formats are rejected without counting.
    return head.size() >= 1024 && !isCompressedFormat(head) && shannonEntropy(head) >= 7.5;
}

BurstWindow::BurstWindow(int count, qint64 windowMs)
    : m_count(count)
    , m_windowMs(windowMs)
{
}

void BurstWindow::configure(int count, qint64 windowMs)
{
    // Both values are clamped to at least 1 here; the constructor takes them as given.
    m_count = std::max(1, count);
    m_windowMs = std::max<qint64>(1, windowMs);
}

bool BurstWindow::add(qint64 nowMs, const QString& what)
{
    // Events are pruned relative to nowMs. An event exactly windowMs old is kept, and one a
    // millisecond older is dropped.
    while (!m_events.isEmpty() && nowMs - m_events.first().first > m_windowMs)
        m_events.removeFirst();
    m_events.append({nowMs, what});
    // Events added during the quiet period are still recorded, so they can complete the next burst
    // once it ends. For example, with count 3 and window 1000, adds at 0, 100 and 200 fire at 200,
    // and the next true comes no earlier than 1200.
    if (nowMs < m_quietUntil)
        return false;
    if (m_events.size() < m_count)
        return false;
    m_lastBurst.clear();
    for (const auto& e : m_events)
        m_lastBurst << e.second;
    // The window is emptied, and the burst's list kept, only when a burst fires.
    m_quietUntil = nowMs + m_windowMs;
    m_events.clear();
    return true;
}

} // namespace tarnwick::win
