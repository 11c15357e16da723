// SPDX-License-Identifier: MIT
// Knowing programs by what they are, on real files and real processes:
// executables by device, inode and content, processes held by pidfd and
// start time, the package manager by its file and the lock it holds; and
// the small guards beside them (stop signals, fanotify descriptors, bounded
// memory).

#include "model/ExeCatalog.h"
#include "events/FanotifyHub.h"
#include "model/PackageActivity.h"
#include "model/ProcessHandle.h"
#include "io/RecentMap.h"
#include "model/TerminalDevice.h"
#include "events/StopSignals.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tarnwick::engine;

namespace {

// Stats the path and builds the id from the result; a path that cannot be stat'ed gives a default
// FileId{} instead of failing, so a lookup on a vanished file simply matches nothing.
FileId idOf(const QString& path)
{
    struct stat st{};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? FileId::of(st) : FileId{};
}

qint64 sizeOf(const QString& path)
{
    return QFileInfo(path).size();
}

// Hands the catalog a factory rather than an open descriptor, so the file is opened only if the
// catalog needs its content; O_CLOEXEC keeps the descriptor out of the processes QProcess starts
// later in these tests.
std::function<UniqueFd()> opener(const QString& path)
{
    return [path] { return UniqueFd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC)); };
}

// QFile::copy refuses an existing target, and the added owner execute bit lets the copy be run.
bool copyExecutable(const QString& from, const QString& to)
{
    return QFile::copy(from, to) && QFile::setPermissions(to, QFile::permissions(to) | QFile::ExeOwner);
}

const QString kBash = QStringLiteral("/bin/bash");
// canonicalFilePath resolves links to the file the interpreter really runs from, and is empty when
// nothing is there, which the package test uses to skip.
const QString kPython = QFileInfo(QStringLiteral("/usr/bin/python3")).canonicalFilePath();

