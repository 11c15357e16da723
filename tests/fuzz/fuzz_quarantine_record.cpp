// SPDX-License-Identifier: MIT
// A quarantine record. An id accepted as safe must name files directly
// inside the quarantine folder, whatever it holds.

#include "FuzzSupport.h"
#include "QuarantineItem.h"

#include <QDir>

using namespace tarnwick;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::optional<QuarantineItem> item = QuarantineItem::fromJson(fuzz::bytesView(data, size));
    if (item) {
        const QString name = item->fileName();
        FUZZ_CHECK(!name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')));
        FUZZ_CHECK(item->originalPath.endsWith(name));
        if (item->hasSafeId()) {
            const QString dir = QStringLiteral("/data/quarantine");
            for (const char* suffix : {".bin", ".json"}) {
                const QString cleaned = QDir::cleanPath(dir + QLatin1Char('/') + item->id + QLatin1String(suffix));
                FUZZ_CHECK(cleaned.startsWith(dir + QLatin1Char('/')));
                FUZZ_CHECK(!cleaned.mid(dir.size() + 1).contains(QLatin1Char('/')));
            }
        }
    }

    // Listed from a folder, the same record comes back (or nothing).
    const QString qdir = fuzz::scratchDir() + QStringLiteral("/quarantine");
    QDir().mkpath(qdir);
    fuzz::writeScratch(QStringLiteral("quarantine/record.json"), data, size);
    const QList<QuarantineItem> listed = readQuarantine(qdir);
    FUZZ_CHECK(listed.size() == (item ? 1 : 0));
    if (item)
        FUZZ_CHECK(listed.first() == *item);
    return 0;
}
