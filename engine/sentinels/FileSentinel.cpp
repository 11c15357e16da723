// SPDX-License-Identifier: MIT
#include "sentinels/FileSentinel.h"
#include "io/ByteNames.h"

#include "EngineRecords.h"
#include "model/ExeCatalog.h"
#include "io/HostPaths.h"
#include "model/ProcessHandle.h"
#include "model/ProcessInfo.h"
#include "rules/ProcessRules.h"
#include "model/ProcessTable.h"
#include "response/Responder.h"
#include "io/SafeFiles.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/fanotify.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick::engine {

namespace {

// Folders of the watched trees: inotify's watches are a kernel resource of
// the user; with fanotify a watch is only an entry of a table.
constexpr int kMaxDirsInotify = 8192;
constexpr int kMaxDirsFanotify = 65536;
// Levels below a watched folder, counted from that folder whatever was made
// when: a chain made level by level is not followed without end.
constexpr int kMaxDepth = 32;
// Watched folders of the configuration: each file event is matched
// against every one of them.
constexpr qsizetype kMaxRoots = 256;
// Folders watched in one go before events are handled again.
constexpr int kWalkSlice = 512;
// IN_MOVED_FROM is in the mask, unlike the DNS watcher's, so that a rename can be paired with its
// IN_MOVED_TO. IN_MODIFY is not, so content is only sampled once a writer closes the file.
constexpr quint32 kMask = IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_CREATE | IN_DELETE | IN_ATTRIB;
// A script's group fires only when this many different programs wrote.
constexpr int kGroupMembers = 3;

// What the path's last part is, not following it, its folders reached
// without untrusted links.
bool statNoFollow(const QString& path, struct stat* st)
{
    // The last part is examined with AT_SYMLINK_NOFOLLOW, so a link there shows up as a link in st
    // (checkHistory relies on this). The result is false when the folder cannot be opened or the
    // leaf does not exist.
    const auto parts = safefiles::splitPath(path);
    const UniqueFd dir = safefiles::openFolder(parts.folder, safefiles::Links::trusted);
    return dir && ::fstatat(dir.get(), parts.leaf.constData(), st, AT_SYMLINK_NOFOLLOW) == 0;
}

QString writerKey(qint64 pid, quint64 start)
{
    // Process id and start time together, e.g. "4321:1700". A reused pid with another start time
    // gets another key.
    return QStringLiteral("%1:%2").arg(pid).arg(start);
}

// Plain words in a document's shape: what encryption would turn into noise.
QByteArray decoyContent()
{
    // The text is the same every time, so every decoy planted holds identical content.
    QByteArray text = "Quarterly budget review\n\n";
    for (int i = 0; i < 120; ++i)
        text += "Line " + QByteArray::number(i) + ": the figures for this period are in line with the plan.\n";
    return text;
}

} // namespace

bool isHistoryFileName(const QString& name)
{
    static const QStringList names = {QStringLiteral(".bash_history"), QStringLiteral(".zsh_history"),
                                      QStringLiteral(".sh_history"), QStringLiteral(".history"),
                                      QStringLiteral(".ash_history"), QStringLiteral(".python_history")};
    // Exact, case-sensitive names; onEvent only calls this for files directly inside a home
    // folder.
    return names.contains(name);
}

bool isBurstExempt(const QString& path)
{
    // Substring tests on the full path: "/home/u/.cache/x" is exempt, while the folder
    // "/home/u/.cache" itself, having no trailing slash, is not.
    return path.contains(QLatin1String("/.git/objects/")) || path.contains(QLatin1String("/.cache/"))
        || path.contains(QLatin1String("/.ccache/"));
}

QString decoyFileName()
{
    // One fixed name in every watched folder; m_decoys tells the planted copies apart by their
    // folder.
    return QStringLiteral(".~tarnwick-decoy.docx");
}

FileSentinel::FileSentinel(SentinelContext ctx, FileEventSource source, QObject* parent)
    : QObject(parent), m_ctx(std::move(ctx)), m_source(source)
{
    qRegisterMetaType<tarnwick::engine::Finding>();
    // Every second the configuration is re-read and decoys are planted where they are missing, so
    // a removed decoy comes back within about a second.
    connect(&m_configTimer, &QTimer::timeout, this, [this] {
        checkConfig();
        plantDecoys();
    });
}

FileSentinel::~FileSentinel() = default;

bool FileSentinel::usesFanotify() const
{
    // Writers are known only when the watcher runs on fanotify, which start() sets up when a hub
    // exists and inotify was not asked for.
    return m_watcher && m_watcher->knowsWriters();
}

