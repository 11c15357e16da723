// SPDX-License-Identifier: MIT
#include "ExeClassifier.h"

#include "CommandLine.h"
#include "WinSystem.h"

#include <QDir>
#include <QFileInfo>

namespace tarnwick::win {

ExeClassifier::ExeClassifier(const QString& systemFolder)
    : m_systemDir(normalisedPath(systemFolder))
{
    const QFileInfoList exes = QDir(systemFolder).entryInfoList({QStringLiteral("*.exe")}, QDir::Files);
    for (const QFileInfo& fi : exes)
        m_bySize.insert(fi.size(), QDir::toNativeSeparators(fi.absoluteFilePath()));
}

QString ExeClassifier::systemProgramOf(const QString& image, qint64 size)
{
    const QString norm = normalisedPath(image);
    const qsizetype cut = norm.lastIndexOf(u'\\');
    // In the system folder itself the name is the program's: only
    // administrators can put a file there.
    if (cut > 0 && norm.left(cut) == m_systemDir)
        return norm.mid(cut + 1);
    const QList<QString> candidates = m_bySize.values(size);
    if (candidates.isEmpty())
        return {};
    const auto hash = sha256OfFile(image);
    if (!hash)
        return {};
    QString found;
    for (const QString& sys : candidates) {
        auto it = m_systemHash.find(sys);
        if (it == m_systemHash.end()) {
            const auto h = sha256OfFile(sys);
            it = m_systemHash.insert(sys, h.value_or(QByteArray()));
        }
        if (!it->isEmpty() && *it == *hash) {
            const QString name = fileNameOf(sys);
            // Identical system programs: prefer the one whose name the copy
            // still carries.
            if (found.isEmpty() || name == fileNameOf(image))
                found = name;
        }
    }
    return found;
}

ExeKind ExeClassifier::kindOf(const QString& image)
{
    if (image.isEmpty())
        return {};
    const QFileInfo fi(image);
    const QString key = normalisedPath(image);
    const qint64 size = fi.size();
    const QDateTime written = fi.lastModified();
    // The file's identity too: a program swapped in under the same name,
    // size and time is another file.
    const auto id = fileIdentity(image);
    if (const auto it = m_cache.constFind(key);
        it != m_cache.constEnd() && it->size == size && it->written == written && it->id == id)
        return it->kind;
    ExeKind kind;
    kind.systemProgram = systemProgramOf(image, size);
    kind.originalName = versionOriginalName(image);
    if (m_cache.size() > 4096)
        m_cache.clear();
    m_cache.insert(key, Cached{size, written, id, kind});
    return kind;
}

} // namespace tarnwick::win