// Polls the condition while running the Qt event loop for up to 20 ms per round, so queued signals
// such as stopRequested get delivered; returns false once the deadline passes with the condition
// still unmet.
bool waitFor(const std::function<bool()>& cond, int ms = 10000)
{
    QDeadlineTimer deadline(ms);
    while (!cond()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

TEST(ExeCatalogTest, ShellsByFileOrContentAndTrustOnlyByTheFileItself)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString copy = tmp.filePath(QStringLiteral("updater"));
    ASSERT_TRUE(copyExecutable(kBash, copy));
    const QString panel = tmp.filePath(QStringLiteral("tarnwick"));
    ASSERT_TRUE(copyExecutable(QStringLiteral("/bin/true"), panel));
    const QString panelCopy = tmp.filePath(QStringLiteral("tarnwick-copy"));
    ASSERT_TRUE(copyExecutable(panel, panelCopy));

    ExeCatalog::Sources src;
    src.shells = {kBash};
    src.tarnwick = {panel};
    ExeCatalog catalog(src);

    // The listed shell is known by its own device and inode.
    EXPECT_EQ(catalog.codeKind(idOf(kBash), sizeOf(kBash), opener(kBash)), ExeRole::shell);
    // The copy has another inode, so only a content comparison against the listed shell can name
    // it.
    EXPECT_EQ(catalog.codeKind(idOf(copy), sizeOf(copy), opener(copy)), ExeRole::shell) << "a renamed copy, by content";
    // The panel is listed only as tarnwick, and codeKind reports nothing for it.
    EXPECT_EQ(catalog.codeKind(idOf(panel), sizeOf(panel), opener(panel)), std::nullopt);
    // A copy with one byte changed is another program.
    {
        // Flips the low bit of the last byte, keeping the size the same, so only the content
        // itself differs; the block closes the file before the catalog reads it again.
        QFile f(copy);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        f.seek(f.size() - 1);
        char last = 0;
        f.getChar(&last);
        f.seek(f.size() - 1);
        f.putChar(char(last ^ 1));
    }
    EXPECT_EQ(catalog.codeKind(idOf(copy), sizeOf(copy), opener(copy)), std::nullopt);

    // Trust: the very file, never a copy nor a file others may rewrite.
    EXPECT_TRUE(catalog.is(ExeRole::tarnwick, idOf(panel)));
    // Same content as the panel but another inode: is() goes by the file's id alone.
    EXPECT_FALSE(catalog.is(ExeRole::tarnwick, idOf(panelCopy)));
    EXPECT_FALSE(catalog.is(ExeRole::shell, idOf(panel)));
    // The catalog sees the new group-or-world mode only after refresh(); a file others may write
    // stops counting as tarnwick.
    ASSERT_TRUE(QFile::setPermissions(panel, QFile::permissions(panel) | QFile::WriteOther));
    catalog.refresh();
    EXPECT_FALSE(catalog.is(ExeRole::tarnwick, idOf(panel))) << "writable by others";
    // An upgrade puts a new file (a new inode) under the name: that one counts.
    const FileId old = idOf(panelCopy);
    // No write bit for others, so the replacement passes the writability rule that dropped the old
    // file.
    ASSERT_TRUE(QFile::setPermissions(panelCopy, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther
                                                     | QFile::ExeOther));
    ASSERT_EQ(::rename(QFile::encodeName(panelCopy).constData(), QFile::encodeName(panel).constData()), 0);
    catalog.refresh();
    // After refresh the listed name points at the renamed inode, and that inode is trusted.
    EXPECT_TRUE(catalog.is(ExeRole::tarnwick, old));
}

TEST(ProcessHandleTest, HoldsOneProcessAndNeverAnother)
{
    QProcess sleeper;
    sleeper.start(QStringLiteral("/bin/sleep"), {QStringLiteral("30")});
    ASSERT_TRUE(sleeper.waitForStarted());
    const qint64 pid = sleeper.processId();
    auto h = ProcessHandle::open(pid);
    ASSERT_TRUE(h.has_value());
    EXPECT_TRUE(h->alive());
    EXPECT_EQ(h->exeId(), idOf(QStringLiteral("/bin/sleep")));
    // The same pid with a start time one tick off must not open, since a reused pid would show a
    // different start time.
    EXPECT_FALSE(ProcessHandle::open(pid, h->startTime() + 1).has_value()) << "another start time is another process";
    EXPECT_TRUE(ProcessHandle::open(pid, h->startTime()).has_value());

    // Our own child descends from us; we do not descend from it.
    const auto self = ProcessHandle::open(::getpid());
    ASSERT_TRUE(self.has_value());
    // Argument order is (descendant pid, its start, ancestor pid, its start).
    EXPECT_TRUE(descendsFrom(pid, h->startTime(), ::getpid(), self->startTime()));
    EXPECT_FALSE(descendsFrom(::getpid(), self->startTime(), pid, h->startTime()));
    // A wrong start time for the ancestor breaks the link even though the pid matches.
    EXPECT_FALSE(descendsFrom(pid, h->startTime(), ::getpid(), self->startTime() + 1));

    // waitForFinished reaps the child, after which its pid may be handed to another process; the
    // handle must still refuse to read or signal.
    ASSERT_TRUE(h->signal(SIGKILL));
    ASSERT_TRUE(sleeper.waitForFinished(5000));
    EXPECT_FALSE(h->alive());
    EXPECT_FALSE(h->read().has_value());
    EXPECT_FALSE(h->signal(SIGKILL)) << "a gone process is never hit, whoever has its pid now";
}

// A process running `program` that takes dpkg's lock below `root` and
// then waits; started once it says it holds it.
class LockHolder {
public:
    LockHolder(const QString& program, const QString& root)
    {
        // With -c, sys.argv[1] is the root passed after the script; the lock is a POSIX record
        // lock held until the interpreter dies, and reading stdin keeps it blocked and holding.
        // The sleep child is reported so the test can ask about a descendant of the holder.
        const QString script = QStringLiteral(
            "import fcntl, subprocess, sys\n"
            "lock = open(sys.argv[1] + '/var/lib/dpkg/lock-frontend', 'w')\n"
            "fcntl.lockf(lock, fcntl.LOCK_EX)\n"
            "child = subprocess.Popen(['/bin/sleep', '30'])\n"
            "print(child.pid, flush=True)\n"
            "sys.stdin.read()\n");
        m_proc.start(program, {QStringLiteral("-c"), script, root});
    }
    ~LockHolder()
    {
        // Killing the interpreter does not end its sleep child, so the child is killed by pid
        // first.
        if (m_childPid > 0)
            ::kill(pid_t(m_childPid), SIGKILL);
        m_proc.kill();
        m_proc.waitForFinished(3000);
    }
    // Blocks until the script prints its child's pid, which happens only after the lock is taken;
    // a line that does not parse becomes 0 and counts as not ready.
    bool ready()
    {
        if (!m_proc.waitForReadyRead(10000))
            return false;
        m_childPid = m_proc.readLine().trimmed().toLongLong();
        return m_childPid > 0;
    }
    qint64 pid() const { return m_proc.processId(); }
    qint64 childPid() const { return m_childPid; }

private:
    QProcess m_proc;
    qint64 m_childPid = 0;
};

TEST(PackageActivityTest, TheLockHolderMustBeAPackageManagerByItsFile)
{
    if (kPython.isEmpty())
        GTEST_SKIP() << "python3 is not installed";
    QTemporaryDir root;
    // The script's open() in write mode creates the lock file but not its folders.
    ASSERT_TRUE(QDir().mkpath(root.filePath(QStringLiteral("var/lib/dpkg"))));
    // Here the real interpreter plays the package manager's part.
    ExeCatalog::Sources src;
    src.packageManagers = {kPython};
    PackageActivity packages(root.path(), std::make_shared<ExeCatalog>(src));
    // With no lock file and no holder, nothing is excused, not even a writer given as nullopt.
    EXPECT_FALSE(packages.holder().has_value()) << "nobody holds the lock";
    EXPECT_FALSE(packages.excuses(std::nullopt));

    {
        // The scope ends this holder, releasing the lock before the impostor takes it.
        LockHolder genuine(kPython, root.path());
        ASSERT_TRUE(genuine.ready());
        const auto holder = packages.holder();
        ASSERT_TRUE(holder.has_value());
        EXPECT_EQ(holder->pid, genuine.pid());
        EXPECT_TRUE(packages.excuses(std::nullopt));
        EXPECT_TRUE(packages.excuses(genuine.pid()));
        EXPECT_TRUE(packages.excuses(genuine.childPid())) << "its descendants write for it";
        // The test's own process is not in the holder's tree, so its writes are not excused.
        EXPECT_FALSE(packages.excuses(::getpid())) << "a writer outside its tree is not excused";
    }

    // The same program copied and named like the package manager, holding
    // the same lock: not it.
    QTemporaryDir bin;
    // Same content as the interpreter and the package manager's name, but a different inode, so
    // the holder check by file id rejects it.
    const QString fake = bin.filePath(QStringLiteral("dpkg"));
    ASSERT_TRUE(copyExecutable(kPython, fake));
    LockHolder impostor(fake, root.path());
    ASSERT_TRUE(impostor.ready());
    EXPECT_FALSE(packages.holder().has_value());
    EXPECT_FALSE(packages.excuses(impostor.childPid()));
}

class StopSignalsTest : public ::testing::TestWithParam<StopSignals::Mode> {};

TEST_P(StopSignalsTest, DeliversEachStopSignalOnTheEventLoopAndRestoresTheMask)
{
    sigset_t before;
    // Records the mask before StopSignals exists; after it is destroyed the three stop signals
    // must be blocked or unblocked exactly as they were.
    pthread_sigmask(SIG_SETMASK, nullptr, &before);
    {
        StopSignals stops(GetParam());
        ASSERT_TRUE(stops.valid()) << stops.how().toStdString();
        // Only the automatic mode reports a signalfd setup here; the pipe mode must report
        // something else.
        EXPECT_EQ(stops.how().startsWith(QLatin1String("signalfd")), GetParam() == StopSignals::Mode::automatic);
        for (int sig : {SIGHUP, SIGTERM, SIGINT}) {
            int got = 0;
            // A fresh connection per signal, disconnected at the end of the round so the lambda
            // never outlives the local it writes.
            const auto c = QObject::connect(&stops, &StopSignals::stopRequested, [&](int s) { got = s; });
            // raise() sends the signal to this thread; waitFor spins the event loop until the slot
            // has recorded it.
            ASSERT_EQ(::raise(sig), 0);
            EXPECT_TRUE(waitFor([&] { return got != 0; }, 5000)) << sig;
            EXPECT_EQ(got, sig);
            QObject::disconnect(c);
        }
    }
    sigset_t after;
    pthread_sigmask(SIG_SETMASK, nullptr, &after);
    for (int sig : {SIGHUP, SIGTERM, SIGINT})
        EXPECT_EQ(sigismember(&after, sig), sigismember(&before, sig)) << sig;
}

INSTANTIATE_TEST_SUITE_P(Modes, StopSignalsTest, ::testing::Values(StopSignals::Mode::automatic, StopSignals::Mode::pipe),
                         [](const auto& info) {
                             return std::string(info.param == StopSignals::Mode::automatic ? "Signalfd" : "HandlerPipe");
                         });

bool isOpen(int fd)
{
    // F_GETFD fails on a descriptor number that is not open, so this checks closure without
    // touching the file.
    return ::fcntl(fd, F_GETFD) != -1;
}

TEST(FanotifyEventsTest, EveryDescriptorIsClosedEvenPastAnUnknownVersion)
{
    // Aligned so each record can be read in place as fanotify_event_metadata.
    alignas(fanotify_event_metadata) char buf[3 * sizeof(fanotify_event_metadata)] = {};
    int fds[3];
    for (int i = 0; i < 3; ++i) {
        fds[i] = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fds[i], 0);
        fanotify_event_metadata md{};
        md.event_len = sizeof md;
        // Only the middle record carries a version one past the known one.
        md.vers = i == 1 ? FANOTIFY_METADATA_VERSION + 1 : FANOTIFY_METADATA_VERSION;
        md.metadata_len = sizeof md;
        md.fd = fds[i];
        md.pid = 1;
        std::memcpy(buf + i * sizeof md, &md, sizeof md);
    }
    QList<int> seen;
    const bool known = takeFanotifyEvents(buf, sizeof buf, [&](const fanotify_event_metadata& md, const char*) {
        EXPECT_TRUE(isOpen(md.fd)) << "open while it is handled";
        seen << md.fd;
    });
    // An unknown version makes the call report false; the callback sees the first record only, yet
    // the descriptors of all three records, including the one past the unknown version, must be
    // closed afterwards.
    EXPECT_FALSE(known);
    EXPECT_EQ(seen, QList<int>{fds[0]}) << "nothing past the unknown record is read";
    for (int fd : fds)
        EXPECT_FALSE(isOpen(fd)) << fd;
}

