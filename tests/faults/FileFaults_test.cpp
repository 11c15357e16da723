// SPDX-License-Identifier: MIT
// The data folder as a hostile or unlucky one: files cut mid-write, replaced
// while read, unreadable, swapped for folders, devices, FIFOs, huge sparse
// files and links, and a folder that disappears.

#include "AtomicWrite.h"
#include "FaultFixture.h"
#include "JsonRead.h"
#include "LogTail.h"

#include <QFileInfo>
#include <QRegularExpression>

#include <atomic>

#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick::test {
namespace {

// The files of the data folder, each with what its reader gives without it.
enum class Slot { log, stats, conns, config, prefs, record };

struct SlotInfo {
    Slot slot;
    const char* name;
};

constexpr SlotInfo kSlots[] = {
    {Slot::log, "Tarnwick.log.jsonl"},      {Slot::stats, "Tarnwick.stats.json"},
    {Slot::conns, "Tarnwick.conns.json"},   {Slot::config, "Tarnwick.config.json"},
    {Slot::prefs, "Tarnwick.ui.json"},      {Slot::record, "quarantine/q1.json"},
};

// The readings of `base` with the reader of `slot` at its default.
Readings withDefault(Readings base, Slot slot)
{
    switch (slot) {
    case Slot::log: base.alerts.clear(); break;
    case Slot::stats: base.stats = {}; break;
    case Slot::conns: base.conns.clear(); break;
    case Slot::config: base.config = {}; break;
    case Slot::prefs: base.prefs = {}; break;
    case Slot::record: base.quarantine.clear(); break;
    }
    return base;
}

enum class Form { directory, devZero, fifo, linkToFifo, linkToSparse, danglingLink, linkOutside };

struct FormCase {
    Form form;
    const char* label;
};

constexpr FormCase kForms[] = {
    {Form::directory, "Directory"},       {Form::devZero, "LinkToDevZero"},
    {Form::fifo, "Fifo"},                 {Form::linkToFifo, "LinkToFifo"},
    {Form::linkToSparse, "LinkToSparse"}, {Form::danglingLink, "DanglingLink"},
    {Form::linkOutside, "LinkOutside"},
};

constexpr qint64 kSparseSize = 8LL * 1024 * 1024 * 1024;

class InPlaceOfAFile : public FaultFixture,
                       public ::testing::WithParamInterface<std::tuple<SlotInfo, FormCase>> {
protected:
    QString sparsePath() const { return root.path() + "/huge/sparse"; }

    void replace(const QString& path, Form form)
    {
        ASSERT_TRUE(QFile::remove(path));
        switch (form) {
        case Form::directory:
            ASSERT_TRUE(QDir().mkpath(path));
            break;
        case Form::devZero:
            ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), path));
            break;
        case Form::fifo:
            ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0666), 0);
            break;
        case Form::linkToFifo: {
            const QString fifo = root.path() + "/fifo";
            ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0666), 0);
            ASSERT_TRUE(QFile::link(fifo, path));
            break;
        }
        case Form::linkToSparse: {
            ASSERT_TRUE(QDir().mkpath(root.path() + "/huge"));
            QFile sparse(sparsePath());
            ASSERT_TRUE(sparse.open(QIODevice::WriteOnly) && sparse.resize(kSparseSize));
            ASSERT_TRUE(QFile::link(sparsePath(), path));
            break;
        }
        case Form::danglingLink:
            ASSERT_TRUE(QFile::link(root.path() + "/nowhere", path));
            break;
        case Form::linkOutside:
            ASSERT_TRUE(QFile::link(outsideDir() + "/Tarnwick.config.json", path));
            break;
        }
    }
};

TEST_P(InPlaceOfAFile, ReaderGivesItsDefaultAndWritersNeverGoThroughIt)
{
    const auto [slot, form] = GetParam();
    const QString path = file(QLatin1String(slot.name));
    replace(path, form.form);
    if (HasFatalFailure())
        return;

    Readings expected = withDefault(baseline, slot.slot);
    Readings got = withinDeadline([this] { return readAll(data); });
    expected.filesPresent = got.filesPresent;
    EXPECT_EQ(got, expected);

    // The panel's writers replace the name itself: a link is replaced, never
    // written through; a folder in the way makes the write fail.
    GuardConfig changed = baseline.config;
    changed.ntfyTopic = QStringLiteral("changed");
    // (Not through the /dev/zero link: a writer that followed it, run as
    // root, would replace the system's device with a plain file.)
    if ((slot.slot == Slot::config || slot.slot == Slot::prefs) && form.form != Form::devZero) {
        const bool wrote = withinDeadline([&] {
            return slot.slot == Slot::config ? data.writeConfig(changed)
                                             : data.writeUiPrefs(UiPrefs{false, false});
        });
        EXPECT_EQ(wrote, form.form != Form::directory);
        if (wrote) {
            EXPECT_FALSE(QFileInfo(path).isSymLink());
            if (slot.slot == Slot::config) {
                EXPECT_EQ(data.readConfig(), changed);
            } else {
                EXPECT_EQ(data.readUiPrefs(), (UiPrefs{false, false}));
            }
        } else {
            EXPECT_TRUE(QFileInfo(path).isDir());
        }
    }
    if (form.form == Form::linkToSparse) {
        EXPECT_EQ(QFileInfo(sparsePath()).size(), kSparseSize);
    }
    expectStillAnswering();
}

