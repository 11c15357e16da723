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

// bounded(256) yields 0 to 255, so every byte value can occur. This makes the output look like
// ciphertext or compressed data.
QByteArray randomBytes(int n)
{
    QByteArray b(n, Qt::Uninitialized);
    for (char& c : b)
        c = char(QRandomGenerator::global()->bounded(256));
    return b;
}

QByteArray textBytes(int n)
{
    // A repeated ASCII line, so the result is low-entropy text of any size.
    QByteArray line = "The quick brown fox jumps over the lazy dog; int main() { return 0; }\n";
    QByteArray b;
    while (b.size() < n)
        b += line;
    // Cut to exactly `n` bytes, even mid-line; n = 0 gives an empty array.
    return b.left(n);
}


// Whole files of the formats a backup or an import copies, built here
// byte by byte with random payloads (compressed-looking, like the real ones).
QByteArray be32(quint32 v)
{
    // Most significant byte first. Each char() keeps only the low eight bits of the shifted value.
    const char b[] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    return QByteArray(b, 4);
}

QByteArray le32(quint32 v)
{
    // Least significant byte first, as the zip and kdbx fields below need.
    const char b[] = {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
    return QByteArray(b, 4);
}

QByteArray le16(quint16 v)
{
    // Two bytes, least significant first.
    const char b[] = {char(v), char(v >> 8)};
    return QByteArray(b, 2);
}

QByteArray jpegBytes(int payload = 12000)
{
    // Builds a segment: a 0xff byte, the marker, then a two-byte big-endian length that counts
    // itself plus the body. A 14-byte body, for example, gives n = 16.
    auto seg = [](char marker, const QByteArray& body) {
        const int n = int(body.size()) + 2;
        return QByteArray("\xff", 1) + marker + char(n >> 8) + char(n & 0xff) + body;
    };
    // Every 0xff in the random scan data gets a zero byte after it. No accidental marker can then
    // appear before the real end, which makes the result somewhat longer than `payload`.
    QByteArray scan = randomBytes(payload).replace('\xff', QByteArray("\xff\0", 2));
    // Start bytes, three segments, the scan data, and the two end bytes. The truncated look-alike
    // below cuts those end bytes off.
    return QByteArray("\xff\xd8", 2) + seg(char(0xe0), QByteArray("JFIF\0\x01\x01\0\0\x01\0\x01\0\0", 14))
        + seg(char(0xdb), QByteArray(65, '\x10')) + seg(char(0xda), QByteArray("\x01\x01\0\0\x3f\0", 6)) + scan
        + QByteArray("\xff\xd9", 2);
}

QByteArray mp4Bytes(int payload = 12000)
{
    // Each box is a four-byte big-endian size that includes its own eight-byte header, then the
    // four-character type, then the body.
    auto box = [](const char* type, const QByteArray& body) { return be32(quint32(body.size() + 8)) + type + body; };
    // The mdat box's size covers the whole payload. Cutting one byte off the file makes that box
    // run past the end.
    return box("ftyp", QByteArray("mp42\0\0\0\0mp42isom", 16)) + box("mdat", randomBytes(payload));
}

QByteArray zipBytes(int payload = 12000)
{
    // One stored member: its local header, its data, the central
    // directory, and the end record pointing at it.
    const QByteArray name = "a.bin";
    // The member is stored uncompressed, so its compressed and uncompressed sizes are the same
    // number.
    const QByteArray data = randomBytes(payload);
    // Signature, 14 zero bytes, the two sizes, the name length, an extra-field length of zero,
    // then the name.
    const QByteArray local = QByteArray("PK\x03\x04", 4) + QByteArray(14, '\0') + le32(quint32(data.size()))
        + le32(quint32(data.size())) + le16(quint16(name.size())) + le16(0) + name;
    // The central record repeats the sizes and the name. Its final four-byte field before the name
    // is 0, pointing at the local header at the very start of the file.
    const QByteArray central = QByteArray("PK\x01\x02", 4) + QByteArray(16, '\0') + le32(quint32(data.size()))
        + le32(quint32(data.size())) + le16(quint16(name.size())) + QByteArray(12, '\0') + le32(0) + name;
    // The directory begins right after the local header and the data. For a 5-byte name and 12000
    // bytes of data that is 35 + 12000 = 12035.
    const quint32 dirAt = quint32(local.size() + data.size());
    // End record: two counts of one entry, the directory's size, its offset dirAt, and a zero
    // comment length. The look-alike case swaps the last six bytes for offset 7 and the same zero
    // length.
    return local + data + central + QByteArray("PK\x05\x06", 4) + QByteArray(4, '\0') + le16(1) + le16(1)
        + le32(quint32(central.size())) + le32(dirAt) + le16(0);
}

QByteArray kdbxBytes(quint16 major = 4, int payload = 12000)
{
    // Eight fixed bytes, then a two-byte minor version 0 and the two-byte major version.
    QByteArray h = QByteArray("\x03\xd9\xa2\x9a\x67\xfb\x4b\xb5", 8) + le16(0) + le16(major);
    // Field lengths take four bytes from version 4 on, two before.
    auto length = [major](int n) { return major >= 4 ? le32(quint32(n)) : le16(quint16(n)); };
    // Three header fields, each an id byte, a length, and that many random bytes. The lengths are
    // written with the version's width.
    for (const auto& [id, n] : {std::pair{2, 16}, std::pair{4, 32}, std::pair{7, 12}})
        h += char(id) + length(n) + randomBytes(n);
    // A field with id 0 and a four-byte body closes the header, and the payload follows.
    // kdbxBytes(9) keeps the four-byte layout but carries a version the detector must refuse.
    return h + char(0) + length(4) + QByteArray("\r\n\r\n") + randomBytes(payload);
}

// What gpg --symmetric writes: a symmetric-key session key packet (old
// format), then integrity-protected data (new format).
QByteArray pgpBytes(char skeskVersion = 4, int payload = 12000)
{
    // The version byte, three fixed bytes, eight random bytes and a final 0xff make 13 bytes in
    // all. pgpBytes(7) changes only the first byte.
    const QByteArray skesk = QByteArray(1, skeskVersion) + QByteArray("\x09\x03\x02", 3) + randomBytes(8) + char(0xff);
    // The data body is one leading byte followed by the random payload.
    const QByteArray body = QByteArray(1, '\x01') + randomBytes(payload);
    // The first packet's header byte is followed by a one-byte length; 13 fits. The second header
    // byte is followed by 0xff and a four-byte big-endian body length.
    return QByteArray(1, char(0x8c)) + char(skesk.size()) + skesk + char(0xd2) + char(0xff) + be32(quint32(body.size()))
        + body;
}

QByteArray zstdBytes(int payload = 12000)
{
    // Nine fixed leading bytes, then random data.
    return QByteArray("\x28\xb5\x2f\xfd\x24\x06\x31\x00\x00", 9) + randomBytes(payload);
}

// Fixture with a fake root holding one home, a watched folder outside that root, and a data folder
// for the Responder. The default rule is ten files within thirty seconds, and tests start shell
// writers as `child`.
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
        // A null result fails the setup, with the reason taken from `err`.
        folder = DataFolder::open(tmp.path() + QStringLiteral("/data"), std::nullopt, &err);
        ASSERT_TRUE(folder) << err.toStdString();
        // The test stands in for the engine, but its children are the
        // suspects here: the allowlist anchors on a pid that does not exist.
        allow = std::make_unique<Allowlist>(kNoSuchPid, nullptr);
        responder = std::make_unique<Responder>(*folder, *allow);
        config.watchDirs = {watched};
        // Ten distinct files within the window make a burst. The window is given in seconds, while
        // BurstCounter's event times, seen below, are in milliseconds.
        config.ransomwareBurstCount = 10;
        config.ransomwareWindowSecs = 30;
    }
    void TearDown() override
    {
        // SIGKILL also ends a child the auto-response has stopped, where a signal a stopped
        // process would only hold pending would not.
        if (child.state() != QProcess::NotRunning) {
            ::kill(pid_t(child.processId()), SIGKILL);
            child.waitForFinished(2000);
        }
    }

    void startSentinel(FileEventSource source)
    {
        SentinelContext ctx;
        // Every source but inotify gets a fanotify hub and a ProcessSentinel sharing one
        // ProcessTable. The file sentinel can then name writers that have already exited.
        if (source != FileEventSource::inotify) {
            // The engine's setting: file events of whole file systems, and a
            // process sentinel keeping the lineage of writers that exit at
            // once (its own findings are not this test's).
            ctx.fileEvents = FanotifyHub::create(nullptr);
            table = std::make_shared<ProcessTable>();
            ctx.processes = table;
            processes = std::make_unique<ProcessSentinel>(ProcessSentinel::Options{}, nullptr, nullptr, table);
            processes->start();
            // Lets the file sentinel pull the process sentinel's pending events on demand.
            ctx.drainProcessEvents = [this] { processes->drain(); };
        }
        ctx.rootPrefix = root;
        ctx.homes = {home};
        // Read through a lambda, so a test's later edits to `config` are picked up by checkConfig.
        ctx.config = [this] { return config; };
        ctx.responder = responder.get();
        ctx.packageManagerExcuses = [](std::optional<qint64>, quint64) { return false; };
        // The sentinel skips writes by its own process, so only children of this test can form a
        // burst.
        ctx.selfPid = ::getpid();
        // 0 unless a test sets it before startSentinel.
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
        // /dev/urandom gives high-entropy files, while /etc/services gives plain text.
        const QString src = random ? QStringLiteral("/dev/urandom") : QStringLiteral("/etc/services");
        // "done" is printed only after the last file is written. `exec sleep` then keeps the same
        // pid alive, so tests can wait for output and still find the process afterwards.
        const QString script = QStringLiteral("i=0; while [ $i -lt %1 ]; do head -c 4096 %2 > \"%3/sub/f$i.locked\"; "
                                              "i=$((i+1)); done; echo done; exec sleep 60")
                                   .arg(n)
                                   .arg(src, watched);
        child.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script});
        ASSERT_TRUE(child.waitForStarted());
    }

    // Each match adds 1, since the bool converts to 0 or 1.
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
    // An unreadable stat file, for example after the process has gone, gives an empty array and
    // therefore '?'.
    const QByteArray stat = tarnwick::test::readFile(QStringLiteral("/proc/%1/stat").arg(pid));
    // The state letter is the first after the last ')'. Searching from the end keeps a command
    // name containing ')' from misleading the parse.
    const qsizetype close = stat.lastIndexOf(')');
    return close > 0 && close + 2 < stat.size() ? stat.at(close + 2) : '?';
}

} // namespace