QString FileSentinel::start()
{
    const bool fan = m_source != FileEventSource::inotify && m_ctx.fileEvents;
    // With a null hub the watcher falls back to inotify, and the raw fanotify events below are
    // never connected.
    m_watcher = new FolderWatcher(fan ? m_ctx.fileEvents : nullptr, this);
    connect(m_watcher, &FolderWatcher::event, this, &FileSentinel::onEvent);
    connect(m_watcher, &FolderWatcher::overflow, this, &FileSentinel::rebuildWatches);
    // Raw events feed m_contentWriters, which lets a file moved in later be put down to its real
    // writer.
    if (fan)
        connect(m_ctx.fileEvents.get(), &FanotifyHub::event, this, &FileSentinel::onRawEvent);
    m_homes = m_ctx.homes.isEmpty() ? userHomes(m_ctx.rootPrefix) : m_ctx.homes;
    for (const char* t : {"/tmp", "/var/tmp", "/dev/shm"}) {
        const QString d = underRoot(m_ctx.rootPrefix, QString::fromLatin1(t));
        if (QFileInfo(d).isDir())
            m_tmpDirs << d;
    }
    // checkConfig sets m_burstDirs and builds the watches before plantDecoys runs, which needs
    // that list.
    checkConfig();
    plantDecoys();
    m_configTimer.start(1000);
    if (fan)
        return QStringLiteral("Files sentinel: fanotify on whole file systems names the process behind each write.");
    return QStringLiteral("Files sentinel: inotify only (%1); a burst is reported without its process.")
        .arg(m_source == FileEventSource::inotify ? QStringLiteral("as asked") : QStringLiteral("fanotify is unavailable"));
}

void FileSentinel::checkConfig()
{
    const GuardConfig cfg = m_ctx.currentConfig();
    // The burst rule is refreshed on every call, even when the folders are unchanged.
    m_burst.setRule(cfg.ransomwareBurstCount, cfg.ransomwareWindowSecs);
    // The slow counter wants max(1.5 × count, count + 1) files over six times the window. Count 20
    // with window 10 gives 30 files in 60 s. Count 1 gives max(1, 2) = 2, because 1 * 3 / 2 is 1
    // in integer division.
    m_slow.setRule(std::max<qint64>(cfg.ransomwareBurstCount * 3 / 2, cfg.ransomwareBurstCount + 1),
                   cfg.ransomwareWindowSecs * 6);
    // Folders and watches are rebuilt only on the first call or when the configured list changed.
    if (m_configSeen && cfg.watchDirs == m_lastWatchDirs)
        return;
    m_configSeen = true;
    m_lastWatchDirs = cfg.watchDirs;
    QStringList dirs;
    QStringList refused;
    for (const QString& d : cfg.watchDirs) {
        // Relative paths are dropped without a finding.
        if (!QDir::isAbsolutePath(d))
            continue;
        // The configuration is the reader's to write: a folder they cannot
        // list is never watched for them (its names would reach their log,
        // a decoy would be planted there by root).
        const QString clean = QDir::cleanPath(d);
        if (safefiles::folderOpenTo(clean, m_ctx.readerUid, m_ctx.readerGid))
            dirs << clean;
        else
            refused << clean;
    }
    if (!refused.isEmpty()) {
        Finding f = Finding::system(Severity::medium, QStringLiteral("Files sentinel limited"),
                                    QStringLiteral("Files sentinel limited: %1 watched folder(s) of the configuration are not watched, "
                                                   "because the data folder's owner cannot list them.")
                                        .arg(refused.size()));
        // The finding names at most eight refused folders and is raised again each time the
        // configured list changes.
        for (const QString& r : std::as_const(refused).mid(0, 8))
            f.extra << QStringLiteral("Not watched: ") + r;
        Q_EMIT finding(f);
    }
    // cleanPath ran first, so "/a/" and "/a" count as one folder.
    dirs.removeDuplicates();
    if (dirs.size() > kMaxRoots) {
        Q_EMIT finding(Finding::system(Severity::medium, QStringLiteral("Files sentinel limited"),
                                       QStringLiteral("Files sentinel limited: the configuration names %1 watched folders; "
                                                      "the first %2 are watched (first left out: %3).")
                                           .arg(dirs.size())
                                           .arg(kMaxRoots)
                                           .arg(dirs.at(kMaxRoots))));
        dirs.resize(kMaxRoots);
    }
    // With no usable folder configured, the users' home folders are watched instead.
    if (dirs.isEmpty())
        dirs = m_homes;
    // Decoys are taken away only when the set of folders changes. The caller's plantDecoys then
    // puts them into the new set.
    if (dirs != m_burstDirs)
        removeDecoys();
    m_burstDirs = dirs;
    // Counts made under the old folders do not carry over to the new ones.
    m_burst.clear();
    m_slow.clear();
    rebuildWatches();
}

