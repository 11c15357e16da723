// SPDX-License-Identifier: MIT
#include "QuarantineItem.h"

#include "AtomicWrite.h"
#include "FileProblem.h"
#include "JsonRead.h"
#include "PlatformFiles.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <nlohmann/json.hpp>

#include <algorithm>

namespace tarnwick {

namespace {

QString itemPath(const QString& dir, const QString& id, const char* suffix)
{
    // The id has been checked to be a plain file name before it gets here.
    return dir + QLatin1Char('/') + id + QLatin1String(suffix);
}

// Whether `path` names something in `dir` or below, links resolved.
bool liesInFolder(const QString& path, const QString& dir)
{
    const QString folder = QFileInfo(dir).canonicalFilePath();
    const QString parent = QFileInfo(QFileInfo(path).absolutePath()).canonicalFilePath();
    return !folder.isEmpty() && !parent.isEmpty()
        && (parent == folder || parent.startsWith(folder + QLatin1Char('/')));
}

// The panel holds a file in memory while it restores it; larger ones are
// left to be restored by hand.
constexpr qint64 kRestoreCap = 256 * 1024 * 1024;

QString sha256Hex(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// What stands at `path` without following a link there.
enum class Found { nothing, link, file, other };
Found lookAt(const QString& path)
{
    const QFileInfo info(path);
    if (info.isSymLink())
        return Found::link;
    if (!info.exists())
        return Found::nothing;
    return info.isFile() ? Found::file : Found::other;
}

// The bytes of the regular file at `path`, never through a link.
std::optional<QByteArray> readNoFollow(const QString& path)
{
    QFile file;
    if (!platformfiles::openRegularFileNoFollow(file, path) || file.size() > kRestoreCap)
        return std::nullopt;
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError || bytes.size() > kRestoreCap)
        return std::nullopt;
    return bytes;
}

// Writes `bytes` to a file that must not exist yet.
bool writeNew(const QString& path, const QByteArray& bytes)
{
    QFile file;
    if (!platformfiles::createNewFile(file, path))
        return false;
    const bool ok = file.write(bytes) == bytes.size() && platformfiles::syncFile(file);
    file.close();
    if (!ok)
        QFile::remove(path);
    return ok;
}

// Puts `bytes`, found at `originalPath` in the way of a restore of
// `restoredId`, into the quarantine folder as a new item; its id.
std::optional<QString> quarantineReplaced(const QString& dir, const QString& originalPath, const QByteArray& bytes,
                                          const QString& restoredId, const QDateTime& now)
{
    const QString id = QStringLiteral("q%1-%2")
                           .arg(now.toMSecsSinceEpoch())
                           .arg(QRandomGenerator::system()->generate64(), 16, 16, QLatin1Char('0'));
    QuarantineItem kept;
    kept.id = id;
    kept.originalPath = originalPath;
    kept.reason = QStringLiteral("Moved aside when quarantine item %1 was restored to this path").arg(restoredId);
    kept.ts = now;
    kept.size = bytes.size();
    if (!writeNew(itemPath(dir, id, ".bin"), bytes))
        return std::nullopt;
    if (!writeFileAtomically(itemPath(dir, id, ".json"), quarantineRecord(kept, sha256Hex(bytes)))) {
        QFile::remove(itemPath(dir, id, ".bin"));
        return std::nullopt;
    }
    return id;
}

} // namespace

QString QuarantineResult::message() const
{
    switch (outcome) {
    case Outcome::done: return keptId.isEmpty() ? QStringLiteral("restored")
                                                : QStringLiteral("restored; the file that was there is kept as %1").arg(keptId);
    case Outcome::unsafeId: return QStringLiteral("the item's id does not name a file of the quarantine folder");
    case Outcome::recordChanged: return QStringLiteral("the item's record changed since it was listed; list it again");
    case Outcome::contentMissing: return QStringLiteral("the quarantined content file is missing");
    case Outcome::contentMismatch:
        return QStringLiteral("the quarantined content does not match its recorded SHA-256 (damaged or replaced); "
                              "it was not restored");
    case Outcome::tooLarge: return QStringLiteral("the file is too large to restore here");
    case Outcome::targetInvalid:
        return QStringLiteral("the original path %1 is not a full path outside the quarantine folder; it was not restored")
            .arg(detail);
    case Outcome::targetFolderMissing: return QStringLiteral("the folder of %1 no longer exists").arg(detail);
    case Outcome::targetNotAFile: return QStringLiteral("something other than a file stands at %1").arg(detail);
    case Outcome::targetNotTheirs:
        return QStringLiteral("%1 lies where the owner of this quarantine could not write; it was not restored").arg(detail);
    case Outcome::cannotKeepExisting:
        return QStringLiteral("the file now at %1 could not be kept in the quarantine, so nothing was replaced").arg(detail);
    case Outcome::writeFailed: return QStringLiteral("%1 could not be written").arg(detail);
    case Outcome::cleanupFailed: return QStringLiteral("restored, but the quarantine item could not be removed");
    }
    return {};
}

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
    const Number mode = number(*object, "mode");
    if (!ts.valid || !size.valid || !mode.valid)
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
    item.sha256 = text(*object, "sha256");
    if (mode.value && *mode.value >= 0 && *mode.value <= 07777)
        item.mode = int(*mode.value);
    return item;
}

