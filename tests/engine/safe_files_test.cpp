// SPDX-License-Identifier: MIT
// The file primitives a root engine uses in folders others control, on real
// files, links and FIFOs.

#include "output/AlertLog.h"
#include "AtomicWrite.h"
#include "io/DataFolder.h"
#include "EngineData.h"
#include "io/SafeFiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tarnwick;
using namespace tarnwick::engine;
namespace sf = tarnwick::engine::safefiles;

namespace {

// Stands for an owner other than root; it is used only where the test runs as root and so may
// chown files to it.
constexpr uid_t kNobody = 65534;

// Turns a QString into the local 8-bit file name bytes that the raw POSIX calls below take.
QByteArray enc(const QString& s)
{
    return QFile::encodeName(s);
}

// Returns a sentinel instead of an empty array when the file cannot be opened, so a missing file
// never compares equal to expected content.
QByteArray slurp(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Truncates any old content and succeeds only when every byte was written.
bool put(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// Each test starts with a fresh tree a/b/c, a top-level "link" pointing at a, and a/b/clink
// pointing at a/b/c. Both links have absolute targets, because path() yields absolute names.
class SafeFilesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_tmp.isValid());
        ASSERT_TRUE(QDir().mkpath(path(QStringLiteral("a/b/c"))));
        // A link in the first component, used to show that a link early in the path is refused as
        // well as a final one.
        ASSERT_EQ(::symlink(enc(path(QStringLiteral("a"))).constData(), enc(path(QStringLiteral("link"))).constData()), 0);
        ASSERT_EQ(::symlink(enc(path(QStringLiteral("a/b/c"))).constData(), enc(path(QStringLiteral("a/b/clink"))).constData()), 0);
    }
    QString path(const QString& rel) const { return m_tmp.filePath(rel); }
    QTemporaryDir m_tmp;
};


// Runs the same expectations through both opening strategies, so each must refuse links wherever
// they sit and accept harmless spelling variants.
TEST_F(SafeFilesTest, NoLinkAnywhereOnTheWayWithEitherWalk)
{
    struct Way {
        const char* name;
        std::function<UniqueFd(const QString&)> open;
    } ways[] = {
        {"openat2", [](const QString& p) { return sf::openFolder(p, sf::Links::none); }},
        {"componentWalk", [](const QString& p) { return sf::walkFolder(p, sf::Links::none); }},
    };
    // "a/./b//c/" checks that dot components and repeated or trailing slashes count as a plain
    // path. "a/b/missing" fails without any link involved.
    struct Case {
        const char* rel;
        bool opens;
    } cases[] = {
        {"a/b/c", true}, {"a/./b//c/", true}, {"link/b/c", false}, {"a/b/clink", false}, {"a/b/missing", false},
    };
    for (const Way& w : ways) {
        for (const Case& c : cases) {
            const UniqueFd fd = w.open(path(QLatin1String(c.rel)));
            EXPECT_EQ(fd.valid(), c.opens) << w.name << " " << c.rel;
            // errno is checked only for the cases with a link, which must fail with ELOOP. A
            // missing entry may fail with any error.
            if (!c.opens && QLatin1String(c.rel).contains(QLatin1String("link"))) {
                EXPECT_EQ(errno, ELOOP) << w.name << " " << c.rel;
            }
        }
        // What was opened is the folder itself.
        const UniqueFd fd = w.open(path(QStringLiteral("a/b/c")));
        // Comparing fstat of the descriptor with stat of the path proves the walk reached a/b/c
        // itself and not a same-named folder elsewhere.
        struct stat viaFd{};
        struct stat viaPath{};
        ASSERT_EQ(::fstat(fd.get(), &viaFd), 0);
        ASSERT_EQ(::stat(enc(path(QStringLiteral("a/b/c"))).constData(), &viaPath), 0);
        EXPECT_TRUE(sf::sameFile(viaFd, viaPath)) << w.name;
    }
}

