// SPDX-License-Identifier: MIT
#include "LogTail.h"

#include "JsonRead.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace tarnwick {

namespace {

constexpr qint64 kFirstChunk = 64 * 1024;

bool isTerminator(char c) { return c == '\n' || c == '\r'; }

// Collects up to `maxLines` lines from the end of `buf`. The part before the
// first terminator is a whole line only when `atFileStart`; otherwise it may
// be cut and is left out. Answers whether the result is final (enough lines
// or the whole file seen).
bool collectLines(const QByteArray& buf, bool atFileStart, size_t maxLines,
                  std::vector<std::pair<qsizetype, qsizetype>>& out)
{
    out.clear();
    const char* data = buf.constData();
    qsizetype end = buf.size();
    if (end == 0)
        return atFileStart;

    // A terminator after the last line does not open another line.
    if (data[end - 1] == '\n') {
        --end;
        if (end > 0 && data[end - 1] == '\r')
            --end;
    } else if (data[end - 1] == '\r') {
        --end;
    }

    while (out.size() < maxLines) {
        qsizetype p = end - 1;
        while (p >= 0 && !isTerminator(data[p]))
            --p;
        if (p < 0) {
            if (!atFileStart)
                break;
            out.emplace_back(0, end);
            break;
        }
        out.emplace_back(p + 1, end - (p + 1));
        end = (data[p] == '\n' && p > 0 && data[p - 1] == '\r') ? p - 1 : p;
    }
    std::reverse(out.begin(), out.end());
    return out.size() >= maxLines || atFileStart;
}

} // namespace

LogTail LogTail::read(const QString& path, size_t maxLines, qint64 maxWindow)
{
    LogTail tail;
    const QFileInfo info(path);
    if (!info.exists()) {
        tail.readable = true;
        return tail;
    }
    if (!info.isFile() || maxLines == 0)
        return tail;

    QFile file;
    if (!jsonread::openRegularFile(file, path, QIODevice::ReadOnly | QIODevice::Unbuffered))
        return tail;
    // Bytes appended while we read belong to the next refresh.
    return read(file, file.size(), maxLines, maxWindow);
}

LogTail LogTail::read(QFile& file, qint64 end, size_t maxLines, qint64 maxWindow)
{
    LogTail tail;
    if (maxLines == 0)
        return tail;
    qint64 offset = end;
    qint64 chunk = kFirstChunk;
    for (;;) {
        const qint64 want = std::min({chunk, offset, maxWindow - tail.bytes.size()});
        if (want > 0) {
            if (!file.seek(offset - want))
                return {};
            QByteArray piece = file.read(want);
            if (piece.size() != want)
                return {}; // shrank under us (emptied): unreadable this time
            tail.bytesRead += want;
            offset -= want;
            tail.bytes.prepend(piece);
            chunk *= 2;
        }
        const bool done = collectLines(tail.bytes, offset == 0, maxLines, tail.lines);
        if (done || tail.bytes.size() >= maxWindow || want <= 0)
            break;
    }
    tail.readable = true;
    return tail;
}

} // namespace tarnwick
