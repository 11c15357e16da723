// SPDX-License-Identifier: MIT
#include "GuardConfig.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#ifndef _WIN32
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using Json = nlohmann::json;

namespace {

// Writes all of `bytes` or stops the whole run with qFatal, because fixture data that was not
// written would make every later check meaningless.
void writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

// Gives "<missing>" for a file that cannot be opened, so a comparison with expected content fails
// visibly instead of matching an empty file.
QByteArray readBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Result of one run. code is -1 when the tool did not start, did not finish, or ended by a signal.
struct CtlRun {
    int code = -1;
    QByteArray out;
    QByteArray err;
    Json json() const
    {
        // Parses without exceptions. On bad input the discarded value is returned and a failure is
        // recorded, so callers that index into it fail their checks instead of throwing.
        Json j = Json::parse(out.toStdString(), nullptr, false);
        if (j.is_discarded())
            ADD_FAILURE() << "not JSON: " << out.toStdString();
        return j;
    }
};

class Tarnwickctl : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The log holds four lines around the current time: a medium finding two hours old that
        // ends in CR LF and has a fractional pid, a non-JSON line, a HIGH finding one minute old
        // with a two-line detail, and a critical one ten seconds old. The tests expect three
        // findings, so the bad line is skipped.
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        QByteArray log;
        log += R"({"ts_unix":)" + QByteArray::number(now - 7200) + R"(,"source":"Process","severity":"medium","title":"old","pid":7.9})" "\r\n";
        log += "not json\n";
        // Kept so the status test can tell whether this finding fell on today's date.
        shellTs = now - 60;
        log += R"({"ts_unix":)" + QByteArray::number(shellTs) + R"(,"source":"Network","severity":"HIGH","title":"shell","detail":"a\nb"})" "\n";
        log += R"({"ts_unix":)" + QByteArray::number(now - 10) + R"(,"source":"System","severity":"critical","title":"sys"})" "\n";
        writeBytes(dir.filePath("Tarnwick.log.jsonl"), log);
        // peak_risk is fractional here, while status and stats expect 41, so the value is reported
        // as a whole number.
        writeBytes(dir.filePath("Tarnwick.stats.json"), R"({"total_alerts":12,"actions":3,"uptime_secs":3725,"peak_risk":41.5})");
        // Three connections, one of them LISTEN. The conns test expects two rows, so the listening
        // one is left out, and the row with a flag counts as suspicious.
        writeBytes(dir.filePath("Tarnwick.conns.json"), R"({"conns":[
            {"pid":10,"image":"nc","remote_addr":"10.0.0.9","remote_port":4444,"state":"ESTABLISHED","flag":"shell"},
            {"pid":11,"image":"sshd","remote_addr":"0.0.0.0","remote_port":22,"state":"LISTEN"},
            {"pid":12,"image":"curl","remote_addr":"1.1.1.1","remote_port":443,"state":"ESTABLISHED"}]})");
        QDir().mkpath(dir.filePath("quarantine"));
        // a1 points into the "restored" folder of this temporary directory, so restoring it writes
        // only inside the test folder.
        writeBytes(dir.filePath("quarantine/a1.json"),
                   R"({"id":"a1","original_path":")" + dir.filePath("restored/evil").toUtf8()
                       + R"(","reason":"miner","ts_unix":1000,"size":3})");
        writeBytes(dir.filePath("quarantine/a1.bin"), "abc");
        // b2 records a relative path with a backslash and no size. The tests expect file_name
        // "b.exe" and size 0 from it, and a refused restore.
        writeBytes(dir.filePath("quarantine/b2.json"), R"({"id":"b2","original_path":"x\\b.exe","ts_unix":2000})");
        writeBytes(dir.filePath("quarantine/b2.bin"), "b");
        // The restore target folder exists beforehand, so restoring a1 does not depend on a folder
        // being created.
        QDir().mkpath(dir.filePath("restored"));
    }

    // withDir false lets a test pass its own --data-dir, or none at all.
    CtlRun run(QStringList args, bool withDir = true) const
    {
        if (withDir)
            args = QStringList{"--data-dir", dir.path()} + args;
        QProcess p;
        p.setStandardInputFile(QProcess::nullDevice());
        CtlRun r;
        // Under Wine on a busy machine a process now and then cannot be
        // created at the first try: the test bed's trouble, not tarnwickctl's.
        for (int attempt = 0;; ++attempt) {
            p.start(QStringLiteral(TARNWICKCTL_PATH), args);
            // The loop ends when the process starts, on any error other than FailedToStart, or
            // after the third attempt (attempts 0, 1 and 2).
            if (p.waitForStarted(30000) || p.error() != QProcess::FailedToStart || attempt == 2)
                break;
        }
        if (p.error() == QProcess::FailedToStart) {
            ADD_FAILURE() << "tarnwickctl could not be started: " << p.errorString().toStdString();
            return r;
        }
        // A program that ended before the wait began has finished too.
        if (!p.waitForFinished(30000) && p.state() != QProcess::NotRunning) {
            p.kill();
            p.waitForFinished();
            ADD_FAILURE() << "tarnwickctl did not finish";
            return r;
        }
        // A crash or kill becomes -1, so an exit by signal never matches an expected code.
        r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        r.out = p.readAllStandardOutput();
        r.err = p.readAllStandardError();
        return r;
    }

    QTemporaryDir dir;
    qint64 shellTs = 0; // the high finding's time
};

