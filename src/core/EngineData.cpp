// SPDX-License-Identifier: MIT
#include "EngineData.h"

#include <QDir>
#include <QFileInfo>

namespace tarnwick {

namespace {

// Treats an unset variable and an empty one alike, unlike the first two Windows lookups below.
QString nonEmpty(const std::optional<QString>& v)
{
    return v && !v->isEmpty() ? *v : QString();
}

} // namespace

std::optional<QString> EngineData::systemEnv(const char* name)
{
    // Separates an unset variable (nullopt) from one set to the empty string.
    if (!qEnvironmentVariableIsSet(name))
        return std::nullopt;
    return qEnvironmentVariable(name);
}

EngineData::EngineData(OsKind os, EnvLookup env)
    : m_os(os)
    , m_env(env ? std::move(env) : EnvLookup(systemEnv))
{
}

EngineData EngineData::atFolder(const QString& dir, OsKind os)
{
    EngineData d(os);
    // On Windows, "C:/data" becomes "C:\data"; other systems keep the folder exactly as given. A
    // fixed folder gets no "Tarnwick" appended.
    d.m_fixedDir = os == OsKind::Windows ? QString(dir).replace(QLatin1Char('/'), QLatin1Char('\\')) : dir;
    return d;
}

QString EngineData::dataDir() const
{
    QString dir;
    if (m_fixedDir) {
        dir = *m_fixedDir;
    } else if (m_os == OsKind::Windows) {
        // A variable that is set but empty is used as it is.
        if (auto v = m_env("ProgramData"))
            dir = *v;
        else if (auto v = m_env("LOCALAPPDATA"))
            dir = *v;
        else if (QString t = nonEmpty(m_env("TMP")); !t.isEmpty())
            dir = t;
        else if (QString t = nonEmpty(m_env("TEMP")); !t.isEmpty())
            dir = t;
        else
            dir = QDir::toNativeSeparators(QDir::tempPath()).replace(QLatin1Char('/'), QLatin1Char('\\'));
        // For example, ProgramData "C:\ProgramData" gives "C:\ProgramData\Tarnwick"; a ProgramData
        // that is set but empty gives just "\Tarnwick".
        dir += QLatin1String("\\Tarnwick");
    } else {
        // Never the shared temporary folder, which every local user can write:
        // the user's own data home instead (XDG base directories; a relative
        // XDG_DATA_HOME is invalid and ignored).
        if (QString v = nonEmpty(m_env("ProgramData")); !v.isEmpty())
            dir = v;
        else if (QString v = nonEmpty(m_env("LOCALAPPDATA")); !v.isEmpty())
            dir = v;
        else if (QString v = nonEmpty(m_env("XDG_DATA_HOME")); v.startsWith(QLatin1Char('/')))
            dir = v;
        else {
            // An unset or empty HOME falls back to Qt's home path. For example, HOME "/home/a"
            // with no usable XDG_DATA_HOME gives "/home/a/.local/share/Tarnwick".
            QString home = nonEmpty(m_env("HOME"));
            if (home.isEmpty())
                home = QDir::homePath();
            dir = home + QLatin1String("/.local/share");
        }
        dir += QLatin1String("/Tarnwick");
    }
    return dir;
}

bool EngineData::ensureDataDir() const
{
    // A Windows path resolved on another system is a plain text.
    if (m_os != hostOs())
        return false;
    const QString dir = dataDir();
    // An existing folder succeeds without creating anything; otherwise mkpath creates the missing
    // parents as well.
    return QFileInfo(dir).isDir() || QDir().mkpath(dir);
}

QString EngineData::join(const QString& name) const
{
    // The separator follows m_os, not the host, so a Windows EngineData built on another system
    // still joins with backslashes.
    const QChar sep = m_os == OsKind::Windows ? QLatin1Char('\\') : QLatin1Char('/');
    return dataDir() + sep + name;
}

QString EngineData::logFile() const { return join(QStringLiteral("Tarnwick.log.jsonl")); }
QString EngineData::statsFile() const { return join(QStringLiteral("Tarnwick.stats.json")); }
QString EngineData::connsFile() const { return join(QStringLiteral("Tarnwick.conns.json")); }
QString EngineData::configFile() const { return join(QStringLiteral("Tarnwick.config.json")); }
QString EngineData::prefsFile() const { return join(QStringLiteral("Tarnwick.ui.json")); }
QString EngineData::quarantineDir() const { return join(QStringLiteral("quarantine")); }

// Only these three files count; a stats, preferences or quarantine entry alone gives false.
bool EngineData::engineFilesPresent() const
{
    return QFileInfo::exists(logFile()) || QFileInfo::exists(connsFile()) || QFileInfo::exists(configFile());
}

} // namespace tarnwick
