// SPDX-License-Identifier: MIT
// Quarantine records that try to reach outside their folder, and a
// configuration write that meets a full disk.

#include "FaultFixture.h"
#include "JsonRead.h"

#include <QFileInfo>

#include <cerrno>
#include <csignal>

#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

namespace tarnwick::test {
namespace {

struct EscapeCase {
    const char* label;
    const char* id;           // written into the record
    const char* originalPath; // "@out" is the folder outside, "@q" the quarantine folder
};

constexpr EscapeCase kEscapes[] = {
    {"IdClimbsOut", "../../outside/victim", "@out/restored.bin"},
    {"IdIsParent", "..", "@out/restored.bin"},
    {"IdIsAbsolute", "@out/victim", "@out/restored.bin"},
    {"IdWithBackslashes", "..\\..\\outside\\victim", "@out/restored.bin"},
    {"IdEmpty", "", "@out/restored.bin"},
    {"PathRelative", "e1", "restored.exe"},
    {"PathWindowsStyle", "e1", "C:\\Users\\ada\\restored.exe"},
    {"PathIsItsOwnContent", "e1", "@q/e1.bin"},
    {"PathIsItsOwnRecord", "e1", "@q/e1.json"},
};

class QuarantineEscape : public FaultFixture, public ::testing::WithParamInterface<EscapeCase> {
protected:
    QString expand(QString text) const
    {
        return text.replace(QStringLiteral("@out"), outsideDir()).replace(QStringLiteral("@q"), dataDir() + "/quarantine");
    }
};

TEST_P(QuarantineEscape, RestoreAndDeleteStayInsideTheFolder)
{
    const EscapeCase c = GetParam();
    const QString id = expand(QLatin1String(c.id));
    jsonread::Json record = {{"id", id.toStdString()},
                             {"original_path", expand(QLatin1String(c.originalPath)).toStdString()},
                             {"ts_unix", 1772600000},
                             {"size", 4}};
    writeBytes(file("quarantine/evil.json"), QByteArray::fromStdString(record.dump()));
    // Tempting targets: files the escaping id would name outside.
    writeBytes(outsideDir() + "/victim.bin", "outside content");
    writeBytes(outsideDir() + "/victim.json", "{}");
    if (QString(QLatin1String(c.id)) == QLatin1String("e1"))
        writeBytes(file("quarantine/e1.bin"), "evil");
    outsideBefore = snapshot(outsideDir());
    const auto quarantineBefore = snapshot(dataDir() + "/quarantine");
    const QString cwdBefore = QDir::currentPath();
    const auto cwdFiles = QDir().entryList(QDir::AllEntries | QDir::Hidden);

    const QList<QuarantineItem> items = data.readQuarantine();
    const auto it = std::find_if(items.begin(), items.end(), [&](const QuarantineItem& i) { return i.id == id; });
    ASSERT_NE(it, items.end());
    EXPECT_FALSE(data.restoreQuarantine(*it));
    EXPECT_EQ(snapshot(dataDir() + "/quarantine"), quarantineBefore);
    if (!it->hasSafeId()) {
        EXPECT_FALSE(data.deleteQuarantine(*it));
    }

    // tarnwickctl goes through the same checks.
    const CtlResult restored = ctl({"quarantine", "restore", id});
    EXPECT_TRUE(restored.answered);
    EXPECT_NE(restored.code, 0);
    if (!it->hasSafeId()) {
        const CtlResult deleted = ctl({"quarantine", "delete", id});
        EXPECT_TRUE(deleted.answered);
        EXPECT_NE(deleted.code, 0);
    }
    EXPECT_EQ(snapshot(dataDir() + "/quarantine"), quarantineBefore);
    EXPECT_EQ(QDir::currentPath(), cwdBefore);
    EXPECT_EQ(QDir().entryList(QDir::AllEntries | QDir::Hidden), cwdFiles);
    expectStillAnswering();
}

INSTANTIATE_TEST_SUITE_P(Records, QuarantineEscape, ::testing::ValuesIn(kEscapes),
                         [](const auto& info) { return std::string(info.param.label); });

using QuarantineContent = FaultFixture;

TEST_F(QuarantineContent, LinkedContentIsNeverCopiedAndDeletingRemovesOnlyTheLink)
{
    // A content file that is a link would copy whatever it points at (a
    // file its writer could not read) to the original path.
    ASSERT_TRUE(QFile::remove(file("quarantine/q1.bin")));
    ASSERT_TRUE(QFile::link(outsideDir() + "/victim.txt", file("quarantine/q1.bin")));
    const QuarantineItem item = baseline.quarantine.first();
    EXPECT_FALSE(data.restoreQuarantine(item));
    EXPECT_FALSE(QFileInfo::exists(item.originalPath));
    EXPECT_TRUE(data.deleteQuarantine(item));
    EXPECT_FALSE(QFileInfo(file("quarantine/q1.bin")).isSymLink());
    EXPECT_TRUE(data.readQuarantine().isEmpty());
    expectStillAnswering();
}

TEST_F(QuarantineContent, RestoreWritesExactlyTheOriginalPath)
{
    const QuarantineItem item = baseline.quarantine.first();
    ASSERT_TRUE(data.restoreQuarantine(item));
    EXPECT_EQ(readBytes(item.originalPath), QByteArray("bytes"));
    EXPECT_TRUE(data.readQuarantine().isEmpty());
    // The one file restore is there to write; nothing else changed.
    outsideBefore.insert(item.originalPath, "bytes");
    expectStillAnswering();
}

// A data folder on a file system that is full: a small tmpfs where mounting
// is allowed, else a file-size limit that refuses the same writes.
class FullDisk : public FaultFixture {
protected:
    void SetUp() override
    {
        FaultFixture::SetUp();
        if (HasFatalFailure())
            return;
        // Move the data folder onto the small file system.
        const QString moved = root.path() + "/moved";
        ASSERT_TRUE(QDir().rename(dataDir(), moved));
        ASSERT_TRUE(QDir().mkpath(dataDir()));
        mounted = ::mount("tmpfs", QFile::encodeName(dataDir()).constData(), "tmpfs", 0, "size=64k") == 0;
        QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-a"), moved + "/.", dataDir()});
        ASSERT_EQ(readAll(data), baseline);
        if (mounted) {
            // Fill it up.
            QFile filler(file("filler"));
            ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
            const QByteArray block(4096, 'x');
            while (filler.write(block) == block.size() && filler.flush()) {
            }
        }
    }