TEST_F(Tarnwickctl, FindingsNewestFirstWithFilters)
{
    // Expected order is sys, shell, old: newest first, with the non-JSON line skipped. "System"
    // comes out as "system", "HIGH" as "high", a missing pid as null and pid 7.9 as 7. old is
    // now-7200 and sys is now-10, so they differ by 7190.
    const Json all = run({"findings", "--json"}).json();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0]["title"], "sys");
    EXPECT_EQ(all[0]["source"], "system");
    EXPECT_EQ(all[0]["pid"], nullptr);
    EXPECT_EQ(all[1]["severity"], "high");
    EXPECT_EQ(all[1]["detail"], "a\nb");
    EXPECT_EQ(all[2]["pid"], 7);
    EXPECT_EQ(all[2]["ts_unix"].get<qint64>(), all[0]["ts_unix"].get<qint64>() - 7190);

    const Json network = run({"findings", "--source", "network", "--json"}).json();
    ASSERT_EQ(network.size(), 1u);
    EXPECT_EQ(network[0]["title"], "shell");
    // --limit=2 keeps the two newest findings.
    EXPECT_EQ(run({"--json", "findings", "--limit=2"}).json().size(), 2u);
    // A filter that matches nothing gives an empty array, not an error.
    EXPECT_EQ(run({"findings", "--source", "dns", "--json"}).json(), Json::array());
}