TEST_F(FileFixture, EncryptionBurstByOneScriptIsCriticalAndSuspendsIt)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "fanotify needs root";
    config.autoResponseEnabled = true;
    // automatic picks fanotify when it is available; the assert below insists on it.
    startSentinel(FileEventSource::automatic);
    ASSERT_TRUE(sentinel->usesFanotify());
    // Twelve random files, two more than the ten the rule needs.
    startWriter(12, true);
    ASSERT_TRUE(pumpUntil([&] { return countOf(QStringLiteral("Ransomware burst")) > 0; }));
    // Only FileSentinel's signal is connected, so the process sentinel's own findings never enter
    // `found`.
    const Finding& f = found.front();
    EXPECT_EQ(f.source, Source::files);
    EXPECT_EQ(f.severity, Severity::critical);
    // The shell opens each redirected file and closes it: it is the writer.
    EXPECT_EQ(f.pid, qint64(child.processId())) << f.detail().toStdString();
    EXPECT_TRUE(f.mitre().startsWith(QStringLiteral("MITRE ATT&CK: T1486 ")));
    EXPECT_EQ(detailLine(f, QStringLiteral("Folder")), watched);
    ASSERT_EQ(f.actions.size(), 1) << f.detail().toStdString();
    EXPECT_TRUE(f.actions.front().startsWith(QStringLiteral("Suspended process")));
    // 'T' is the stopped state, which shows that the suspension really reached the process.
    EXPECT_TRUE(pumpUntil([&] { return processState(child.processId()) == 'T'; }));
    // The rest of the same burst is not reported again: every write made
    // so far has been read.
    sentinel->drain();
    EXPECT_EQ(countOf(QStringLiteral("Ransomware burst")), 1);
}

