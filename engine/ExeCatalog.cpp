// SPDX-License-Identifier: MIT
#include "ExeCatalog.h"

#include "ProcessRules.h"
#include "SafeFiles.h"

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick::engine {

namespace {

// /etc/shells is read up to 64 KiB.
constexpr qint64 kShellsFileCap = 64 * 1024;

// Builds each name under each of the five folders, folder by folder: {"login"} gives
// /usr/bin/login, /bin/login, /usr/sbin/login, /sbin/login and /usr/local/bin/login. Paths that do
// not exist are dropped later by add().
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
    // 022 covers the group-write and other-write bits, so a root-owned file with mode 0775 fails
    // this test.
    return (st.st_uid == 0 || st.st_uid == ::geteuid()) && (st.st_mode & 022) == 0;
}

// Only shells and interpreters grant no trust, and only they enter the by-content table.
bool grantsTrust(ExeRole role)
{
    return role != ExeRole::shell && role != ExeRole::interpreter;
}

} // namespace

// shells and interpreters stay empty here; they come from shellsFile and from scanning
// programDirs. selfExe stays empty when /proc/self/exe cannot be read.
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
    s.packageManagers = inBinDirs({"dpkg", "apt", "apt-get", "aptitude", "synaptic", "rpm", "zypper", "pacman", "flatpak"});
    s.packageManagers << QStringLiteral("/usr/libexec/packagekitd") << QStringLiteral("/usr/lib/packagekit/packagekitd")
                      << QStringLiteral("/usr/lib/snapd/snapd");
    s.resolvers = inBinDirs({"dnsmasq", "unbound", "named", "pdns_recursor", "NetworkManager", "connmand", "stubby",
                             "dnscrypt-proxy", "coredns"});
    s.resolvers << QStringLiteral("/usr/lib/systemd/systemd-resolved") << QStringLiteral("/lib/systemd/systemd-resolved");
    s.tarnwick = inBinDirs({"tarnwick", "tarnwickctl", "Tarnwick_engine"});
    char buf[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n > 0)
        s.selfExe = QFile::decodeName(QByteArray(buf, int(n)));
    return s;
}

ExeCatalog::ExeCatalog(Sources sources, int refreshMs) : m_sources(std::move(sources)), m_refreshMs(refreshMs) {}

// stat follows symbolic links, so a link such as /bin/sh registers the inode of the file it points
// to. A missing or non-regular path is skipped without notice. Each (id, role) pair is stored
// once.
void ExeCatalog::add(const QString& path, ExeRole role, bool trustOnly)
{
    struct stat st{};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return;
    if (trustOnly && !trustworthy(st))
        return;
    const FileId id = FileId::of(st);
    if (!m_roles.contains(id, role))
        m_roles.insert(id, role);
    if (!grantsTrust(role)) {
        // Shells and interpreters are filed by size, so codeKind hashes only candidates of the
        // same length. A file already in its size bucket keeps the role it was first added with.
        QList<Code>& same = m_codeBySize[st.st_size];
        for (const Code& c : std::as_const(same)) {
            if (c.id == id)
                return;
        }
        same.append({path, id, role});
    }
}

