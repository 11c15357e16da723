// SPDX-License-Identifier: MIT
#include "sentinels/PersistenceSentinel.h"

#include "rules/AccountFiles.h"
#include "EngineRecords.h"
#include "io/HostPaths.h"
#include "events/FolderWatcher.h"
#include "model/ExeCatalog.h"
#include "model/ProcessInfo.h"
#include "model/ProcessTable.h"
#include "response/Responder.h"
#include "io/ByteNames.h"
#include "io/SafeFiles.h"
#include "rules/ShellLines.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick::engine {

namespace {

// This cap bounds every read of a watched file, both for the snapshot and for the re-read before a
// response. The two reads are compared byte for byte, so they must share it.
constexpr qint64 kFileCap = 512 * 1024;
// Events closer together than this fold into one processPending run, because each event restarts
// the single-shot timer.
constexpr int kDebounceMs = 100;
// Covers files created, written and closed, moved in or out, deleted or changed in mode or owner,
// and the watched folder itself being deleted or moved away.
constexpr quint32 kDirMask = IN_CREATE | IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_ATTRIB
                           | IN_DELETE_SELF | IN_MOVE_SELF;

// One row per kind of place: technique id and name, score, default severity, finding title, and
// the phrase used in the summary and by persistPlaceName.
struct Technique {
    const char* id;
    const char* name;
    double cvss;
    Severity severity;
    const char* title;
    const char* place;
};

Technique techniqueOf(PersistKind kind, const QString& path)
{
    switch (kind) {
    case PersistKind::cron:
        return {"T1053.003", "Scheduled Task/Job: Cron", 7.8, Severity::high, "Cron job added", "a cron table"};
    case PersistKind::at:
        return {"T1053.002", "Scheduled Task/Job: At", 7.8, Severity::high, "At job added", "the at job queue"};
    case PersistKind::motd:
        return {"T1037", "Boot or Logon Initialization Scripts", 7.8, Severity::high, "Login message script added",
                "the login message scripts"};
    case PersistKind::sudoers:
        return {"T1548.003", "Abuse Elevation Control Mechanism: Sudo and Sudo Caching", 7.8, Severity::high,
                "Sudo rule added", "sudo's rules"};
    case PersistKind::loaderPath:
        return {"T1574.006", "Hijack Execution Flow: Dynamic Linker Hijacking", 7.8, Severity::high,
                "Library search path added", "the dynamic linker's search path"};
    case PersistKind::accounts:
        return {"T1136.001", "Create Account: Local Account", 5.5, Severity::medium, "Account changed", "the account files"};
    case PersistKind::systemd:
        // Systemd is split by suffix: "backup.timer" is a timer, while "backup.service" or a link
        // in a "*.wants" folder is a unit.
        if (path.endsWith(QLatin1String(".timer")))
            return {"T1053.006", "Scheduled Task/Job: Systemd Timers", 7.8, Severity::high, "Systemd timer added",
                    "a systemd timer"};
        return {"T1543.002", "Create or Modify System Process: Systemd Service", 7.8, Severity::high,
                "Systemd unit added", "a systemd unit"};
    case PersistKind::autostart:
        return {"T1547.013", "Boot or Logon Autostart Execution: XDG Autostart Entries", 7.3, Severity::high,
                "Autostart entry added", "an XDG autostart entry"};
    case PersistKind::shell:
        return {"T1546.004", "Event Triggered Execution: Unix Shell Configuration Modification", 5.5,
                Severity::medium, "Shell start-up file changed", "a shell start-up file"};
    case PersistKind::preload:
        return {"T1574.006", "Hijack Execution Flow: Dynamic Linker Hijacking", 9.0, Severity::critical,
                "Library preload added", "the dynamic linker's preload list"};
    case PersistKind::ssh:
        return {"T1098.004", "Account Manipulation: SSH Authorized Keys", 8.1, Severity::high, "SSH key authorised",
                "an SSH authorised keys file"};
    case PersistKind::rcLocal:
        return {"T1037.004", "Boot or Logon Initialization Scripts: RC Scripts", 7.8, Severity::high,
                "Boot script changed", "rc.local"};
    }
    // Reached only for a value outside the listed kinds.
    return {"T1053", "Scheduled Task/Job", 7.0, Severity::high, "Persistence added", "a start-up place"};
}

// The line that tells most about what will run.
QString telling(const QStringList& added)
{
    // Prefers an Exec line, then any scheduling or Unit line, then the first added line. From
    // {"Description=x", "OnCalendar=daily", "ExecStart=/tmp/a"} it picks "ExecStart=/tmp/a". No
    // lines give an empty string.
    static const QRegularExpression re(
        QStringLiteral("^(Exec[A-Za-z]*|OnCalendar|OnBootSec|OnUnitActiveSec|OnStartupSec|Unit)\\s*="));
    for (const QString& l : added) {
        if (re.match(l).hasMatch() && l.startsWith(QLatin1String("Exec")))
            return l;
    }
    for (const QString& l : added) {
        if (re.match(l).hasMatch())
            return l;
    }
    return added.isEmpty() ? QString() : added.front();
}

QString parentOf(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    // "/etc/cron.d/job" gives "/etc/cron.d", and "/etc" gives "/" because its slash is at index 0.
    // A path with no slash also gives "/".
    return slash > 0 ? path.left(slash) : QStringLiteral("/");
}

QString errnoText()
{
    // Reads errno as it stands, so it must be called straight after the failing call.
    return QString::fromLocal8Bit(std::strerror(errno));
}

// Puts `bytes` in place of `name` in the folder `dir` (a temporary file
// renamed over it, owner and mode kept), only while the name still holds the
// file `was`, unchanged. No link is followed.
bool rewriteFile(int dir, const QByteArray& name, const struct stat& was, const QByteArray& bytes, QString* why)
{
    struct stat now{};
    // The file must still be the same file, with the same size and modification time to the
    // nanosecond. Otherwise a write made since it was read would be lost.
    if (::fstatat(dir, name.constData(), &now, AT_SYMLINK_NOFOLLOW) != 0 || !safefiles::sameFile(now, was)
        || now.st_size != was.st_size || now.st_mtim.tv_sec != was.st_mtim.tv_sec
        || now.st_mtim.tv_nsec != was.st_mtim.tv_nsec) {
        *why = QStringLiteral("it changed or was replaced meanwhile");
        return false;
    }
    safefiles::NewFile attrs;
    // Only the permission bits are carried over; the file type bits are masked off.
    attrs.mode = was.st_mode & 07777;
    attrs.uid = was.st_uid;
    attrs.gid = was.st_gid;
    if (!safefiles::writeAtomicAt(dir, name, bytes, attrs)) {
        *why = QStringLiteral("cannot replace it (%1)").arg(errnoText());
        return false;
    }
    return true;
}

// The entries of the folder at `path`, reached through root's links only,
// in name order.
QList<bytenames::Entry> entriesOf(const QString& path)
{
    // A folder that cannot be opened this way lists as empty.
    const UniqueFd fd = safefiles::openFolder(path, safefiles::Links::trusted);
    QList<bytenames::Entry> out = fd ? bytenames::listFolder(fd.get()) : QList<bytenames::Entry>{};
    // Sorted so that files are scanned, and found, in the same order each time.
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    return out;
}

} // namespace

