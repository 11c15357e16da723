// SPDX-License-Identifier: MIT
#include "Conn.h"
#include "GuardStats.h"
#include "JsonRead.h"
#include "TestFiles.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace tarnwick;
using tarnwick::test::writeBytes;

namespace {

// Expected labels: under 60 s, seconds; under 3600, minutes and seconds; from 3600 on, hours and
// minutes with seconds dropped (3725 = 1 h + 125 s, so "1h 2m"). Hours never roll into days
// (360000 gives "100h 0m"), and a negative value shows as "0s".
TEST(GuardStats, UptimeLabel)
{
    const struct {
        qint64 secs;
        const char* label;
    } cases[] = {
        {0, "0s"}, {42, "42s"}, {59, "59s"}, {60, "1m 0s"}, {65, "1m 5s"}, {303, "5m 3s"},
        {3600, "1h 0m"}, {3725, "1h 2m"}, {7500, "2h 5m"}, {360000, "100h 0m"}, {-5, "0s"},
    };
    for (const auto& c : cases)
        EXPECT_EQ((GuardStats{0, 0, c.secs, 0}.uptimeLabel()), QLatin1String(c.label)) << c.secs;
}

// Fractions are cut toward zero (40.9 to 40, -1.9 to -1) and null reads as 0. threats and
// quarantined never show in the expected values but must still be numbers: one badly typed key, a
// non-object, truncated JSON or an empty file gives all zeros, dropping even a valid total_alerts.
TEST(GuardStats, ReadsNumbersOrNothing)
{
    const struct {
        const char* json;
        GuardStats expected;
    } cases[] = {
        {R"({"total_alerts": 12, "actions": 3, "uptime_secs": 3725, "peak_risk": 41})", {12, 3, 3725, 41}},
        {R"({"peak_risk": 40.9, "total_alerts": null, "extra": "x"})", {0, 0, 0, 40}},
        {R"({"threats": 5, "quarantined": 2.5, "actions": -1.9})", {0, -1, 0, 0}},
        {R"({"threats": "5", "total_alerts": 12})", {}},
        {R"({"quarantined": [], "total_alerts": 12})", {}},
        {R"({"actions": true})", {}},
        {R"([1, 2])", {}},
        {R"({"total_alerts": 1)", {}},
        {"", {}},
    };
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Tarnwick.stats.json"));
    // A file that does not exist yet reads as all zeros.
    EXPECT_EQ(readStats(path), GuardStats{});
    for (const auto& c : cases) {
        writeBytes(path, c.json);
        EXPECT_EQ(readStats(path), c.expected) << c.json;
    }
}

TEST(GuardStats, OversizedFileCountsAsUnreadable)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Tarnwick.stats.json"));
    // The pad alone is kWholeFileCap bytes, so with the wrapper the valid JSON is over the cap and
    // must be refused.
    QByteArray big = R"({"total_alerts": 7, "pad": ")";
    big += QByteArray(jsonread::kWholeFileCap, ' ');
    big += "\"}";
    writeBytes(path, big);
    EXPECT_EQ(readStats(path), GuardStats{});
    // A folder path reads as all zeros too.
    EXPECT_EQ(readStats(dir.path()), GuardStats{});
}

// The expected list keeps file order and drops pids 11, 12 and 13 but keeps the flagged 14, which
// listens on "::". Fractions are cut (14.8 to 14, 80.5 to 80), a missing pid reads as 0, missing
// text reads as "?", and a numeric address turns into "7". A missing flag reads as "ok", which is
// not suspicious, while "OK" in capitals is.
TEST(Conns, FiltersAndKeepsFileOrder)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Tarnwick.conns.json"));
    writeBytes(path, R"({"conns": [
        {"pid": 10, "image": "a", "remote_addr": "1.2.3.4", "remote_port": 443, "state": "ESTABLISHED"},
        {"pid": 11, "image": "b", "remote_addr": "0.0.0.0", "remote_port": 443, "state": "ESTABLISHED"},
        {"pid": 12, "image": "c", "remote_addr": "5.6.7.8", "remote_port": 0, "state": "ESTABLISHED"},
        {"pid": 13, "image": "d", "remote_addr": "5.6.7.8", "remote_port": 80, "state": "LISTEN"},
        {"pid": 14.8, "remote_addr": "::", "remote_port": 80.5, "state": "listen", "flag": "beacon",
         "local_addr": {"any": 1}, "local_port": 5000},
        {"remote_port": 22, "remote_addr": 7, "flag": "OK"},
        {"pid": 16, "remote_addr": "9.9.9.9", "remote_port": 53, "state": "ESTABLISHED", "flag": "ok"}
    ]})");
    const auto conns = readConns(path);
    ASSERT_EQ(conns.size(), 4);
    EXPECT_EQ(conns[0], (Conn{10, QStringLiteral("a"), QStringLiteral("1.2.3.4"), 443, QStringLiteral("ESTABLISHED"), QStringLiteral("ok")}));
    EXPECT_FALSE(conns[0].suspicious());
    EXPECT_EQ(conns[1], (Conn{14, QStringLiteral("?"), QStringLiteral("::"), 80, QStringLiteral("listen"), QStringLiteral("beacon")}));
    EXPECT_TRUE(conns[1].suspicious());
    EXPECT_EQ(conns[2], (Conn{0, QStringLiteral("?"), QStringLiteral("7"), 22, QStringLiteral("?"), QStringLiteral("OK")}));
    EXPECT_TRUE(conns[2].suspicious());
    EXPECT_EQ(conns[3].pid, 16);
}