// Twelve short-lived dd processes each write one file, all from one script. They must still add up
// to one burst, with a dd named as the writer.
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
    // The shell never opens the output files here; dd opens them itself.
    EXPECT_NE(*f.pid, qint64(child.processId())) << "the writer, not the script, is blamed";
    EXPECT_EQ(f.process, QStringLiteral("dd")) << f.detail().toStdString();
    // The parent is named as dash with the script's pid, so the test expects /bin/sh to be dash on
    // the machine that runs it.
    EXPECT_TRUE(detailLine(f, QStringLiteral("Started by")).startsWith(QStringLiteral("dash (%1)").arg(child.processId())))
        << f.detail().toStdString();
    // The writer has gone; the script that starts them (no one's
    // interactive shell) is what is stopped.
    ASSERT_EQ(f.actions.size(), 1) << f.detail().toStdString();
    // The dd that wrote has already exited, so the action falls on its parent script.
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
    // Waits up to 15 seconds for the "done" printed after the last file.
    ASSERT_TRUE(child.waitForReadyRead(15000));
    sentinel->drain(); // every write is read by now
    // Nine random files stay below ten. Thirty text files exceed the count, but their content does
    // not look encrypted.
    EXPECT_EQ(countOf(QStringLiteral("Ransomware burst")), 0);
}