QString persistPlaceName(PersistKind kind, const QString& path)
{
    return QString::fromLatin1(techniqueOf(kind, path).place);
}

QList<PersistLocation> persistenceLocations(const QString& root, const QStringList& homes)
{
    QList<PersistLocation> out;
    // System places are joined to the root prefix, while user places are joined to each home as
    // given. The last field marks a per-user place. A depth of 1 also takes in sub-folders one
    // level down.
    auto sys = [&](const char* path, bool folder, PersistKind kind, int depth = 0) {
        out.append({underRoot(root, QString::fromLatin1(path)), folder, depth, kind, false});
    };
    sys("/etc/crontab", false, PersistKind::cron);
    sys("/etc/cron.d", true, PersistKind::cron);
    sys("/etc/cron.hourly", true, PersistKind::cron);
    sys("/etc/cron.daily", true, PersistKind::cron);
    sys("/etc/cron.weekly", true, PersistKind::cron);
    sys("/etc/cron.monthly", true, PersistKind::cron);
    // The at queue below this spool is a place of its own, and isOwnPlace keeps the cron scan out
    // of it.
    sys("/var/spool/cron", true, PersistKind::cron, 1);
    sys("/var/spool/cron/atjobs", true, PersistKind::at);
    sys("/var/spool/at", true, PersistKind::at);
    sys("/etc/systemd/system", true, PersistKind::systemd, 1);
    sys("/etc/systemd/user", true, PersistKind::systemd, 1);
    sys("/usr/lib/systemd/system", true, PersistKind::systemd, 1);
    sys("/usr/lib/systemd/user", true, PersistKind::systemd, 1);
    sys("/lib/systemd/system", true, PersistKind::systemd, 1);
    sys("/etc/xdg/autostart", true, PersistKind::autostart);
    sys("/etc/profile", false, PersistKind::shell);
    sys("/etc/profile.d", true, PersistKind::shell);
    sys("/etc/bash.bashrc", false, PersistKind::shell);
    sys("/etc/zsh/zshrc", false, PersistKind::shell);
    sys("/etc/ld.so.preload", false, PersistKind::preload);
    sys("/etc/ld.so.conf", false, PersistKind::loaderPath);
    sys("/etc/ld.so.conf.d", true, PersistKind::loaderPath);
    sys("/etc/rc.local", false, PersistKind::rcLocal);
    sys("/etc/update-motd.d", true, PersistKind::motd);
    sys("/etc/sudoers", false, PersistKind::sudoers);
    sys("/etc/sudoers.d", true, PersistKind::sudoers);
    sys("/etc/passwd", false, PersistKind::accounts);
    sys("/etc/shadow", false, PersistKind::accounts);
    sys("/etc/group", false, PersistKind::accounts);
    for (const QString& h : homes) {
        auto user = [&](const char* rel, bool folder, PersistKind kind, int depth = 0) {
            out.append({h + QLatin1Char('/') + QString::fromLatin1(rel), folder, depth, kind, true});
        };
        user(".config/systemd/user", true, PersistKind::systemd, 1);
        user(".local/share/systemd/user", true, PersistKind::systemd, 1);
        user(".config/autostart", true, PersistKind::autostart);
        user(".bashrc", false, PersistKind::shell);
        user(".bash_profile", false, PersistKind::shell);
        user(".bash_login", false, PersistKind::shell);
        user(".bash_logout", false, PersistKind::shell);
        user(".profile", false, PersistKind::shell);
        user(".zshrc", false, PersistKind::shell);
        user(".zprofile", false, PersistKind::shell);
        user(".ssh/authorized_keys", false, PersistKind::ssh);
        user(".ssh/authorized_keys2", false, PersistKind::ssh);
    }
    // /lib is often a link to /usr/lib: watch each real folder once.
    QSet<QString> seen;
    QList<PersistLocation> unique;
    for (const PersistLocation& l : out) {
        // A path that does not exist has no canonical form and is keyed as written. Only folders
        // are dropped as duplicates; every file place is kept.
        const QString canon = QFileInfo(l.path).canonicalFilePath();
        const QString key = canon.isEmpty() ? l.path : canon;
        if (l.folder && seen.contains(key))
            continue;
        seen.insert(key);
        unique << l;
    }
    return unique;
}