void FileSentinel::rebuildWatches()
{
    if (!m_watcher)
        return;
    // Also called on overflow: every watch is dropped and the walk starts again from each root.
    // The limit notices are cleared, so limits hit again are reported again.
    m_watcher->unwatchAll();
    m_capsSaid.clear();
    m_walk.clear();
    m_walkNext = 0;
    for (const QString& d : std::as_const(m_burstDirs))
        m_walk.append({d, d, 0});
    walkSlice(kWalkSlice);
    // Temporary folders and homes are watched at their top level only, with no walk below them.
    for (const QString& d : std::as_const(m_tmpDirs))
        m_watcher->watch(d, kMask);
    for (const QString& h : std::as_const(m_homes)) {
        m_watcher->watch(h, kMask);
        for (const QString& n : {QStringLiteral(".bash_history"), QStringLiteral(".zsh_history")}) {
            const QFileInfo fi(h + QLatin1Char('/') + n);
            // Only existing history files that are not links get a size. checkHistory uses it to
            // tell an emptied file from one that was always empty.
            if (fi.exists() && !fi.isSymLink())
                m_historySize.insert(fi.absoluteFilePath(), fi.size());
        }
    }
}

void FileSentinel::watchTree(const QString& dir, const QString& root, int depth)
{
    m_walk.append({dir, root, depth});
    walkSlice(kWalkSlice);
}

void FileSentinel::walkSlice(int budget)
{
    // fanotify allows 65536 folders and inotify 8192, as the constants above give.
    const int maxDirs = m_watcher->knowsWriters() ? kMaxDirsFanotify : kMaxDirsInotify;
    // Breadth first with a queue: no recursion, and the levels nearest the
    // watched folder are the ones kept when a cap is reached.
    for (; m_walkNext < m_walk.size() && budget > 0; ++m_walkNext, --budget) {
        const WalkStep step = m_walk[m_walkNext];
        // At the cap, the whole remaining queue is dropped and reported once under the key
        // "count".
        if (m_watcher->count() >= maxDirs) {
            sayLimited(QStringLiteral("count"),
                       QStringLiteral("Files sentinel limited: %1 folders are watched, the most it watches; folders "
                                      "made beyond them (first %2) are not watched for encryption.")
                           .arg(maxDirs)
                           .arg(step.path));
            m_walk.clear();
            m_walkNext = 0;
            return;
        }
        struct stat st{};
        // lstat does not follow a last-part link, so a link pointing at a folder fails S_ISDIR and
        // is skipped.
        if (::lstat(bytenames::toBytes(step.path).constData(), &st) != 0 || !S_ISDIR(st.st_mode))
            continue; // a link to a folder is not followed
        const UniqueFd fd = safefiles::openFolder(step.path, safefiles::Links::trusted);
        // A folder that cannot be opened or watched is skipped together with everything below it.
        if (!fd || !m_watcher->watch(step.path, kMask))
            continue;
        for (const bytenames::Entry& sub : bytenames::listFolder(fd.get())) {
            if (sub.kind != bytenames::Entry::Kind::folder)
                continue;
            // A folder at level 32 is itself watched, but its subfolders are not. break stops
            // after the first one, and sayLimited reports once per root.
            if (step.level >= kMaxDepth) {
                sayLimited(QStringLiteral("depth:") + step.root,
                           QStringLiteral("Files sentinel limited: folders more than %1 levels below %2 are not watched "
                                          "for encryption (first %3).")
                               .arg(kMaxDepth)
                               .arg(step.root, step.path + QLatin1Char('/') + sub.name));
                break;
            }
            m_walk.append({step.path + QLatin1Char('/') + sub.name, step.root, step.level + 1});
        }
    }
    // What was walked is given back as it goes.
    if (m_walkNext >= 4096 || m_walkNext == m_walk.size()) {
        m_walk.remove(0, m_walkNext);
        m_walkNext = 0;
    }
    // m_walkQueued keeps at most one continuation pending, however many events start walks in the
    // meantime.
    if (!m_walk.isEmpty() && !m_walkQueued) {
        m_walkQueued = true;
        QTimer::singleShot(0, this, [this] {
            m_walkQueued = false;
            walkSlice(kWalkSlice);
        });
    }
}

void FileSentinel::sayLimited(const QString& key, const QString& text)
{
    // One notice per key until rebuildWatches clears the set; the keys are "count" and "depth:"
    // plus a root.
    if (m_capsSaid.contains(key))
        return;
    m_capsSaid.insert(key);
    Q_EMIT finding(Finding::system(Severity::medium, QStringLiteral("Files sentinel limited"), text));
}

bool FileSentinel::inBurstDirs(const QString& path) const
{
    // The first root that contains the path decides; an exempt path under it is never counted.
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
}

