// SPDX-License-Identifier: MIT
#include "SentinelTestSupport.h"

#include "response/Allowlist.h"
#include "rules/BurstCounter.h"
#include "io/DataFolder.h"
#include "events/FanotifyHub.h"
#include "sentinels/FileSentinel.h"
#include "io/HostPaths.h"
#include "model/ProcessInfo.h"
#include "sentinels/ProcessSentinel.h"
#include "model/ProcessTable.h"
#include "response/Responder.h"

#include <QDateTime>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

using namespace tarnwick;
using namespace tarnwick::engine;
using tarnwick::test::detailLine;
using tarnwick::test::pumpUntil;
using tarnwick::test::writeFile;

namespace {

constexpr qint64 kNoSuchPid = 0x3fffffff;

QByteArray randomBytes(int n)
{
    QByteArray b(n, Qt::Uninitialized);
    for (char& c : b)
        c = char(QRandomGenerator::global()->bounded(256));
    return b;
}

QByteArray textBytes(int n)
{
    QByteArray line = "The quick brown fox jumps over the lazy dog; int main() { return 0; }\n";
    QByteArray b;
    while (b.size() < n)
        b += line;
    return b.left(n);
}

class FileFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tmp.isValid());
        root = tmp.path() + QStringLiteral("/root");
        home = root + QStringLiteral("/home/alice");
        watched = tmp.path() + QStringLiteral("/docs");
        ASSERT_TRUE(QDir().mkpath(home));
        ASSERT_TRUE(QDir().mkpath(watched + QStringLiteral("/sub")));
        ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/tmp")));
        QString err;
        folder = DataFolder::open(tmp.path() + QStringLiteral("/data"), std::nullopt, &err);
        ASSERT_TRUE(folder) << err.toStdString();
        // The test stands in for the engine, but its children are the
        // suspects here: the allowlist anchors on a pid that does not exist.
        allow = std::make_unique<Allowlist>(kNoSuchPid, nullptr);
        responder = std::make_unique<Responder>(*folder, *allow);
        config.watchDirs = {watched};
        config.ransomwareBurstCount = 10;
        config.ransomwareWindowSecs = 30;
    }
    void TearDown() override
    {
        if (child.state() != QProcess::NotRunning) {
            ::kill(pid_t(child.processId()), SIGKILL);
            child.waitForFinished(2000);
        }
    }

    void startSentinel(FileEventSource source)
    {
        SentinelContext ctx;
        if (source != FileEventSource::inotify) {
            // The engine's setting: file events of whole file systems, and a
            // process sentinel keeping the lineage of writers that exit at
            // once (its own findings are not this test's).
            ctx.fileEvents = FanotifyHub::create(nullptr);
            table = std::make_shared<ProcessTable>();
            ctx.processes = table;
            processes = std::make_unique<ProcessSentinel>(ProcessSentinel::Options{}, nullptr, nullptr, table);
            processes->start();
            ctx.drainProcessEvents = [this] { processes->drain(); };
        }
        ctx.rootPrefix = root;
        ctx.homes = {home};
        ctx.config = [this] { return config; };
        ctx.responder = responder.get();
        ctx.packageManagerExcuses = [](std::optional<qint64>, quint64) { return false; };
        ctx.selfPid = ::getpid();
        ctx.readerUid = readerUid;
        ctx.readerGid = readerUid;
        sentinel = std::make_unique<FileSentinel>(ctx, source);
        QObject::connect(sentinel.get(), &FileSentinel::finding, [this](const Finding& f) { found << f; });
        sentinel->start();
    }

    // A shell that writes `n` files through one `head` per file (as a script
    // running an encryptor per file does), then waits to be killed.
    void startWriter(int n, bool random)
    {
        const QString src = random ? QStringLiteral("/dev/urandom") : QStringLiteral("/etc/services");
        const QString script = QStringLiteral("i=0; while [ $i -lt %1 ]; do head -c 4096 %2 > \"%3/sub/f$i.locked\"; "
                                              "i=$((i+1)); done; echo done; exec sleep 60")
                                   .arg(n)
                                   .arg(src, watched);
        child.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script});
        ASSERT_TRUE(child.waitForStarted());
    }

    int countOf(const QString& title) const
    {
        int n = 0;
        for (const Finding& f : found)
            n += f.title == title;
        return n;
    }

    QTemporaryDir tmp;
    QString root, home, watched;
    std::unique_ptr<DataFolder> folder;
    std::unique_ptr<Allowlist> allow;
    std::unique_ptr<Responder> responder;
    GuardConfig config;
    uid_t readerUid = 0;
    std::shared_ptr<ProcessTable> table;
    std::unique_ptr<ProcessSentinel> processes;
    std::unique_ptr<FileSentinel> sentinel;
    QList<Finding> found;
    QProcess child;
};

