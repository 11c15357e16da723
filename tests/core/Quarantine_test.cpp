// SPDX-License-Identifier: MIT
#include "OsKind.h"
#include "QuarantineItem.h"
#include "TestFiles.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

using namespace tarnwick;
using tarnwick::test::readBytes;
using tarnwick::test::writeBytes;

namespace {

// Each test gets a fresh temporary root; SetUp makes the quarantine folder because add writes
// straight into it.
class Quarantine : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(QDir().mkpath(qdir)); }

    // Writes an id.json record and an id.bin content file, then parses the record back with
    // QuarantineItem::fromJson, so the item is what the reader makes of the file. size is the
    // content length; sha256 stays empty unless given. If parsing fails, the test is marked failed
    // and a default item comes back.
    QuarantineItem add(const QString& id, qint64 ts, const QString& original, const QByteArray& content = "MZ",
                       const QString& sha256 = {})
    {
        // Backslashes in the path are doubled so a Windows path survives JSON escaping. The first
        // two-string arg fills %1 and %2, and the later args fill %3, %4 and %5 in turn.
        writeBytes(qdir + "/" + id + ".json",
                   QStringLiteral(R"({"id":"%1","original_path":"%2","reason":"r","ts_unix":%3,"size":%4,"sha256":"%5"})")
                       .arg(id, QString(original).replace("\\", "\\\\"))
                       .arg(ts)
                       .arg(content.size())
                       .arg(sha256)
                       .toUtf8());
        writeBytes(qdir + "/" + id + ".bin", content);
        auto item = QuarantineItem::fromJson(readBytes(qdir + "/" + id + ".json").toStdString());
        EXPECT_TRUE(item);
        return item.value_or(QuarantineItem{});
    }

    // Hex SHA-256 of the bytes, for setting the record's sha256 and for checking a kept file's
    // hash.
    static QString sha(const QByteArray& bytes)
    {
        return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
    }

    // Members are set up in declaration order, so root exists before qdir and target are built
    // from it; all of it is removed with the fixture.
    QTemporaryDir root;
    QString qdir = root.filePath(QStringLiteral("quarantine"));
    QString target = root.filePath(QStringLiteral("restored.exe"));
};

// Expected order is by ts_unix: eleven 39600, upper 37800, ten 36000. UPPER.JSON shows that an
// upper-case extension is read, that 37800.7 becomes 37800, that a null size reads as 0 and that
// unknown keys are ignored. notes.txt and the folder sub.json are not listed.
TEST_F(Quarantine, ListsNewestFirstAndSkipsBadRecords)
{
    add("ten", 36000, "C:\\x\\ten.exe");
    add("eleven", 39600, "C:/Users/a/b.exe");
    writeBytes(qdir + "/UPPER.JSON", R"({"id":"upper","ts_unix":37800.7,"size":null,"extra":[1]})");
    writeBytes(qdir + "/array.json", "[1]");
    writeBytes(qdir + "/badsize.json", R"({"id":"x","size":"12"})");
    writeBytes(qdir + "/badts.json", R"({"id":"x","ts_unix":[]})");
    writeBytes(qdir + "/notes.txt", R"({"id":"txt"})");
    QDir().mkpath(qdir + "/sub.json");

    const auto items = readQuarantine(qdir);
    ASSERT_EQ(items.size(), 3);
    EXPECT_EQ(items[0].id, "eleven");
    EXPECT_EQ(items[0].fileName(), "b.exe");
    EXPECT_EQ(items[1].id, "upper");
    EXPECT_EQ(items[1].ts.toSecsSinceEpoch(), 37800);
    EXPECT_EQ(items[1].size, 0);
    EXPECT_EQ(items[2].id, "ten");
    EXPECT_EQ(items[2].fileName(), "ten.exe");

    // The three bad records are counted, not hidden.
    const auto checked = readQuarantineChecked(qdir);
    EXPECT_EQ(checked.value, items);
    EXPECT_EQ(checked.status.skipped, 3);
    EXPECT_TRUE(checked.status.problem());

    // A missing folder gives an empty list and state missing, and reading must not create it.
    EXPECT_TRUE(readQuarantine(root.filePath("nowhere")).isEmpty());
    EXPECT_EQ(readQuarantineChecked(root.filePath("nowhere")).status.state, ReadStatus::State::missing);
    EXPECT_FALSE(QFile::exists(root.filePath("nowhere")));
}