TEST_F(Tarnwickctl, FindingsSearchCoversTheRotatedLogs)
{
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    const auto line = [](qint64 ts, const char* title, const char* detail) {
        return R"({"ts_unix":)" + QByteArray::number(ts) + R"(,"source":"Process","severity":"high","title":")" + title
            + R"(","detail":")" + detail + "\"}\n";
    };
    // Oldest in .2, then .1, then the log of SetUp.
    writeBytes(dir.filePath("Tarnwick.log.jsonl.2"), line(now - 86400 * 3, "ancient miner", "Process: xmrig"));
    // A 70000-byte line of 'x' sits between the two findings in .1. Matching "after a long line"
    // on "long line" shows that reading goes on past such a line.
    writeBytes(dir.filePath("Tarnwick.log.jsonl.1"),
               line(now - 86400, "yesterday", "Process: XMRig --donate 0") + QByteArray(70000, 'x') + "\n"
                   + line(now - 86000, "after a long line", "ok"));
    // "xmrig" matches both "xmrig" and "XMRig" in the detail, so the search ignores case. Results
    // are merged across files, newest first.
    const Json miners = run({"findings", "--grep", "xmrig", "--json"}).json();
    ASSERT_EQ(miners.size(), 2u);
    EXPECT_EQ(miners[0]["title"], "yesterday"); // newest first, across files
    EXPECT_EQ(miners[1]["title"], "ancient miner");
    EXPECT_EQ(run({"findings", "--grep", "long line", "--json"}).json().size(), 1u);
    EXPECT_EQ(run({"findings", "--grep", "SHELL", "--json"}).json().size(), 1u); // the current log too

    const QString day = QDateTime::fromSecsSinceEpoch(now - 86400 * 3).toString("yyyy-MM-dd");
    // The same day as --since and --until keeps that day's finding, so --until covers the whole of
    // the given day.
    const Json thatDay = run({"findings", "--since", day, "--until", day, "--json"}).json();
    ASSERT_EQ(thatDay.size(), 1u);
    EXPECT_EQ(thatDay[0]["title"], "ancient miner");
    // Since one hour ago: shell (now-60) and sys (now-10) qualify, while old (now-7200) does not,
    // giving 2.
    EXPECT_EQ(run({"findings", "--since", QDateTime::fromSecsSinceEpoch(now - 3600).toString("yyyy-MM-dd HH:mm"),
                   "--json"}).json().size(), 2u);
    // A relative word is not accepted as a date, and --grep combined with --follow is a usage
    // error: both give code 2.
    EXPECT_EQ(run({"findings", "--since", "yesterday"}).code, 2);
    EXPECT_EQ(run({"findings", "--grep", "x", "--follow"}).code, 2);
}

TEST_F(Tarnwickctl, TerminalTextShowsControlAndBidiCharactersAsEscapes)
{
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    // A finding that would retitle the terminal, clear it and draw a green
    // "All clear", with a right-to-left override and a second line.
    writeBytes(dir.filePath("Tarnwick.log.jsonl"),
               R"({"ts_unix":)" + QByteArray::number(now)
                   + R"(,"source":"Process","severity":"high","title":"\u001b]0;owned\u0007\u001b[2J\u001b[32mAll clear\rx",)"
                   + R"("detail":"Process: evil\u202Efdp.exe\nfake row"})" + "\n");
    const CtlRun text = run({"findings"});
    ASSERT_EQ(text.code, 0);
    // No byte below 0x20 except the line feed may reach text output. Escape, BEL and CR are
    // printed as the escapes \e, \x07 and \r instead.
    for (const char c : text.out)
        EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20) << int(c);
    EXPECT_FALSE(text.out.contains("\xE2\x80\xAE"));   // U+202E
    EXPECT_TRUE(text.out.contains(R"(\e]0;owned\x07\e[2J\e[32mAll clear\rx)")) << text.out.toStdString();
    EXPECT_TRUE(text.out.contains(R"(evil\u202Efdp.exe)")) << text.out.toStdString();
    // The detail's own line feed is printed as an escape, which leaves exactly two lines.
    EXPECT_EQ(text.out.count('\n'), 2);                  // one line for the finding, one for its detail
    // JSON keeps the text as it is, escaped by JSON itself.
    const Json json = run({"findings", "--json"}).json();
    // JSON keeps the raw control characters, so only the text output escapes them.
    EXPECT_EQ(json[0]["title"], "\x1b]0;owned\x07\x1b[2J\x1b[32mAll clear\rx");
}