char processState(qint64 pid)
{
    const QByteArray stat = tarnwick::test::readFile(QStringLiteral("/proc/%1/stat").arg(pid));
    const qsizetype close = stat.lastIndexOf(')');
    return close > 0 && close + 2 < stat.size() ? stat.at(close + 2) : '?';
}

} // namespace

TEST_F(FileFixture, EncryptionBurstByOneScriptIsCriticalAndSuspendsIt)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "fanotify needs root";
    config.autoResponseEnabled = true;
    startSentinel(FileEventSource::automatic);
    ASSERT_TRUE(sentinel->usesFanotify());
    startWriter(12, true);
    ASSERT_TRUE(pumpUntil([&] { return countOf(QStringLiteral("Ransomware burst")) > 0; }));
    const Finding& f = found.front();
    EXPECT_EQ(f.source, Source::files);
    EXPECT_EQ(f.severity, Severity::critical);
    // The shell opens each redirected file and closes it: it is the writer.
    EXPECT_EQ(f.pid, qint64(child.processId())) << f.detail().toStdString();
    EXPECT_TRUE(f.mitre().startsWith(QStringLiteral("MITRE ATT&CK: T1486 ")));
    EXPECT_EQ(detailLine(f, QStringLiteral("Folder")), watched);
    ASSERT_EQ(f.actions.size(), 1) << f.detail().toStdString();
    EXPECT_TRUE(f.actions.front().startsWith(QStringLiteral("Suspended process")));
    EXPECT_TRUE(pumpUntil([&] { return processState(child.processId()) == 'T'; }));
    // The rest of the same burst is not reported again: every write made
    // so far has been read.
    sentinel->drain();
    EXPECT_EQ(countOf(QStringLiteral("Ransomware burst")), 1);
}

TEST_F(FileFixture, ProgramsStartedOnePerFileCountTogetherAndTheWriterIsBlamed)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "fanotify needs root";
    config.autoResponseEnabled = true;
    startSentinel(FileEventSource::automatic);
    ASSERT_TRUE(sentinel->usesFanotify());
    // dd opens its output itself and exits at once: each file has another
    // writer, all started by one script.
    child.start(QStringLiteral("/bin/sh"),
                {QStringLiteral("-c"), QStringLiteral("i=0; while [ $i -lt 12 ]; do dd if=/dev/urandom of=\"%1/sub/d$i.locked\" bs=4096 count=1 "
                                                      "status=none; i=$((i+1)); done; echo done; sleep 60")
                                           .arg(watched)});
    ASSERT_TRUE(child.waitForStarted());
    ASSERT_TRUE(pumpUntil([&] { return countOf(QStringLiteral("Ransomware burst")) > 0; }));
    const Finding& f = found.front();
    ASSERT_TRUE(f.pid.has_value());
    EXPECT_NE(*f.pid, qint64(child.processId())) << "the writer, not the script, is blamed";
    EXPECT_EQ(f.process, QStringLiteral("dd")) << f.detail().toStdString();
    EXPECT_TRUE(detailLine(f, QStringLiteral("Started by")).startsWith(QStringLiteral("dash (%1)").arg(child.processId())))
        << f.detail().toStdString();
    // The writer has gone; the script that starts them (no one's
    // interactive shell) is what is stopped.
    ASSERT_EQ(f.actions.size(), 1) << f.detail().toStdString();
    EXPECT_EQ(f.actions.front(), QStringLiteral("Suspended process %1 (dash)").arg(child.processId()));
    EXPECT_TRUE(pumpUntil([&] { return processState(child.processId()) == 'T'; }));
}

