// SPDX-License-Identifier: MIT
#pragma once

#include "io/RecentMap.h"
#include <QDateTime>
#include <QHash>
#include <QString>

namespace tarnwick::engine {

// Whether an installed package owns a path, from dpkg's file lists
// (/var/lib/dpkg/info/*.list). The lists are read only when asked about a
// path not asked about before, and the answers are kept until the package
// database changes. On a merged-/usr system a package may list /bin/x for
// what is /usr/bin/x: both spellings count.
class PackageFiles {
public:
    explicit PackageFiles(QString infoDir = QStringLiteral("/var/lib/dpkg/info"));

    // Whether there is a package database to ask.
    bool available() const;
    bool owns(const QString& path);

private:
    QString m_dir;
    QDateTime m_stamp;
    RecentMap<QString, bool> m_answers{4096};
};

} // namespace tarnwick::engine