QList<QuarantineItem> readQuarantine(const QString& dir)
{
    return readQuarantineChecked(dir).value;
}

Checked<QList<QuarantineItem>> readQuarantineChecked(const QString& dir)
{
    Checked<QList<QuarantineItem>> out;
    const QFileInfo folder(dir);
    if (!folder.exists()) {
        out.status.state = ReadStatus::State::missing;
        return out;
    }
    if (!folder.isDir() || !folder.isReadable() || !folder.isExecutable()) {
        out.status = ReadStatus::failed(folder.isDir() ? QStringLiteral("no permission to list it")
                                                       : QStringLiteral("not a folder"));
        return out;
    }
    QDirIterator it(dir, QDir::Files | QDir::Hidden);
    while (it.hasNext()) {
        const QString path = it.next();
        if (!it.fileName().toLower().endsWith(QLatin1String(".json")))
            continue;
        const auto bytes = jsonread::readWholeFile(path);
        auto item = bytes ? QuarantineItem::fromJson(jsonread::view(*bytes)) : std::nullopt;
        if (item)
            out.value.append(std::move(*item));
        else
            ++out.status.skipped; // one bad record hides only itself
    }
    std::stable_sort(out.value.begin(), out.value.end(),
                     [](const QuarantineItem& a, const QuarantineItem& b) { return a.ts > b.ts; });
    return out;
}