struct QuietCase {
    const char* name;
    int files;
    bool random;
};

class FileQuiet : public FileFixture, public ::testing::WithParamInterface<QuietCase> {};

TEST_P(FileQuiet, NoBurstBelowTheRuleOrForPlainContent)
{
    const QuietCase& c = GetParam();
    startSentinel(FileEventSource::automatic);
    startWriter(c.files, c.random);
    ASSERT_TRUE(child.waitForReadyRead(15000));
    sentinel->drain(); // every write is read by now
    EXPECT_EQ(countOf(QStringLiteral("Ransomware burst")), 0);
}

const QuietCase kQuiet[] = {
    {"NineRandomFilesUnderTen", 9, true},
    {"ThirtyTextFiles", 30, false},
};
INSTANTIATE_TEST_SUITE_P(Files, FileQuiet, ::testing::ValuesIn(kQuiet),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FileFixture, InotifyAloneReportsTheBurstWithoutAProcess)
{
    config.autoResponseEnabled = true;
    startSentinel(FileEventSource::inotify);
    EXPECT_FALSE(sentinel->usesFanotify());
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(writeFile(watched + QStringLiteral("/sub/g%1.enc").arg(i), randomBytes(2048)));
    ASSERT_TRUE(pumpUntil([&] { return !found.isEmpty(); }));
    const Finding& f = found.front();
    EXPECT_EQ(f.severity, Severity::critical);
    EXPECT_FALSE(f.pid.has_value());
    EXPECT_TRUE(detailLine(f, QStringLiteral("Process")).startsWith(QStringLiteral("unknown")));
    EXPECT_TRUE(f.actions.isEmpty());
}

TEST_F(FileFixture, FollowsWatchedFoldersAndRuleChangesWithoutRestart)
{
    startSentinel(FileEventSource::inotify);
    const QString other = tmp.path() + QStringLiteral("/other");
    ASSERT_TRUE(QDir().mkpath(other));
    config.watchDirs = {other};
    config.ransomwareBurstCount = 3;
    sentinel->checkConfig();
    EXPECT_EQ(sentinel->burstFolders(), QStringList{other});
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(writeFile(watched + QStringLiteral("/old%1").arg(i), randomBytes(1024)));
    sentinel->drain();
    EXPECT_TRUE(found.isEmpty()) << "the old folder is no longer watched";
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(writeFile(other + QStringLiteral("/new%1").arg(i), randomBytes(1024)));
    ASSERT_TRUE(pumpUntil([&] { return !found.isEmpty(); }));
    // An empty list falls back to the homes.
    config.watchDirs = {};
    sentinel->checkConfig();
    EXPECT_EQ(sentinel->burstFolders(), QStringList{home});
}

TEST_F(FileFixture, SetuidProgramAndClearedHistoryAreReported)
{
    const QString history = home + QStringLiteral("/.bash_history");
    ASSERT_TRUE(writeFile(history, "ls\ncd /tmp\n"));
    startSentinel(FileEventSource::inotify);

    const QString prog = root + QStringLiteral("/tmp/rootme");
    ASSERT_TRUE(writeFile(prog, textBytes(100)));
    ASSERT_EQ(::chmod(QFile::encodeName(prog).constData(), 04755), 0);
    ASSERT_TRUE(pumpUntil([&] { return !found.isEmpty(); }));
    EXPECT_TRUE(found.front().mitre().startsWith(QStringLiteral("MITRE ATT&CK: T1548.001 ")));
    EXPECT_EQ(found.front().severity, ::geteuid() == 0 ? Severity::high : Severity::medium);
    EXPECT_EQ(detailLine(found.front(), QStringLiteral("Location")), prog);

    ASSERT_TRUE(writeFile(history, QByteArray()));
    ASSERT_TRUE(pumpUntil([&] { return found.size() == 2; }));
    EXPECT_TRUE(found.last().mitre().startsWith(QStringLiteral("MITRE ATT&CK: T1070.003 ")));

    // "ln -sf /dev/null" arrives as a deletion and a creation: one finding.
    QFile::remove(history);
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/null"), history));
    ASSERT_TRUE(pumpUntil([&] { return found.size() == 3; }));
    sentinel->drain();
    EXPECT_EQ(found.size(), 3);
}