// A null or absent "conns" is an empty ok list. A wrong shape, truncated JSON or a stray byte
// after the object makes the whole file unreadable. A bad element is only counted as skipped: the
// last case skips three ({"local_port":"80"}, 3, {"remote_port":[1]}) and keeps the one good
// entry.
TEST(Conns, ABadElementHidesOnlyItselfAndABadFileIsReportedUnreadable)
{
    const QByteArray good = R"({"pid": 1, "remote_addr": "1.1.1.1", "remote_port": 1, "flag": "shell"})";
    const struct {
        QByteArray json;
        ReadStatus::State state;
        int kept;
        int skipped;
    } cases[] = {
        {R"({"conns": null})", ReadStatus::State::ok, 0, 0},
        {R"({})", ReadStatus::State::ok, 0, 0},
        {R"({"conns": {}})", ReadStatus::State::unreadable, 0, 0},
        {R"([{"pid": 1}])", ReadStatus::State::unreadable, 0, 0},
        {R"({"conns": [)", ReadStatus::State::unreadable, 0, 0},
        {"{\"conns\": [" + good + "]}\xff", ReadStatus::State::unreadable, 0, 0},
        // One malformed entry before a reverse shell must not hide it.
        {R"({"conns": [{"pid": "2"}, )" + good + "]}", ReadStatus::State::ok, 1, 1},
        {R"({"conns": [)" + good + R"(, {"local_port": "80"}, 3, {"remote_port": [1]}]})", ReadStatus::State::ok, 1, 3},
    };
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Tarnwick.conns.json"));
    EXPECT_EQ(readConnsChecked(path).status.state, ReadStatus::State::missing);
    for (const auto& c : cases) {
        writeBytes(path, c.json);
        const auto read = readConnsChecked(path);
        EXPECT_EQ(read.status.state, c.state) << c.json.constData();
        EXPECT_EQ(read.value.size(), c.kept) << c.json.constData();
        EXPECT_EQ(read.status.skipped, c.skipped) << c.json.constData();
        // A file counts as unreadable exactly when an error text is set.
        EXPECT_EQ(read.status.unreadable(), !read.status.error.isEmpty()) << c.json.constData();
        // readConns must give the same list as the checked reader.
        EXPECT_EQ(readConns(path), read.value);
        if (c.kept > 0) {
            EXPECT_EQ(read.value.first().flag, QStringLiteral("shell"));
        }
    }
}

TEST(GuardStats, AWrongTypeIsReportedInsteadOfShownAsZero)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Tarnwick.stats.json"));
    EXPECT_EQ(readStatsChecked(path).status.state, ReadStatus::State::missing);
    writeBytes(path, R"({"total_alerts": 12, "threats": "5"})");
    auto read = readStatsChecked(path);
    EXPECT_TRUE(read.status.unreadable());
    // The error names the offending key.
    EXPECT_EQ(read.status.error, QStringLiteral("threats is not a number"));
    writeBytes(path, R"({"total_alerts": 12,)");
    read = readStatsChecked(path);
    EXPECT_TRUE(read.status.unreadable());
    // A parse error is expected to give its position.
    EXPECT_TRUE(read.status.error.contains(QStringLiteral("line 1"))) << read.status.error.toStdString();
    writeBytes(path, R"({"total_alerts": 12})");
    read = readStatsChecked(path);
    EXPECT_FALSE(read.status.problem());
    EXPECT_EQ(read.value.totalAlerts, 12);
}

} // namespace