// The engine's one bounded cache: the oldest entries go first, one at a
// time, never the whole cache at once; a value changed keeps its age; a key
// removed and added again counts from then.
TEST(RecentMapTest, ForgetsOnlyTheOldestAndNeverAllAtOnce)
{
    RecentMap<int, QString> m(3);
    m.insert(1, QStringLiteral("a"));
    m.insert(2, QStringLiteral("b"));
    m.insert(3, QStringLiteral("c"));
    m.insert(1, QStringLiteral("A")); // keeps its place
    // Order before this insert is 2, 3, 1, since rewriting 1 did not renew it; key 1 was inserted
    // first, so it is dropped.
    m.insert(4, QStringLiteral("d")); // 1 goes, the oldest
    EXPECT_EQ(m.size(), 3);
    EXPECT_FALSE(m.contains(1));
    EXPECT_EQ(m.value(2), QStringLiteral("b"));
    m.remove(2);
    m.insert(2, QStringLiteral("B")); // counts as new now
    // Order is now 3, 4, 2, so adding 5 drops 3, leaving 4, 2, 5.
    m.insert(5, QStringLiteral("e")); // 3 goes, not the new 2
    EXPECT_FALSE(m.contains(3));
    ASSERT_NE(m.find(2), nullptr);
    EXPECT_EQ(*m.find(2), QStringLiteral("B"));
    EXPECT_TRUE(m.contains(4) && m.contains(5));
    // A key that comes and goes many times leaves room for the others.
    m.remove(4);
    // Removal must really free the slot: after ten thousand rounds the map still holds exactly 2
    // and 5.
    for (int i = 0; i < 10000; ++i) {
        m.insert(100, QString());
        m.remove(100);
    }
    EXPECT_EQ(m.size(), 2);
    EXPECT_TRUE(m.contains(5) && m.contains(2));
}

