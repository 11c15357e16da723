// SPDX-License-Identifier: MIT
#include "FileStamp.h"
#include "TestFiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

using namespace tarnwick;
using tarnwick::test::writeBytes;

namespace {

// Sets a file's modification time; fails the test when it cannot.
void setModified(const QString& path, const QDateTime& when)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.setFileTime(when, QFileDevice::FileModificationTime));
}

struct StampCase {
    const char* name;
    bool folder; // stamp the folder "q" instead of the file "log"
    std::function<void(const QDir& dir, const QDateTime& old)> change;
    bool unchanged;
};

class FileStampChanges : public ::testing::TestWithParam<StampCase> {};

// Each change a reader must not miss, on a file and on a folder whose
// times are old (so the first stamp is settled).
TEST_P(FileStampChanges, AnEqualSettledStampMeansNothingChanged)
{
    const StampCase& c = GetParam();
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QDir dir(tmp.path());
    const QDateTime old = QDateTime::currentDateTimeUtc().addSecs(-3600);
    writeBytes(dir.filePath("log"), "one\n");
    ASSERT_TRUE(dir.mkdir("q"));
    writeBytes(dir.filePath("q/x.json"), "{}");
    setModified(dir.filePath("log"), old);
    setModified(dir.filePath("q/x.json"), old);

    // Taken "later": every time in the files is more than the settling
    // margin before it.
    auto stamp = [&] {
        const QDateTime later = QDateTime::currentDateTimeUtc().addMSecs(FileStamp::kSettleMs + 1000);
        return c.folder ? FileStamp::ofFolder(dir.filePath("q"), later) : FileStamp::ofFile(dir.filePath("log"), later);
    };
    const FileStamp before = stamp();
    ASSERT_TRUE(before.settled());
    c.change(dir, old);
    EXPECT_EQ(before.unchangedAt(stamp()), c.unchanged);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FileStampChanges,
    ::testing::Values(
        StampCase{"file_untouched", false, [](const QDir&, const QDateTime&) {}, true},
        StampCase{"file_appended", false,
                  [](const QDir& d, const QDateTime& old) {
                      writeBytes(d.filePath("log"), "one\ntwo\n");
                      setModified(d.filePath("log"), old);
                  },
                  false},
        StampCase{"file_same_size_later_time", false,
                  [](const QDir& d, const QDateTime& old) {
                      writeBytes(d.filePath("log"), "six\n");
                      setModified(d.filePath("log"), old.addSecs(1));
                  },
                  false},
        StampCase{"file_removed", false, [](const QDir& d, const QDateTime&) { QFile::remove(d.filePath("log")); },
                  false},
        StampCase{"folder_untouched", true, [](const QDir&, const QDateTime&) {}, true},
        StampCase{"folder_entry_added", true,
                  [](const QDir& d, const QDateTime&) { writeBytes(d.filePath("q/y.json"), "{}"); }, false},
        StampCase{"folder_entry_renamed", true,
                  [](const QDir& d, const QDateTime&) {
                      QFile::rename(d.filePath("q/x.json"), d.filePath("q/z.json"));
                  },
                  false},
        StampCase{"folder_entry_rewritten_in_place", true,
                  [](const QDir& d, const QDateTime& old) {
                      writeBytes(d.filePath("q/x.json"), "[]");
                      setModified(d.filePath("q/x.json"), old.addSecs(1));
                  },
                  false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FileStamp, AStampOfJustWrittenContentProvesNothing)
{
    QTemporaryDir tmp;
    const QString path = tmp.filePath("log");
    writeBytes(path, "one\n");
    // Two writes of one size within one tick of the file system's clock
    // leave equal stamps: only a settled stamp may vouch for the content.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const FileStamp first = FileStamp::ofFile(path, now);
    EXPECT_FALSE(first.settled());
    EXPECT_FALSE(first.unchangedAt(FileStamp::ofFile(path, now)));
    EXPECT_FALSE(FileStamp().unchangedAt(FileStamp::ofFile(path, now.addSecs(10))));
    EXPECT_TRUE(FileStamp::ofFile(path, now.addSecs(10)).unchangedAt(FileStamp::ofFile(path, now.addSecs(10))));
}

} // namespace