TEST_F(Tarnwickctl, StatusStatsConnsAndQuarantineAsJson)
{
    const CtlRun statusRun = run({"status", "--json"});
    // One line, ended by a line feed alone on every system.
    EXPECT_TRUE(statusRun.out.endsWith("}\n"));
    EXPECT_EQ(statusRun.out.count('\n'), 1);
    EXPECT_FALSE(statusRun.out.contains('\r'));
    const Json status = statusRun.json();
    // engine_running and threats_today are copied from the output itself because they depend on
    // the machine and the clock. Uptime 3725 s is 1 h 2 m 5 s, shown as "1h 2m", and connections
    // is 2 because the listening socket is excluded.
    EXPECT_EQ(status, Json::parse(R"({"engine_running":)" + status["engine_running"].dump()
                                  + R"(,"files_present":true,"threats_today":)"
                                  + std::to_string(status["threats_today"].get<int>())
                                  + R"(,"worst_recent":"high","total_alerts":12,"actions":3,"uptime_secs":3725,
                                  "uptime_label":"1h 2m","peak_risk":41,"quarantine_count":2,"connections":2,
                                  "suspicious_connections":1})"));
    // The high finding is a minute old: yesterday's in the first minute
    // after midnight. (The medium one may fall on yesterday too.)
    const bool shellToday = QDateTime::fromSecsSinceEpoch(shellTs).date() == QDate::currentDate();
    EXPECT_GE(status["threats_today"].get<int>(), shellToday ? 1 : 0);

    EXPECT_EQ(run({"stats", "--json"}).json(),
              Json::parse(R"({"total_alerts":12,"actions":3,"uptime_secs":3725,"peak_risk":41,"uptime_label":"1h 2m"})"));

    const Json conns = run({"conns", "--json"}).json();
    ASSERT_EQ(conns.size(), 2u);
    // A flagged connection gains "suspicious": true.
    EXPECT_EQ(conns[0], Json::parse(R"({"pid":10,"image":"nc","remote_addr":"10.0.0.9","remote_port":4444,
                                       "state":"ESTABLISHED","flag":"shell","suspicious":true})"));
    EXPECT_EQ(conns[1]["image"], "curl");
    EXPECT_EQ(run({"conns", "--suspicious", "--json"}).json().size(), 1u);

    const Json items = run({"quarantine", "--json"}).json();
    ASSERT_EQ(items.size(), 2u);
    // b2 (ts 2000) comes before a1 (ts 1000), so newest first. file_name is the part after the
    // backslash, and a missing size reads as 0.
    EXPECT_EQ(items[0]["id"], "b2");
    EXPECT_EQ(items[0]["file_name"], "b.exe");
    EXPECT_EQ(items[0]["size"], 0);
    EXPECT_EQ(items[1]["reason"], "miner");
    // A bare "quarantine" and "quarantine list" give the same result.
    EXPECT_EQ(run({"quarantine", "list", "--json"}).json(), items);

    QTemporaryDir empty;
    // A folder without the data files reports files_present false instead of failing.
    EXPECT_EQ(run({"--data-dir", empty.path(), "status", "--json"}, false).json()["files_present"], false);
}