INSTANTIATE_TEST_SUITE_P(EveryFileEveryForm, InPlaceOfAFile,
                         ::testing::Combine(::testing::ValuesIn(kSlots), ::testing::ValuesIn(kForms)),
                         [](const auto& info) {
                             QString name = QLatin1String(std::get<0>(info.param).name);
                             name.remove(QRegularExpression(QStringLiteral("[^A-Za-z0-9]")));
                             return name.toStdString() + "_" + std::get<1>(info.param).label;
                         });

// A file cut short at several points, as an engine or a crash may leave it.
class TruncatedMidWrite : public FaultFixture, public ::testing::WithParamInterface<SlotInfo> {};

TEST_P(TruncatedMidWrite, JsonFilesFallBackAndTheLogKeepsItsWholeLines)
{
    const SlotInfo slot = GetParam();
    const QString path = file(QLatin1String(slot.name));
    const QByteArray whole = readBytes(path);
    // Cut points: nothing, half, and around each closing brace (the last
    // byte of a line's JSON in the log), always short of the whole file.
    QList<qsizetype> cuts{0, whole.size() / 2};
    for (qsizetype brace = whole.indexOf('}'); brace >= 0; brace = whole.indexOf('}', brace + 1))
        cuts << brace - 3 << brace << brace + 1;
    for (const qsizetype cut : cuts) {
        if (cut < 0 || cut >= whole.size())
            continue;
        writeBytes(path, whole.left(cut));
        SCOPED_TRACE(cut);

        Readings expected = withDefault(baseline, slot.slot);
        if (slot.slot == Slot::log) {
            // Every line whose closing brace made it stays readable.
            const qsizetype wholeLines = whole.left(cut).count('}');
            expected.alerts = baseline.alerts.mid(0, wholeLines);
        }
        Readings got = withinDeadline([this] { return readAll(data); });
        expected.filesPresent = got.filesPresent;
        EXPECT_EQ(got, expected);
    }
    // A later whole write is read again.
    writeBytes(path, whole);
    EXPECT_EQ(readAll(data), baseline);
    expectStillAnswering();
}

INSTANTIATE_TEST_SUITE_P(EveryFile, TruncatedMidWrite, ::testing::ValuesIn(kSlots), [](const auto& info) {
    QString name = QLatin1String(info.param.name);
    name.remove(QRegularExpression(QStringLiteral("[^A-Za-z0-9]")));
    return name.toStdString();
});

using DataFolder = FaultFixture;

TEST_F(DataFolder, FilesReplacedWhileReadGiveOldOrNewNeverAMix)
{
    GuardStats statsB;
    statsB.totalAlerts = 99;
    GuardConfig configB = baseline.config.withIntensity(QStringLiteral("Enterprise"));
    configB.ntfyTopic = QString(3000, QLatin1Char('x')); // a write of several blocks
    const QByteArray statsA = readBytes(file("Tarnwick.stats.json"));
    const QByteArray logA = readBytes(file("Tarnwick.log.jsonl"));

    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 0; !stop; ++i) {
            const bool b = i % 2 == 1;
            writeFileAtomically(file("Tarnwick.stats.json"), b ? QByteArray(R"({"total_alerts":99})") : statsA);
            writeConfig(file("Tarnwick.config.json"), b ? configB : baseline.config);
            // The log is rewritten in place, as an emptying and the engine's
            // appends do: a reader may see any prefix of it.
            QFile log(file("Tarnwick.log.jsonl"));
            if (log.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
                log.write(logA.left(logA.size() / 2));
                log.flush();
                log.write(logA.mid(logA.size() / 2));
            }
        }
    });
    for (int i = 0; i < 300; ++i) {
        const Readings got = withinDeadline([this] { return readAll(data); });
        EXPECT_TRUE(got.stats == baseline.stats || got.stats == statsB) << got.stats.totalAlerts;
        EXPECT_TRUE(got.config == baseline.config || got.config == configB);
        ASSERT_LE(got.alerts.size(), baseline.alerts.size());
        for (qsizetype k = 0; k < got.alerts.size(); ++k)
            EXPECT_EQ(got.alerts[k], baseline.alerts[k]);
    }
    stop = true;
    writer.join();

    // No temporary file of the atomic writes is left behind.
    const QStringList left = QDir(dataDir()).entryList(QDir::Files | QDir::Hidden);
    EXPECT_EQ(left, (QStringList{"Tarnwick.config.json", "Tarnwick.conns.json", "Tarnwick.log.jsonl",
                                 "Tarnwick.stats.json", "Tarnwick.ui.json"}));
    expectStillAnswering();
}

