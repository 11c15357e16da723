// SPDX-License-Identifier: MIT
#include "AtomicWrite.h"

#include <QSaveFile>

namespace tarnwick {

bool writeFileAtomically(const QString& path, const QByteArray& bytes)
{
    if (path.isEmpty())
        return false;
    // QSaveFile writes "<path>.XXXXXX" in the same folder, syncs it and
    // renames it over the target on commit; without the direct-write
    // fallback it never truncates the target in place.
    QSaveFile file(path);
    file.setDirectWriteFallback(false);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

} // namespace tarnwick
