// SPDX-License-Identifier: MIT
#include "FileSentinel.h"

#include "EngineRecords.h"
#include "HostPaths.h"
#include "InotifyWatcher.h"
#include "ProcessInfo.h"
#include "ProcessRules.h"
#include "Responder.h"
#include "SafeFiles.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/fanotify.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick::engine {

namespace {

// A cap on inotify watches across all watched trees together, checked before each new folder.
constexpr int kMaxDirs = 8192;
constexpr int kMaxDepth = 32;
// Only the first 16 KiB of a written file are judged by looksEncrypted.
constexpr qsizetype kSample = 16 * 1024;
constexpr quint32 kMask = IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_CREATE | IN_DELETE | IN_ATTRIB;

// Reads from offset 0 with pread, so the descriptor's position does not matter. A short file
// yields fewer bytes, and an error yields an empty array.
QByteArray sampleFd(int fd)
{
    QByteArray buf(kSample, Qt::Uninitialized);
    ssize_t n;
    do {
        n = ::pread(fd, buf.data(), size_t(buf.size()), 0);
    } while (n < 0 && errno == EINTR);
    buf.truncate(n > 0 ? n : 0);
    return buf;
}

// The folders are opened through safefiles::openFolder and the leaf must open as a regular file.
// Any failure along the way yields an empty sample.
QByteArray samplePath(const QString& path)
{
    const auto parts = safefiles::splitPath(path);
    const UniqueFd dir = safefiles::openFolder(parts.folder, safefiles::Links::trusted);
    const UniqueFd fd = dir ? safefiles::openRegularAt(dir.get(), parts.leaf) : UniqueFd();
    return fd ? sampleFd(fd.get()) : QByteArray();
}

// What the path's last part is, not following it, its folders reached
// without untrusted links.
bool statNoFollow(const QString& path, struct stat* st)
{
    const auto parts = safefiles::splitPath(path);
    const UniqueFd dir = safefiles::openFolder(parts.folder, safefiles::Links::trusted);
    return dir && ::fstatat(dir.get(), parts.leaf.constData(), st, AT_SYMLINK_NOFOLLOW) == 0;
}

QString cleanDir(const QString& d)
{
    return QDir::cleanPath(d);
}

} // namespace

// Matches exact file names only. rebuildWatches records a starting size just for .bash_history and
// .zsh_history.
bool isHistoryFileName(const QString& name)
{
    static const QStringList names = {QStringLiteral(".bash_history"), QStringLiteral(".zsh_history"),
                                      QStringLiteral(".sh_history"), QStringLiteral(".history"),
                                      QStringLiteral(".ash_history"), QStringLiteral(".python_history")};
    return names.contains(name);
}

// Walks the buffer record by record using each event_len, stopping at a record that is shorter
// than its header or runs past the buffer. After the first record of another metadata version, no
// further record reaches `each`, but every descriptor is still closed. The callback therefore must
// not keep md.fd.
bool takeFanotifyEvents(const char* buf, ssize_t len, const std::function<void(const fanotify_event_metadata&)>& each)
{
    bool known = true;
    // The length and version lead every record in every version; the
    // descriptor sits where it always has. Each record is copied out, as
    // one of another version need not keep the alignment of this one.
    for (ssize_t off = 0; off + ssize_t(sizeof(fanotify_event_metadata)) <= len;) {
        fanotify_event_metadata md;
        std::memcpy(&md, buf + off, sizeof md);
        if (md.event_len < sizeof md || off + ssize_t(md.event_len) > len)
            break;
        off += md.event_len;
        if (md.vers != FANOTIFY_METADATA_VERSION)
            known = false;
        if (known && md.fd >= 0 && each)
            each(md);
        if (md.fd >= 0)
            ::close(md.fd);
    }
    return known;
}

bool isBurstExempt(const QString& path)
{
    return path.contains(QLatin1String("/.git/objects/")) || path.contains(QLatin1String("/.cache/"))
        || path.contains(QLatin1String("/.ccache/"));
}

// Finding is registered so it can cross queued signal connections.
FileSentinel::FileSentinel(SentinelContext ctx, FileEventSource source, QObject* parent)
    : QObject(parent), m_ctx(std::move(ctx)), m_source(source)
{
    qRegisterMetaType<tarnwick::engine::Finding>();
    connect(&m_configTimer, &QTimer::timeout, this, &FileSentinel::checkConfig);
}

