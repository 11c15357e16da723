// SPDX-License-Identifier: MIT
// The tail reader on arbitrary file contents. The first input byte picks how
// many lines are asked for and how far back the reader may look; the rest is
// the file. The lines reported must be exactly the last lines of a plain
// split of the whole file, and a line cut by the window is never reported.

#include "Alert.h"
#include "FuzzSupport.h"
#include "LogTail.h"

#include <vector>

using namespace tarnwick;

namespace {

// LF, CRLF or a lone CR end a line; a terminator after the last line opens
// no empty line.
std::vector<std::string_view> splitLines(std::string_view text)
{
    std::vector<std::string_view> lines;
    size_t start = 0;
    size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '\n' || c == '\r') {
            lines.push_back(text.substr(start, i - start));
            i += (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
            start = i;
        } else {
            ++i;
        }
    }
    if (start < text.size())
        lines.push_back(text.substr(start));
    return lines;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const uint8_t shape = data[0];
    const std::string_view content = fuzz::bytesView(data + 1, size - 1);
    const size_t maxLines = 1 + (shape & 0x0f);
    // Half the inputs get a window small enough to cut lines.
    const qint64 window = (shape & 0x80) ? 1 + ((shape >> 4) & 0x07) * 5 : LogTail::kMaxWindow;

    const QString path = fuzz::writeScratch(QStringLiteral("Tarnwick.log.jsonl"), data + 1, size - 1);
    const LogTail tail = LogTail::read(path, maxLines, window);
    FUZZ_CHECK(tail.readable);
    FUZZ_CHECK(tail.lines.size() <= maxLines);
    FUZZ_CHECK(tail.bytesRead <= window && tail.bytesRead <= static_cast<qint64>(content.size()));

    const std::vector<std::string_view> all = splitLines(content);
    if (static_cast<qint64>(content.size()) <= window)
        FUZZ_CHECK(tail.lines.size() == std::min(maxLines, all.size()));
    FUZZ_CHECK(tail.lines.size() <= all.size());
    const size_t first = all.size() - tail.lines.size();
    for (size_t i = 0; i < tail.lines.size(); ++i) {
        const auto [offset, length] = tail.lines[i];
        FUZZ_CHECK(offset >= 0 && length >= 0 && offset + length <= tail.bytes.size());
        FUZZ_CHECK(tail.line(i) == all[first + i]);
    }

    const QList<Alert> alerts = readAlerts(path);
    FUZZ_CHECK(alerts.size() <= 500 && static_cast<size_t>(alerts.size()) <= all.size());
    return 0;
}