QStringList entryLines(const QByteArray& content)
{
    QStringList out;
    for (const QByteArray& raw : content.split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        // Blank lines and lines starting with '#' or ';' are not entries. The rest are trimmed, so
        // " ExecStart=/a " becomes "ExecStart=/a".
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')) || line.startsWith(QLatin1Char(';')))
            continue;
        out << line;
    }
    return out;
}

QStringList addedEntries(const QStringList& before, const QStringList& after)
{
    // The lines are treated as a multiset, so moving lines around adds nothing. Before {a, a, b}
    // and after {a, b, a, a, c} give {a, c}, because the third "a" has no earlier copy left.
    QHash<QString, int> have;
    for (const QString& l : before)
        ++have[l];
    QStringList out;
    for (const QString& l : after) {
        auto it = have.find(l);
        if (it != have.end() && *it > 0)
            --*it;
        else
            out << l;
    }
    return out;
}

QByteArray withoutEntries(const QByteArray& content, const QStringList& entries)
{
    QList<QByteArray> lines = content.split('\n');
    const bool endsWithNewline = content.endsWith('\n');
    // Splitting text that ends in a newline leaves an empty last piece. It is dropped here, and
    // each kept line gets its newline back below.
    if (endsWithNewline)
        lines.removeLast();
    QList<bool> keep(lines.size(), true);
    for (const QString& e : entries) {
        // Each entry removes one line, the last one matching it, compared after trimming so
        // indentation is ignored. An entry listed twice removes two lines.
        for (qsizetype i = lines.size() - 1; i >= 0; --i) {
            if (keep[i] && QString::fromUtf8(lines[i]).trimmed() == e) {
                keep[i] = false;
                break;
            }
        }
    }
    QByteArray out;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (!keep[i])
            continue;
        out += lines[i];
        out += '\n';
    }
    // A text that had no final newline loses the one added after its last line, if that line was
    // kept: "a\nb" without "a" gives "b".
    if (!endsWithNewline && out.endsWith('\n') && !out.isEmpty() && keep.last())
        out.chop(1);
    return out;
}

