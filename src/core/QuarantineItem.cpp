// SPDX-License-Identifier: MIT
#include "QuarantineItem.h"

#include "JsonRead.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>

namespace tarnwick {

namespace {

QString itemPath(const QString& dir, const QString& id, const char* suffix)
{
    // The id has been checked to be a plain file name before it gets here.
    return dir + QLatin1Char('/') + id + QLatin1String(suffix);
}

// Copies `from` over `to` through a temporary file beside `to`, so an
// existing file is replaced whole or not at all. The target's folder is not
// created.
bool copyReplacing(const QString& from, const QString& to)
{
    // A relative path would land wherever the caller happens to run.
    if (to.isEmpty() || QDir::isRelativePath(to))
        return false;
    QFile source(from);
    if (!source.open(QIODevice::ReadOnly))
        return false;
    const bool existed = QFileInfo::exists(to);
    QSaveFile target(to);
    target.setDirectWriteFallback(false);
    if (!target.open(QIODevice::WriteOnly))
        return false;
    constexpr qint64 chunk = 1024 * 1024;
    for (;;) {
        const QByteArray bytes = source.read(chunk);
        if (bytes.isEmpty()) {
            if (source.error() != QFileDevice::NoError || !source.atEnd()) {
                target.cancelWriting();
                return false;
            }
            break;
        }
        if (target.write(bytes) != bytes.size()) {
            target.cancelWriting();
            return false;
        }
    }
    if (!target.commit())
        return false;
    // Like a plain copy, a new file takes the content file's permissions (an
    // executable stays executable); a replaced one keeps its own.
    if (!existed)
        QFile::setPermissions(to, source.permissions());
    return true;
}

// Whether `path` names something in `dir` or below, links resolved.
bool liesInFolder(const QString& path, const QString& dir)
{
    const QString folder = QFileInfo(dir).canonicalFilePath();
    const QString parent = QFileInfo(QFileInfo(path).absolutePath()).canonicalFilePath();
    return !folder.isEmpty() && !parent.isEmpty()
        && (parent == folder || parent.startsWith(folder + QLatin1Char('/')));
}

} // namespace

QString QuarantineItem::fileName() const
{
    const qsizetype cut = std::max(originalPath.lastIndexOf(QLatin1Char('/')),
                                   originalPath.lastIndexOf(QLatin1Char('\\')));
    return originalPath.mid(cut + 1);
}

bool QuarantineItem::hasSafeId() const
{
    if (id.isEmpty() || id == QLatin1String(".") || id == QLatin1String(".."))
        return false;
    for (const QChar c : id) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c == QLatin1Char(':') || c.unicode() == 0)
            return false;
    }
    return true;
}

std::optional<QuarantineItem> QuarantineItem::fromJson(std::string_view json)
{
    using namespace jsonread;
    const auto object = parseObject(json);
    if (!object)
        return std::nullopt;
    const Number ts = number(*object, "ts_unix");
    const Number size = number(*object, "size");
    if (!ts.valid || !size.valid)
        return std::nullopt;
    const auto when = localTimeFromUnix(ts.or_(0));
    if (!when)
        return std::nullopt;
    QuarantineItem item;
    item.id = text(*object, "id");
    item.originalPath = text(*object, "original_path");
    item.reason = text(*object, "reason");
    item.ts = *when;
    item.size = size.or_(0);
    return item;
}

QList<QuarantineItem> readQuarantine(const QString& dir)
{
    QList<QuarantineItem> items;
    if (!QFileInfo(dir).isDir())
        return items;
    QDirIterator it(dir, QDir::Files | QDir::Hidden);
    while (it.hasNext()) {
        const QString path = it.next();
        if (!it.fileName().toLower().endsWith(QLatin1String(".json")))
            continue;
        const auto bytes = jsonread::readWholeFile(path);
        if (!bytes)
            continue;
        if (auto item = QuarantineItem::fromJson(jsonread::view(*bytes)))
            items.append(std::move(*item));
    }
    std::stable_sort(items.begin(), items.end(),
                     [](const QuarantineItem& a, const QuarantineItem& b) { return a.ts > b.ts; });
    return items;
}

bool restoreQuarantine(const QString& dir, const QuarantineItem& item)
{
    if (!item.hasSafeId())
        return false;
    const QString bin = itemPath(dir, item.id, ".bin");
    const QFileInfo content(bin);
    // A linked content file would copy whatever the link points at, which
    // whoever planted it may not be able to read.
    if (!content.isFile() || content.isSymLink())
        return false;
    // Restoring into the quarantine folder would overwrite the item's own
    // files and then delete the result.
    if (liesInFolder(item.originalPath, dir))
        return false;
    if (!copyReplacing(bin, item.originalPath))
        return false;
    if (!QFile::remove(bin))
        return false;
    return QFile::remove(itemPath(dir, item.id, ".json"));
}

bool deleteQuarantine(const QString& dir, const QuarantineItem& item)
{
    if (!item.hasSafeId())
        return false;
    for (const char* suffix : {".bin", ".json"}) {
        const QString path = itemPath(dir, item.id, suffix);
        const QFileInfo info(path);
        if ((info.exists() || info.isSymLink()) && !QFile::remove(path))
            return false;
    }
    return true;
}

} // namespace tarnwick
