// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <string_view>
#include <vector>

namespace tarnwick {

// The last lines of a text file, read from its end without touching the rest.
// Lines end with LF, CRLF or a lone CR; a terminator after the last line adds
// no empty line; blank lines count.
struct LogTail {
    // Bound of the read: a line that this window cuts is not reported, and
    // neither is anything before it.
    static constexpr qint64 kMaxWindow = 16 * 1024 * 1024;

    QByteArray bytes;                                   // the window read
    std::vector<std::pair<qsizetype, qsizetype>> lines; // (offset, length) in bytes, file order
    qint64 bytesRead = 0;                               // bytes taken from the file
    bool readable = false;                              // false: missing or unreadable

    std::string_view line(size_t i) const
    {
        return {bytes.constData() + lines[i].first, static_cast<size_t>(lines[i].second)};
    }

    // At most `maxLines` of the last lines of `path`, reading at most
    // `maxWindow` bytes back from the end.
    static LogTail read(const QString& path, size_t maxLines, qint64 maxWindow = kMaxWindow);
    // The same from an open file, looking only at its first `end` bytes, so
    // a caller that goes on reading from `end` sees every line once.
    static LogTail read(QFile& file, qint64 end, size_t maxLines, qint64 maxWindow = kMaxWindow);
};

} // namespace tarnwick