TEST_F(FileFixture, SetuidProgramWithANameThatIsNotUtf8IsReportedEscaped)
{
    startSentinel(FileEventSource::inotify);
    ASSERT_TRUE(tarnwick::test::writeRawName(root + QStringLiteral("/tmp"), "r\xff" "oot", textBytes(100), 04755));
    ASSERT_TRUE(pumpUntil([&] { return !found.isEmpty(); }));
    EXPECT_EQ(found.front().rule, QStringLiteral("files/setuid"));
    const QString detail = found.front().toAlert(QDateTime::currentDateTime()).detail;
    EXPECT_TRUE(detail.contains(QStringLiteral("Location: ") + root + QStringLiteral("/tmp/r\\xffoot"))) << detail.toStdString();
}

// A chain of folders deeper than the cap is watched down to the cap, said
// once, and the folders within it keep working.
TEST_F(FileFixture, DeepChainsAreWatchedDownToTheCapWhichIsSaidOnce)
{
    for (const FileEventSource source : {FileEventSource::inotify, FileEventSource::automatic}) {
        SCOPED_TRACE(source == FileEventSource::inotify ? "inotify" : "automatic");
        found.clear();
        QString chain = watched + QStringLiteral("/deep");
        for (int i = 0; i < 40; ++i)
            chain += QStringLiteral("/d");
        ASSERT_TRUE(QDir().mkpath(chain));
        config.ransomwareBurstCount = 3;
        startSentinel(source);
        auto limited = [&] {
            int n = 0;
            for (const Finding& f : found)
                n += f.title == QStringLiteral("Files sentinel limited");
            return n;
        };
        ASSERT_EQ(limited(), 1);
        EXPECT_TRUE(found.front().summary.contains(QStringLiteral("more than 32 levels below %1 ").arg(watched)))
            << found.front().summary.toStdString();

        // Level 30 lies within the cap: a burst there (by another process:
        // the sentinel passes over its own writes) is seen.
        QString level30 = watched + QStringLiteral("/deep");
        for (int i = 0; i < 29; ++i)
            level30 += QStringLiteral("/d");
        const QString script = QStringLiteral("for i in 0 1 2; do head -c 4096 /dev/urandom > \"$1/x$i.locked\"; done");
        ASSERT_EQ(QProcess::execute(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script, QStringLiteral("sh"), level30}), 0);
        ASSERT_TRUE(pumpUntil([&] { return found.size() > 1; }));

        // A second chain made while it runs adds no second notice.
        ASSERT_TRUE(QDir().mkpath(chain + QStringLiteral("/e/e/e")));
        ASSERT_TRUE(QDir().mkpath(watched + QStringLiteral("/more") + chain.mid(watched.size())));
        tarnwick::test::settle(300);
        sentinel->drain();
        EXPECT_EQ(limited(), 1);
        sentinel.reset();
        processes.reset();
        QDir(watched + QStringLiteral("/deep")).removeRecursively();
        QDir(watched + QStringLiteral("/more")).removeRecursively();
    }
}

// Folders of the configuration its reader cannot list are not watched for
// them: no decoy is planted there and nothing of it reaches their log.
TEST_F(FileFixture, WatchedFoldersTheReaderCannotListAreRefusedAndSaid)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root: the findings' reader is another user";
    ASSERT_EQ(::chmod(QFile::encodeName(tmp.path()).constData(), 0755), 0);
    const QString closed = tmp.path() + QStringLiteral("/closed");
    const QString open = tmp.path() + QStringLiteral("/open");
    ASSERT_TRUE(QDir().mkpath(closed));
    ASSERT_TRUE(QDir().mkpath(open));
    ASSERT_EQ(::chmod(QFile::encodeName(closed).constData(), 0700), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(open).constData(), 0755), 0);
    readerUid = 65534;
    config.watchDirs = {closed, open};
    startSentinel(FileEventSource::inotify);
    EXPECT_EQ(sentinel->burstFolders(), QStringList{open});
    ASSERT_EQ(found.size(), 1);
    EXPECT_EQ(found.front().title, QStringLiteral("Files sentinel limited"));
    EXPECT_EQ(detailLine(found.front(), QStringLiteral("Not watched")), closed);
    EXPECT_FALSE(QFileInfo::exists(closed + QLatin1Char('/') + decoyFileName()));
}