Finding persistenceFinding(PersistKind kind, const QString& path, const QStringList& added, bool newFile)
{
    const Technique t = techniqueOf(kind, path);
    Finding f;
    f.source = Source::persistence;
    f.severity = t.severity;
    if (kind == PersistKind::shell) {
        // Rated by what the added lines do: an alias is not a backdoor.
        f.severity = std::max(Severity::low, rateShellLines(added));
    } else if (kind == PersistKind::sudoers) {
        // Any added sudo line with NOPASSWD raises the finding to critical.
        for (const QString& l : added) {
            if (l.contains(QLatin1String("NOPASSWD")))
                f.severity = Severity::critical;
        }
    }
    f.title = QString::fromLatin1(t.title);
    f.summary = newFile ? QStringLiteral("A new file appeared in %1.").arg(QLatin1String(t.place))
                        : QStringLiteral("A new entry appeared in %1.").arg(QLatin1String(t.place));
    f.extra << QStringLiteral("Location: ") + path;
    f.extra << QStringLiteral("Entry: ") + telling(added);
    if (added.size() > 1)
        f.extra << QStringLiteral("New lines: %1").arg(added.size());
    f.technique = MitreTechnique{QString::fromLatin1(t.id), QString::fromLatin1(t.name), t.cvss};
    // The rule name is "persistence/" followed by the technique id, e.g. "persistence/T1053.003".
    f.rule = QStringLiteral("persistence/") + QString::fromLatin1(t.id);
    return f;
}

PersistenceSentinel::PersistenceSentinel(SentinelContext ctx, QObject* parent) : QObject(parent), m_ctx(std::move(ctx))
{
    // Registered so that Finding can travel through queued signal connections.
    qRegisterMetaType<tarnwick::engine::Finding>();
    // Single-shot and restarted by each event, so pending places are scanned 100 ms after the last
    // event of a burst.
    m_debounce.setSingleShot(true);
    m_debounce.setInterval(kDebounceMs);
    connect(&m_debounce, &QTimer::timeout, this, &PersistenceSentinel::processPending);
}

PersistenceSentinel::~PersistenceSentinel() = default;

qsizetype PersistenceSentinel::watchCount() const
{
    return m_watcher ? m_watcher->count() : 0;
}

bool PersistenceSentinel::start()
{
    // Homes given in the context are used as they are; otherwise they are looked up under the root
    // prefix.
    const QStringList homes = m_ctx.homes.isEmpty() ? userHomes(m_ctx.rootPrefix) : m_ctx.homes;
    m_locs = persistenceLocations(m_ctx.rootPrefix, homes);
    m_watcher = new FolderWatcher(m_ctx.fileEvents, this);
    connect(m_watcher, &FolderWatcher::event, this, &PersistenceSentinel::onEvent);
    // Events were lost, so only a full rescan with fresh watches can be trusted.
    connect(m_watcher, &FolderWatcher::overflow, this, [this] {
        m_pendingAll = true;
        m_debounce.start();
    });
    // Watch first, then take the baseline, so nothing falls in between.
    refreshWatches();
    for (const PersistLocation& l : std::as_const(m_locs))
        scanLocation(l, false);
    // The baseline is taken even when the watcher is not valid; the return value tells the caller
    // whether events will arrive.
    return m_watcher->valid();
}

void PersistenceSentinel::rescanAll()
{
    // Watches are refreshed first, so folders that have appeared since are watched before they are
    // read.
    refreshWatches();
    for (const PersistLocation& l : std::as_const(m_locs))
        scanLocation(l, true);
}

void PersistenceSentinel::flush()
{
    // Queued work runs now, once: the watcher is drained and the timer stopped, so the timer
    // cannot run processPending a second time.
    if (m_watcher)
        m_watcher->drain();
    m_debounce.stop();
    processPending();
}