TEST(TerminalDeviceTest, TellsTerminalsAndPseudoTerminalNumbers)
{
    namespace td = terminaldevice;
    struct Case {
        quint32 major, minor;
        bool terminal;
        std::optional<int> pts;
    } const cases[] = {
        {136, 0, true, 0},        {136, 255, true, 255},  {137, 0, true, 256},   {143, 255, true, 2047},
        {144, 0, false, {}},      {135, 0, false, {}},    {4, 1, true, {}},      {5, 0, true, {}},
        {5, 1, true, {}},         {5, 2, false, {}},      {1, 3, false, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(td::isTerminal(c.major, c.minor), c.terminal) << c.major << ":" << c.minor;
        EXPECT_EQ(td::ptsIndex(c.major, c.minor), c.pts) << c.major << ":" << c.minor;
        // Each index must map back to the same major and minor it came from.
        if (c.pts) {
            const auto back = td::ptsDevice(*c.pts);
            EXPECT_EQ(back.major, c.major);
            EXPECT_EQ(back.minor, c.minor);
        }
    }
}

TEST(RecentSetTest, ForgetsTheOldestBeyondItsCapacity)
{
    RecentSet<QString> seen(3);
    for (int i = 0; i < 10; ++i)
        seen.insert(QString::number(i));
    // Inserting 9 again is a duplicate and evicts nothing, so 7, 8 and 9 remain from the ten
    // distinct keys.
    seen.insert(QStringLiteral("9"));
    EXPECT_EQ(seen.size(), 3);
    for (int i = 0; i < 7; ++i)
        EXPECT_FALSE(seen.contains(QString::number(i))) << i;
    for (int i = 7; i < 10; ++i)
        EXPECT_TRUE(seen.contains(QString::number(i))) << i;
}

} // namespace