FileSentinel::~FileSentinel()
{
    // The notifier goes before its descriptor is closed, so it never watches a closed or reused
    // number.
    m_faNotifier.reset();
    if (m_faFd >= 0)
        ::close(m_faFd);
}

bool FileSentinel::openFanotify(QString* why)
{
    // Event descriptors are opened read-only with O_NOATIME, so sampling a written file leaves its
    // access time as it was. FAN_NONBLOCK lets readFanotify read until the queue is empty.
    const int fd = ::fanotify_init(FAN_CLASS_NOTIF | FAN_CLOEXEC | FAN_NONBLOCK, O_RDONLY | O_CLOEXEC | O_NOATIME);
    if (fd < 0) {
        *why = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    m_faFd = fd;
    // The fork tracker exists only alongside fanotify; written() uses it to name the parent of a
    // writer that has already exited.
    m_forks = std::make_unique<ForkTracker>();
    m_faNotifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    connect(m_faNotifier.get(), &QSocketNotifier::activated, this, &FileSentinel::readFanotify);
    return true;
}

// The order matters. The watcher, homes and temporary folders, and the fanotify descriptor must
// all exist before checkConfig, because checkConfig builds the watches and fanotify marks from
// them. The returned line states whether writes will carry a process.
QString FileSentinel::start()
{
    m_watcher = new InotifyWatcher(this);
    connect(m_watcher, &InotifyWatcher::event, this, &FileSentinel::onInotify);
    connect(m_watcher, &InotifyWatcher::overflow, this, &FileSentinel::rebuildWatches);
    m_homes = m_ctx.homes.isEmpty() ? userHomes(m_ctx.rootPrefix) : m_ctx.homes;
    for (const char* t : {"/tmp", "/var/tmp", "/dev/shm"}) {
        const QString d = underRoot(m_ctx.rootPrefix, QString::fromLatin1(t));
        if (QFileInfo(d).isDir())
            m_tmpDirs << d;
    }
    QString why;
    // When fanotify cannot be opened, the reason is kept for the status line and bursts fall back
    // to inotify without a process.
    if (m_source != FileEventSource::inotify && !openFanotify(&why))
        m_faWhy = why;
    checkConfig();
    m_configTimer.start(1000);
    if (m_faFd >= 0)
        return QStringLiteral("Files sentinel: fanotify names the process behind each write.");
    return QStringLiteral("Files sentinel: inotify only (%1); a burst is reported without its process.")
        .arg(m_source == FileEventSource::inotify ? QStringLiteral("as asked") : m_faWhy);
}

void FileSentinel::checkConfig()
{
    // The burst threshold is refreshed on every tick. Watches are rebuilt only on the first call
    // or when the watched folders change, since a rebuild drops and re-adds every watch.
    const GuardConfig cfg = m_ctx.currentConfig();
    m_burst.setRule(cfg.ransomwareBurstCount, cfg.ransomwareWindowSecs);
    if (m_configSeen && cfg.watchDirs == m_lastWatchDirs)
        return;
    m_configSeen = true;
    m_lastWatchDirs = cfg.watchDirs;
    QStringList dirs;
    for (const QString& d : cfg.watchDirs) {
        if (QDir::isAbsolutePath(d))
            dirs << cleanDir(d);
    }
    // Relative entries are dropped; when none remain, the user homes are watched for bursts.
    if (dirs.isEmpty())
        dirs = m_homes;
    m_burstDirs = dirs;
    // Counts gathered under the old folders are discarded with them.
    m_burst.clear();
    rebuildWatches();
}

// Also runs on inotify queue overflow, when events may have been lost: every watch is dropped and
// set again from the current folder lists.
void FileSentinel::rebuildWatches()
{
    if (!m_watcher)
        return;
    m_watcher->unwatchAll();
    for (const QString& d : std::as_const(m_burstDirs))
        watchTree(d, kMaxDepth);
    for (const QString& d : std::as_const(m_tmpDirs))
        m_watcher->watch(d, kMask);
    for (const QString& h : std::as_const(m_homes)) {
        m_watcher->watch(h, kMask);
        for (const QString& n : {QStringLiteral(".bash_history"), QStringLiteral(".zsh_history")}) {
            const QFileInfo fi(h + QLatin1Char('/') + n);
            // The starting size lets checkHistory tell a file that was emptied from one that was
            // always empty.
            if (fi.exists() && !fi.isSymLink())
                m_historySize.insert(fi.absoluteFilePath(), fi.size());
        }
    }
    if (m_faFd >= 0) {
        // A mark on each watched folder's mount; events outside the folders
        // are dropped on arrival.
        ::fanotify_mark(m_faFd, FAN_MARK_FLUSH | FAN_MARK_MOUNT, 0, AT_FDCWD, nullptr);
        for (const QString& d : std::as_const(m_burstDirs)) {
            if (::fanotify_mark(m_faFd, FAN_MARK_ADD | FAN_MARK_MOUNT, FAN_CLOSE_WRITE, AT_FDCWD,
                                QFile::encodeName(d).constData()) != 0
                && errno != ENOENT) {
                // A failed mark other than a missing folder is kept as the reason, but fanotify
                // stays in use for the other folders.
                m_faWhy = QString::fromLocal8Bit(std::strerror(errno));
            }
        }
    }
}

// Recurses into subfolders without following symbolic links. The starting folder plus up to
// depthLeft levels below it are watched. A folder that cannot be watched is not descended into,
// and nothing more is added once kMaxDirs watches exist.
void FileSentinel::watchTree(const QString& dir, int depthLeft)
{
    if (m_watcher->count() >= kMaxDirs)
        return;
    const QFileInfo fi(dir);
    if (!fi.isDir() || fi.isSymLink() || !m_watcher->watch(dir, kMask))
        return;
    if (depthLeft <= 0)
        return;
    for (const QFileInfo& sub : QDir(dir).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden)) {
        if (!sub.isSymLink())
            watchTree(sub.absoluteFilePath(), depthLeft - 1);
    }
}

