// SPDX-License-Identifier: MIT
#include "model/PackageFiles.h"

#include "io/SafeFiles.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

namespace tarnwick::engine {

namespace {

constexpr qint64 kListCap = 64 * 1024 * 1024;

// The spellings a package list may use for `path`.
QSet<QByteArray> spellings(const QString& path)
{
    // The path as given is always kept; /usr/bin/ls adds /bin/ls and /sbin/x adds /usr/sbin/x, for
    // the six folders listed.
    QSet<QByteArray> out{path.toUtf8()};
    for (const char* dir : {"/bin/", "/sbin/", "/lib/", "/lib32/", "/lib64/", "/libx32/"}) {
        const QString usr = QStringLiteral("/usr") + QLatin1String(dir);
        if (path.startsWith(usr))
            out.insert(path.mid(4).toUtf8());
        else if (path.startsWith(QLatin1String(dir)))
            out.insert((QStringLiteral("/usr") + path).toUtf8());
    }
    return out;
}

} // namespace

PackageFiles::PackageFiles(QString infoDir) : m_dir(std::move(infoDir)) {}

bool PackageFiles::available() const
{
    return QFileInfo(m_dir).isDir();
}

bool PackageFiles::owns(const QString& path)
{
    const QDateTime stamp = QFileInfo(m_dir).lastModified();
    // A changed database answers anew.
    if (stamp != m_stamp) {
        m_answers.clear();
        m_stamp = stamp;
    }
    // False answers are kept too, so a path that no package lists costs a scan of every list only
    // once per stamp, while it stays in the map.
    if (const bool* known = m_answers.find(path))
        return *known;
    const QSet<QByteArray> want = spellings(path);
    bool found = false;
    const QDir dir(m_dir);
    for (const QString& name : dir.entryList({QStringLiteral("*.list")}, QDir::Files)) {
        // A list that readFile cannot return is passed over, as if it named nothing.
        const auto bytes = safefiles::readFile(dir.filePath(name), kListCap, safefiles::Links::trusted);
        if (!bytes)
            continue;
        for (const QByteArray& line : bytes->split('\n')) {
            // Each line must equal one spelling byte for byte, and the first match ends the scan
            // of every list.
            if (want.contains(line)) {
                found = true;
                break;
            }
        }
        if (found)
            break;
    }
    m_answers.insert(path, found);
    return found;
}

} // namespace tarnwick::engine