const QuietCase kQuiet[] = {
    {"NineRandomFilesUnderTen", 9, true},
    {"ThirtyTextFiles", 30, false},
};
// The case's name becomes the test's name, so the names must be unique and valid as identifiers.
INSTANTIATE_TEST_SUITE_P(Files, FileQuiet, ::testing::ValuesIn(kQuiet),
                         [](const auto& info) { return std::string(info.param.name); });


TEST(ContainerFormat, WholeFilesAreKnownByMagicAndStructureNotBySize)
{
    // Kept in variables so the look-alikes below can be cut from the very same bytes.
    const QByteArray jpeg = jpegBytes();
    const QByteArray mp4 = mp4Bytes();
    const QByteArray zip = zipBytes();
    struct Case {
        const char* name;
        QByteArray bytes;
        const char* format;
    } cases[] = {
        {"jpeg", jpeg, "jpeg"},
        {"mp4", mp4, "iso-bmff"},
        {"zip", zip, "zip"},
        {"kdbx4", kdbxBytes(4), "kdbx"},
        {"kdbx3", kdbxBytes(3), "kdbx"},
        {"gpgSymmetric", pgpBytes(), "openpgp"},
        {"zstd", zstdBytes(), "zstd"},
        // Look-alikes: the right magic number, the wrong structure.
        {"jpegHeaderOnRandomBytes", QByteArray("\xff\xd8\xff\xe0\x00\x10" "JFIF\x00", 11) + randomBytes(12000), ""},
        {"jpegCutBeforeItsEnd", jpeg.left(jpeg.size() - 100), ""},
        {"mp4WithABoxPastTheEnd", mp4.left(mp4.size() - 1), ""},
        {"mp4MagicOnRandomBytes", QByteArray("\0\0\0\x18" "ftypmp42", 12) + randomBytes(12000), ""},
        {"zipWithItsDirectoryElsewhere", zip.left(zip.size() - 6) + le32(7) + le16(0), ""},
        {"kdbxOfAVersionThereNeverWas", kdbxBytes(9), ""},
        {"pgpWithASessionKeyVersionThereIsNot", pgpBytes(7), ""},
        {"opensslEnc", QByteArray("Salted__") + randomBytes(12000), ""},
        {"random", randomBytes(12000), ""},
        {"empty", QByteArray(), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ContentSample s = ContentSample::ofBytes(c.bytes);
        // An unrecognised sample must leave container empty, and fromLatin1("") compares equal to
        // an empty QString.
        EXPECT_EQ(s.container, QString::fromLatin1(c.format));
    }
}

struct CopyCase {
    const char* name;
    const char* script; // %1 the folder of originals, %2 the watched folder's sub
    // When true, the case waits for a burst; when false, the case waits for "done" and expects
    // none.
    bool burst;
};

class FileCopies : public FileFixture, public ::testing::WithParamInterface<CopyCase> {};

// Twelve whole media files and archives (over the rule's ten) written into
// the watched folder: copies are no encryption; the same written beside
// the user's files that are then deleted are.
TEST_P(FileCopies, CopiesAreNoBurstReplacementsOfTheOriginalsAre)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "fanotify needs root";
    const CopyCase& c = GetParam();
    // The originals live outside the watched folder, so reading them is not a write there.
    const QString src = tmp.path() + QStringLiteral("/media");
    ASSERT_TRUE(QDir().mkpath(src));
    const QList<QByteArray> kinds = {jpegBytes(), mp4Bytes(), zipBytes(), kdbxBytes(), pgpBytes(), zstdBytes()};
    // Twelve media files cycling through the six kinds (i % 6), and twelve text documents doc0.txt
    // to doc11.txt. The encryption cases replace or overwrite those documents.
    for (int i = 0; i < 12; ++i) {
        ASSERT_TRUE(writeFile(src + QStringLiteral("/m%1.bin").arg(i), kinds[i % kinds.size()]));
        ASSERT_TRUE(writeFile(watched + QStringLiteral("/sub/doc%1.txt").arg(i), textBytes(8192)));
    }
    startSentinel(FileEventSource::automatic);
    ASSERT_TRUE(sentinel->usesFanotify());
    child.start(QStringLiteral("/bin/sh"),
                {QStringLiteral("-c"), QString::fromLatin1(c.script).arg(src, watched + QStringLiteral("/sub"))
                                           + QStringLiteral("; echo done; exec sleep 60")});
    ASSERT_TRUE(child.waitForStarted());
    // A burst case returns once the burst is seen; TearDown kills the script, which may still be
    // running.
    if (c.burst) {
        ASSERT_TRUE(pumpUntil([&] { return countOf(QStringLiteral("Ransomware burst")) > 0; }));
        return;
    }
    // Up to 30 seconds for all twelve copies and the "done" line.
    ASSERT_TRUE(child.waitForReadyRead(30000));
    sentinel->drain(); // every write is read by now
    EXPECT_EQ(countOf(QStringLiteral("Ransomware burst")), 0);
}