void FileSentinel::plantDecoys()
{
    for (const QString& dir : std::as_const(m_burstDirs)) {
        // Links::none is stricter than the trusted policy used elsewhere: no link at all on the
        // way to a folder a decoy is written into.
        const UniqueFd fd = safefiles::openFolder(dir, safefiles::Links::none);
        struct stat folder{};
        if (!fd || ::fstat(fd.get(), &folder) != 0)
            continue;
        const QByteArray name = QFile::encodeName(decoyFileName());
        struct stat st{};
        // A regular file already bearing the name is recorded as the decoy. A name taken by
        // anything else blocks planting in that folder.
        if (::fstatat(fd.get(), name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
            if (S_ISREG(st.st_mode))
                m_decoys.insert(dir, FileId::of(st));
            continue;
        }
        // The folder's owner owns the decoy, as they own the folder.
        safefiles::NewFile attrs;
        attrs.mode = 0644;
        attrs.uid = folder.st_uid;
        attrs.gid = folder.st_gid;
        // The file is written atomically and its identity is taken right after, which is what
        // removeDecoys later compares against.
        if (safefiles::writeAtomicAt(fd.get(), name, decoyContent(), attrs)
            && ::fstatat(fd.get(), name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0)
            m_decoys.insert(dir, FileId::of(st));
    }
}

void FileSentinel::removeDecoys()
{
    for (auto it = m_decoys.cbegin(); it != m_decoys.cend(); ++it) {
        const UniqueFd fd = safefiles::openFolder(it.key(), safefiles::Links::none);
        struct stat st{};
        const QByteArray name = QFile::encodeName(decoyFileName());
        // Only the very file planted, never one put there since.
        if (fd && ::fstatat(fd.get(), name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && FileId::of(st) == it.value())
            safefiles::removeIfSame(fd.get(), name, st);
    }
    // The map is cleared even for decoys that were left in place because their identity no longer
    // matched.
    m_decoys.clear();
}

std::optional<ProcessInfo> FileSentinel::processOf(const Writer& w) const
{
    if (w.pid <= 0)
        return std::nullopt;
    // The start time, when known, pins the handle to that very process instance. With 0, whatever
    // process now holds the pid is read.
    if (const auto h = ProcessHandle::open(w.pid, w.startTime ? std::optional(w.startTime) : std::nullopt)) {
        if (auto p = h->read())
            return p;
    }
    if (!m_ctx.processes)
        return std::nullopt;
    // Gone already: what the table knows, once the process events queued
    // behind the write (its exec, its exit) are in.
    if (m_ctx.drainProcessEvents)
        m_ctx.drainProcessEvents();
    const ProcessTable::Entry* e = m_ctx.processes->find(w.pid, w.startTime);
    return e ? std::optional(e->info) : std::nullopt;
}

void FileSentinel::onRawEvent(const FanEvent& e)
{
    // Remembers the writer of every file written, wherever it is: one that
    // is moved into a watched folder later is put down to it.
    if (!(e.mask & FAN_CLOSE_WRITE) || e.fileHandle.isEmpty() || e.pid == m_ctx.selfPid)
        return;
    Writer w{e.pid, 0};
    if (m_ctx.processes) {
        if (const ProcessTable::Entry* entry = m_ctx.processes->find(e.pid))
            w.startTime = entry->info.startTime;
    }
    // When the process table does not know the pid, the hub is asked for its start time.
    if (!w.startTime && m_ctx.fileEvents)
        w.startTime = m_ctx.fileEvents->startTimeOf(e.pid);
    // The key is the mount id, then ':', then the raw handle bytes. onEvent builds the same key
    // from the source of a move.
    m_contentWriters.insert(QByteArray::number(e.mount) + ':' + e.fileHandle, w);
}

void FileSentinel::onEvent(const FileEvent& e)
{
    // Events on a watched folder itself have no name. Writes the engine makes, decoys among them,
    // are skipped as well.
    if (e.name.isEmpty() || (e.writer.known() && e.writer.pid == m_ctx.selfPid))
        return;
    const QString path = e.dir + QLatin1Char('/') + e.name;
    // A folder made or moved into a burst root is walked, so files written inside it are seen.
    // Folder events are counted no further.
    if ((e.mask & IN_ISDIR) && (e.mask & (IN_CREATE | IN_MOVED_TO))) {
        // Only what is new: the folder and what it already holds, counted
        // from the watched folder it lies in.
        for (const QString& root : std::as_const(m_burstDirs)) {
            if (!pathWithin(path, root) || isBurstExempt(path))
                continue;
            // Depth is the number of '/' after the root. Root /home/u/Docs with path
            // /home/u/Docs/a/b leaves "/a/b", which gives depth 2.
            const int depth = int(QStringView(path).mid(root.size()).count(QLatin1Char('/')));
            if (depth > kMaxDepth)
                sayLimited(QStringLiteral("depth:") + root,
                           QStringLiteral("Files sentinel limited: folders more than %1 levels below %2 are not "
                                          "watched for encryption (first %3).")
                               .arg(kMaxDepth)
                               .arg(root, path));
            else
                watchTree(path, root, depth);
            break;
        }
        return;
    }
    // History files count only directly inside a home, not in folders below it.
    if (isHistoryFileName(e.name) && m_homes.contains(e.dir))
        checkHistory(e.dir, e.name, e.mask);
    // Every watched folder, temporary ones included, is checked for new set-ID programs.
    if (e.mask & (IN_ATTRIB | IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE))
        checkSetuid(path, e.writer);
    // A decoy's events go only to decoyTouched and never reach the burst counters.
    if (e.name == decoyFileName() && m_decoys.contains(e.dir)) {
        decoyTouched(e);
        return;
    }
    if (!inBurstDirs(path))
        return;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // The creation time feeds madeLately, which is what makes a file fresh.
    if (e.mask & IN_CREATE)
        m_made.insert(path, now);
    // One entry per folder, the latest winning, so only the last move-away of a folder can pair
    // with the next move-in.
    if (e.mask & IN_MOVED_FROM)
        m_movedAway.insert(e.dir, MovedAway{e.name, madeLately(path), now});
    // A deletion may be the missing half of a twin recorded by written().
    if (e.mask & IN_DELETE)
        originalDeleted(path);
    if (!(e.mask & (IN_CLOSE_WRITE | IN_MOVED_TO)))
        return;
    const UniqueFd fd = m_watcher->openFile(e);
    const ContentSample sample = ContentSample::of(fd.get());
    Writer w{e.writer.pid, e.writer.startTime};
    // New: made a moment ago, or moved in, except the user's own file
    // renamed where it lies (x.docx to x.docx.locked: a rename of the
    // original); a file overwritten where it was is not.
    bool fresh = madeLately(path);
    if (e.mask & IN_MOVED_TO) {
        constexpr qint64 kRenamePairMs = 2000;
        const MovedAway* away = m_movedAway.find(e.dir);
        // x.docx, made long ago and renamed to x.docx.locked within 2 s, has renamedHere true and
        // made false, so fresh is false and the file is counted at once. A file moved in from
        // elsewhere, with no recent move-away in that folder, is fresh.
        const bool renamedHere = away && now - away->ms <= kRenamePairMs;
        fresh = !renamedHere || away->made;
        if (renamedHere)
            m_movedAway.remove(e.dir);
        if (fresh)
            m_made.insert(path, now);
    }
    // Only fanotify fills source; the writer of the content replaces whoever performed the move.
    if ((e.mask & IN_MOVED_TO) && !e.source.fileHandle.isEmpty()) {
        // Encrypted elsewhere and moved in: the one who wrote it.
        const Writer* it = m_contentWriters.find(QByteArray::number(e.source.mount) + ':' + e.source.fileHandle);
        if (it)
            w = *it;
    }
    written(w, path, sample, fresh);
}

bool FileSentinel::madeLately(const QString& path) const
{
    // Ten minutes: 10 × 60 × 1000 ms.
    constexpr qint64 kMadeLatelyMs = 10 * 60 * 1000;
    const qint64* at = m_made.find(path);
    return at && QDateTime::currentMSecsSinceEpoch() - *at <= kMadeLatelyMs;
}

namespace {

// The folder and name of a file without its last extension: what a copy
// and the original it replaces have in common (x.docx and x.docx.gpg, or
// x.docx and x.gpg).
QString stemKey(const QString& path)
{
    // "/d/x.docx.gpg" gives "/d/x.docx" and "/d/x.gpg" gives "/d/x". "/d/.bashrc" keeps its whole
    // path, since the dot right after the slash does not count. So does "/d.dir/file", whose dot
    // lies before the slash.
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    return dot > slash + 1 ? path.left(dot) : path;
}

} // namespace

void FileSentinel::originalDeleted(const QString& path)
{
    // x.docx deleted: x.docx.gpg (its own key is x.docx) or x.gpg (the
    // same key as x.docx's) written lately was its encrypted replacement.
    for (const QString& key : {path, stemKey(path)}) {
        const Twin* t = m_twins.find(key);
        // A twin whose own file is the one deleted is not its own original.
        if (!t || t->path == path)
            continue;
        const Twin twin = *t;
        m_twins.remove(key);
        // The first twin found is removed in every case. It is counted only when its original went
        // within the slow counter's window.
        if (QDateTime::currentMSecsSinceEpoch() - twin.ms <= qint64(m_slow.windowSecs()) * 1000)
            count(twin.writer, twin.path);
        return;
    }
}

FileSentinel::Writer FileSentinel::known(const Writer& w)
{
    if (w.pid <= 0)
        return w;
    const Seen* it = m_writers.find(w.pid);
    // A cached entry is used when the start time is unknown or the same. A different start time
    // means the pid was reused, so the entry is built anew.
    if (it && (w.startTime == 0 || w.startTime == it->startTime))
        return Writer{w.pid, it->startTime};
    Seen seen{w.startTime, {}};
    if (const auto h = ProcessHandle::open(w.pid, w.startTime ? std::optional(w.startTime) : std::nullopt)) {
        seen.startTime = h->startTime();
        seen.exe = h->exeId();
    }
    if (!seen.exe.valid() && m_ctx.processes) {
        // Gone (or a zombie without its executable): what its exec said.
        if (m_ctx.drainProcessEvents)
            m_ctx.drainProcessEvents();
        // Table entries marked inherited are not used for the executable.
        if (const ProcessTable::Entry* e = m_ctx.processes->find(w.pid, seen.startTime); e && !e->inherited) {
            seen.exe = e->info.exeId;
            if (!seen.startTime)
                seen.startTime = e->info.startTime;
        }
    }
    // The entry is stored even when nothing could be learned, so a pid that is gone is not looked
    // up again while its entry lasts.
    m_writers.insert(w.pid, seen);
    return Writer{w.pid, seen.startTime};
}

std::optional<FileId> FileSentinel::exeOf(const Writer& w)
{
    // Only the cache is read, so known() must have run for this writer first, as written() and
    // decoyTouched() do.
    const Seen* it = m_writers.find(w.pid);
    if (!it || !it->exe.valid())
        return std::nullopt;
    return it->exe;
}

bool FileSentinel::compressorOutput(const Writer& w, const ContentSample& sample)
{
    // Only output of a known container format written by a catalogued compressor is let off.
    if (!sample.knownContainer() || !m_ctx.catalog || w.pid <= 0)
        return false;
    const auto exe = exeOf(w);
    return exe && m_ctx.catalog->is(ExeRole::compressor, *exe);
}

void FileSentinel::written(const Writer& writer, const QString& path, const ContentSample& sample, bool fresh)
{
    const Writer w = known(writer);
    if (!sample.looksEncrypted() || compressorOutput(w, sample))
        return;
    // A fresh file of a known format is only remembered under its stem key. It is counted later by
    // originalDeleted if its original disappears within the slow window.
    if (fresh && !sample.container.isEmpty()) {
        // A new whole file of a known format (a photo, a video, a password
        // safe, an archive, an encrypted backup) beside the others: copied
        // or made, not the user's file encrypted, unless its original goes.
        m_twins.insert(stemKey(path), Twin{w, path, QDateTime::currentMSecsSinceEpoch()});
        return;
    }
    count(w, path);
}

void FileSentinel::count(const Writer& w, const QString& path)
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // Writers without a pid (inotify) all share the key "?". Either counter can fire, and the
    // report always lists the fast counter's files.
    if (w.pid <= 0) {
        const QString unknown = QStringLiteral("?");
        if (m_burst.add(unknown, path, now) || m_slow.add(unknown, path, now))
            reportBurst(QStringLiteral("files/burst"), Writer{}, std::nullopt, m_burst.files(unknown), m_burst.windowSecs(), 0);
        return;
    }
    // The writer's start time fixes who it is: one that has exited since
    // still counts under the same key.
    const QString key = writerKey(w.pid, w.startTime);
    // The fast counter is asked first; break keeps one report per event even when both counters
    // fire together.
    for (BurstCounter* counter : {&m_burst, &m_slow}) {
        if (counter->add(key, path, now)) {
            reportBurst(QStringLiteral("files/burst"), w, std::nullopt, counter->files(key), counter->windowSecs(), 1);
            break;
        }
    }
    // A script that starts one encrypting program per file: its programs
    // count together, and only when several different ones wrote. A writer
    // of many files is counted on its own, never with its siblings.
    if (m_burst.files(key).size() > 2)
        return;
    std::optional<qint64> ppid;
    if (const auto p = processOf(w))
        ppid = p->ppid;
    // A parent of pid 1 or less, or the engine itself, forms no group.
    if (!ppid || *ppid <= 1 || *ppid == m_ctx.selfPid)
        return;
    const auto parent = readProcessStat(*ppid);
    const ProcessTable::Entry* known = m_ctx.processes ? m_ctx.processes->find(*ppid) : nullptr;
    // The parent's start time comes from /proc when it still runs and from the process table
    // otherwise. It is 0 when neither knows, so a group key can be "group:<pid>:0".
    const quint64 parentStart = parent ? parent->startTime : (known ? known->info.startTime : 0);
    if (parent && parent->kernelThread)
        return;
    const QString group = QStringLiteral("group:") + writerKey(*ppid, parentStart);
    for (BurstCounter* counter : {&m_burst, &m_slow}) {
        // The writer's own key goes along as the member, so the group fires only after
        // kGroupMembers different writers.
        if (counter->add(group, path, now, key, kGroupMembers)) {
            reportBurst(QStringLiteral("files/burst"), w, Writer{*ppid, parentStart}, counter->files(group),
                        counter->windowSecs(), counter->members(group));
            break;
        }
    }
}

void FileSentinel::decoyTouched(const FileEvent& e)
{
    // A decoy deleted or moved away is forgotten; the config timer plants it again.
    if (e.mask & (IN_DELETE | IN_MOVED_FROM)) {
        m_decoys.remove(e.dir); // planted again on the next look
        return;
    }
    if (!(e.mask & (IN_CLOSE_WRITE | IN_MOVED_TO)))
        return;
    const UniqueFd fd = m_watcher->openFile(e);
    const ContentSample sample = ContentSample::of(fd.get());
    const Writer w = known(Writer{e.writer.pid, e.writer.startTime});
    // Any single encrypted-looking write of a decoy is reported at once, with a window of 0 and
    // one writer.
    if (!sample.looksEncrypted() || compressorOutput(w, sample))
        return;
    reportBurst(QStringLiteral("files/decoy"), w, std::nullopt, {e.dir + QLatin1Char('/') + e.name}, 0, 1);
}

void FileSentinel::reportBurst(const QString& rule, const Writer& writer, const std::optional<Writer>& group,
                               const QStringList& files, int windowSecs, int writers)
{
    // One report per writer, and one per group (its writers keep their own).
    const QString key = rule + QLatin1Char('/') + (group ? QStringLiteral("group:") + writerKey(group->pid, group->startTime)
                                                         : writerKey(writer.pid, writer.startTime));
    // Reports are deduplicated per rule and writer, or per rule and group. A writer without a pid
    // is never deduplicated, so each firing for "?" is reported.
    if (writer.pid > 0 && m_reportedWriters.contains(key))
        return;
    // The key is stored before the verdict below, so a finding that ruleVerdict rejects is not
    // built again for the same writer.
    m_reportedWriters.insert(key);

    const bool decoy = rule == QLatin1String("files/decoy");
    const QString summary = decoy ? QStringLiteral("A decoy file planted in a watched folder was overwritten with encrypted-looking content.")
                                  : QStringLiteral("%1 files were written with encrypted-looking content within %2 s.")
                                        .arg(files.size())
                                        .arg(windowSecs);
    Finding f;
    const auto p = processOf(writer);
    if (p) {
        f = processFinding(*p, Severity::critical, rule, QStringLiteral("Ransomware burst"), summary);
    } else {
        f.severity = Severity::critical;
        f.title = QStringLiteral("Ransomware burst");
        f.summary = summary;
        f.rule = rule;
        if (writer.pid > 0) {
            f.pid = writer.pid;
            f.startTime = writer.startTime;
            f.extra << QStringLiteral("Process: exited before it could be looked at");
        } else {
            f.extra << QStringLiteral("Process: unknown (inotify cannot tell which process wrote the files)");
        }
    }
    f.source = Source::files;
    if (decoy)
        f.title = QStringLiteral("Decoy file encrypted");
    std::optional<ProcessInfo> starter;
    if (group) {
        starter = processOf(*group);
        f.extra << QStringLiteral("Started by: %1 (%2), which runs one writer per file")
                       .arg(starter ? starter->image() : QStringLiteral("?"))
                       .arg(group->pid);
        f.extra << QStringLiteral("Writers: %1 programs").arg(writers);
    }
    for (const QString& d : std::as_const(m_burstDirs)) {
        // The Folder line names the first watched root containing the first file listed.
        if (!files.isEmpty() && pathWithin(files.front(), d)) {
            f.extra << QStringLiteral("Folder: ") + d;
            break;
        }
    }
    // At most five names are shown, without their folders, with "…" when there are more.
    QStringList shown = files.mid(0, 5);
    for (QString& s : shown)
        s = QFileInfo(s).fileName();
    f.extra << QStringLiteral("Files: ") + shown.join(QStringLiteral(", "))
                   + (files.size() > 5 ? QStringLiteral(" …") : QString());
    f.technique = MitreTechnique{QStringLiteral("T1486"), QStringLiteral("Data Encrypted for Impact"), 9.6};
    if (m_ctx.ruleVerdict && !m_ctx.ruleVerdict(f))
        return;

    const GuardConfig cfg = m_ctx.currentConfig();
    const auto threshold = responseThreshold(cfg);
    // The automatic response needs all four: response enabled, ransomware stopping on, a threshold
    // set, and the severity at or above it.
    if (cfg.autoResponseEnabled && cfg.autoStopRansomware && threshold && f.severity >= *threshold) {
        // Suspension only, whatever the kill setting: the user decides
        // what happens to a process caught encrypting.
        GuardConfig stop = cfg;
        stop.autoResponseSuspend = true;
        stop.autoKillOnCritical = false;
        f.networkThreat = false;
        // The response works on a copy, so f only takes its actions and notes when that response
        // is the one kept.
        Finding attempt = f;
        const int acted = (f.pid && m_ctx.responder) ? m_ctx.responder->respond(attempt, stop) : 0;
        if (!f.pid) {
            f.extra << QStringLiteral("Response skipped: the writing process is not known.");
        } else if (acted > 0 || !starter || !m_ctx.responder) {
            f = attempt;
        } else {
            // The writers come and go; the script that starts them is
            // stopped instead, unless it is someone's interactive shell.
            const bool interactive = starter->fds[0].kind == StdioFacts::Kind::tty && readsProgramFromStdin(*starter, RuleContext{});
            if (interactive) {
                f.extra << QStringLiteral("Response skipped: the writer has exited and the shell that started it is interactive.");
            } else {
                Finding loop = f;
                loop.pid = starter->pid;
                loop.startTime = starter->startTime;
                // extra is cleared so that only what the responder adds gets appended to f.
                loop.extra.clear();
                m_ctx.responder->respond(loop, stop);
                f.actions << loop.actions;
                f.extra << loop.extra;
            }
        }
    }
    Q_EMIT finding(f);
}

void FileSentinel::checkSetuid(const QString& path, const FileWriter& writer)
{
    struct stat st{};
    if (!statNoFollow(path, &st) || !S_ISREG(st.st_mode))
        return;
    // Only regular files with the set-user-ID or set-group-ID bit and at least one execute bit
    // count.
    if (!(st.st_mode & (S_ISUID | S_ISGID)) || !(st.st_mode & 0111))
        return;
    // The key joins path and inode, so the same file is reported once. A file replaced at the same
    // path has a new inode and is judged again.
    const QString key = path + QLatin1Char(':') + QString::number(qulonglong(st.st_ino));
    if (m_setuidSeen.contains(key))
        return;
    // An excused write is not marked as seen, so a later event on the same file is judged again.
    if (m_ctx.packageManagerExcuses
        && m_ctx.packageManagerExcuses(writer.known() ? std::optional(writer.pid) : std::nullopt, writer.startTime))
        return;
    m_setuidSeen.insert(key);
    const bool rootOwned = st.st_uid == 0;
    Finding f;
    if (writer.known()) {
        if (const auto p = processOf(Writer{writer.pid, writer.startTime}))
            f = processFinding(*p, Severity::info, QString(), QString(), QString());
    }
    f.source = Source::files;
    f.severity = rootOwned ? Severity::high : Severity::medium;
    f.title = (st.st_mode & S_ISUID) ? QStringLiteral("Set-user-ID program created")
                                      : QStringLiteral("Set-group-ID program created");
    f.summary = rootOwned ? QStringLiteral("A program outside the system folders now runs with root's rights for whoever starts it.")
                          : QStringLiteral("A program outside the system folders now runs with its owner's rights for whoever starts it.");
    f.extra << QStringLiteral("Location: ") + path;
    // The mode is printed in octal with its special bits, e.g. "4755".
    f.extra << QStringLiteral("Mode: %1, owner uid %2").arg(QString::number(st.st_mode & 07777, 8)).arg(st.st_uid);
    f.technique = MitreTechnique{QStringLiteral("T1548.001"), QStringLiteral("Abuse Elevation Control Mechanism: Setuid and Setgid"),
                        rootOwned ? 7.8 : 5.5};
    f.rule = QStringLiteral("files/setuid");
    Q_EMIT finding(f);
}

void FileSentinel::checkHistory(const QString& home, const QString& name, quint32 mask)
{
    const QString path = home + QLatin1Char('/') + name;
    // -1 means no size is known, so a file first seen empty is not reported as emptied.
    const qint64 before = m_historySize.value(path, -1);
    QString what;
    struct stat st{};
    const bool exists = statNoFollow(path, &st);
    if (!exists) {
        m_historySize.remove(path);
        // A missing file counts as deleted only for a deletion or move-away event.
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
        // A non-empty regular file clears the last report, so clearing it again later is reported
        // again.
        if (exists && S_ISREG(st.st_mode) && st.st_size > 0)
            m_historyReported.remove(path);
        return;
    }
    // A link made by "ln -sf" arrives as a deletion and a creation: one
    // finding.
    const QString last = m_historyReported.value(path);
    // The same result twice is reported once. "ln -sf" shows up as a deletion followed by a link,
    // and the link then adds no second finding.
    if (last == what || (what.startsWith(QLatin1String("now points")) && last == QLatin1String("was deleted")))
        return;
    m_historyReported.insert(path, what);
    Finding f;
    f.source = Source::files;
    f.severity = Severity::medium;
    f.title = QStringLiteral("Shell history cleared");
    f.summary = QStringLiteral("The shell history %1.").arg(what);
    f.extra << QStringLiteral("Location: ") + path;
    f.technique = MitreTechnique{QStringLiteral("T1070.003"), QStringLiteral("Indicator Removal: Clear Command History"), 5.5};
    f.rule = QStringLiteral("files/history");
    Q_EMIT finding(f);
}

} // namespace tarnwick::engine
