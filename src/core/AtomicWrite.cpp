// SPDX-License-Identifier: MIT
#include "AtomicWrite.h"

#include <QFileInfo>
#include <QSaveFile>
#include <QTemporaryFile>

#if defined(Q_OS_UNIX)
#include <cstdio>
#include <unistd.h>
#endif

namespace tarnwick {

bool writeFileAtomically(const QString& path, const QByteArray& bytes)
{
    if (path.isEmpty())
        return false;
#if defined(Q_OS_UNIX)
    // Not QSaveFile: it follows a symbolic link at `path` and replaces the
    // link's target, so a link planted in the data folder would have the
    // panel write wherever it points. The temporary file lies beside the
    // name itself and is renamed over it, which replaces a link (or a FIFO)
    // rather than writing through it.
    const QFileInfo target(path);
    QTemporaryFile temp(target.absoluteFilePath() + QStringLiteral(".XXXXXX"));
    if (!temp.open())
        return false;
    // An existing file keeps its permissions; a new one is readable by all,
    // like a file the folder's owner writes with the usual umask.
    const QFileDevice::Permissions permissions = target.isFile() && !target.isSymLink()
        ? target.permissions()
        : QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther;
    if (temp.write(bytes) != bytes.size() || !temp.flush() || ::fsync(temp.handle()) != 0
        || !temp.setPermissions(permissions))
        return false; // the temporary file is removed; the old file stays whole
    if (std::rename(QFile::encodeName(temp.fileName()).constData(), QFile::encodeName(path).constData()) != 0)
        return false;
    temp.setAutoRemove(false);
    return true;
#else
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
#endif
}

} // namespace tarnwick