// Both tables are emptied first, so a program that vanished or changed inode since the last build
// drops out. The hash cache is kept; its keys already change when a file changes.
void ExeCatalog::refresh()
{
    m_roles.clear();
    m_codeBySize.clear();
    if (!m_sources.shellsFile.isEmpty()) {
        const auto text = safefiles::readFile(m_sources.shellsFile, kShellsFileCap, safefiles::Links::trusted,
                                              safefiles::FinalLink::follow);
        // A missing or unreadable file gives an empty text, hence no shells. Blank lines, comments
        // and anything else not starting with '/' are ignored.
        for (const QByteArray& line : text.value_or(QByteArray()).split('\n')) {
            const QString path = QString::fromUtf8(line).trimmed();
            if (path.startsWith(QLatin1Char('/')))
                add(path, ExeRole::shell, false);
        }
    }
    for (const QString& p : std::as_const(m_sources.shells))
        add(p, ExeRole::shell, false);
    for (const QString& dir : std::as_const(m_sources.programDirs)) {
        // Each name in the scanned folders is sorted by isShellName and isInterpreterName. Entries
        // that are not regular files are then dropped by add()'s stat check.
        for (const QString& name : QDir(dir).entryList(QDir::Files | QDir::System)) {
            if (isShellName(name))
                add(dir + QLatin1Char('/') + name, ExeRole::shell, false);
            else if (isInterpreterName(name))
                add(dir + QLatin1Char('/') + name, ExeRole::interpreter, false);
        }
    }
    for (const QString& p : std::as_const(m_sources.interpreters))
        add(p, ExeRole::interpreter, false);
    for (const QString& p : std::as_const(m_sources.loginServices))
        add(p, ExeRole::loginService, true);
    for (const QString& p : std::as_const(m_sources.packageManagers))
        add(p, ExeRole::packageManager, true);
    for (const QString& p : std::as_const(m_sources.resolvers))
        add(p, ExeRole::resolver, true);
    for (const QString& p : std::as_const(m_sources.tarnwick))
        add(p, ExeRole::tarnwick, true);
    if (!m_sources.selfExe.isEmpty()) {
        // A build tree or an unpacked copy: the programs that came with this
        // engine, whoever owns them (whoever can replace them can replace
        // the engine too).
        const QString dir = m_sources.selfExe.left(m_sources.selfExe.lastIndexOf(QLatin1Char('/')));
        for (const char* n : {"tarnwick", "tarnwickctl", "Tarnwick_engine"})
            add(dir + QLatin1Char('/') + QLatin1String(n), ExeRole::tarnwick, false);
    }
    // Starts the age that refreshIfOld measures against m_refreshMs.
    m_built.start();
}

void ExeCatalog::refreshIfOld()
{
    // The timer is invalid until the first refresh, so the first lookup always builds the tables.
    if (!m_built.isValid() || m_built.hasExpired(m_refreshMs))
        refresh();
}

bool ExeCatalog::is(ExeRole role, const FileId& id)
{
    // An invalid id answers false without forcing a rebuild.
    if (!id.valid())
        return false;
    refreshIfOld();
    return m_roles.contains(id, role);
}

// Answers by file identity first, checking shell before interpreter. Only when no identity
// matches, some known shell or interpreter has exactly this size, and openExe is set, does it open
// the executable once and compare SHA-256 hashes. Any failure to open or hash gives nullopt.
std::optional<ExeRole> ExeCatalog::codeKind(const FileId& id, qint64 size, const std::function<UniqueFd()>& openExe)
{
    if (!id.valid())
        return std::nullopt;
    refreshIfOld();
    for (ExeRole r : {ExeRole::shell, ExeRole::interpreter}) {
        if (m_roles.contains(id, r))
            return r;
    }
    const auto same = m_codeBySize.constFind(size);
    if (same == m_codeBySize.constEnd() || !openExe)
        return std::nullopt;
    const UniqueFd exe = openExe();
    const auto mine = m_hashes.hashOf(exe.get());
    if (!mine)
        return std::nullopt;
    for (const Code& c : *same) {
        // Each candidate is reopened by its path, and it counts only while that path still has the
        // device and inode recorded at the last build.
        const UniqueFd known(::open(QFile::encodeName(c.path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        struct stat st{};
        // The file may have been replaced since the table was built.
        if (!known || ::fstat(known.get(), &st) != 0 || !(FileId::of(st) == c.id))
            continue;
        // mine holds a value here, so a candidate whose hash fails can never compare equal.
        if (m_hashes.hashOf(known.get()) == mine)
            return c.role;
    }
    return std::nullopt;
}

} // namespace tarnwick::engine
