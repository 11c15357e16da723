// SPDX-License-Identifier: MIT
#pragma once

#include "ExeHashCache.h"
#include "FileId.h"
#include "UniqueFd.h"

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace tarnwick::engine {

// What an executable file is to the engine's rules.
enum class ExeRole : quint8 {
    shell,          // a file listed in /etc/shells (or named like a shell in the system folders)
    interpreter,    // python, perl, ruby, node… in the system folders
    loginService,   // login, sshd, a display manager
    packageManager, // dpkg, apt, …
    resolver,       // a resolver daemon (systemd-resolved, dnsmasq, …)
    tarnwick,       // the panel, tarnwickctl or the engine
};

// The programs the engine knows by what they are rather than what they are
// called: each role is a set of files, compared by device and inode with
// the executable of a process (/proc/<pid>/exe), so a renamed copy, a
// script that sets its own name or a program named like one of them is none
// of them. Roles that grant trust (all but shell and interpreter) count a
// file only while nobody but root (or the engine's own user) can replace
// it. Shells and interpreters are also recognised by content: a copy has
// the same bytes, compared by a hash (cached by device, inode, size and
// time) when its size matches one of them. The tables are built again every
// `refreshMs`, so an upgraded program (a new inode) is known again.
class ExeCatalog {
public:
    struct Sources {
        QString shellsFile;          // every absolute path it lists is a shell
        QStringList shells;          // further shells by path
        QStringList programDirs;     // scanned for shell and interpreter names
        QStringList interpreters;    // further interpreters by path
        QStringList loginServices;
        QStringList packageManagers;
        QStringList resolvers;
        QStringList tarnwick;        // where an installed product puts its programs
        QString selfExe;             // the engine's executable: the product's programs beside it count
    };
    // The machine's own places (the engine's executable from /proc/self/exe).
    static Sources systemSources();

    explicit ExeCatalog(Sources sources = systemSources(), int refreshMs = 30000);

    // Whether the executable `id` is one of the role's files now.
    bool is(ExeRole role, const FileId& id);
    // Shell or interpreter, by file, else by content: the bytes of the
    // executable `openExe` opens (asked only when its size matches a known
    // one) against those of the known shells and interpreters. nullopt for
    // any other program.
    std::optional<ExeRole> codeKind(const FileId& id, qint64 size, const std::function<UniqueFd()>& openExe);
    // Builds the tables again now.
    void refresh();

private:
    struct Code {
        QString path;
        FileId id;
        ExeRole role;
    };
    void refreshIfOld();
    void add(const QString& path, ExeRole role, bool trustOnly);

    Sources m_sources;
    int m_refreshMs;
    QElapsedTimer m_built;
    QMultiHash<FileId, ExeRole> m_roles;
    QHash<qint64, QList<Code>> m_codeBySize;
    ExeHashCache m_hashes;
};

} // namespace tarnwick::engine