void PersistenceSentinel::refreshWatches()
{
    if (!m_watcher)
        return;
    // The climb toward an existing folder below never goes above the root prefix, or above "/"
    // with no prefix.
    const QString top = m_ctx.rootPrefix.isEmpty() ? QStringLiteral("/") : QDir::cleanPath(m_ctx.rootPrefix);
    for (const PersistLocation& l : std::as_const(m_locs)) {
        // A missing place is watched through its nearest existing folder,
        // so that its creation is seen.
        QString dir = l.folder ? l.path : parentOf(l.path);
        // A missing "/home/u/.config/autostart" is watched through "/home/u/.config", or through
        // "/home/u" if that is missing too.
        while (!QFileInfo(dir).isDir() && dir.size() > top.size() && pathWithin(dir, top))
            dir = parentOf(dir);
        if (!pathWithin(dir, top))
            continue;
        m_watcher->watch(dir, kDirMask);
        // Sub-folders get their own watches only when the place itself exists, because their
        // events do not reach the parent's watch.
        if (l.folder && l.depth > 0 && dir == l.path) {
            for (const bytenames::Entry& sub : entriesOf(l.path)) {
                if (sub.kind == bytenames::Entry::Kind::folder)
                    m_watcher->watch(l.path + QLatin1Char('/') + sub.name, kDirMask);
            }
        }
    }
}

void PersistenceSentinel::onEvent(const FileEvent& e)
{
    const QString& dir = e.dir;
    const QString& name = e.name;
    const quint32 mask = e.mask;
    if (safefiles::isTemporaryName(name))
        return; // our own temporary file
    // An empty name means the event is about the watched folder itself.
    const QString full = name.isEmpty() ? dir : dir + QLatin1Char('/') + name;
    noteChange(full, e.writer);
    // A folder created or removed, a watched folder deleted or moved, or a watch dropped
    // (IN_IGNORED) changes the tree, so every place is rescanned with fresh watches.
    const bool structural = (mask & (IN_ISDIR | IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) != 0;
    if (structural)
        m_pendingAll = true;
    for (qsizetype i = 0; i < m_locs.size(); ++i) {
        const PersistLocation& l = m_locs[i];
        // A folder place is hit by events inside it or below it. A file place is hit by its own
        // path. Either is hit by an event on a folder above it, such as its parent being created.
        const bool hit = l.folder ? (pathWithin(dir, l.path) || pathWithin(l.path, full))
                                  : (full == l.path || pathWithin(l.path, full));
        if (hit)
            m_pending.insert(int(i));
    }
    if (structural || !m_pending.isEmpty())
        m_debounce.start();
}

void PersistenceSentinel::processPending()
{
    // A full rescan covers every single place, so the pending list is dropped.
    if (m_pendingAll) {
        m_pendingAll = false;
        m_pending.clear();
        rescanAll();
        return;
    }
    // Taken and cleared before scanning, so events arriving during the scans queue up for the next
    // run. The index check guards against an index beyond the list.
    const QSet<int> pending = std::exchange(m_pending, {});
    for (int i : pending) {
        if (i < m_locs.size())
            scanLocation(m_locs[i], true);
    }
}

bool PersistenceSentinel::knowsWriters() const
{
    return m_watcher && m_watcher->knowsWriters();
}

bool PersistenceSentinel::packageManagerNow()
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // The answer is kept for 50 ms. In that time the grace window, extended by m_pmGraceMs at each
    // active sighting, decides.
    if (now - m_pmCheckedMs < 50)
        return now < m_pmUntilMs;
    m_pmCheckedMs = now;
    // Asked with no writer, that is, whether a package manager is at work at all.
    const bool active = m_ctx.packageManagerExcuses && m_ctx.packageManagerExcuses(std::nullopt, 0);
    if (active)
        m_pmUntilMs = now + m_pmGraceMs;
    return active;
}