TEST_F(SafeFilesTest, TrustedLinksAreOnlyThoseNobodyElseCanChange)
{
    // lchown to another owner needs root, and the first expectation relies on the fixture's links
    // being root-owned.
    if (::geteuid() != 0)
        GTEST_SKIP() << "links of other owners need root to make";
    // root's link in a folder only root writes: followed.
    EXPECT_TRUE(sf::walkFolder(path(QStringLiteral("link/b/c")), sf::Links::trusted).valid());
    // The same link owned by another user: not.
    ASSERT_EQ(::lchown(enc(path(QStringLiteral("a/b/clink"))).constData(), kNobody, kNobody), 0);
    // The only change from the accepted case is the link's owner, so ownership alone decides.
    EXPECT_FALSE(sf::walkFolder(path(QStringLiteral("a/b/clink")), sf::Links::trusted).valid());
    EXPECT_EQ(errno, ELOOP);
    // root's link in a folder others may write to (they could swap it): not;
    // in a sticky one (they cannot): followed.
    ASSERT_TRUE(QDir().mkpath(path(QStringLiteral("open"))));
    ASSERT_EQ(::symlink(enc(path(QStringLiteral("a"))).constData(), enc(path(QStringLiteral("open/l"))).constData()), 0);
    ASSERT_EQ(::chmod(enc(path(QStringLiteral("open"))).constData(), 0777), 0);
    // The link is still root's, but its folder is world-writable without the sticky bit, so
    // another user could replace it.
    EXPECT_FALSE(sf::walkFolder(path(QStringLiteral("open/l/b")), sf::Links::trusted).valid());
    // Adding the sticky bit (01777) stops others from renaming or deleting root's entry, and the
    // same link is then followed.
    ASSERT_EQ(::chmod(enc(path(QStringLiteral("open"))).constData(), 01777), 0);
    EXPECT_TRUE(sf::walkFolder(path(QStringLiteral("open/l/b")), sf::Links::trusted).valid());
    // A relative target with "..": resolved from where the link lies.
    ASSERT_EQ(::symlink("../a/b", enc(path(QStringLiteral("a/up"))).constData()), 0);
    EXPECT_TRUE(sf::walkFolder(path(QStringLiteral("a/up/c")), sf::Links::trusted).valid());
    // With Links::none even this safe relative link is refused.
    EXPECT_FALSE(sf::walkFolder(path(QStringLiteral("a/up/c")), sf::Links::none).valid());
}

TEST_F(SafeFilesTest, ReadsOnlyRegularFilesUpToTheCap)
{
    const QString dir = path(QStringLiteral("a/b/c"));
    ASSERT_TRUE(put(dir + QStringLiteral("/small"), "hello\n"));
    ASSERT_TRUE(put(dir + QStringLiteral("/big"), QByteArray(5000, 'x')));
    ASSERT_EQ(::mkfifo(enc(dir + QStringLiteral("/fifo")).constData(), 0600), 0);
    ASSERT_EQ(::symlink("small", enc(dir + QStringLiteral("/tosmall")).constData()), 0);

    EXPECT_EQ(sf::readFile(dir + QStringLiteral("/small"), 100), QByteArray("hello\n"));
    // A file of 5000 bytes against a cap of 4999 yields nullopt, not a truncated read.
    EXPECT_EQ(sf::readFile(dir + QStringLiteral("/big"), 4999), std::nullopt);
    EXPECT_EQ(sf::readFile(dir + QStringLiteral("/fifo"), 100), std::nullopt) << "a FIFO neither blocks nor counts";
    bool isLink = false;
    // FinalLink::refuse rejects a link as the last component and reports it through the optional
    // isLink output, so callers can tell this case apart from other failures.
    EXPECT_EQ(sf::readFile(dir + QStringLiteral("/tosmall"), 100, sf::Links::trusted, sf::FinalLink::refuse, &isLink),
              std::nullopt);
    EXPECT_TRUE(isLink);
    // A link in the middle of the path fails under Links::none even though the final name is a
    // regular file.
    EXPECT_EQ(sf::readFile(path(QStringLiteral("link/b/c/small")), 100, sf::Links::none), std::nullopt);
    // Following is only expected under root, as in the trusted-link test, where root-owned links
    // are the ones followed.
    if (::geteuid() == 0) {
        EXPECT_EQ(sf::readFile(dir + QStringLiteral("/tosmall"), 100, sf::Links::trusted, sf::FinalLink::follow),
                  QByteArray("hello\n"));
    }
}

