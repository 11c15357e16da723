// SPDX-License-Identifier: MIT
#include "FindingsSearch.h"
#include "TestFiles.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace tarnwick;

namespace {

QByteArray line(qint64 ts, const QByteArray& title, const QByteArray& detail)
{
    return R"({"ts_unix":)" + QByteArray::number(ts) + R"(,"source":"Process","severity":"high","title":")" + title
        + R"(","detail":")" + detail + "\"}\n";
}

} // namespace

// The newest matches are kept across the rotated files, in log order, and
// every match is counted; a search told to stop says it did not finish.
TEST(FindingsSearch, NewestMatchesAcrossRotatedFilesWithTheirCount)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString log = QDir(dir.path()).filePath(QStringLiteral("Tarnwick.log.jsonl"));
    QByteArray oldest, older, current;
    for (int i = 0; i < 40; ++i)
        oldest += line(1000 + i, "miner " + QByteArray::number(i), "Process: xmrig");
    older += line(2000, "shell", "Process: nc") + line(2001, "miner 40", "Process: XMRIG --donate 0");
    current += line(3000, "miner 41", "Process: xmrig") + line(3001, "decoy", "nothing here");
    test::writeBytes(log + QStringLiteral(".2"), oldest);
    test::writeBytes(log + QStringLiteral(".1"), older);
    test::writeBytes(log, current);

    FindingsQuery query;
    query.text = QStringLiteral("xmrig");
    const FindingsFound found = searchNewestFindings(log, query, 3);
    EXPECT_TRUE(found.complete);
    EXPECT_EQ(found.matched, 42);
    ASSERT_EQ(found.newest.size(), 3);
    EXPECT_EQ(found.newest[0].title, QStringLiteral("miner 39"));
    EXPECT_EQ(found.newest[1].title, QStringLiteral("miner 40"));
    EXPECT_EQ(found.newest[2].title, QStringLiteral("miner 41"));
    // The whole-history reader agrees on what matches.
    EXPECT_EQ(searchFindings(log, query).size(), 42);

    int lines = 0;
    const FindingsFound stopped = searchNewestFindings(log, query, 3, [&] { return ++lines <= 10; });
    EXPECT_FALSE(stopped.complete);
    EXPECT_EQ(stopped.matched, 10);
}
