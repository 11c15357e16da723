// SPDX-License-Identifier: MIT
// An administrator restoring from a quarantine another user keeps writes
// the file back only where that user could have written it.

#include "QuarantineItem.h"
#include "TestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace tarnwick;
using tarnwick::test::readBytes;
using tarnwick::test::writeBytes;

namespace {

// Served-user uid used throughout so files can be handed to an account other than root.
constexpr uid_t kUser = 65534; // nobody: a user who is not root

// Uses lchown, so a link at the path would change owner itself rather than its target; gid_t(-1)
// leaves the group as it is.
bool chownTo(const QString& path, uid_t uid)
{
    return ::lchown(QFile::encodeName(path).constData(), uid, gid_t(-1)) == 0;
}

bool chmodTo(const QString& path, mode_t mode)
{
    return ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

} // namespace

// Each case builds a quarantine owned by kUser whose item points into a destination folder with a
// varying owner and mode. Root's restore must succeed only where kUser could have created or
// replaced the file.
TEST(QuarantineOwner, RootRestoresOnlyWhereTheQuarantinesOwnerCouldWrite)
{
    // Handing files to another uid needs root, so other runs skip.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root: files are given to another user";
    struct Case {
        const char* name;
        uid_t folderOwner;
        mode_t folderMode;
        bool fileInTheWay; // root's own file already at the name
        // Whether the quarantined bytes are expected at the target after the restore.
        bool restored;
    } cases[] = {
        {"root's folder", 0, 0755, false, false},
        {"root's folder, root's file in the way", 0, 0755, true, false},
        {"the user's folder", kUser, 0755, false, true},
        {"a sticky shared folder", 0, 01777, false, true},
        {"a sticky shared folder, root's file in the way", 0, 01777, true, false},
    };
    // Root's 0755 folder is not writable by kUser. kUser's own folder is. A sticky 01777 folder
    // lets kUser create a name but not replace root's file there.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh temporary folder per case, so one case's restore cannot affect the next.
        QTemporaryDir tmp;
        ASSERT_TRUE(tmp.isValid());
        const QString qdir = tmp.filePath(QStringLiteral("quarantine"));
        const QString dest = tmp.filePath(QStringLiteral("dest"));
        ASSERT_TRUE(QDir().mkpath(qdir));
        ASSERT_TRUE(QDir().mkpath(dest));
        ASSERT_TRUE(chownTo(dest, c.folderOwner));
        ASSERT_TRUE(chmodTo(dest, c.folderMode));
        const QString target = dest + QStringLiteral("/cfg");
        if (c.fileInTheWay)
            writeBytes(target, "root's own");
        // The recorded size of 8 matches the 8 bytes written to q1.bin below.
        writeBytes(qdir + QStringLiteral("/q1.json"),
                   QStringLiteral(R"({"id":"q1","original_path":"%1","reason":"r","ts_unix":1,"size":8})").arg(target).toUtf8());
        writeBytes(qdir + QStringLiteral("/q1.bin"), "attacker");
        // The quarantine folder and both of its files become kUser's, so the restore treats the
        // quarantine as that user's.
        for (const QString& p : {qdir, qdir + QStringLiteral("/q1.json"), qdir + QStringLiteral("/q1.bin")})
            ASSERT_TRUE(chownTo(p, kUser));
        const auto item = QuarantineItem::fromJson(readBytes(qdir + QStringLiteral("/q1.json")).toStdString());
        ASSERT_TRUE(item);

        const QuarantineResult r = restoreQuarantine(qdir, *item);
        if (c.restored) {
            EXPECT_TRUE(r) << r.message().toStdString();
            EXPECT_EQ(readBytes(target), "attacker");
        } else {
            // On refusal the target is unchanged, either root's file or still absent, and the item
            // stays in quarantine.
            EXPECT_EQ(r.outcome, QuarantineResult::Outcome::targetNotTheirs);
            EXPECT_EQ(readBytes(target), c.fileInTheWay ? QByteArray("root's own") : QByteArray("<missing>"));
            EXPECT_TRUE(QFileInfo::exists(qdir + QStringLiteral("/q1.bin")));
        }
    }
}