// fileName takes the text after the last '/' or '\', or "" when the path ends in one. hasSafeId
// rejects empty, "." and "..", separators, a colon and a NUL, but accepts "...".
TEST(QuarantineItem, FileNameAndSafeId)
{
    const struct {
        const char* path;
        const char* name;
    } names[] = {{"C:/Users/a/b.exe", "b.exe"}, {"C:\\a\\b.exe", "b.exe"}, {"/usr/bin/x", "x"},
                 {"plain", "plain"}, {"C:\\dir\\", ""}, {"", ""}, {"a\\b/c", "c"}};
    for (const auto& n : names)
        EXPECT_EQ((QuarantineItem{{}, QLatin1String(n.path), {}, {}, 0, {}}.fileName()), QLatin1String(n.name)) << n.path;

    const struct {
        QString id;
        bool safe;
    } ids[] = {{"abc-123", true}, {"a.b", true}, {"...", true}, {"", false}, {".", false}, {"..", false},
               {"../x", false}, {"a/b", false}, {"a\\b", false}, {"C:x", false}, {QString("a") + QChar(0) + "b", false}};
    for (const auto& i : ids)
        EXPECT_EQ((QuarantineItem{i.id, {}, {}, {}, 0, {}}.hasSafeId()), i.safe) << i.id.toStdString();
}

TEST_F(Quarantine, RestoreCopiesBackAndRemovesThePair)
{
    // The explicit length keeps the leading NUL: 2 escape bytes + 7 letters = 9.
    const QByteArray payload("\x00\x01payload", 9);
    // The real hash is passed so the restore's content check has something to match.
    const auto item = add("q1", 1, target, payload, sha(payload));
    const QuarantineResult result = restoreQuarantine(qdir, item);
    ASSERT_TRUE(result) << result.message().toStdString();
    EXPECT_TRUE(result.keptId.isEmpty());
    EXPECT_EQ(readBytes(target), payload);
    EXPECT_FALSE(QFile::exists(qdir + "/q1.bin"));
    EXPECT_FALSE(QFile::exists(qdir + "/q1.json"));
    EXPECT_TRUE(readQuarantine(qdir).isEmpty());
}

// The file found at the target is moved into quarantine with time `now`, its own size and hash,
// and a reason that mentions the restore. Restoring that kept item puts it back and in turn keeps
// "restored bytes".
TEST_F(Quarantine, AFileInTheWayIsQuarantinedBeforeTheRestoreWrites)
{
    // A fixed time lets kept.ts be compared exactly.
    const QDateTime now = QDateTime::fromSecsSinceEpoch(1773489600);
    const auto item = add("q1", 1, target, "restored bytes");
    writeBytes(target, "the user's newer file");
    const QuarantineResult result = restoreQuarantine(qdir, item, now);
    ASSERT_TRUE(result) << result.message().toStdString();
    EXPECT_EQ(readBytes(target), "restored bytes");

    // The file that was there is now the one item of the list.
    const auto items = readQuarantine(qdir);
    ASSERT_EQ(items.size(), 1);
    const QuarantineItem& kept = items.first();
    EXPECT_EQ(kept.id, result.keptId);
    EXPECT_EQ(kept.originalPath, target);
    EXPECT_TRUE(kept.reason.contains(QStringLiteral("restore"))) << kept.reason.toStdString();
    EXPECT_EQ(kept.ts, now);
    EXPECT_EQ(kept.size, QByteArray("the user's newer file").size());
    EXPECT_EQ(kept.sha256, sha("the user's newer file"));
    EXPECT_EQ(readBytes(qdir + "/" + kept.id + ".bin"), "the user's newer file");

    // ...and it can be put back the same way.
    ASSERT_TRUE(restoreQuarantine(qdir, kept, now));
    EXPECT_EQ(readBytes(target), "the user's newer file");
    ASSERT_EQ(readQuarantine(qdir).size(), 1);
    EXPECT_EQ(readBytes(qdir + "/" + readQuarantine(qdir).first().id + ".bin"), "restored bytes");

    // An identical file in the way needs no keeping.
    const auto same = add("same", 2, target, "the user's newer file");
    const QuarantineResult again = restoreQuarantine(qdir, same, now);
    ASSERT_TRUE(again);
    EXPECT_TRUE(again.keptId.isEmpty());
}

// The target is a link to another file; the restore must replace the link and leave the file it
// points to unchanged.
TEST_F(Quarantine, ALinkPlantedAtTheTargetIsReplacedNotFollowed)
{
    const QString elsewhere = root.filePath(QStringLiteral("elsewhere.txt"));
    writeBytes(elsewhere, "not to be touched");
    ASSERT_TRUE(QFile::link(elsewhere, target));
    const auto item = add("q1", 1, target, "payload");
    ASSERT_TRUE(restoreQuarantine(qdir, item));
    EXPECT_FALSE(QFileInfo(target).isSymLink());
    EXPECT_EQ(readBytes(target), "payload");
    EXPECT_EQ(readBytes(elsewhere), "not to be touched");
}