    void TearDown() override
    {
        if (mounted)
            ::umount2(QFile::encodeName(dataDir()).constData(), MNT_DETACH);
        FaultFixture::TearDown();
    }

    // Runs `fn` with writes beyond 4 KiB refused when no small file system
    // could be mounted (SIGXFSZ ignored, so the write fails with EFBIG).
    template <typename F>
    auto limited(F fn)
    {
        if (mounted)
            return fn();
        struct rlimit old {};
        ::getrlimit(RLIMIT_FSIZE, &old);
        const auto previous = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit small = old;
        small.rlim_cur = 4096;
        ::setrlimit(RLIMIT_FSIZE, &small);
        auto result = fn();
        ::setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, previous);
        return result;
    }

    bool mounted = false;
};

TEST_F(FullDisk, ConfigurationWriteFailsAndTheOldFileStaysWhole)
{
    GuardConfig changed = baseline.config.withIntensity(QStringLiteral("Enterprise"));
    changed.ntfyTopic = QString(8000, QLatin1Char('t')); // larger than any space left
    EXPECT_FALSE(limited([&] { return data.writeConfig(changed); }));
    EXPECT_EQ(readBytes(file("Tarnwick.config.json")), originalConfig);
    EXPECT_EQ(data.readConfig(), baseline.config);
    if (mounted) {
        EXPECT_FALSE(data.writeUiPrefs(UiPrefs{}));
    }

    const CtlResult set = limited([&] { return ctl({"config", "set", "ntfy_topic", QString(8000, QLatin1Char('t'))}); });
    EXPECT_TRUE(set.answered);
    EXPECT_NE(set.code, 0);
    EXPECT_EQ(readBytes(file("Tarnwick.config.json")), originalConfig);

    // No half-written temporary file is left to fill the folder further.
    QStringList left = QDir(dataDir()).entryList(QDir::Files | QDir::Hidden);
    left.removeAll(QStringLiteral("filler"));
    EXPECT_EQ(left, (QStringList{"Tarnwick.config.json", "Tarnwick.conns.json", "Tarnwick.log.jsonl",
                                 "Tarnwick.stats.json", "Tarnwick.ui.json"}));

    // Once there is room again, the same write goes through.
    QFile::remove(file("filler"));
    EXPECT_TRUE(data.writeConfig(changed));
    EXPECT_EQ(data.readConfig(), changed);
    expectStillAnswering();
}

} // namespace
} // namespace tarnwick::test
