// SPDX-License-Identifier: MIT
// The data folder as a root engine uses it: ownership, links that must not
// be followed, the lock, the alert log's single writes and rotation.

#include "output/AlertLog.h"
#include "io/DataFolder.h"
#include "EngineData.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

using namespace tarnwick;
using namespace tarnwick::engine;

namespace {

// Uid of the served user in the root tests; created files are expected to end up owned by it.
constexpr uid_t kNobody = 65534;

// lstat reports a link's own owner, not its target's. A missing path yields uid_t(-1), which
// matches neither 0 nor kNobody.
uid_t ownerOf(const QString& path)
{
    struct stat st{};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_uid : uid_t(-1);
}

// An unreadable or absent file reads as "<missing>", so it is never mistaken for an empty one.
QByteArray slurp(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// A minimal alert with fixed fields; only the title varies, so that log lines can be told apart.
Alert alert(const QString& title)
{
    Alert a;
    a.ts = QDateTime::currentDateTime();
    a.source = Source::process;
    a.severity = Severity::high;
    a.title = title;
    a.detail = QStringLiteral("Process: x");
    a.pid = 7;
    return a;
}

// Without a served user, resolveDataDir must pick the same folder as EngineData's POSIX rule for
// every environment below, so engine and panel agree on the folder.
TEST(DataDirResolution, MatchesThePanelsRule)
{
    QTemporaryDir tmp;
    const QString t = tmp.path();
    struct Case {
        const char* name;
        QMap<QString, QString> env;
    } cases[] = {
        {"programData", {{"ProgramData", t + "/pd"}, {"HOME", t + "/h"}}},
        {"emptyProgramDataIgnored", {{"ProgramData", ""}, {"LOCALAPPDATA", t + "/la"}, {"HOME", t + "/h"}}},
        {"xdg", {{"XDG_DATA_HOME", t + "/xdg"}, {"HOME", t + "/h"}}},
        {"relativeXdgIgnored", {{"XDG_DATA_HOME", "rel"}, {"HOME", t + "/h"}}},
        {"home", {{"HOME", t + "/h"}}},
    };
    for (const Case& c : cases) {
        // Absent names give nullopt; a name set to an empty string gives an engaged optional
        // holding "".
        auto env = [&](const char* name) -> std::optional<QString> {
            const auto it = c.env.constFind(QLatin1String(name));
            return it == c.env.constEnd() ? std::nullopt : std::optional(*it);
        };
        EXPECT_EQ(resolveDataDir(env, std::nullopt), EngineData(OsKind::Posix, env).dataDir()) << c.name;
    }
}

// pkexecUser reads PKEXEC_UID and looks the uid up through the supplied account function, which
// knows only uid 1000 here.
TEST(DataDirResolution, PkexecServesTheCallingUser)
{
    const ServedUser alice{1000, 1000, QStringLiteral("/home/alice")};
    auto accounts = [&](uid_t uid) -> std::optional<ServedUser> {
        return uid == 1000 ? std::optional(alice) : std::nullopt;
    };
    auto envWith = [](std::optional<QString> v) {
        return [v](const char* name) -> std::optional<QString> {
            return QLatin1String(name) == QLatin1String("PKEXEC_UID") ? v : std::nullopt;
        };
    };
    const auto served = pkexecUser(envWith(QStringLiteral("1000")), accounts);
    ASSERT_TRUE(served.has_value());
    EXPECT_EQ(served->home, alice.home);
    // With no environment at all, the served user's home decides the folder: home plus
    // .local/share/Tarnwick.
    EXPECT_EQ(resolveDataDir(envWith(std::nullopt), served), QStringLiteral("/home/alice/.local/share/Tarnwick"));
    // Unset, "12x" with trailing text, negative "-1", and "4242", which the account function does
    // not know, all give no served user.
    for (const auto& bad : {std::optional<QString>(), std::optional(QStringLiteral("12x")),
                            std::optional(QStringLiteral("-1")), std::optional(QStringLiteral("4242"))})
        EXPECT_FALSE(pkexecUser(envWith(bad), accounts).has_value()) << bad.value_or("<unset>").toStdString();
}

// servedHomeProblem returns an empty string when the home is usable and a reason otherwise.
TEST(DataDirResolution, APkexecUsersHomeMustExistAndBeTheirs)
{
    QTemporaryDir tmp;
    const uid_t me = ::geteuid();
    struct Case {
        const char* name;
        QString home;
        // me + 1 stands for some account other than the one running the test.
        uid_t uid;
        bool usable;
    } cases[] = {
        {"own", tmp.path(), me, true},
        {"someoneElses", tmp.path(), me + 1, false},
        {"missing", tmp.filePath(QStringLiteral("gone")), me, false},
        {"relative", QStringLiteral("home/x"), me, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(servedHomeProblem(ServedUser{c.uid, c.uid, c.home}).isEmpty(), c.usable) << c.name;
}

class RootFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Changing owners and checking links against other owners needs an effective uid of 0.
        if (::geteuid() != 0)
            GTEST_SKIP() << "ownership and link checks need a root engine";
        ASSERT_TRUE(m_tmp.isValid());
    }
    QString path(const QString& rel) const { return m_tmp.filePath(rel); }
    QTemporaryDir m_tmp;
};

// None of the levels under the temporary folder exists yet, so opening creates each one. Every
// created level, and every file made later, must belong to the served user.
TEST_F(RootFolder, CreatesTheFolderAndItsFilesForTheServedUser)
{
    const ServedUser nobody{kNobody, kNobody, m_tmp.path()};
    QString err;
    auto folder = DataFolder::open(path(QStringLiteral("home/.local/share/Tarnwick")), nobody, &err);
    ASSERT_TRUE(folder) << err.toStdString();
    for (const char* rel : {"home", "home/.local", "home/.local/share", "home/.local/share/Tarnwick"})
        EXPECT_EQ(ownerOf(path(QLatin1String(rel))), kNobody) << rel;

    // The second argument is the size cap in bytes (1 << 20 = 1048576) and the third the count of
    // rotated files kept, as the rotation test below shows with 4096 and 2.
    AlertLog log(*folder, 1 << 20, 2);
    ASSERT_TRUE(log.append(alert(QStringLiteral("a"))));
    // Writes through a temporary file and a rename within the folder's descriptor. The check at
    // the end shows no temporary file is left behind.
    ASSERT_TRUE(folder->writeAtomic(folder->fd(), QStringLiteral("Tarnwick.stats.json"), "{}"));
    // openSubdir returns a descriptor, or a negative value on failure. It is closed at once
    // because only the owner of the subfolder is checked.
    const int q = folder->openSubdir(QStringLiteral("quarantine"));
    ASSERT_GE(q, 0);
    ::close(q);
    for (const char* f : {"Tarnwick.log.jsonl", "Tarnwick.stats.json", "quarantine"})
        EXPECT_EQ(ownerOf(folder->filePath(QLatin1String(f))), kNobody) << f;
    // Matches any hidden or plain file whose name contains ".tmp".
    EXPECT_EQ(QDir(folder->path()).entryList(QDir::Hidden | QDir::Files).filter(QStringLiteral(".tmp")), QStringList())
        << "no temporary file is left behind";
}

TEST_F(RootFolder, LeavesWhatItDidNotCreateAsItWas)
{
    // A root engine serving a user in a folder root made: the folder keeps
    // its owner and mode, and so does a file found in it; what the engine
    // creates there is the user's.
    const QString d = path(QStringLiteral("d"));
    ASSERT_TRUE(QDir().mkpath(d));
    ASSERT_EQ(::chmod(QFile::encodeName(d).constData(), 0775), 0);
    const QString lockFile = d + QStringLiteral("/Tarnwick.engine.lock");
    QFile existing(lockFile);
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.close();
    ASSERT_EQ(::chmod(QFile::encodeName(lockFile).constData(), 0644), 0);

    QString err;
    auto folder = DataFolder::open(d, ServedUser{kNobody, kNobody, {}}, &err);
    ASSERT_TRUE(folder) << err.toStdString();
    QString holder;
    // The lock reuses the existing lock file rather than replacing it, which is why that file
    // keeps root's owner and 0644.
    ASSERT_TRUE(folder->lock(&holder));
    AlertLog log(*folder, 1 << 20, 2);
    ASSERT_TRUE(log.append(alert(QStringLiteral("a"))));

    struct stat st{};
    ASSERT_EQ(::stat(QFile::encodeName(d).constData(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the
    // file-type bits.
    EXPECT_EQ(st.st_mode & 07777, 0775u);
    ASSERT_EQ(::stat(QFile::encodeName(lockFile).constData(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    // The log did not exist before, so the engine created it and gave it to the served user.
    EXPECT_EQ(ownerOf(folder->filePath(AlertLog::fileName())), kNobody);
}

TEST_F(RootFolder, NeverWritesThroughAPlantedLink)
{
    QString err;
    auto folder = DataFolder::open(path(QStringLiteral("d")), ServedUser{kNobody, kNobody, {}}, &err);
    ASSERT_TRUE(folder) << err.toStdString();
    const QString victim = path(QStringLiteral("victim"));
    QFile v(victim);
    ASSERT_TRUE(v.open(QIODevice::WriteOnly));
    v.write("precious\n");
    v.close();

    // A symbolic link where the log goes: refused, the victim untouched.
    ASSERT_EQ(::symlink(QFile::encodeName(victim).constData(),
                        QFile::encodeName(folder->filePath(QStringLiteral("Tarnwick.log.jsonl"))).constData()), 0);
    AlertLog log(*folder, 1 << 20, 2);
    // With a symbolic link at the log's name, append fails instead of following the link.
    EXPECT_FALSE(log.append(alert(QStringLiteral("a"))));
    // A link where the stats go: the rename replaces the link itself.
    ASSERT_EQ(::symlink(QFile::encodeName(victim).constData(),
                        QFile::encodeName(folder->filePath(QStringLiteral("Tarnwick.stats.json"))).constData()), 0);
    EXPECT_TRUE(folder->writeAtomic(folder->fd(), QStringLiteral("Tarnwick.stats.json"), "{}"));
    // slurp follows links, so reading "{}" shows the name now holds a regular file and not the
    // victim.
    EXPECT_EQ(slurp(folder->filePath(QStringLiteral("Tarnwick.stats.json"))), QByteArray("{}"));
    // A hard link where the log goes: a fresh log of its own instead.
    ::unlink(QFile::encodeName(folder->filePath(QStringLiteral("Tarnwick.log.jsonl"))).constData());
    ASSERT_EQ(::link(QFile::encodeName(victim).constData(),
                     QFile::encodeName(folder->filePath(QStringLiteral("Tarnwick.log.jsonl"))).constData()), 0);
    EXPECT_TRUE(log.append(alert(QStringLiteral("b"))));
    // The victim keeps its content and root's ownership, so the shared inode was neither written
    // nor handed to the served user.
    EXPECT_EQ(slurp(victim), QByteArray("precious\n"));
    EXPECT_EQ(ownerOf(victim), 0u);
    EXPECT_TRUE(slurp(folder->filePath(QStringLiteral("Tarnwick.log.jsonl"))).contains("\"title\":\"b\""));
}

// Links on the way to the folder are followed only when root owns them. A link owned by kNobody
// refuses the open, and so does a link as the final folder, whoever owns it.
TEST_F(RootFolder, FollowsOnlyLinksOfTrustedOwnersOnTheWay)
{
    ASSERT_TRUE(QDir().mkpath(path(QStringLiteral("real"))));
    const QByteArray real = QFile::encodeName(path(QStringLiteral("real")));
    const QByteArray rootLink = QFile::encodeName(path(QStringLiteral("rootlink")));
    const QByteArray userLink = QFile::encodeName(path(QStringLiteral("userlink")));
    ASSERT_EQ(::symlink(real.constData(), rootLink.constData()), 0);
    ASSERT_EQ(::symlink(real.constData(), userLink.constData()), 0);
    ASSERT_EQ(::lchown(userLink.constData(), kNobody, kNobody), 0);
    QString err;
    // std::nullopt: no served user, so nothing changes owner.
    EXPECT_TRUE(DataFolder::open(path(QStringLiteral("rootlink/Tarnwick")), std::nullopt, &err)) << err.toStdString();
    EXPECT_FALSE(DataFolder::open(path(QStringLiteral("userlink/Tarnwick")), std::nullopt, &err));
    EXPECT_FALSE(DataFolder::open(path(QStringLiteral("rootlink")), std::nullopt, &err)) << "the folder itself is never a link";
}

TEST(DataFolderLock, SecondHolderIsRefusedWithThePidAndProbesSeeItHeld)
{
    QTemporaryDir tmp;
    QString err;
    auto a = DataFolder::open(tmp.path(), std::nullopt, &err);
    auto b = DataFolder::open(tmp.path(), std::nullopt, &err);
    ASSERT_TRUE(a && b);
    QString holder;
    ASSERT_TRUE(a->lock(&holder));
    // recordPid writes the pid and a newline into the lock file, which a refused holder then
    // reads.
    ASSERT_TRUE(a->recordPid(::getpid()));
    EXPECT_EQ(slurp(a->filePath(DataFolder::lockFileName())), QByteArray::number(::getpid()) + '\n');
    // Waits up to 50 ms, then fails and reports the pid recorded by a.
    EXPECT_FALSE(b->lock(&holder, 50));
    EXPECT_EQ(holder, QString::number(::getpid()));

    // A panel probes without taking: both kinds of probe see the lock.
    const int probe = ::open(QFile::encodeName(a->filePath(DataFolder::lockFileName())).constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(probe, 0);
    struct flock fl{};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    // F_OFD_GETLK leaves l_type at F_UNLCK only when no conflicting lock exists, so any other
    // value means held.
    ASSERT_EQ(::fcntl(probe, F_OFD_GETLK, &fl), 0);
    EXPECT_NE(fl.l_type, F_UNLCK) << "an open-file-description probe sees it held";
    EXPECT_NE(::flock(probe, LOCK_SH | LOCK_NB), 0) << "an flock probe sees it held";
    ::close(probe);

    // Destroying a releases its lock, so b can take it with the default wait.
    a.reset();
    EXPECT_TRUE(b->lock(&holder)) << "the lock goes with its holder";
}

TEST(DataFolderLock, WaitsOutAProbeThatHoldsItForAnInstant)
{
    QTemporaryDir tmp;
    QString err;
    auto folder = DataFolder::open(tmp.path(), std::nullopt, &err);
    ASSERT_TRUE(folder);
    // O_CREAT makes the lock file if open has not made it yet, so the probe can hold a shared
    // flock on it.
    const int probe = ::open(QFile::encodeName(folder->filePath(DataFolder::lockFileName())).constData(),
                             O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(probe, 0);
    ASSERT_EQ(::flock(probe, LOCK_SH | LOCK_NB), 0);
    QString holder;
    // A wait of 0 fails at once while the shared flock is held.
    EXPECT_FALSE(folder->lock(&holder, 0)) << "taken while the probe holds it";
    std::thread release([probe] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        ::flock(probe, LOCK_UN);
    });
    // The wait's bound is far above when the probe lets go, so a loaded
    // machine that runs the releasing thread late still passes.
    const bool locked = folder->lock(&holder, 30000);
    // Joined before the close, so the thread's unlock acts on a descriptor that is still open.
    release.join();
    ::close(probe);
    EXPECT_TRUE(locked) << "the start waits a moment for the probe to let go";
}

// Whether a probe of the lock file at its name sees it held, as the panel
// probes it.
static bool heldAtName(const DataFolder& f)
{
    const int probe = ::open(QFile::encodeName(f.filePath(DataFolder::lockFileName())).constData(), O_RDONLY | O_CLOEXEC);
    if (probe < 0)
        return false;
    // Held means even a shared, non-blocking flock cannot be had.
    const bool held = ::flock(probe, LOCK_SH | LOCK_NB) != 0;
    ::close(probe);
    return held;
}

// Removing the lock file and making a new one leaves a holding the old inode. lockIntact notices,
// relock takes the new file, and relock refuses a new file that another descriptor already holds.
TEST(DataFolderLock, ALockFileMadeAgainIsRetakenAndLetsNoSecondEngineIn)
{
    QTemporaryDir tmp;
    QString err;
    auto a = DataFolder::open(tmp.path(), std::nullopt, &err);
    ASSERT_TRUE(a) << err.toStdString();
    QString holder;
    ASSERT_TRUE(a->lock(&holder));
    ASSERT_TRUE(a->recordPid(::getpid()));
    EXPECT_TRUE(a->lockIntact());

    const QString lockPath = a->filePath(DataFolder::lockFileName());
    ASSERT_TRUE(QFile::remove(lockPath));
    // A new, empty file at the same name, with a different inode from the one a locked.
    ASSERT_TRUE(QFile(lockPath).open(QIODevice::WriteOnly));
    EXPECT_FALSE(a->lockIntact());
    EXPECT_FALSE(heldAtName(*a)) << "a fresh lock file is held by no one";

    // A second engine finds the folder itself taken, whatever the file.
    auto b = DataFolder::open(tmp.path(), std::nullopt, &err);
    ASSERT_TRUE(b);
    EXPECT_FALSE(b->lock(&holder, 50));

    ASSERT_TRUE(a->relock(&holder));
    EXPECT_TRUE(a->lockIntact());
    EXPECT_TRUE(heldAtName(*a));
    EXPECT_EQ(slurp(lockPath), QByteArray::number(::getpid()) + '\n');

    // A lock file another process holds is not taken from it.
    ASSERT_TRUE(QFile::remove(lockPath));
    // A separate open file description; flock locks belong to descriptions, so this one conflicts
    // with a's relock even inside this process.
    const int other = ::open(QFile::encodeName(lockPath).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::write(other, "4242\n", 5), 5);
    ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    EXPECT_FALSE(a->relock(&holder));
    // The holder is read from the "4242" written into the file, not from any real process.
    EXPECT_EQ(holder, QStringLiteral("4242"));
    ::close(other);
}

TEST(DataFolderIdentity, AFolderSwappedOrMovedAwayIsPutBackUnderItsName)
{
    for (const bool swap : {true, false}) {
        SCOPED_TRACE(swap ? "exchanged with a decoy" : "renamed away");
        QTemporaryDir tmp;
        const QString path = tmp.filePath(QStringLiteral("data"));
        const QString decoy = tmp.filePath(QStringLiteral("decoy"));
        QString err;
        auto folder = DataFolder::open(path, std::nullopt, &err);
        ASSERT_TRUE(folder) << err.toStdString();
        ASSERT_TRUE(folder->lock(nullptr));
        ASSERT_TRUE(QFile(path + QStringLiteral("/mine")).open(QIODevice::WriteOnly));
        if (swap) {
            ASSERT_TRUE(QDir().mkpath(decoy));
            // RENAME_EXCHANGE swaps both names in one step: "data" now names the empty decoy and
            // "decoy" names the real folder.
            ASSERT_EQ(::renameat2(AT_FDCWD, QFile::encodeName(path).constData(), AT_FDCWD, QFile::encodeName(decoy).constData(),
                                  RENAME_EXCHANGE),
                      0);
        } else {
            ASSERT_EQ(::rename(QFile::encodeName(path).constData(), QFile::encodeName(decoy).constData()), 0);
        }
        // state compares what the name now holds with the folder that was opened: replaced when
        // another folder sits there, gone when nothing does.
        EXPECT_EQ(folder->state(), swap ? DataFolder::State::replaced : DataFolder::State::gone);

        QString other;
        // takeBackName puts the real folder back under its name. other reports where the displaced
        // folder went: the decoy's path after a swap, empty when the name was free.
        ASSERT_TRUE(folder->takeBackName(&other, &err)) << err.toStdString();
        EXPECT_EQ(folder->state(), DataFolder::State::same);
        EXPECT_TRUE(QFile::exists(path + QStringLiteral("/mine")));
        EXPECT_EQ(other, swap ? decoy : QString());
        EXPECT_EQ(QFileInfo(decoy).isDir(), swap) << "the decoy is kept, never deleted";
    }
}

// A 4096-byte cap with 2 rotations: 200 alerts overflow it several times, so only the log, .1 and
// .2 remain and anything older is dropped.
TEST(AlertLogTest, RotatesAndKeepsLinesWhole)
{
    QTemporaryDir tmp;
    QString err;
    auto folder = DataFolder::open(tmp.path(), std::nullopt, &err);
    ASSERT_TRUE(folder);
    AlertLog log(*folder, 4096, 2);
    for (int i = 0; i < 200; ++i)
        ASSERT_TRUE(log.append(alert(QStringLiteral("finding %1").arg(i))));
    const QString base = folder->filePath(AlertLog::fileName());
    EXPECT_TRUE(QFile::exists(base + QStringLiteral(".1")));
    EXPECT_TRUE(QFile::exists(base + QStringLiteral(".2")));
    EXPECT_FALSE(QFile::exists(base + QStringLiteral(".3")));
    for (const QString& f : {base, base + QStringLiteral(".1"), base + QStringLiteral(".2")}) {
        const QByteArray bytes = slurp(f);
        EXPECT_LE(bytes.size(), 4096);
        // Every file ending in a newline, together with the per-line parse below, shows rotation
        // never splits a line.
        EXPECT_TRUE(bytes.endsWith('\n'));
        for (const QByteArray& line : bytes.split('\n')) {
            if (!line.isEmpty()) {
                EXPECT_TRUE(Alert::tryParse(std::string_view(line.constData(), size_t(line.size())))) << line.constData();
            }
        }
    }
    // The newest alert is the last line of the base file.
    EXPECT_TRUE(readAlerts(base).back().title == QStringLiteral("finding 199"));
}

// clearLogs empties the file in place. The next append must start at the new end, offset 0, and
// not at the old offset, which would leave a gap of zero bytes.
TEST(AlertLogTest, AppendsAfterThePanelEmptiesTheLog)
{
    QTemporaryDir tmp;
    QString err;
    auto folder = DataFolder::open(tmp.path(), std::nullopt, &err);
    ASSERT_TRUE(folder);
    AlertLog log(*folder, 1 << 20, 2);
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(log.append(alert(QStringLiteral("old"))));
    const QString path = folder->filePath(AlertLog::fileName());
    ASSERT_TRUE(clearLogs(path));
    ASSERT_TRUE(log.append(alert(QStringLiteral("new"))));
    const QList<Alert> alerts = readAlerts(path);
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_EQ(alerts[0].title, QStringLiteral("new"));
    EXPECT_FALSE(slurp(path).startsWith('\0')) << "no hole before the new line";
}

} // namespace