void PersistenceSentinel::noteChange(const QString& path, const FileWriter& writer)
{
    // Called first so that m_pmUntilMs is current for the verdicts below.
    packageManagerNow();
    // Without a writer the time the package manager was last at work
    // decides; a named writer is judged by its own lineage: through /proc
    // while it runs, through the process table once it has gone (its
    // ancestors must include a package manager, known by its executable).
    if (!writer.known()) {
        // With no writer, any earlier verdict for the path is dropped and excused falls back on
        // timing.
        m_verdicts.remove(path);
        return;
    }
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const auto st = readProcessStat(writer.pid);
    // The writer has exited, or its pid now belongs to a process with another start time, so the
    // process table is asked instead.
    if (!st || (writer.startTime != 0 && st->startTime != writer.startTime)) {
        const ProcessTable::Entry* e = m_ctx.processes ? m_ctx.processes->find(writer.pid, writer.startTime) : nullptr;
        if (!e || !m_ctx.catalog) {
            m_verdicts.remove(path);
            return;
        }
        bool fromPackageManager = false;
        // Up to 64 ancestors are followed. A parent is taken only if it started no later than the
        // child, so a recycled parent pid ends the walk, and an executable marked deleted never
        // counts.
        for (int depth = 0; depth < 64 && e && !fromPackageManager; ++depth) {
            fromPackageManager = !e->info.exeDeleted && m_ctx.catalog->is(ExeRole::packageManager, e->info.exeId);
            const ProcessTable::Entry* parent = m_ctx.processes->find(e->info.ppid);
            e = parent && parent->info.startTime <= e->info.startTime ? parent : nullptr;
        }
        // Excused only when a package manager is in the lineage and one is at work now or within
        // the grace window.
        m_verdicts.insert(path, Verdict{fromPackageManager && (packageManagerNow() || now < m_pmUntilMs), now + m_pmGraceMs});
        return;
    }
    // Expired verdicts are swept only once there are more than 1024.
    if (m_verdicts.size() > 1024) {
        for (auto it = m_verdicts.begin(); it != m_verdicts.end();)
            it = it->untilMs < now ? m_verdicts.erase(it) : std::next(it);
    }
    // A running writer is judged by the context's callback, by pid and start time.
    const bool ok = m_ctx.packageManagerExcuses && m_ctx.packageManagerExcuses(writer.pid, writer.startTime);
    m_verdicts.insert(path, Verdict{ok, now + m_pmGraceMs});
}

bool PersistenceSentinel::excused(const QString& path)
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // A verdict holds until its expiry; after that, package-manager timing decides.
    if (const auto it = m_verdicts.constFind(path); it != m_verdicts.constEnd() && now < it->untilMs)
        return it->excused;
    return packageManagerNow() || now < m_pmUntilMs;
}

void PersistenceSentinel::scanLocation(const PersistLocation& loc, bool report)
{
    if (!loc.folder) {
        scanFile(loc, loc.path, report);
        return;
    }
    QSet<QString> seen;
    QFileInfo dirInfo(loc.path);
    // A folder that is a symbolic link is not read. With nothing seen, forgetMissing drops its
    // snapshots.
    if (dirInfo.isDir() && !dirInfo.isSymLink()) {
        // Listed as bytes: a name that is not valid UTF-8 is read and
        // reported like any other.
        QStringList folders{loc.path};
        if (loc.depth > 0) {
            for (const bytenames::Entry& sub : entriesOf(loc.path)) {
                // A sub-folder that is a place of its own (at's queue in
                // cron's spool) is that place's.
                const QString path = loc.path + QLatin1Char('/') + sub.name;
                if (sub.kind == bytenames::Entry::Kind::folder && !isOwnPlace(path))
                    folders << path;
            }
        }
        for (const QString& f : std::as_const(folders)) {
            for (const bytenames::Entry& e : entriesOf(f)) {
                // Hidden files and sub-folders are skipped, because sub-folders were already
                // listed above when the depth allows.
                if (e.name.startsWith(QLatin1Char('.')) || e.kind == bytenames::Entry::Kind::folder)
                    continue;
                const QString path = f + QLatin1Char('/') + e.name;
                seen.insert(path);
                scanFile(loc, path, report);
            }
        }
    }
    // Snapshots of files that are no longer there are dropped, so a file that comes back counts as
    // new.
    forgetMissing(loc, seen);
}

void PersistenceSentinel::forgetMissing(const PersistLocation& loc, const QSet<QString>& seen)
{
    for (auto it = m_snap.begin(); it != m_snap.end();) {
        const QString& p = it.key();
        // A snapshot belongs to this place if its folder is the place, or, at depth 1 or more, a
        // sub-folder that is not its own place. A file in "/var/spool/cron/atjobs" is left to the
        // at queue.
        const bool inside = pathWithin(parentOf(p), loc.path)
                         && (loc.depth > 0 || parentOf(p) == loc.path)
                         && (parentOf(p) == loc.path || !isOwnPlace(parentOf(p)));
        if (inside && !seen.contains(p))
            it = m_snap.erase(it);
        else
            ++it;
    }
}

