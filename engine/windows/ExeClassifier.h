// SPDX-License-Identifier: MIT
#pragma once

#include "ProcessRules.h"
#include "WinSystem.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QMultiHash>
#include <QString>

namespace tarnwick::win {

// Tells what an executable is by its content: which system program it is a
// copy of (compared byte for byte through SHA-256 with the programs of the
// system folder, which only administrators can write), and the product its
// version resource names. Only files of the size of some system program are
// hashed, so most programs cost one size lookup. Results are kept per file
// path, size, write time and file identity.
class ExeClassifier {
public:
    explicit ExeClassifier(const QString& systemFolder);

    ExeKind kindOf(const QString& image);

private:
    QString systemProgramOf(const QString& image, qint64 size);

    QString m_systemDir;                    // normalised
    QMultiHash<qint64, QString> m_bySize;   // size -> system program path
    QHash<QString, QByteArray> m_systemHash;  // system program path -> SHA-256
    struct Cached {
        qint64 size = 0;
        QDateTime written;
        std::optional<FileIdentity> id;
        ExeKind kind;
    };
    QHash<QString, Cached> m_cache;
};

} // namespace tarnwick::win