// Each case breaks an item after add. After the refusal, the target must not exist and the record
// must still be there.
TEST_F(Quarantine, ASwappedOrChangedItemIsRefused)
{
    const struct {
        const char* name;
        std::function<void(const QuarantineItem&)> tamper;
        QuarantineResult::Outcome outcome;
    } cases[] = {
        {"content swapped", [&](const QuarantineItem& i) { writeBytes(qdir + "/" + i.id + ".bin", "evil"); },
         QuarantineResult::Outcome::contentMismatch},
        {"record rewritten", [&](const QuarantineItem& i) {
             writeBytes(qdir + "/" + i.id + ".json",
                        QStringLiteral(R"({"id":"%1","original_path":"/etc/passwd","ts_unix":1})").arg(i.id).toUtf8());
         }, QuarantineResult::Outcome::recordChanged},
        // On Windows QFile::link makes a shell shortcut, a plain file whose
        // bytes are not the item's: refused all the same.
        {"content is a link", [&](const QuarantineItem& i) {
             QFile::remove(qdir + "/" + i.id + ".bin");
             QFile::link(root.filePath("secret"), qdir + "/" + i.id + ".bin");
         }, hostOs() == OsKind::Windows ? QuarantineResult::Outcome::contentMismatch
                                        : QuarantineResult::Outcome::contentMissing},
    };
    // The link target is written first so the link in the third case points at a real file.
    writeBytes(root.filePath("secret"), "secret");
    int n = 0;
    for (const auto& c : cases) {
        // Ids t0, t1 and t2 keep one case's leftovers out of the next.
        const QString id = QStringLiteral("t%1").arg(n++);
        const auto item = add(id, 1, target, "original", sha("original"));
        c.tamper(item);
        const QuarantineResult result = restoreQuarantine(qdir, item);
        EXPECT_EQ(result.outcome, c.outcome) << c.name;
        EXPECT_FALSE(result.message().isEmpty());
        EXPECT_FALSE(QFile::exists(target)) << c.name;
        EXPECT_TRUE(QFile::exists(qdir + "/" + id + ".json")) << c.name;
    }
}

TEST_F(Quarantine, RestoreFailuresChangeNothing)
{
    // Content file missing.
    auto item = add("nobin", 1, target);
    // The record stays but its content is gone.
    QFile::remove(qdir + "/nobin.bin");
    EXPECT_FALSE(restoreQuarantine(qdir, item));
    EXPECT_TRUE(QFile::exists(qdir + "/nobin.json"));
    EXPECT_FALSE(QFile::exists(target));

    // Target folder gone: both files stay.
    item = add("nofolder", 1, root.filePath("gone/app.exe"));
    EXPECT_FALSE(restoreQuarantine(qdir, item));
    EXPECT_TRUE(QFile::exists(qdir + "/nofolder.bin"));
    EXPECT_TRUE(QFile::exists(qdir + "/nofolder.json"));
    EXPECT_FALSE(QFile::exists(root.filePath("gone")));

    // A relative original path is refused rather than resolved against the
    // current folder.
    item = add("relative", 1, "restored.exe");
    EXPECT_FALSE(restoreQuarantine(qdir, item));
    EXPECT_TRUE(QFile::exists(qdir + "/relative.bin"));
    EXPECT_FALSE(QFile::exists(QDir::current().filePath("restored.exe")));

    // An id that is not a plain file name is never used to build a path.
    writeBytes(root.filePath("victim.bin"), "keep");
    writeBytes(root.filePath("victim.json"), "keep");
    // These items are built by hand, so no files exist for them. With qdir at root/quarantine,
    // "../victim" would point at root/victim.bin and root/victim.json, which is why those two
    // files must still read "keep".
    for (const QString& id : {QStringLiteral("../victim"), QStringLiteral(".."), QString()}) {
        QuarantineItem evil;
        evil.id = id;
        evil.originalPath = target;
        EXPECT_FALSE(restoreQuarantine(qdir, evil)) << id.toStdString();
        EXPECT_FALSE(deleteQuarantine(qdir, evil)) << id.toStdString();
    }
    EXPECT_EQ(readBytes(root.filePath("victim.bin")), "keep");
    EXPECT_EQ(readBytes(root.filePath("victim.json")), "keep");
    EXPECT_FALSE(QFile::exists(target));
}

TEST_F(Quarantine, DeleteRemovesWhateverIsLeft)
{
    const auto both = add("both", 2, target);
    EXPECT_TRUE(deleteQuarantine(qdir, both));
    EXPECT_FALSE(QFile::exists(qdir + "/both.bin"));
    EXPECT_FALSE(QFile::exists(qdir + "/both.json"));

    // A record whose content is already gone still deletes, and leaves nothing listed.
    const auto recordOnly = add("rec", 3, target);
    QFile::remove(qdir + "/rec.bin");
    EXPECT_TRUE(deleteQuarantine(qdir, recordOnly));
    EXPECT_TRUE(readQuarantine(qdir).isEmpty());

    // A content "file" that cannot be removed keeps the record listed.
    const auto stuck = add("stuck", 4, target);
    QFile::remove(qdir + "/stuck.bin");
    // A folder with something inside now sits where the content file was, so removing it as a file
    // fails.
    QDir().mkpath(qdir + "/stuck.bin/inner");
    EXPECT_FALSE(deleteQuarantine(qdir, stuck));
    EXPECT_EQ(readQuarantine(qdir).size(), 1);
}

} // namespace