QuarantineResult restoreQuarantine(const QString& dir, const QuarantineItem& item, const QDateTime& now)
{
    using Outcome = QuarantineResult::Outcome;
    auto fail = [](Outcome o, const QString& detail = {}) { return QuarantineResult{o, {}, detail}; };
    if (!item.hasSafeId())
        return fail(Outcome::unsafeId);
    // What the user chose from the list must still be what the record says.
    const auto recordBytes = jsonread::readWholeFile(itemPath(dir, item.id, ".json"));
    const auto record = recordBytes ? QuarantineItem::fromJson(jsonread::view(*recordBytes)) : std::nullopt;
    if (!record || *record != item)
        return fail(Outcome::recordChanged);

    // A linked content file would copy whatever the link points at, which
    // whoever planted it may not be able to read.
    const QString bin = itemPath(dir, item.id, ".bin");
    if (lookAt(bin) != Found::file)
        return fail(Outcome::contentMissing);
    const QFileInfo contentInfo(bin);
    if (contentInfo.size() > kRestoreCap)
        return fail(Outcome::tooLarge);
    const auto content = readNoFollow(bin);
    if (!content)
        return fail(Outcome::contentMissing);
    if (!item.sha256.isEmpty() && item.sha256.compare(sha256Hex(*content), Qt::CaseInsensitive) != 0)
        return fail(Outcome::contentMismatch);

    const QString target = item.originalPath;
    // A relative path would land wherever the caller happens to run;
    // restoring into the quarantine folder would overwrite the item's own
    // files and then delete the result.
    if (target.isEmpty() || QDir::isRelativePath(target) || liesInFolder(target, dir))
        return fail(Outcome::targetInvalid, target);
    if (!QFileInfo(QFileInfo(target).absolutePath()).isDir())
        return fail(Outcome::targetFolderMissing, target);

    // The record and its content are only as trusted as whoever could
    // write them: an administrator restoring from a user's quarantine
    // writes only where that user could have written the file themselves.
    const QString targetFolder = QFileInfo(target).absolutePath();
    if (!platformfiles::ownersMayWriteIn({dir, itemPath(dir, item.id, ".json"), bin}, targetFolder,
                                         QFileInfo(target).fileName()))
        return fail(Outcome::targetNotTheirs, target);

    QuarantineResult result;
    const Found found = lookAt(target);
    if (found == Found::other)
        return fail(Outcome::targetNotAFile, target);
    const bool existed = found == Found::file;
    if (existed) {
        // The file in the way is the user's too: it goes into the
        // quarantine before anything is written over it.
        const auto there = readNoFollow(target);
        if (!there)
            return fail(Outcome::cannotKeepExisting, target);
        if (*there != *content) {
            const auto kept = quarantineReplaced(dir, target, *there, item.id, now);
            if (!kept)
                return fail(Outcome::cannotKeepExisting, target);
            result.keptId = *kept;
        }
    }
    if (!writeFileAtomically(target, *content)) {
        if (!result.keptId.isEmpty()) {
            QuarantineItem kept;
            kept.id = result.keptId;
            deleteQuarantine(dir, kept);
        }
        return fail(Outcome::writeFailed, target);
    }
    // The record's permission bits when it kept them (a program comes back
    // able to run, as it was); else, like a plain copy, a new file takes the
    // content file's permissions and a replaced one keeps its own.
    if (item.mode)
        applyRecordedMode(target, item);
    else if (!existed)
        QFile::setPermissions(target, contentInfo.permissions());
    if (!QFile::remove(bin) || !QFile::remove(itemPath(dir, item.id, ".json"))) {
        result.outcome = Outcome::cleanupFailed;
        return result;
    }
    return result;
}

bool applyRecordedMode(const QString& path, const QuarantineItem& item)
{
    if (!item.mode)
        return true;
    const int m = *item.mode;
    QFileDevice::Permissions p;
    const std::pair<int, QFileDevice::Permission> bits[] = {
        {0400, QFileDevice::ReadOwner},  {0200, QFileDevice::WriteOwner}, {0100, QFileDevice::ExeOwner},
        {0040, QFileDevice::ReadGroup},  {0020, QFileDevice::WriteGroup}, {0010, QFileDevice::ExeGroup},
        {0004, QFileDevice::ReadOther},  {0002, QFileDevice::WriteOther}, {0001, QFileDevice::ExeOther}};
    for (const auto& [bit, perm] : bits) {
        if (m & bit)
            p |= perm;
    }
    return QFile::setPermissions(path, p);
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

QByteArray quarantineRecord(const QuarantineItem& item, const QString& sha256Hex)
{
    nlohmann::ordered_json j;
    j["id"] = item.id.toStdString();
    j["original_path"] = item.originalPath.toStdString();
    j["reason"] = item.reason.toStdString();
    j["ts_unix"] = item.ts.isValid() ? item.ts.toSecsSinceEpoch() : 0;
    j["size"] = item.size;
    j["sha256"] = sha256Hex.toStdString();
    if (item.mode)
        j["mode"] = *item.mode;
    const std::string text = j.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace tarnwick