const CopyCase kCopies[] = {
    // A backup or an import: new files, the originals left alone.
    {"CopiedUnderTheirNames", "cp %1/* %2/", false},
    {"ImportedUnderNewNames", "i=0; for f in %1/*; do cat $f > %2/IMG_$i.dat; i=$((i+1)); done", false},
    {"StagedThenRenamedIn", "for f in %1/*; do cp $f %2/.tmp-x && mv %2/.tmp-x %2/${f##*/}; done", false},
    // Encryption: each original replaced by its encrypted twin, or its
    // content overwritten where it lies, or renamed to a new extension.
    {"TwinWrittenThenOriginalDeleted", "i=0; for f in %1/*; do cp $f %2/doc$i.txt.gpg && rm %2/doc$i.txt; i=$((i+1)); done",
     true},
    {"OriginalsOverwrittenInPlace", "i=0; for f in %1/*; do cat $f > %2/doc$i.txt; i=$((i+1)); done", true},
    {"OverwrittenThenRenamedToANewExtension",
     "i=0; for f in %1/*; do cat $f > %2/doc$i.txt && mv %2/doc$i.txt %2/doc$i.txt.locked; i=$((i+1)); done", true},
};
INSTANTIATE_TEST_SUITE_P(Files, FileCopies, ::testing::ValuesIn(kCopies),
                         [](const auto& info) { return std::string(info.param.name); });

