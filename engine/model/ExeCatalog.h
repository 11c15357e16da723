// SPDX-License-Identifier: MIT
#pragma once

#include "model/ExeHashCache.h"
#include "io/FileId.h"
#include "io/UniqueFd.h"

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace tarnwick::engine {

// What an executable file is to the engine's rules. The first six are
// "code" roles: they only ever make a program look more suspicious, and a
// copy of such a file, whatever it is called, is still one (they are also
// known by content). The rest grant trust or an exemption and count only
// for the very file, while nobody but root can replace it.
enum class ExeRole : quint8 {
    shell,          // a file listed in /etc/shells (or named like a shell in the system folders)
    interpreter,    // python, perl, ruby, node, awk… in the system folders
    relay,          // nc, ncat, socat, busybox: programs that join a connection to a program
    downloader,     // curl, wget, …
    decoder,        // base64, base32, xxd, openssl, …
    loader,         // the dynamic loader (ld-linux), which runs the program it is given
    compressor,     // gzip, xz, zstd, bzip2, zip, 7z, tar…
    containerRuntime, // runc, crun, containerd, dockerd, podman, conmon…
    loginService,   // login, sshd, a display manager
    packageManager, // dpkg, apt, …
    resolver,       // a resolver daemon (systemd-resolved, dnsmasq, …)
    tarnwick,       // the panel, tarnwickctl or the engine
    debugger,       // gdb, lldb, strace, ltrace, rr: programs whose work is tracing others
    sandbox,        // bwrap, newuidmap helpers, browser sandboxes: user namespaces are their work
};

// A set of roles, one bit per ExeRole.
using ExeRoles = quint32;
constexpr ExeRoles roleBit(ExeRole r)
{
    return ExeRoles(1) << int(r);
}
constexpr bool isCodeRole(ExeRole r)
{
    return r <= ExeRole::loader;
}

class ExeCatalog {
public:
    struct Sources {
        QString shellsFile;          // every absolute path it lists is a shell
        QStringList shells;          // further shells by path
        QStringList programDirs;     // scanned for the names of the code roles
        QStringList libraryDirs;     // scanned for the dynamic loader (ld-linux*, ld-musl*)
        QStringList interpreters;    // further interpreters by path
        QStringList compressors;
        QStringList containerRuntimes;
        QStringList loginServices;
        QStringList packageManagers;
        QStringList resolvers;
        QStringList tarnwick;        // where an installed product puts its programs
        QStringList debuggers;
        QStringList sandboxes;
        QString selfExe;             // the engine's executable: the product's programs beside it count
    };
    // The machine's own places (the engine's executable from /proc/self/exe).
    static Sources systemSources();

    explicit ExeCatalog(Sources sources = systemSources(), int refreshMs = 30000);

    // Whether the executable `id` is one of the role's files now.
    bool is(ExeRole role, const FileId& id);
    // The code roles of an executable, by file, else by content: the bytes
    // of the executable `openExe` opens (asked only when its size matches a
    // known one) against those of the known files. 0 for any other program.
    // `copyOf` receives the known file's path when it matched by content.
    ExeRoles codeRoles(const FileId& id, qint64 size, const std::function<UniqueFd()>& openExe,
                       QString* copyOf = nullptr);
    // Shell or interpreter (shell first) among the code roles; nullopt for
    // any other program.
    std::optional<ExeRole> codeKind(const FileId& id, qint64 size, const std::function<UniqueFd()>& openExe);
    // Builds the tables again now.
    void refresh();

private:
    struct Code {
        QString path;
        FileId id;
        ExeRoles roles = 0;
    };
    void refreshIfOld();
    void add(const QString& path, ExeRole role, bool trustOnly);

    Sources m_sources;
    int m_refreshMs;
    QElapsedTimer m_built;
    QHash<FileId, ExeRoles> m_roles;
    QHash<qint64, QList<Code>> m_codeBySize;
    ExeHashCache m_hashes;
};

} // namespace tarnwick::engine