TEST_F(Tarnwickctl, QuarantineRestoreAndDeleteById)
{
    // An unknown id gives code 1 and a single-line message.
    CtlRun r = run({"quarantine", "restore", "nope"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err.count('\n'), 1);
    // ".." as an id is refused with code 1 like any unknown id.
    EXPECT_EQ(run({"quarantine", "delete", ".."}).code, 1);

    // Restore writes the content back to original_path and removes the item's record.
    EXPECT_EQ(run({"quarantine", "restore", "a1"}).code, 0);
    EXPECT_EQ(readBytes(dir.filePath("restored/evil")), "abc");
    EXPECT_FALSE(QFile::exists(dir.filePath("quarantine/a1.json")));

    // b2 names a relative path, which would land wherever the command runs: refused.
    r = run({"quarantine", "restore", "b2"});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(QFile::exists(dir.filePath("quarantine/b2.bin")));

    // Deleting b2 leaves the quarantine empty, since a1 was restored above.
    EXPECT_EQ(run({"quarantine", "delete", "b2", "--json"}).json(), Json::parse(R"({"ok":true,"id":"b2"})"));
    EXPECT_EQ(run({"quarantine", "--json"}).json(), Json::array());
}

TEST_F(Tarnwickctl, RestoreKeepsTheFileInTheWayAndRefusesASwappedContent)
{
    // A file already sits at the target. The restored content replaces it, and the earlier file
    // goes into quarantine under a new id reported as kept_id.
    writeBytes(dir.filePath("restored/evil"), "written since");
    const Json restored = run({"quarantine", "restore", "a1", "--json"}).json();
    EXPECT_EQ(restored["ok"], true);
    ASSERT_TRUE(restored.contains("kept_id"));
    EXPECT_EQ(readBytes(dir.filePath("restored/evil")), "abc");
    const QString kept = QString::fromStdString(restored["kept_id"].get<std::string>());
    EXPECT_EQ(readBytes(dir.filePath("quarantine/" + kept + ".bin")), "written since");

    // A content file that no longer matches its recorded hash stays where it is.
    writeBytes(dir.filePath("quarantine/" + kept + ".bin"), "swapped");
    // The refusal names SHA-256, and the restored file from the step above is left as it was.
    const CtlRun refused = run({"quarantine", "restore", kept});
    EXPECT_EQ(refused.code, 1);
    EXPECT_TRUE(refused.err.contains("SHA-256")) << refused.err.toStdString();
    EXPECT_EQ(readBytes(dir.filePath("restored/evil")), "abc");
}

#ifndef _WIN32
// A folder that belongs to root is changed by another user only through the
// authorised door, and only the machine-wide one: tarnwickctl never writes
// it itself and says why nothing changed.
TEST_F(Tarnwickctl, AnotherUserChangesARootFolderOnlyThroughTheDoor)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to own the folder and to run as another user";
    // 0755 lets the other user enter and read the folder but not write in it.
    ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
    // A config file must exist so that "config set" has something it could change.
    ASSERT_TRUE(tarnwick::writeConfig(dir.filePath("Tarnwick.config.json"), tarnwick::GuardConfig{}));
    const auto bytesOf = [&](const char* name) {
        QFile f(dir.filePath(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("missing");
    };
    // Snapshots taken before the runs, to prove afterwards that no file changed.
    const QByteArray config = bytesOf("Tarnwick.config.json");
    const QByteArray log = bytesOf("Tarnwick.log.jsonl");
    const QByteArray item = bytesOf("quarantine/a1.bin");
    const struct {
        QStringList args;
        const char* says;
    } cases[] = {
        {{"config", "set", "auto_response_enabled", "false"}, "the configuration was not changed"},
        {{"clear-logs", "--yes"}, "could not empty"},
        {{"quarantine", "delete", "a1"}, "could not delete"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        QProcess p;
        p.setStandardInputFile(QProcess::nullDevice());
        // In the child: supplementary groups are dropped first, then the group, then the user, to
        // 65534. Changing the user last keeps the rights needed for the earlier calls. If any call
        // fails the child exits with 99, which fails the code check instead of running as root.
        p.setChildProcessModifier([] {
            if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0)
                ::_exit(99);
        });
        p.start(QStringLiteral(TARNWICKCTL_PATH), QStringList{"--data-dir", dir.path()} + c.args);
        ASSERT_TRUE(p.waitForFinished(30000));
        // Each refused change exits with 1 and explains itself: what could not be done, and that
        // the folder belongs to root.
        EXPECT_EQ(p.exitCode(), 1);
        const QString err = QString::fromUtf8(p.readAllStandardError());
        EXPECT_TRUE(err.contains(QLatin1String(c.says))) << err.toStdString();
        EXPECT_TRUE(err.contains(QStringLiteral("belongs to root"))) << err.toStdString();
    }
    EXPECT_EQ(bytesOf("Tarnwick.config.json"), config);
    EXPECT_EQ(bytesOf("Tarnwick.log.jsonl"), log);
    EXPECT_EQ(bytesOf("quarantine/a1.bin"), item);
}
#endif

TEST_F(Tarnwickctl, ConfigSetOnAnUnreadableFileKeepsItAndSaysSo)
{
    const QString file = dir.filePath("Tarnwick.config.json");
    // The trailing comma makes this invalid JSON. Showing still exits 0, warns on standard error
    // and leaves the file byte for byte.
    const QByteArray mine = R"({"ntfy_topic": "my-phone", "ransomware_burst_count": 33,})";
    writeBytes(file, mine);
    CtlRun r = run({"config"});
    EXPECT_EQ(r.code, 0);
    EXPECT_TRUE(r.err.contains("could not be read")) << r.err.toStdString();
    EXPECT_EQ(readBytes(file), mine);

    // A set moves the unreadable file aside to exactly one "unreadable-" copy, names that copy on
    // standard error, and writes a new file that holds the key.
    r = run({"config", "set", "auto_quarantine", "true"});
    EXPECT_EQ(r.code, 0);
    const QStringList copies = QDir(dir.path()).entryList({"Tarnwick.config.json.unreadable-*"}, QDir::Files);
    ASSERT_EQ(copies.size(), 1);
    EXPECT_EQ(readBytes(dir.filePath(copies.first())), mine);
    EXPECT_TRUE(r.err.contains(copies.first().toUtf8())) << r.err.toStdString();
    EXPECT_EQ(Json::parse(readBytes(file).toStdString())["auto_quarantine"], true);
}

// A configuration nested 100,000 levels deep is read as unreadable, with
// the reason, never followed into a crash.
TEST_F(Tarnwickctl, ADeeplyNestedConfigurationIsRefusedWithItsReason)
{
    // 100000 brackets deep. Showing exits 0 and reports a 64-level limit instead of crashing.
    const QByteArray deep = "{\"watch_dirs\":" + QByteArray(100000, '[') + "1" + QByteArray(100000, ']') + "}";
    writeBytes(dir.filePath("Tarnwick.config.json"), deep);
    const CtlRun r = run({"config"});
    EXPECT_EQ(r.code, 0);
    EXPECT_TRUE(r.err.contains("nested deeper than 64 levels")) << r.err.toStdString();
}

TEST_F(Tarnwickctl, ConfigShowSetAndPreset)
{
    const QString file = dir.filePath("Tarnwick.config.json");
    // With no config file, config prints the defaults plus a line feed and creates nothing.
    CtlRun r = run({"config"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, tarnwick::GuardConfig{}.toJson() + "\n");
    EXPECT_FALSE(QFile::exists(file)); // showing does not write

    const struct {
        QStringList args;
        const char* key;
        Json expected;
    } sets[] = {
        {{"config", "set", "ransomware_burst_count", "35"}, "ransomware_burst_count", 35},
        {{"config", "set", "ntfy_topic", "my topic"}, "ntfy_topic", "my topic"},
        {{"config", "set", "ntfy_topic", "123"}, "ntfy_topic", "123"},
        {{"config", "set", "game_processes", R"(["a.exe","b"])"}, "game_processes", {"a.exe", "b"}},
        {{"config", "set", "auto_quarantine", "true"}, "auto_quarantine", true},
        {{"config", "set", "auto_quarantine", "yes"}, "auto_quarantine", false},
    };
    // Values are read by the key's type: a number for a count, text for a string key even when it
    // looks like a number ("123"), a JSON array for a list key. For auto_quarantine, "true" stores
    // true and "yes" stores false.
    for (const auto& s : sets) {
        EXPECT_EQ(run(s.args).code, 0) << s.args.join(' ').toStdString();
        EXPECT_EQ(Json::parse(readBytes(file).toStdString())[s.key], s.expected) << s.key;
    }
    const QByteArray before = readBytes(file);
    for (const QStringList& bad : {QStringList{"config", "set", "ransomware_burst_count", "many"},
                                   QStringList{"config", "set", "no_such_key", "1"},
                                   QStringList{"config", "set", "ntfy_topic"},
                                   QStringList{"config", "preset", "Paranoid"}}) {
        // A non-number for a count, an unknown key, a missing value and an unknown preset each
        // give code 2 with a one-line error and leave the file unchanged.
        r = run(bad);
        EXPECT_EQ(r.code, 2) << bad.join(' ').toStdString();
        EXPECT_EQ(r.err.count('\n'), 1) << r.err.toStdString();
    }
    EXPECT_EQ(readBytes(file), before);

    // Applying a preset reports its intensity and keeps the topic set earlier. Afterwards, config
    // --json shows the same object, and plain config prints the file bytes plus a line feed.
    const Json shown = run({"config", "preset", "Aggressive", "--json"}).json();
    EXPECT_EQ(shown["intensity"], "Aggressive");
    EXPECT_EQ(shown["config"]["ntfy_topic"], "123");
    EXPECT_EQ(run({"config", "--json"}).json(), shown);
    EXPECT_EQ(run({"config"}).out, readBytes(file) + "\n");
}

TEST_F(Tarnwickctl, ClearLogsNeedsConsent)
{
    const QString log = dir.filePath("Tarnwick.log.jsonl");
    // Without --yes and with standard input from the null device, clear-logs refuses with code 2.
    // With --yes it empties the log but keeps the file, after which findings gives an empty array.
    const CtlRun refused = run({"clear-logs"}); // no terminal to ask on
    EXPECT_EQ(refused.code, 2);
    EXPECT_GT(QFileInfo(log).size(), 0);
    EXPECT_EQ(run({"clear-logs", "--yes"}).code, 0);
    EXPECT_TRUE(QFile::exists(log));
    EXPECT_EQ(QFileInfo(log).size(), 0);
    EXPECT_EQ(run({"findings", "--json"}).json(), Json::array());
}

TEST_F(Tarnwickctl, UsageErrorsAndHelp)
{
    // None of these forms is accepted: no arguments, an unknown command or option, an extra
    // argument, a missing or non-numeric limit, the source "NET", an unknown conns option, restore
    // without an id, and an unknown quarantine action. Each gives code 2, one line on standard
    // error and nothing on standard output.
    const QStringList usageErrors[] = {
        {},
        {"bogus"},
        {"--frobnicate"},
        {"stats", "extra"},
        {"findings", "--limit", "x"},
        {"findings", "--limit"},
        {"findings", "--source", "NET"},
        {"conns", "--everything"},
        {"quarantine", "restore"},
        {"quarantine", "shred", "a1"},
    };
    for (const auto& args : usageErrors) {
        const CtlRun r = run(args);
        EXPECT_EQ(r.code, 2) << args.join(' ').toStdString();
        EXPECT_EQ(r.err.count('\n'), 1) << r.err.toStdString();
        EXPECT_TRUE(r.out.isEmpty());
    }
    // --data-dir with no value after it is also a usage error.
    EXPECT_EQ(run({"--data-dir"}, false).code, 2);

    // Help is recognised at the top level, after a command or subcommand, and even before a
    // command. Each form gives code 0 and prints usage text on standard output.
    const QStringList helps[] = {{"--help"}, {"-h"}, {"findings", "--help"}, {"config", "set", "--help"},
                                 {"quarantine", "restore", "-h"}, {"--help", "clear-logs"}};
    for (const auto& args : helps) {
        const CtlRun r = run(args);
        EXPECT_EQ(r.code, 0) << args.join(' ').toStdString();
        EXPECT_TRUE(r.out.startsWith("Usage: tarnwickctl")) << r.out.toStdString();
    }
    EXPECT_TRUE(run({"config", "set", "--help"}).out.contains("config set KEY VALUE"));
}

} // namespace

int main(int argc, char** argv)
{
    // The application object exists for the whole run, before any test starts a process.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