// Without fanotify there is no writer to name, so even with auto-response on, nothing can be
// suspended.
TEST_F(FileFixture, InotifyAloneReportsTheBurstWithoutAProcess)
{
    config.autoResponseEnabled = true;
    startSentinel(FileEventSource::inotify);
    EXPECT_FALSE(sentinel->usesFanotify());
    // Exactly ten files, the count the rule asks for.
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
    // The folder list and the count are changed together; checkConfig applies both without a
    // restart.
    config.watchDirs = {other};
    config.ransomwareBurstCount = 3;
    sentinel->checkConfig();
    EXPECT_EQ(sentinel->burstFolders(), QStringList{other});
    // Three writes make the new count, but they fall in the folder no longer watched.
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
    // 04755 sets the set-user-ID bit on an executable file.
    ASSERT_EQ(::chmod(QFile::encodeName(prog).constData(), 04755), 0);
    ASSERT_TRUE(pumpUntil([&] { return !found.isEmpty(); }));
    EXPECT_TRUE(found.front().mitre().startsWith(QStringLiteral("MITRE ATT&CK: T1548.001 ")));
    // Severity depends on who owns the file, and that owner is the user running the test: high
    // when it is root, medium otherwise.
    EXPECT_EQ(found.front().severity, ::geteuid() == 0 ? Severity::high : Severity::medium);
    EXPECT_EQ(detailLine(found.front(), QStringLiteral("Location")), prog);

    // Emptying the history file is reported as clearing it.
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
    // The name contains the byte 0xff, which is not valid UTF-8. The detail must show it as the
    // escape \xff rather than a replacement character.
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
    // Both sources are run. Each pass rebuilds the chains it removes at its end.
    for (const FileEventSource source : {FileEventSource::inotify, FileEventSource::automatic}) {
        SCOPED_TRACE(source == FileEventSource::inotify ? "inotify" : "automatic");
        found.clear();
        // "deep" plus forty "d" levels puts the bottom 41 levels below the watched folder, past
        // the 32-level cap.
        QString chain = watched + QStringLiteral("/deep");
        for (int i = 0; i < 40; ++i)
            chain += QStringLiteral("/d");
        ASSERT_TRUE(QDir().mkpath(chain));
        // Three files are enough, so the burst at level 30 needs only three writes.
        config.ransomwareBurstCount = 3;
        startSentinel(source);
        auto limited = [&] {
            int n = 0;
            for (const Finding& f : found)
                n += f.title == QStringLiteral("Files sentinel limited");
            return n;
        };
        // Exactly one notice arrives as the sentinel starts, not one per folder past the cap.
        ASSERT_EQ(limited(), 1);
        EXPECT_TRUE(found.front().summary.contains(QStringLiteral("more than 32 levels below %1 ").arg(watched)))
            << found.front().summary.toStdString();

        // Level 30 lies within the cap: a burst there (by another process:
        // the sentinel passes over its own writes) is seen.
        QString level30 = watched + QStringLiteral("/deep");
        for (int i = 0; i < 29; ++i)
            level30 += QStringLiteral("/d");
        const QString script = QStringLiteral("for i in 0 1 2; do head -c 4096 /dev/urandom > \"$1/x$i.locked\"; done");
        // `sh` becomes $0 and level30 becomes $1. execute blocks until the shell exits and returns
        // its exit code.
        ASSERT_EQ(QProcess::execute(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script, QStringLiteral("sh"), level30}), 0);
        // More than one finding means the limit notice plus the burst.
        ASSERT_TRUE(pumpUntil([&] { return found.size() > 1; }));

        // A second chain made while it runs adds no second notice.
        ASSERT_TRUE(QDir().mkpath(chain + QStringLiteral("/e/e/e")));
        // mid() takes the part of the chain below the watched folder, so the second chain under
        // "more" is just as deep.
        ASSERT_TRUE(QDir().mkpath(watched + QStringLiteral("/more") + chain.mid(watched.size())));
        // Gives the new folders time to raise events before the drain.
        tarnwick::test::settle(300);
        sentinel->drain();
        EXPECT_EQ(limited(), 1);
        // Stopped before the folders are removed, so the next pass starts with fresh watches.
        // reset on a null ProcessSentinel does nothing.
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
    // Opened to others, so the other user can pass through it to reach "open".
    ASSERT_EQ(::chmod(QFile::encodeName(tmp.path()).constData(), 0755), 0);
    const QString closed = tmp.path() + QStringLiteral("/closed");
    const QString open = tmp.path() + QStringLiteral("/open");
    ASSERT_TRUE(QDir().mkpath(closed));
    ASSERT_TRUE(QDir().mkpath(open));
    ASSERT_EQ(::chmod(QFile::encodeName(closed).constData(), 0700), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(open).constData(), 0755), 0);
    // A reader other than root, who cannot list the 0700 folder.
    readerUid = 65534;
    config.watchDirs = {closed, open};
    startSentinel(FileEventSource::inotify);
    EXPECT_EQ(sentinel->burstFolders(), QStringList{open});
    ASSERT_EQ(found.size(), 1);
    EXPECT_EQ(found.front().title, QStringLiteral("Files sentinel limited"));
    EXPECT_EQ(detailLine(found.front(), QStringLiteral("Not watched")), closed);
    // The refused folder gets no decoy file.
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
        // 600 entries but 300 distinct folders. The cut to 256 counts distinct folders, as the
        // summary's "names 300" shows.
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
    // count and window follow the case. The window is in seconds, while event times are in
    // milliseconds: "OldestFallsOut" drops the event at 0 by the one at 10000 under a window of
    // 10.
    BurstCounter b(c.count, c.window);
    int fired = -1;
    for (int i = 0; i < c.events.size(); ++i) {
        // add returns true only for the event that completes a burst. A second true within the
        // same case fails the test.
        if (b.add(QStringLiteral("w"), QString::fromLatin1(c.events[i].second), c.events[i].first)) {
            EXPECT_EQ(fired, -1) << "fired twice";
            fired = i;
        }
    }
    EXPECT_EQ(fired, c.firesAt);
}