bool PersistenceSentinel::isOwnPlace(const QString& folder) const
{
    for (const PersistLocation& l : m_locs) {
        if (l.folder && l.path == folder)
            return true;
    }
    return false;
}

bool PersistenceSentinel::readerMayRead(const QString& path) const
{
    // A reader running as root can read everything.
    if (m_ctx.readerUid == 0)
        return true;
    const auto parts = safefiles::splitPath(path);
    const UniqueFd dir = safefiles::openFolder(parts.folder, safefiles::Links::trusted);
    struct stat st{};
    if (!dir || ::fstatat(dir.get(), parts.leaf.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    // The reader must be allowed to read the file and to reach it through its folder.
    return safefiles::permits(st, m_ctx.readerUid, m_ctx.readerGid, R_OK)
        && safefiles::folderOpenTo(parts.folder, m_ctx.readerUid, m_ctx.readerGid);
}

void PersistenceSentinel::scanFile(const PersistLocation& loc, const QString& path, bool report)
{
    bool isLink = false;
    // A final symbolic link is not followed: the read fails and isLink is set.
    const auto bytes = safefiles::readFile(path, kFileCap, safefiles::Links::trusted, safefiles::FinalLink::refuse, &isLink);
    Snap now;
    if (bytes) {
        now.raw = *bytes;
        now.entries = entryLines(*bytes);
    } else if (isLink) {
        // An enabling link (systemd's "*.wants"): its target is the entry.
        now.link = true;
        now.entries = QStringList{QStringLiteral("-> ") + linkTarget(path)};
    } else {
        // Gone or unreadable: the snapshot is dropped and nothing is reported.
        m_snap.remove(path);
        return;
    }
    const auto old = m_snap.constFind(path);
    const bool newFile = old == m_snap.constEnd();
    const QByteArray before = newFile ? QByteArray() : old->raw;
    const QStringList added = addedEntries(newFile ? QStringList{} : old->entries, now.entries);
    // The snapshot moves on before any decision to report, so an excused or vetoed change is not
    // reported later either.
    m_snap.insert(path, now);
    // The first scans from start() only take the baseline.
    if (!report || added.isEmpty())
        return;
    // The package manager installs and upgrades exactly these files.
    if (excused(path))
        return;
    if (loc.kind == PersistKind::accounts) {
        // Judged account by account: a new password hash or a changed
        // shell is no finding; a new root account is.
        const auto file = accountFileOf(path);
        // A file accountFileOf does not know, or a change accountsFinding does not judge a
        // finding, raises nothing.
        auto f = file ? accountsFinding(*file, path, before, now.raw) : std::nullopt;
        if (f) {
            f->extra << QStringLiteral("Response skipped: account files are never changed automatically.");
            Q_EMIT finding(*f);
        }
        return;
    }
    Finding f = persistenceFinding(loc.kind, path, added, newFile);
    // Only the Entry line is blanked; the location and line count stay.
    if (!readerMayRead(path)) {
        // Root's file: its lines (a password, a key) never reach the log
        // another user reads; where it is and what it is still do.
        for (QString& line : f.extra) {
            if (line.startsWith(QLatin1String("Entry: ")))
                line = QStringLiteral("Entry: not shown: only root can read this file");
        }
    }
    // The context's rule verdict can veto the finding before any response.
    if (m_ctx.ruleVerdict && !m_ctx.ruleVerdict(f))
        return;
    // respond can change severity, title, extra lines and actions before the finding is emitted.
    respond(f, loc, path, added, newFile, now);
    Q_EMIT finding(f);
}

void PersistenceSentinel::respond(Finding& f, const PersistLocation& loc, const QString& path,
                                  const QStringList& added, bool newFile, const Snap& now)
{
    Q_UNUSED(loc);
    // Sorted so the key depends only on the path and the set of lines added, not on their order.
    QStringList sorted = added;
    sorted.sort();
    const QString key = path + QLatin1Char('\n') + sorted.join(QLatin1Char('\n'));
    if (const auto it = m_removed.constFind(key); it != m_removed.constEnd()) {
        const QString id = *it;
        // The quarantine record still exists only while its ".json" file is present under the
        // quarantine folder.
        const bool stillHeld = !m_ctx.quarantineDir.isEmpty()
                            && QFileInfo::exists(m_ctx.quarantineDir + QLatin1Char('/') + id + QStringLiteral(".json"));
        // The memory is used once. If the record is still held, the entry is judged again as new.
        m_removed.erase(it);
        if (!stillHeld) {
            // The user restored it from the quarantine: their choice stands.
            f.severity = Severity::info;
            f.title = QStringLiteral("Persistence entry restored");
            f.summary = QStringLiteral("An entry removed earlier was put back from the quarantine; it is left alone.");
            return;
        }
    }

    const GuardConfig cfg = m_ctx.currentConfig();
    const auto threshold = responseThreshold(cfg);
    // Acting needs a responder, automatic response and automatic persistence removal turned on, a
    // threshold, and a severity at or above it.
    if (!m_ctx.responder || !cfg.autoResponseEnabled || !cfg.autoRemovePersistence || !threshold || f.severity < *threshold)
        return;
    if (now.link) {
        f.extra << QStringLiteral("Response skipped: a link is not moved into the quarantine.");
        return;
    }
    if (m_ctx.beforeRemoval)
        m_ctx.beforeRemoval(path);
    // From here on the file is reached through its folder held open, the
    // folder reached without a single link: a folder swapped for a link
    // after the detection makes the removal refuse instead of following it.
    const auto parts = safefiles::splitPath(path);
    const UniqueFd dir = safefiles::openFolder(parts.folder);
    if (!dir) {
        // ELOOP, ENOTDIR and EXDEV are read as a link on the way. Any other error means the folder
        // is gone.
        f.extra << (errno == ELOOP || errno == ENOTDIR || errno == EXDEV
                        ? QStringLiteral("Response skipped: the path leads through a symbolic link.")
                        : QStringLiteral("Response skipped: %1 is gone.").arg(parentOf(path)));
        return;
    }
    const UniqueFd fd = safefiles::openRegularAt(dir.get(), parts.leaf);
    struct stat found{};
    const auto content = safefiles::readCapped(fd.get(), kFileCap);
    if (!fd || ::fstat(fd.get(), &found) != 0 || !content) {
        f.extra << QStringLiteral("Response skipped: %1 is gone.").arg(path);
        return;
    }
    // The bytes must equal those the finding came from; anything else is judged by the next scan.
    if (*content != now.raw) {
        // Changed again since it was read: the next look decides.
        f.extra << QStringLiteral("Response skipped: %1 changed while it was looked at.").arg(path);
        return;
    }
    QString why;
    // A file that is all new leaves whole; an entry added to a file of
    // the system leaves alone, the file as found going to the quarantine
    // so that a restore puts the entry back.
    const bool wholeFile = newFile || now.entries == added;
    const Responder::Original original{dir.get(), parts.leaf};
    // The file's location is passed only when the whole file leaves; the actions below call that a
    // move and the other case a copy. An empty id means failure, with the reason in why.
    const QString id = m_ctx.responder->quarantine(fd.get(), path, wholeFile ? &original : nullptr, f.title, &why);
    if (id.isEmpty()) {
        f.extra << QStringLiteral("Response failed: %1").arg(why);
        return;
    }
    if (wholeFile) {
        // The snapshot goes with the file, so a file put back counts as new.
        m_snap.remove(path);
        f.actions << QStringLiteral("Moved %1 into the quarantine as %2").arg(path, id);
    } else {
        const QByteArray cleaned = withoutEntries(now.raw, added);
        Snap after;
        after.raw = cleaned;
        after.entries = entryLines(cleaned);
        // The cleaned snapshot is stored before the rewrite, so the rewrite's own event finds no
        // new lines. The snapshot is set back to what was found if the rewrite fails.
        m_snap.insert(path, after);
        if (!rewriteFile(dir.get(), parts.leaf, found, cleaned, &why)) {
            m_snap.insert(path, now);
            f.extra << QStringLiteral("Response failed: the entry could not be taken out of %1: %2").arg(path, why);
            f.actions << QStringLiteral("Copied %1 into the quarantine as %2").arg(path, id);
            return;
        }
        f.actions << QStringLiteral("Removed the entry from %1; the file as found is in the quarantine as %2").arg(path, id);
    }
    // Remembered under the key, so the same lines coming back are checked against the quarantine
    // above.
    m_removed.insert(key, id);
}

} // namespace tarnwick::engine