TEST_F(DataFolder, UnreadableFilesGiveDefaultsAndARefusedWriteKeepsTheOldConfiguration)
{
    QFile::setPermissions(root.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                           | QFileDevice::ReadOther | QFileDevice::ExeOther);
    for (const SlotInfo& slot : kSlots)
        ASSERT_TRUE(QFile::setPermissions(file(QLatin1String(slot.name)), {}));
    // Listable and enterable by anyone, writable by nobody but the owner.
    const auto openFolder = QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::ReadOther
        | QFileDevice::ExeOther | QFileDevice::ReadGroup | QFileDevice::ExeGroup;
    ASSERT_TRUE(QFile::setPermissions(dataDir(), openFolder));
    ASSERT_TRUE(QFile::setPermissions(dataDir() + "/quarantine", openFolder));

    Readings got = withinDeadline([this] { return readAll(data); }, /*unprivileged=*/true);
    EXPECT_EQ(got, (Readings{{}, {}, {}, {}, {}, {}, true}));

    GuardConfig changed = baseline.config;
    changed.ntfyTopic = QStringLiteral("changed");
    EXPECT_FALSE(withinDeadline([&] { return data.writeConfig(changed); }, true));
    EXPECT_FALSE(withinDeadline([&] { return data.writeUiPrefs(UiPrefs{}); }, true));
    EXPECT_EQ(readBytes(file("Tarnwick.config.json")), originalConfig);
    expectStillAnswering();
}

TEST_F(DataFolder, DisappearsAndComesBack)
{
    QMap<QString, QByteArray> files;
    for (const SlotInfo& slot : kSlots)
        files.insert(QLatin1String(slot.name), readBytes(file(QLatin1String(slot.name))));
    files.insert(QStringLiteral("quarantine/q1.bin"), readBytes(file("quarantine/q1.bin")));

    ASSERT_TRUE(QDir(dataDir()).removeRecursively());
    const Readings empty = withinDeadline([this] { return readAll(data); });
    EXPECT_EQ(empty, Readings{});
    expectStillAnswering();

    // A plain file where the folder was: the readers fall back, the writers
    // answer no, and nothing is created beside it.
    ASSERT_TRUE(QDir(dataDir()).removeRecursively());
    writeBytes(dataDir(), "a file, not a folder");
    EXPECT_EQ(withinDeadline([this] { return readAll(data); }), Readings{});
    EXPECT_FALSE(data.writeConfig(baseline.config));
    EXPECT_FALSE(data.writeUiPrefs(UiPrefs{}));
    EXPECT_EQ(readBytes(dataDir()), QByteArray("a file, not a folder"));
    expectStillAnswering();

    // The folder comes back with its files: everything reads as before.
    ASSERT_TRUE(QFile::remove(dataDir()));
    ASSERT_TRUE(QDir().mkpath(dataDir() + "/quarantine"));
    for (auto it = files.cbegin(); it != files.cend(); ++it)
        writeBytes(file(it.key()), it.value());
    EXPECT_EQ(withinDeadline([this] { return readAll(data); }), baseline);
    expectStillAnswering();
}

TEST_F(DataFolder, HugeSparseLogIsReadFromItsEndWithinABoundedWindow)
{
    const QString log = file("Tarnwick.log.jsonl");
    const QByteArray lines = readBytes(log);
    {
        QFile f(log);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.resize(kSparseSize));
        ASSERT_TRUE(f.seek(kSparseSize) && f.write("\n" + lines) == lines.size() + 1);
    }
    EXPECT_EQ(withinDeadline([this] { return data.readAlerts(); }), baseline.alerts);
    const LogTail tail = withinDeadline([&] { return LogTail::read(log, 500); });
    EXPECT_LE(tail.bytesRead, LogTail::kMaxWindow);

    // A stats file of the same size is refused, not loaded.
    QFile stats(file("Tarnwick.stats.json"));
    ASSERT_TRUE(stats.open(QIODevice::ReadWrite) && stats.resize(kSparseSize));
    stats.close();
    EXPECT_EQ(withinDeadline([this] { return data.readStats(); }), GuardStats{});
    expectStillAnswering();
}

// The readers check a path's type and then open it; whatever is put there
// in between, the open itself neither blocks nor accepts a non-file.
TEST(OpenRegularFile, RefusesFifosDevicesAndFoldersWithoutBlocking)
{
    QTemporaryDir dir;
    const QString fifo = dir.filePath("fifo");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0666), 0);
    writeBytes(dir.filePath("plain"), "x");
    ASSERT_TRUE(QFile::link(fifo, dir.filePath("link")));
    const struct {
        QString path;
        bool opens;
    } cases[] = {
        {fifo, false}, {dir.filePath("link"), false}, {QStringLiteral("/dev/zero"), false},
        {dir.path(), false}, {dir.filePath("missing"), false}, {dir.filePath("plain"), true},
    };
    for (const auto& c : cases) {
        QFile file;
        EXPECT_EQ(withinDeadline([&] { return jsonread::openRegularFile(file, c.path); }), c.opens) << c.path.toStdString();
        if (c.opens) {
            EXPECT_EQ(file.readAll(), QByteArray("x"));
        }
    }
}

} // namespace
} // namespace tarnwick::test