TEST_F(SafeFilesTest, AtomicWriteReplacesTheNameNeverWhatALinkPointsAt)
{
    // The destination is a folder descriptor, and names are resolved relative to it.
    const UniqueFd dir = sf::openFolder(path(QStringLiteral("a/b")));
    ASSERT_TRUE(dir.valid());
    const QString victim = path(QStringLiteral("victim"));
    ASSERT_TRUE(put(victim, "precious\n"));
    // The destination name is a link to a file outside the folder. Writing through it would
    // clobber "victim".
    ASSERT_EQ(::symlink(enc(victim).constData(), enc(path(QStringLiteral("a/b/out"))).constData()), 0);

    sf::NewFile attrs;
    attrs.mode = 0640;
    // Changing the owner needs privilege, so uid and gid are only requested when running as root.
    if (::geteuid() == 0) {
        attrs.uid = kNobody;
        attrs.gid = kNobody;
    }
    ASSERT_TRUE(sf::writeAtomicAt(dir.get(), "out", "new\n", attrs));
    EXPECT_EQ(slurp(victim), QByteArray("precious\n"));
    EXPECT_EQ(slurp(path(QStringLiteral("a/b/out"))), QByteArray("new\n"));
    struct stat st{};
    // lstat checks the name itself, proving the link was replaced rather than followed.
    ASSERT_EQ(::lstat(enc(path(QStringLiteral("a/b/out"))).constData(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // The 07777 mask includes the setuid, setgid and sticky bits, so the mode must be exactly
    // 0640.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    if (::geteuid() == 0) {
        EXPECT_EQ(st.st_uid, kNobody);
    }

    // A name that cannot be replaced (a folder): false, nothing left over.
    EXPECT_FALSE(sf::writeAtomicAt(dir.get(), "c", "x"));
    EXPECT_TRUE(QFileInfo(path(QStringLiteral("a/b/c"))).isDir());
    // c and clink both resolve to folders, so the Files filter lists neither. Anything else listed
    // would be a leftover temporary file.
    EXPECT_EQ(QDir(path(QStringLiteral("a/b"))).entryList(QDir::Hidden | QDir::Files | QDir::System),
              QStringList{QStringLiteral("out")});
}

// The one atomic writer takes a fresh temporary name each time: nothing
// planted at a name it used before (or might use) stands in its way, and it
// leaves nothing behind, synced or not.
TEST_F(SafeFilesTest, AtomicWriteCannotBeBlockedByANamePlantedBeside)
{
    const UniqueFd dir = sf::openFolder(path(QStringLiteral("a/b")));
    ASSERT_TRUE(dir.valid());
    // The fixed name an earlier writer used, and a folder of its kind.
    const QString planted = QStringLiteral(".stats.json.tarnwick-%1.tmp").arg(::getpid());
    // The planted temporary name is made a non-empty folder, so neither unlink nor rmdir could
    // clear it.
    ASSERT_TRUE(QDir().mkpath(path(QStringLiteral("a/b/") + planted + QStringLiteral("/x"))));
    // Both the synced and the unsynced path must step around the planted name.
    for (const bool durable : {true, false}) {
        sf::NewFile attrs;
        attrs.durable = durable;
        const QByteArray bytes = durable ? "durable" : "ephemeral";
        ASSERT_TRUE(sf::writeAtomicAt(dir.get(), "stats.json", bytes, attrs)) << durable;
        EXPECT_EQ(slurp(path(QStringLiteral("a/b/stats.json"))), bytes);
    }
    EXPECT_EQ(QDir(path(QStringLiteral("a/b"))).entryList(QDir::Hidden | QDir::Files | QDir::System),
              QStringList{QStringLiteral("stats.json")});
    // The planted pattern still counts as a temporary name, so cleanup code can recognise it.
    EXPECT_TRUE(sf::isTemporaryName(planted));
}

TEST_F(SafeFilesTest, RemovesANameOnlyWhileItHoldsTheSameFile)
{
    const UniqueFd dir = sf::openFolder(path(QStringLiteral("a/b")));
    ASSERT_TRUE(put(path(QStringLiteral("a/b/f")), "one"));
    struct stat first{};
    ASSERT_EQ(::stat(enc(path(QStringLiteral("a/b/f"))).constData(), &first), 0);
    // Replaced by another file of the same name: left alone.
    ASSERT_TRUE(put(path(QStringLiteral("a/b/g")), "two"));
    // The rename puts a different inode under the same name, so the stat from "first" no longer
    // matches.
    ASSERT_EQ(::rename(enc(path(QStringLiteral("a/b/g"))).constData(), enc(path(QStringLiteral("a/b/f"))).constData()), 0);
    // Removal is refused with ESTALE, and the newer file's content survives.
    EXPECT_FALSE(sf::removeIfSame(dir.get(), "f", first));
    EXPECT_EQ(errno, ESTALE);
    EXPECT_EQ(slurp(path(QStringLiteral("a/b/f"))), QByteArray("two"));
    struct stat second{};
    ASSERT_EQ(::stat(enc(path(QStringLiteral("a/b/f"))).constData(), &second), 0);
    // With the stat of the current file, the same call removes the name.
    EXPECT_TRUE(sf::removeIfSame(dir.get(), "f", second));
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("a/b/f"))));
}