// The first watched folder that contains the path decides. Paths under exempt folders never count
// toward a burst.
bool FileSentinel::inBurstDirs(const QString& path) const
{
    for (const QString& d : m_burstDirs) {
        if (pathWithin(path, d))
            return !isBurstExempt(path);
    }
    return false;
}

void FileSentinel::drain()
{
    if (m_watcher)
        m_watcher->drain();
    readFanotify();
}

// An empty name is an event on the watched folder itself, and it is ignored. A new subfolder
// inside a burst folder gets its whole tree watched. History is checked only for files directly in
// a home; setuid bits on attribute changes and new files. Written files are judged here only when
// fanotify is off, with pid 0 as the writer.
void FileSentinel::onInotify(const QString& dir, const QString& name, quint32 mask)
{
    if (name.isEmpty())
        return;
    const QString path = dir + QLatin1Char('/') + name;
    if ((mask & IN_ISDIR) && (mask & (IN_CREATE | IN_MOVED_TO))) {
        if (inBurstDirs(path))
            watchTree(path, kMaxDepth);
        return;
    }
    if (isHistoryFileName(name) && m_homes.contains(dir))
        checkHistory(dir, name, mask);
    if (mask & (IN_ATTRIB | IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE))
        checkSetuid(path);
    if (m_faFd < 0 && (mask & (IN_CLOSE_WRITE | IN_MOVED_TO)) && inBurstDirs(path))
        written(0, path, samplePath(path));
}

