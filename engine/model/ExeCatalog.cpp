// SPDX-License-Identifier: MIT
#include "model/ExeCatalog.h"

#include "model/ProgramNames.h"
#include "io/SafeFiles.h"

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick::engine {

namespace {

// /etc/shells larger than this is refused by readCapped, and the file then adds no shells.
constexpr qint64 kShellsFileCap = 64 * 1024;

// Every name in each of five program folders, folder by folder: three names give fifteen paths.
QStringList inBinDirs(std::initializer_list<const char*> names)
{
    QStringList out;
    for (const char* dir : {"/usr/bin", "/bin", "/usr/sbin", "/sbin", "/usr/local/bin"}) {
        for (const char* n : names)
            out << QLatin1String(dir) + QLatin1Char('/') + QLatin1String(n);
    }
    return out;
}

// A file that grants trust: nobody weaker than the engine can replace its
// content (owned by root, or by the engine's own user, and not writable by
// group or others).
bool trustworthy(const struct stat& st)
{
    // E.g. a root-owned file at 0755 passes, one at 0775 fails, as does a 0755 file owned by
    // another user.
    return (st.st_uid == 0 || st.st_uid == ::geteuid()) && (st.st_mode & 022) == 0;
}

// The code role a file name in a program folder stands for.
std::optional<ExeRole> roleByName(const QString& name)
{
    // The first matching test wins, so a name that is both a shell's and an interpreter's counts
    // as a shell.
    if (isShellName(name))
        return ExeRole::shell;
    if (isInterpreterName(name))
        return ExeRole::interpreter;
    if (isNetcatName(name))
        return ExeRole::relay;
    if (isDownloaderName(name))
        return ExeRole::downloader;
    if (isDecoderName(name))
        return ExeRole::decoder;
    return std::nullopt;
}

} // namespace

// Fixed candidate paths; those that do not exist on this machine are dropped later, when add's
// stat fails. The shells and interpreters lists are left empty here.
ExeCatalog::Sources ExeCatalog::systemSources()
{
    Sources s;
    s.shellsFile = QStringLiteral("/etc/shells");
    s.programDirs = {QStringLiteral("/usr/bin"), QStringLiteral("/bin"), QStringLiteral("/usr/local/bin")};
    s.loginServices = inBinDirs({"login", "sshd", "gdm3", "gdm", "lightdm", "sddm", "xdm", "lxdm", "lxdm-binary",
                                 "greetd", "slim"});
    s.loginServices << QStringLiteral("/usr/lib/openssh/sshd-session") << QStringLiteral("/usr/libexec/openssh/sshd-session")
                    << QStringLiteral("/usr/libexec/gdm-session-worker") << QStringLiteral("/usr/lib/gdm3/gdm-session-worker")
                    << QStringLiteral("/usr/lib/x86_64-linux-gnu/sddm/sddm-helper") << QStringLiteral("/usr/libexec/sddm-helper");
    s.libraryDirs = {QStringLiteral("/lib64"), QStringLiteral("/lib"), QStringLiteral("/usr/lib64"), QStringLiteral("/usr/lib"),
                     QStringLiteral("/lib/x86_64-linux-gnu"), QStringLiteral("/usr/lib/x86_64-linux-gnu"),
                     QStringLiteral("/lib/aarch64-linux-gnu"), QStringLiteral("/usr/lib/aarch64-linux-gnu")};
    s.compressors = inBinDirs({"gzip", "pigz", "xz", "pixz", "lzma", "zstd", "pzstd", "bzip2", "pbzip2", "lz4", "lzip",
                               "lzop", "brotli", "zip", "7z", "7za", "7zr", "tar", "bsdtar", "rar"});
    s.compressors << QStringLiteral("/usr/lib/p7zip/7z") << QStringLiteral("/usr/lib/p7zip/7za");
    s.containerRuntimes = inBinDirs({"runc", "crun", "youki", "runsc", "containerd", "containerd-shim",
                                     "containerd-shim-runc-v2", "dockerd", "docker", "podman", "conmon",
                                     "kata-runtime", "lxc-start"});
    s.containerRuntimes << QStringLiteral("/usr/libexec/podman/conmon") << QStringLiteral("/usr/libexec/crio/conmon");
    s.packageManagers = inBinDirs({"dpkg", "apt", "apt-get", "aptitude", "synaptic", "rpm", "zypper", "pacman", "flatpak"});
    s.packageManagers << QStringLiteral("/usr/libexec/packagekitd") << QStringLiteral("/usr/lib/packagekit/packagekitd")
                      << QStringLiteral("/usr/lib/snapd/snapd");
    s.resolvers = inBinDirs({"dnsmasq", "unbound", "named", "pdns_recursor", "NetworkManager", "connmand", "stubby",
                             "dnscrypt-proxy", "coredns"});
    s.resolvers << QStringLiteral("/usr/lib/systemd/systemd-resolved") << QStringLiteral("/lib/systemd/systemd-resolved");
    s.tarnwick = inBinDirs({"tarnwick", "tarnwickctl", "Tarnwick_engine"});
    s.debuggers = inBinDirs({"gdb", "gdbserver", "lldb", "lldb-server", "strace", "ltrace", "rr"});
    s.sandboxes = inBinDirs({"bwrap", "flatpak-bwrap"});
    s.sandboxes << QStringLiteral("/usr/lib/chromium/chrome-sandbox") << QStringLiteral("/opt/google/chrome/chrome-sandbox")
                << QStringLiteral("/usr/libexec/flatpak-bwrap");
    char buf[4096];
    // readlink does not add a terminator; on failure selfExe stays empty and refresh skips the
    // engine's own folder.
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n > 0)
        s.selfExe = QFile::decodeName(QByteArray(buf, int(n)));
    return s;
}