TEST(CoreAtomicWrite, ReplacesTheNameKeepsItsModeAndLeavesNothingBehind)
{
    QTemporaryDir tmp;
    const QString cfg = tmp.filePath(QStringLiteral("Tarnwick.config.json"));
    ASSERT_TRUE(put(cfg, "{}"));
    ASSERT_EQ(::chmod(enc(cfg).constData(), 0600), 0);
    ASSERT_TRUE(writeFileAtomically(cfg, "{\"a\":1}"));
    EXPECT_EQ(slurp(cfg), QByteArray("{\"a\":1}"));
    // The rewritten file keeps the 0600 of the file it replaced, so group and others still cannot
    // read it.
    EXPECT_EQ(QFileInfo(cfg).permissions() & (QFile::ReadOther | QFile::ReadGroup), QFile::Permissions());

    // A link planted at the name lends it neither its target nor its mode.
    const QString victim = tmp.filePath(QStringLiteral("victim"));
    ASSERT_TRUE(put(victim, "precious"));
    ASSERT_EQ(::chmod(enc(victim).constData(), 0755), 0);
    const QString prefs = tmp.filePath(QStringLiteral("Tarnwick.ui.json"));
    ASSERT_EQ(::symlink(enc(victim).constData(), enc(prefs).constData()), 0);
    ASSERT_TRUE(writeFileAtomically(prefs, "{}"));
    EXPECT_EQ(slurp(victim), QByteArray("precious"));
    struct stat st{};
    ASSERT_EQ(::lstat(enc(prefs).constData(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // The new file gets 0644, not the 0755 of the link's target.
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    // Three files are expected: the config, the victim and the replaced link.
    EXPECT_EQ(QDir(tmp.path()).entryList(QDir::Files | QDir::Hidden | QDir::System).size(), 3) << "no temporary file stays";
}

Alert alert(int i)
{
    Alert a;
    a.ts = QDateTime::currentDateTime();
    a.source = Source::process;
    a.severity = Severity::high;
    a.title = QStringLiteral("finding %1").arg(i);
    // Each detail runs past 150 characters, so one line cannot fit within the 40 bytes of room
    // given below.
    a.detail = QStringLiteral("Process: x\n") + QString(150, QLatin1Char('d'));
    a.pid = 7;
    return a;
}

TEST(AlertLogWhole, ALineCutShortIsTakenBackOut)
{
    QTemporaryDir tmp;
    QString err;
    auto folder = DataFolder::open(tmp.path(), std::nullopt, &err);
    ASSERT_TRUE(folder) << err.toStdString();
    AlertLog log(*folder, 1 << 20, 2);
    ASSERT_TRUE(log.append(alert(1)));
    const QString path = folder->filePath(AlertLog::fileName());
    const qint64 before = QFileInfo(path).size();

    // A file size limit just past the end: the next line fits only in
    // part, as on a disk that fills up.
    struct rlimit old{};
    // The old limit is saved so it can be restored right after the one append, before any
    // expectation can end the test.
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    // Ignoring SIGXFSZ makes a write past the limit fail with EFBIG instead of killing the test
    // process.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit tight = old;
    // The file may grow only 40 bytes past its current size, so part of the second line is written
    // before the write fails.
    tight.rlim_cur = rlim_t(before + 40);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tight), 0);
    const bool appended = log.append(alert(2));
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_FALSE(appended);
    // The partial bytes must be cut back off, leaving the file exactly as before.
    EXPECT_EQ(QFileInfo(path).size(), before) << "no piece of the line stays behind";
    ASSERT_TRUE(log.append(alert(3)));
    // Only alerts 1 and 3 are read back. The failed second line leaves no fragment that could
    // merge with the third.
    const QList<Alert> alerts = readAlerts(path);
    ASSERT_EQ(alerts.size(), 2);
    EXPECT_EQ(alerts[1].title, QStringLiteral("finding 3")) << "the next line is whole and on its own";
}

} // namespace