// In "OldestFallsOut", the event at 10000 ms lies exactly one 10-second window after the one at 0,
// which no longer counts, so only two remain. In "ZeroCountMeansTwo" a count of 0 behaves as 2,
// and in "ZeroWindowMeansOneSecond" a window of 0 behaves as one second, so 0 and 999 ms fit.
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
    // Two files within one second. "c" at 200 adds to a burst already reported, while "d" and "e",
    // after more than a second of quiet, fire anew.
    BurstCounter b(2, 1);
    EXPECT_FALSE(b.add(QStringLiteral("w"), QStringLiteral("a"), 0));
    EXPECT_TRUE(b.add(QStringLiteral("w"), QStringLiteral("b"), 100));
    EXPECT_FALSE(b.add(QStringLiteral("w"), QStringLiteral("c"), 200));
    EXPECT_FALSE(b.add(QStringLiteral("w"), QStringLiteral("d"), 5000));
    EXPECT_TRUE(b.add(QStringLiteral("w"), QStringLiteral("e"), 5100));
    // The same file at the same time under another writer is that writer's first file only.
    EXPECT_FALSE(b.add(QStringLiteral("other"), QStringLiteral("e"), 5100)) << "writers count apart";
}

TEST(Entropy, RandomLooksEncryptedTextAndSmallSamplesDoNot)
{
    // A 100-byte random sample is enough, but 40 bytes is too small to judge.
    EXPECT_TRUE(looksEncrypted(randomBytes(100)));
    EXPECT_TRUE(looksEncrypted(randomBytes(16384)));
    EXPECT_FALSE(looksEncrypted(randomBytes(40)));
    EXPECT_FALSE(looksEncrypted(textBytes(16384)));
    // Base64 uses only 64 symbols, so its entropy stays below that of raw random bytes.
    EXPECT_FALSE(looksEncrypted(randomBytes(8192).toBase64()));
    // A block of zeros is the lowest-entropy case.
    EXPECT_FALSE(looksEncrypted(QByteArray(4096, '\0')));
}