void FileSentinel::readFanotify()
{
    if (m_faFd < 0)
        return;
    // Forks come before the writes of the children they made.
    m_forks->drain();
    alignas(fanotify_event_metadata) char buf[8192];
    for (;;) {
        // Reads until the queue is empty (EAGAIN gives n < 0) or end of file.
        const ssize_t n = ::read(m_faFd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        const bool known = takeFanotifyEvents(buf, n, [this](const fanotify_event_metadata& md) {
            // The engine's own writes are never counted.
            if (md.pid == m_ctx.selfPid)
                return;
            char link[4096];
            const QByteArray proc = "/proc/self/fd/" + QByteArray::number(md.fd);
            const ssize_t l = ::readlink(proc.constData(), link, sizeof link - 1);
            if (l <= 0)
                return;
            const QString path = QFile::decodeName(QByteArray(link, int(l)));
            struct stat st{};
            // Only regular files inside the burst folders are sampled, through the event's own
            // descriptor.
            if (inBurstDirs(path) && ::fstat(md.fd, &st) == 0 && S_ISREG(st.st_mode))
                written(md.pid, path, sampleFd(md.fd));
        });
        // A record of an unknown version stops reading for this wake-up.
        if (!known)
            return;
    }
}

// Samples that do not look encrypted end here. Writers seen only through inotify share the one key
// "?". Other writers are keyed by pid and start time, so a reused pid starts a new count.
void FileSentinel::written(qint64 pid, const QString& path, const QByteArray& sample)
{
    if (!looksEncrypted(sample))
        return;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    if (pid <= 0) {
        if (m_burst.add(QStringLiteral("?"), path, now))
            reportBurst(QStringLiteral("?"), 0, 0);
        return;
    }
    const auto self = readProcessStat(pid);
    const quint64 start = self ? self->startTime : 0;
    const QString key = QStringLiteral("%1:%2").arg(pid).arg(start);
    if (m_burst.add(key, path, now))
        reportBurst(key, pid, start);
    // A loop that starts one encrypting program per file is one writer: its
    // parent (remembered from the fork when the program has exited).
    std::optional<qint64> ppid;
    if (self)
        ppid = self->ppid;
    else if (m_forks)
        ppid = m_forks->parentOf(pid);
    // The parent is credited too. For a loop that starts one encrypting program per file, each
    // child writes one file, but the parent's key collects them all. Pids 0 and 1, the engine
    // itself and kernel threads are skipped.
    if (ppid && *ppid > 1 && *ppid != m_ctx.selfPid) {
        const auto parent = readProcessStat(*ppid);
        if (parent && !parent->kernelThread) {
            const QString pkey = QStringLiteral("%1:%2").arg(*ppid).arg(parent->startTime);
            if (m_burst.add(pkey, path, now))
                reportBurst(pkey, *ppid, parent->startTime);
        }
    }
}

void FileSentinel::reportBurst(const QString& writer, qint64 pid, quint64 startTime)
{
    // The summary counts the files the burst tracker holds for this writer over its window, for
    // example "12 files … within 60 s".
    const QStringList files = m_burst.files(writer);
    const QString summary = QStringLiteral("%1 files were written with encrypted-looking content within %2 s.")
                                .arg(files.size())
                                .arg(m_burst.windowSecs());
    Finding f;
    std::optional<ProcessInfo> p;
    if (pid > 0)
        p = readProcess(pid, false);
    // A process whose start time differs from the one counted is a reused pid, and it is reported
    // as exited.
    if (p && (startTime == 0 || p->startTime == startTime)) {
        f = processFinding(*p, Severity::critical, QStringLiteral("files/burst"), QStringLiteral("Ransomware burst"), summary);
    } else {
        f.severity = Severity::critical;
        f.title = QStringLiteral("Ransomware burst");
        f.summary = summary;
        f.rule = QStringLiteral("files/burst");
        if (pid > 0) {
            f.pid = pid;
            f.extra << QStringLiteral("Process: exited before it could be looked at");
        } else {
            f.extra << QStringLiteral("Process: unknown (inotify cannot tell which process wrote the files)");
        }
    }
    f.source = Source::files;
    for (const QString& d : std::as_const(m_burstDirs)) {
        // Names the first watched folder that holds the first file.
        if (!files.isEmpty() && pathWithin(files.front(), d)) {
            f.extra << QStringLiteral("Folder: ") + d;
            break;
        }
    }
    // At most five file names, without their folders, are listed; " …" marks more.
    QStringList shown = files.mid(0, 5);
    for (QString& s : shown)
        s = QFileInfo(s).fileName();
    f.extra << QStringLiteral("Files: ") + shown.join(QStringLiteral(", "))
                   + (files.size() > 5 ? QStringLiteral(" …") : QString());
    f.mitre = mitreLine(QStringLiteral("T1486"), QStringLiteral("Data Encrypted for Impact"), 9.6);

    const GuardConfig cfg = m_ctx.currentConfig();
    // The response runs only when auto-response and ransomware stopping are both on and critical
    // reaches the configured minimum severity.
    if (cfg.autoResponseEnabled && cfg.autoStopRansomware && f.severity >= severityFrom(cfg.autoResponseMinSeverity)) {
        if (!f.pid || !p) {
            f.extra << QStringLiteral("Response skipped: the writing process is not known.");
        } else if (m_ctx.responder) {
            // Suspension only, whatever the kill setting: the user decides
            // what happens to a process caught encrypting.
            GuardConfig stop = cfg;
            stop.autoResponseSuspend = true;
            stop.autoKillOnCritical = false;
            f.networkThreat = false;
            m_ctx.responder->respond(f, stop);
        }
    }
    Q_EMIT finding(f);
}

// Reports regular files that have the setuid or setgid bit and an execute bit, once per path and
// inode. When packageManagerExcuses answers true, nothing is recorded, so a later event on the
// same file is judged again.
void FileSentinel::checkSetuid(const QString& path)
{
    struct stat st{};
    if (!statNoFollow(path, &st) || !S_ISREG(st.st_mode))
        return;
    if (!(st.st_mode & (S_ISUID | S_ISGID)) || !(st.st_mode & 0111))
        return;
    const QString key = path + QLatin1Char(':') + QString::number(qulonglong(st.st_ino));
    if (m_setuidSeen.contains(key))
        return;
    if (m_ctx.packageManagerExcuses && m_ctx.packageManagerExcuses(std::nullopt, 0))
        return;
    m_setuidSeen.insert(key);
    const bool rootOwned = st.st_uid == 0;
    Finding f;
    f.source = Source::files;
    f.severity = rootOwned ? Severity::high : Severity::medium;
    f.title = (st.st_mode & S_ISUID) ? QStringLiteral("Set-user-ID program created")
                                      : QStringLiteral("Set-group-ID program created");
    f.summary = rootOwned ? QStringLiteral("A program outside the system folders now runs with root's rights for whoever starts it.")
                          : QStringLiteral("A program outside the system folders now runs with its owner's rights for whoever starts it.");
    f.extra << QStringLiteral("Location: ") + path;
    // The mode is shown in octal with its special bits, for example "4755".
    f.extra << QStringLiteral("Mode: %1, owner uid %2").arg(QString::number(st.st_mode & 07777, 8)).arg(st.st_uid);
    f.mitre = mitreLine(QStringLiteral("T1548.001"), QStringLiteral("Abuse Elevation Control Mechanism: Setuid and Setgid"),
                        rootOwned ? 7.8 : 5.5);
    f.rule = QStringLiteral("files/setuid");
    Q_EMIT finding(f);
}

// Compares what the history path is now, not following a link, with the size last recorded. A
// vanished file reports only on a delete or move-away event, a link names its target, and a
// regular file reports only when it drops to zero bytes from a known positive size. A character
// device always reports.
void FileSentinel::checkHistory(const QString& home, const QString& name, quint32 mask)
{
    const QString path = home + QLatin1Char('/') + name;
    // -1 marks a size never seen, so a history first met when it is already empty is not reported.
    const qint64 before = m_historySize.value(path, -1);
    QString what;
    struct stat st{};
    const bool exists = statNoFollow(path, &st);
    if (!exists) {
        m_historySize.remove(path);
        if (mask & (IN_DELETE | IN_MOVED_FROM))
            what = QStringLiteral("was deleted");
    } else if (S_ISLNK(st.st_mode)) {
        m_historySize.remove(path);
        what = QStringLiteral("now points to %1").arg(linkTarget(path));
    } else if (S_ISREG(st.st_mode)) {
        m_historySize.insert(path, st.st_size);
        if (st.st_size == 0 && before > 0)
            what = QStringLiteral("was emptied");
    } else if (S_ISCHR(st.st_mode)) {
        what = QStringLiteral("was replaced by a device");
    }
    if (what.isEmpty()) {
        // Once the history holds data again, the last report is forgotten, so a later clearing
        // reports anew.
        if (exists && S_ISREG(st.st_mode) && st.st_size > 0)
            m_historyReported.remove(path);
        return;
    }
    // A link made by "ln -sf" arrives as a deletion and a creation: one
    // finding.
    const QString last = m_historyReported.value(path);
    // The same outcome twice in a row gives a single finding.
    if (last == what || (what.startsWith(QLatin1String("now points")) && last == QLatin1String("was deleted")))
        return;
    m_historyReported.insert(path, what);
    Finding f;
    f.source = Source::files;
    f.severity = Severity::medium;
    f.title = QStringLiteral("Shell history cleared");
    f.summary = QStringLiteral("The shell history %1.").arg(what);
    f.extra << QStringLiteral("Location: ") + path;
    f.mitre = mitreLine(QStringLiteral("T1070.003"), QStringLiteral("Indicator Removal: Clear Command History"), 5.5);
    f.rule = QStringLiteral("files/history");
    Q_EMIT finding(f);
}

} // namespace tarnwick::engine
