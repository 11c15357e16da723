// SPDX-License-Identifier: MIT
#include "ConfigChange.h"

#include "JsonRead.h"
#include "PlatformFiles.h"

#include <QFile>
#include <QFileInfo>

namespace tarnwick {

// Copies the file at path to a new name beside it and returns that name. When error is non-null it
// receives the reason for a failure.
std::optional<QString> keepUnreadableCopy(const QString& path, const QDateTime& now, QString* error)
{
    auto fail = [error](const QString& why) -> std::optional<QString> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    QFile source;
    if (!jsonread::openRegularFile(source, path))
        return fail(QStringLiteral("could not open %1 to keep a copy").arg(QFileInfo(path).fileName()));

    // The UTC stamp keeps the name the same in every time zone, and the copies sort by time.
    const QString stem = path + QStringLiteral(".unreadable-") + now.toUTC().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    QFile copy;
    QString target;
    // Tries the stem, then stem-2 and so on up to stem-99. Only a name already taken by a file or
    // a link moves on; any other creation failure stops at once.
    for (int n = 1; n < 100 && !copy.isOpen(); ++n) {
        target = n == 1 ? stem : stem + QLatin1Char('-') + QString::number(n);
        // A name that is taken (by a file or a link) moves on to the next.
        if (!platformfiles::createNewFile(copy, target) && !QFileInfo(target).exists() && !QFileInfo(target).isSymLink())
            return fail(QStringLiteral("could not create %1").arg(QFileInfo(target).fileName()));
    }
    if (!copy.isOpen())
        return fail(QStringLiteral("no free name for a copy of %1").arg(QFileInfo(path).fileName()));

    constexpr qint64 chunk = 256 * 1024;
    for (;;) {
        const QByteArray bytes = source.read(chunk);
        // An empty read ends the copy only at a clean end of file. A read error or a short file
        // stops with failure.
        if (bytes.isEmpty()) {
            if (source.error() != QFileDevice::NoError || !source.atEnd())
                break;
            // The name is returned only after syncFile succeeds on the copy.
            if (platformfiles::syncFile(copy))
                return target;
            break;
        }
        if (copy.write(bytes) != bytes.size())
            break;
    }
    // Every failure path closes and removes the partial copy, so no half-written copy is left.
    copy.close();
    QFile::remove(target);
    return fail(QStringLiteral("could not copy %1").arg(QFileInfo(path).fileName()));
}

ConfigChange ConfigChange::save(const QString& path, const ConfigEdit& edit, const QDateTime& now)
{
    ConfigChange out;
    const Checked<GuardConfig> current = readConfigChecked(path);
    out.before = current.status;
    // out.before keeps the file's status even when the save later fails.
    if (current.status.unreadable()) {
        // The user's file is not lost: it is kept as it is before the
        // defaults (plus this change) take its place.
        QString why;
        const auto copy = keepUnreadableCopy(path, now, &why);
        if (!copy) {
            out.error = why;
            return out;
        }
        out.keptCopy = *copy;
    }
    // edit is applied to the value the read produced, whether or not the file was readable.
    const GuardConfig next = edit(current.value);
    // On a write failure ok stays false, but keptCopy still names any copy already made.
    if (!writeConfig(path, next)) {
        out.error = QStringLiteral("could not write %1").arg(QFileInfo(path).fileName());
        return out;
    }
    out.ok = true;
    out.saved = next;
    return out;
}

} // namespace tarnwick