// Nothing is catalogued yet: m_built is invalid until the first query calls refresh.
ExeCatalog::ExeCatalog(Sources sources, int refreshMs) : m_sources(std::move(sources)), m_refreshMs(refreshMs) {}

void ExeCatalog::add(const QString& path, ExeRole role, bool trustOnly)
{
    struct stat st{};
    // stat follows links, so a role is recorded under the identity of the file a link reaches: a
    // /bin/sh link records the shell program it points to.
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return;
    // With trustOnly, a role is recorded only for a file trustworthy accepts.
    if (trustOnly && !trustworthy(st))
        return;
    const FileId id = FileId::of(st);
    // Roles gather as bits per file identity, so one file listed under two names or two roles
    // holds both.
    m_roles[id] |= roleBit(role);
    // Code roles are also indexed by size, for codeRoles to find byte-identical copies; within one
    // size list a file appears once with its bits merged.
    if (isCodeRole(role)) {
        QList<Code>& same = m_codeBySize[st.st_size];
        for (Code& c : same) {
            if (c.id == id) {
                c.roles |= roleBit(role);
                return;
            }
        }
        same.append({path, id, roleBit(role)});
    }
}

void ExeCatalog::refresh()
{
    // Rebuilt from nothing each time, so files removed or replaced since the last build drop out.
    m_roles.clear();
    m_codeBySize.clear();
    if (!m_sources.shellsFile.isEmpty()) {
        // A missing, refused or oversized file gives nullopt, which value_or turns into no lines.
        const auto text = safefiles::readFile(m_sources.shellsFile, kShellsFileCap, safefiles::Links::trusted,
                                              safefiles::FinalLink::follow);
        for (const QByteArray& line : text.value_or(QByteArray()).split('\n')) {
            const QString path = QString::fromUtf8(line).trimmed();
            // Only absolute paths count, so blank lines and lines starting with '#' are passed
            // over.
            if (path.startsWith(QLatin1Char('/')))
                add(path, ExeRole::shell, false);
        }
    }
    for (const QString& p : std::as_const(m_sources.shells))
        add(p, ExeRole::shell, false);
    for (const QString& dir : std::as_const(m_sources.programDirs)) {
        // QDir::System also lists entries that are not plain files; add's stat drops those that do
        // not reach a regular file.
        for (const QString& name : QDir(dir).entryList(QDir::Files | QDir::System)) {
            if (const auto role = roleByName(name))
                add(dir + QLatin1Char('/') + name, *role, false);
            // A multi-call program is each of the things it can be.
            if (name == QLatin1String("busybox")) {
                for (ExeRole r : {ExeRole::relay, ExeRole::downloader, ExeRole::decoder})
                    add(dir + QLatin1Char('/') + name, r, false);
            }
        }
    }
    for (const QString& dir : std::as_const(m_sources.libraryDirs)) {
        // Dynamic loader names, e.g. "ld-linux-x86-64.so.2" matches "ld-linux*.so*".
        const QStringList loaders = QDir(dir).entryList({QStringLiteral("ld-linux*.so*"), QStringLiteral("ld-musl-*.so*"),
                                                         QStringLiteral("ld64.so.*")},
                                                        QDir::Files | QDir::System);
        for (const QString& name : loaders)
            add(dir + QLatin1Char('/') + name, ExeRole::loader, false);
    }
    for (const QString& p : std::as_const(m_sources.interpreters))
        add(p, ExeRole::interpreter, false);
    // The roles from here on, apart from the engine's own folder, require trustOnly; the code
    // roles above do not.
    for (const QString& p : std::as_const(m_sources.compressors))
        add(p, ExeRole::compressor, true);
    for (const QString& p : std::as_const(m_sources.containerRuntimes))
        add(p, ExeRole::containerRuntime, true);
    for (const QString& p : std::as_const(m_sources.loginServices))
        add(p, ExeRole::loginService, true);
    for (const QString& p : std::as_const(m_sources.packageManagers))
        add(p, ExeRole::packageManager, true);
    for (const QString& p : std::as_const(m_sources.resolvers))
        add(p, ExeRole::resolver, true);
    for (const QString& p : std::as_const(m_sources.tarnwick))
        add(p, ExeRole::tarnwick, true);
    for (const QString& p : std::as_const(m_sources.debuggers))
        add(p, ExeRole::debugger, true);
    for (const QString& p : std::as_const(m_sources.sandboxes))
        add(p, ExeRole::sandbox, true);
    if (!m_sources.selfExe.isEmpty()) {
        // A build tree or an unpacked copy: the programs that came with this
        // engine, whoever owns them (whoever can replace them can replace
        // the engine too).
        const QString dir = m_sources.selfExe.left(m_sources.selfExe.lastIndexOf(QLatin1Char('/')));
        for (const char* n : {"tarnwick", "tarnwickctl", "Tarnwick_engine"})
            add(dir + QLatin1Char('/') + QLatin1String(n), ExeRole::tarnwick, false);
    }
    // The timer starts only after the build, so refreshIfOld counts age from the end of the last
    // refresh.
    m_built.start();
}

