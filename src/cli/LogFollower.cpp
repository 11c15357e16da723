// SPDX-License-Identifier: MIT
#include "LogFollower.h"

#include <algorithm>

namespace tarnwick::cli {

namespace {

constexpr qsizetype kGuardBytes = 64;
constexpr qint64 kChunk = 64 * 1024;
// A longer line is no finding the engine wrote; it is skipped whole.
constexpr qsizetype kMaxLineBytes = 1024 * 1024;

} // namespace

LogFollower::LogFollower(QString path) : m_path(std::move(path)) {}

bool LogFollower::open()
{
    m_file.close();
    m_id.reset();
    m_offset = 0;
    m_guard.clear();
    m_line.clear();
    m_skipLf = false;
    m_tooLong = false;
    if (!followsys::openShared(m_file, m_path))
        return false;
    m_id = followsys::idOf(m_file);
    return true;
}

QByteArray LogFollower::readAt(qint64 offset, qint64 size)
{
    if (size <= 0 || !m_file.seek(offset))
        return {};
    return m_file.read(size);
}

QList<Alert> LogFollower::start()
{
    if (!open())
        return {};
    const qint64 size = m_file.size();
    // The tail ends after the last whole line; a line still being written
    // is completed by the following.
    const qint64 from = std::max<qint64>(0, size - kChunk);
    const QByteArray last = readAt(from, size - from);
    qsizetype cut = last.size();
    while (cut > 0 && last[cut - 1] != '\n' && last[cut - 1] != '\r')
        --cut;
    const qint64 end = (cut > 0 || from == 0) ? from + cut : size;

    const QList<Alert> alerts = readAlerts(m_file, end);
    m_offset = end;
    m_guard = readAt(std::max<qint64>(0, end - kGuardBytes), std::min<qint64>(end, kGuardBytes));
    m_skipLf = !m_guard.isEmpty() && m_guard.back() == '\r';
    return alerts;
}

bool LogFollower::rewritten(qint64 size)
{
    if (size < m_offset)
        return true;
    // Emptied and filled again past the old length between two looks: the
    // bytes before the old position are no longer the ones read.
    return !m_guard.isEmpty() && readAt(m_offset - m_guard.size(), m_guard.size()) != m_guard;
}

void LogFollower::readNew(QList<Alert>& out)
{
    if (!m_file.isOpen())
        return;
    const qint64 size = m_file.size();
    if (rewritten(size)) {
        m_offset = 0;
        m_guard.clear();
        m_line.clear();
        m_skipLf = false;
        m_tooLong = false;
    }
    while (m_offset < size) {
        const QByteArray chunk = readAt(m_offset, std::min(kChunk, size - m_offset));
        if (chunk.isEmpty())
            break;
        m_offset += chunk.size();
        m_guard = (m_guard + chunk).right(kGuardBytes);
        take(chunk, out);
    }
}

void LogFollower::take(const QByteArray& chunk, QList<Alert>& out)
{
    for (const char c : chunk) {
        if (m_skipLf) {
            m_skipLf = false;
            if (c == '\n')
                continue;
        }
        if (c == '\n' || c == '\r') {
            emitLine(out);
            m_skipLf = c == '\r';
            continue;
        }
        if (m_tooLong)
            continue;
        if (m_line.size() >= kMaxLineBytes) {
            m_line.clear();
            m_tooLong = true;
            continue;
        }
        m_line += c;
    }
}

void LogFollower::emitLine(QList<Alert>& out)
{
    if (!m_tooLong) {
        if (auto alert = Alert::tryParse(std::string_view(m_line.constData(), size_t(m_line.size()))))
            out.append(std::move(*alert));
    }
    m_line.clear();
    m_tooLong = false;
}

QList<Alert> LogFollower::poll()
{
    QList<Alert> out;
    if (!m_file.isOpen()) {
        if (open())
            readNew(out);
        return out;
    }
    readNew(out);
    if (followsys::idOf(m_path) != m_id) {
        // Rotated (or removed): finish the old file, whose last line is
        // whole (the engine rotates between two lines), then start on the
        // new one.
        readNew(out);
        if (open())
            readNew(out);
        else
            m_file.close();
    }
    return out;
}

} // namespace tarnwick::cli