// Each file event is matched against every watched folder: a
// configuration naming thousands keeps the first 256 and says so.
TEST_F(FileFixture, AConfigurationNamingTooManyFoldersIsCutAndSaid)
{
    config.watchDirs.clear();
    for (int i = 0; i < 300; ++i) {
        const QString d = tmp.path() + QStringLiteral("/many/%1").arg(i);
        ASSERT_TRUE(QDir().mkpath(d));
        config.watchDirs << d << d; // twice: counted once
    }
    startSentinel(FileEventSource::inotify);
    EXPECT_EQ(sentinel->burstFolders().size(), 256);
    ASSERT_EQ(found.size(), 1);
    EXPECT_TRUE(found.front().summary.contains(QStringLiteral("names 300 watched folders; the first 256 are watched")))
        << found.front().summary.toStdString();
}

struct BurstCase {
    const char* name;
    qint64 count, window;
    QList<std::pair<qint64, const char*>> events; // (ms, path), one writer
    int firesAt; // index of the event that completes the burst, -1 for none
};

class Burst : public ::testing::TestWithParam<BurstCase> {};

TEST_P(Burst, FiresOnceWhenEnoughDifferentFilesFallInTheWindow)
{
    const BurstCase& c = GetParam();
    BurstCounter b(c.count, c.window);
    int fired = -1;
    for (int i = 0; i < c.events.size(); ++i) {
        if (b.add(QStringLiteral("w"), QString::fromLatin1(c.events[i].second), c.events[i].first)) {
            EXPECT_EQ(fired, -1) << "fired twice";
            fired = i;
        }
    }
    EXPECT_EQ(fired, c.firesAt);
}

const BurstCase kBursts[] = {
    {"ThreeInWindow", 3, 10, {{0, "a"}, {1000, "b"}, {2000, "c"}}, 2},
    {"SameFileTwiceIsOne", 3, 10, {{0, "a"}, {1000, "a"}, {2000, "b"}}, -1},
    {"OldestFallsOut", 3, 10, {{0, "a"}, {9000, "b"}, {10000, "c"}}, -1},
    {"ZeroCountMeansTwo", 0, 10, {{0, "a"}, {1, "b"}}, 1},
    {"ZeroWindowMeansOneSecond", 2, 0, {{0, "a"}, {999, "b"}}, 1},
};
INSTANTIATE_TEST_SUITE_P(Rule, Burst, ::testing::ValuesIn(kBursts),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Burst, RearmsAfterAQuietWindow)
{
    BurstCounter b(2, 1);
    EXPECT_FALSE(b.add(QStringLiteral("w"), QStringLiteral("a"), 0));
    EXPECT_TRUE(b.add(QStringLiteral("w"), QStringLiteral("b"), 100));
    EXPECT_FALSE(b.add(QStringLiteral("w"), QStringLiteral("c"), 200));
    EXPECT_FALSE(b.add(QStringLiteral("w"), QStringLiteral("d"), 5000));
    EXPECT_TRUE(b.add(QStringLiteral("w"), QStringLiteral("e"), 5100));
    EXPECT_FALSE(b.add(QStringLiteral("other"), QStringLiteral("e"), 5100)) << "writers count apart";
}

TEST(Entropy, RandomLooksEncryptedTextAndSmallSamplesDoNot)
{
    EXPECT_TRUE(looksEncrypted(randomBytes(100)));
    EXPECT_TRUE(looksEncrypted(randomBytes(16384)));
    EXPECT_FALSE(looksEncrypted(randomBytes(40)));
    EXPECT_FALSE(looksEncrypted(textBytes(16384)));
    EXPECT_FALSE(looksEncrypted(randomBytes(8192).toBase64()));
    EXPECT_FALSE(looksEncrypted(QByteArray(4096, '\0')));
}
