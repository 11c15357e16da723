// SPDX-License-Identifier: MIT
#include "door/Door.h"

#include "Alert.h"
#include "EngineRecords.h"
#include "GuardConfig.h"
#include "JsonRead.h"
#include "ConfigChange.h"
#include "EngineOptions.h"
#include "io/DataFolder.h"
#include "output/AlertLog.h"
#include "io/SafeFiles.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick::engine {

namespace {

using Json = jsonread::Json;

const QByteArray kConfigName = "Tarnwick.config.json";
// The configuration file is read only up to the same whole-file cap as other JSON.
constexpr qint64 kConfigCap = jsonread::kWholeFileCap;

DoorResult refused(const QString& why)
{
    return {false, why};
}

QString who(const DoorCaller& c)
{
    return QStringLiteral("%1 (uid %2)").arg(detailValue(c.name, 64)).arg(c.uid);
}

// Appends one finding to the log the way the engine does (whole lines,
// rotation at the engine's default size); false when it could not be written.
bool record(DataFolder& folder, const QDateTime& now, Severity severity, const QString& title, const QString& detail)
{
    // Each record opens its own AlertLog with the engine's default size and keep count.
    Alert a;
    a.ts = now;
    a.source = Source::system;
    a.severity = severity;
    a.title = title;
    a.detail = detail;
    const EngineOptions defaults;
    return AlertLog(folder, defaults.logMaxBytes, defaults.logKeep).append(a);
}

// The configuration file as it is now: its bytes (nullopt when missing).
// `unreadable` is set when it exists but cannot be read whole.
std::optional<QByteArray> currentConfig(const DataFolder& folder, bool* unreadable)
{
    *unreadable = false;
    // errno from the failed open tells a missing file (ENOENT, not unreadable) from one that
    // exists but cannot be opened.
    const UniqueFd fd = safefiles::openRegularAt(folder.fd(), kConfigName);
    if (!fd) {
        *unreadable = errno != ENOENT;
        return std::nullopt;
    }
    // No bytes back from readCapped, such as a file over the cap, marks the file unreadable.
    auto bytes = safefiles::readCapped(fd.get(), kConfigCap);
    if (!bytes)
        *unreadable = true;
    return bytes;
}

// The top-level keys whose values differ between two configuration objects.
QStringList changedKeys(const Json& before, const Json& after)
{
    // Before {"a":1,"b":2} and after {"a":1,"b":3,"c":4} give "b, c". A key present only before is
    // added by the second loop.
    QStringList out;
    for (auto it = after.begin(); it != after.end(); ++it) {
        if (!before.contains(it.key()) || before.at(it.key()) != it.value())
            out << detailValue(QString::fromStdString(it.key()), 80);
    }
    for (auto it = before.begin(); it != before.end(); ++it) {
        if (!after.contains(it.key()))
            out << detailValue(QString::fromStdString(it.key()), 80);
    }
    return out;
}

DoorResult setConfig(const Json& request, DataFolder& folder, const DoorCaller& caller, const QDateTime& now)
{
    const auto it = request.find("config");
    if (it == request.end() || !it->is_object())
        return refused(QStringLiteral("the request names no configuration object"));
    // The object as sent, unknown keys included: what the user wrote is
    // kept, once it reads as a configuration.
    const std::string text = it->dump(2) + "\n";
    QString error;
    // The exact text to be saved is parsed as a configuration before any file is touched; a
    // refusal here changes nothing.
    const auto after = GuardConfig::fromJson(text, &error);
    if (!after)
        return refused(QStringLiteral("the configuration is not valid: %1").arg(error));

    bool unreadable = false;
    // A missing file leaves `before` empty and beforeJson an empty object, so every sent key
    // counts as changed.
    const auto oldBytes = currentConfig(folder, &unreadable);
    std::optional<GuardConfig> before;
    Json beforeJson = Json::object();
    if (oldBytes) {
        const std::string_view view(oldBytes->constData(), size_t(oldBytes->size()));
        before = GuardConfig::fromJson(view);
        if (auto parsed = jsonread::parseObject(view))
            beforeJson = *parsed;
    }
    QString keptCopy;
    // A copy is kept when the file exists but cannot be read, or when it reads but is no
    // configuration.
    if (unreadable || (oldBytes && !before)) {
        // Never lose what was there: the old bytes go beside the file first.
        QString why;
        const auto copy = keepUnreadableCopy(folder.filePath(QString::fromLatin1(kConfigName)), now, &why);
        if (!copy)
            return refused(QStringLiteral("the configuration cannot be read and no copy of it could be kept (%1); "
                                          "nothing was changed")
                               .arg(why));
        keptCopy = QFileInfo(*copy).fileName();
    }
    // Any copy kept above remains even if this write fails.
    if (!folder.writeAtomic(folder.fd(), QString::fromLatin1(kConfigName), QByteArray::fromStdString(text)))
        return refused(QStringLiteral("the configuration could not be written: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));

    // A missing or invalid old file is compared as the default configuration.
    const QStringList weaker = weakenings(before.value_or(GuardConfig{}), *after);
    const QStringList keys = changedKeys(beforeJson, *it);
    QString detail = QStringLiteral("User: %1\n").arg(who(caller));
    detail += keys.isEmpty() ? QStringLiteral("Changed: nothing\n")
                             : QStringLiteral("Changed: %1\n").arg(keys.join(QStringLiteral(", ")));
    for (const QString& w : weaker)
        detail += QStringLiteral("Weakened: %1\n").arg(w);
    if (!keptCopy.isEmpty())
        detail += QStringLiteral("The unreadable file before it was kept as %1\n").arg(keptCopy);
    const bool weakened = !weaker.isEmpty();
    const bool logged = record(folder, now, weakened ? Severity::medium : Severity::info,
                               weakened ? QStringLiteral("Protection weakened by %1").arg(caller.name)
                                        : QStringLiteral("Configuration changed by %1").arg(caller.name),
                               detail.trimmed());
    QString message = QStringLiteral("Configuration saved.");
    // The configuration stays saved and the result is still ok when the log line fails.
    if (!logged)
        message += QStringLiteral(" The change could not be recorded in the log.");
    return {true, message};
}

DoorResult clearLog(DataFolder& folder, const DoorCaller& caller, const QDateTime& now)
{
    // A missing log is no error: nothing is truncated, and record then writes the log's first
    // line.
    const UniqueFd fd = safefiles::openRegularAt(folder.fd(), QFile::encodeName(AlertLog::fileName()), O_WRONLY);
    if (!fd && errno != ENOENT)
        return refused(QStringLiteral("the log cannot be opened: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
    // The log is emptied in place by truncating to 0 bytes.
    if (fd && ::ftruncate(fd.get(), 0) != 0)
        return refused(QStringLiteral("the log cannot be emptied: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
    // The one line an emptied log starts with says who emptied it.
    const bool logged = record(folder, now, Severity::medium, QStringLiteral("Log emptied by %1").arg(caller.name),
                               QStringLiteral("User: %1\nEvery earlier finding was removed from the log.").arg(who(caller)));
    return {true, logged ? QStringLiteral("Log emptied.") : QStringLiteral("Log emptied; that could not be recorded in it.")};
}

DoorResult deleteQuarantined(const Json& request, DataFolder& folder, const DoorCaller& caller, const QDateTime& now)
{
    const QString id = jsonread::text(request, "id");
    // An item's id is one plain name: no folder, no hidden file, no link.
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9][A-Za-z0-9._-]{0,127}$"));
    // The first character must be a letter or digit, followed by up to 127 letters, digits, dots,
    // underscores or hyphens. "q12-00ab" passes; ".x", "a/b" and an empty id do not.
    if (!plain.match(id).hasMatch())
        return refused(QStringLiteral("not a quarantine item's id: %1").arg(detailValue(id, 140)));
    // O_NOFOLLOW makes a link named quarantine fail to open. Any failure to open is reported as
    // the item not existing.
    const UniqueFd dir(::openat(folder.fd(), "quarantine", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir)
        return refused(QStringLiteral("the quarantine holds no item %1").arg(id));
    int removed = 0;
    // A missing half is skipped, so a lone .bin or .json still goes. A non-regular entry stops
    // with a refusal, possibly after the .bin was already removed.
    for (const char* ext : {".bin", ".json"}) {
        const QByteArray name = id.toLatin1() + ext;
        struct stat st{};
        if (::fstatat(dir.get(), name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (!S_ISREG(st.st_mode) || !safefiles::removeIfSame(dir.get(), name, st))
            return refused(QStringLiteral("%1 in the quarantine could not be removed").arg(QString::fromLatin1(name)));
        ++removed;
    }
    // Only when neither file existed is the request refused as naming no item.
    if (removed == 0)
        return refused(QStringLiteral("the quarantine holds no item %1").arg(id));
    record(folder, now, Severity::low, QStringLiteral("Quarantined file deleted by %1").arg(caller.name),
           QStringLiteral("User: %1\nItem: %2").arg(who(caller), id));
    return {true, QStringLiteral("Deleted %1 from the quarantine.").arg(id)};
}

} // namespace

// Mode 0755 owned by uid 0 passes. 0775, 0757 or any other owner fails.
QString doorFolderProblem(int fd)
{
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode))
        return QStringLiteral("the data folder cannot be examined");
    if (st.st_uid != 0)
        return QStringLiteral("the data folder does not belong to root");
    if (st.st_mode & (S_IWGRP | S_IWOTH))
        return QStringLiteral("others than root can write to the data folder");
    return {};
}

DoorResult applyRequest(const QByteArray& request, DataFolder& folder, const DoorCaller& caller, const QDateTime& now)
{
    // The size is checked before parsing. main reads one byte past the cap, so longer input always
    // shows up here as oversized.
    if (request.size() > kDoorRequestCap)
        return refused(QStringLiteral("the request is larger than %1 bytes").arg(kDoorRequestCap));
    const std::string_view text(request.constData(), size_t(request.size()));
    const auto parsed = jsonread::parseObject(text);
    if (!parsed) {
        // boundsProblem names a limit the text broke when there is one; otherwise the generic
        // message is used.
        const QString bounds = jsonread::boundsProblem(text);
        return refused(bounds.isEmpty() ? QStringLiteral("the request is not a JSON object") : bounds);
    }
    // The action must match one of the three names exactly; anything else, a missing action
    // included, is refused as unknown.
    const QString action = jsonread::text(*parsed, "action");
    if (action == u"set-config")
        return setConfig(*parsed, folder, caller, now);
    if (action == u"clear-log")
        return clearLog(folder, caller, now);
    if (action == u"quarantine-delete")
        return deleteQuarantined(*parsed, folder, caller, now);
    return refused(QStringLiteral("unknown action: %1").arg(detailValue(action, 60)));
}

} // namespace tarnwick::engine