void ExeCatalog::refreshIfOld()
{
    if (!m_built.isValid() || m_built.hasExpired(m_refreshMs))
        refresh();
}

bool ExeCatalog::is(ExeRole role, const FileId& id)
{
    // An invalid identity answers false without causing a refresh.
    if (!id.valid())
        return false;
    refreshIfOld();
    return (m_roles.value(id) & roleBit(role)) != 0;
}

ExeRoles ExeCatalog::codeRoles(const FileId& id, qint64 size, const std::function<UniqueFd()>& openExe,
                               QString* copyOf)
{
    if (!id.valid())
        return 0;
    refreshIfOld();
    ExeRoles code = 0;
    for (ExeRole r : {ExeRole::shell, ExeRole::interpreter, ExeRole::relay, ExeRole::downloader, ExeRole::decoder,
                      ExeRole::loader})
        code |= roleBit(r);
    // Only the six code roles are looked up; when the identity already holds any, they are
    // returned without opening or hashing anything.
    if (const ExeRoles known = m_roles.value(id) & code)
        return known;
    const auto same = m_codeBySize.constFind(size);
    // Only a size some catalogued code file has is worth hashing; any other size answers 0 without
    // opening the executable.
    if (same == m_codeBySize.constEnd() || !openExe)
        return 0;
    const UniqueFd exe = openExe();
    const auto mine = m_hashes.hashOf(exe.get());
    if (!mine)
        return 0;
    for (const Code& c : *same) {
        // Each candidate is reopened by its path and checked against the identity recorded at
        // build time before its hash counts.
        const UniqueFd known(::open(QFile::encodeName(c.path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        struct stat st{};
        // The file may have been replaced since the table was built.
        if (!known || ::fstat(known.get(), &st) != 0 || !(FileId::of(st) == c.id))
            continue;
        // The first candidate with an equal hash wins: a copy of the shell at /tmp/x, unknown by
        // identity but of the shell's size and hash, gets the shell role, and copyOf names the
        // shell's path.
        if (m_hashes.hashOf(known.get()) == mine) {
            if (copyOf)
                *copyOf = c.path;
            return c.roles;
        }
    }
    return 0;
}

std::optional<ExeRole> ExeCatalog::codeKind(const FileId& id, qint64 size, const std::function<UniqueFd()>& openExe)
{
    const ExeRoles roles = codeRoles(id, size, openExe);
    // Shell is tested before interpreter, so a file with both answers shell; the other code roles
    // give nullopt.
    for (ExeRole r : {ExeRole::shell, ExeRole::interpreter}) {
        if (roles & roleBit(r))
            return r;
    }
    return std::nullopt;
}

} // namespace tarnwick::engine
