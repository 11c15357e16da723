// SPDX-License-Identifier: MIT
// Each output of the engine made to fail: the failure is counted and said,
// never dropped without a word.

#include "EngineRecords.h"
#include "io/DataFolder.h"
#include "output/AlertLog.h"
#include "output/MetricsFile.h"
#include "output/OutputHealth.h"
#include "output/PhoneNotifier.h"
#include "output/SyslogSender.h"
#include "output/SyslogTarget.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>

using namespace tarnwick;
using namespace tarnwick::engine;

namespace {

// Ceiling for every wait in this file; each wait returns as soon as its condition holds, so this
// only bounds a run that is failing.
constexpr int kWaitMs = 15000;

// Polls cond until it holds or more than ms milliseconds have passed. cond is checked before the
// clock, so a condition already true returns at once, even with ms of zero.
bool waitUntil(const std::function<bool()>& cond, int ms = kWaitMs)
{
    QElapsedTimer t;
    t.start();
    while (!cond()) {
        if (t.elapsed() > ms)
            return false;
        // Runs the Qt event loop for up to 10 ms so queued signals and finished child processes
        // are delivered on this thread; conditions fed by signal handlers, like the failed lists
        // below, could not turn true without it.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
    }
    return true;
}

using Channel = OutputHealth::Channel;

// With a 60'000 ms period, the failure at 0 is said at once. Those at 1'000 and 59'999 fall inside
// the period and stay silent. The one at 60'000 is said again as still failing. The success at
// 61'000 clears the failing state, so the failure at 62'000 is said at once as a new outage, only
// 2'000 ms after the last finding.
TEST(OutputHealth, SaysTheFirstFailureAtOnceThenAtMostOncePerPeriod)
{
    OutputHealth h(60'000);
    struct Step {
        qint64 atMs;
        bool fails;          // false: the channel works
        bool said;           // a finding comes out of this step
        const char* summaryHas;
    };
    const Step steps[] = {
        {0, true, true, "could not be written (disk full)"},
        {1'000, true, false, nullptr},
        {59'999, true, false, nullptr},
        {60'000, true, true, "still (disk full): 3 failures"},
        {61'000, false, false, nullptr},
        {62'000, true, true, "could not be written (disk full)"},
    };
    // Counts every failing step, said or not. The success branch leaves it alone, so h.failures
    // must keep the total across the recovery: five failing steps give 5 at the end.
    qint64 failures = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.atMs);
        if (!s.fails) {
            h.succeeded(Channel::stats);
            EXPECT_FALSE(h.failing(Channel::stats));
            continue;
        }
        ++failures;
        const auto f = h.failed(Channel::stats, QStringLiteral("disk full"), s.atMs);
        ASSERT_EQ(f.has_value(), s.said);
        if (f) {
            EXPECT_EQ(f->title, QStringLiteral("Stats file not written"));
            EXPECT_EQ(f->source, Source::system);
            EXPECT_EQ(f->rule, QStringLiteral("output/stats"));
            EXPECT_TRUE(f->summary.contains(QLatin1String(s.summaryHas))) << f->summary.toStdString();
        }
        EXPECT_EQ(h.failures(Channel::stats), failures);
    }
    // Channels are apart: the stats outage says nothing of the push.
    EXPECT_EQ(h.failures(Channel::push), 0);
    // The push channel's first failure at 62'001 is said at once, though stats spoke at 62'000:
    // each channel keeps its own count and timing.
    EXPECT_TRUE(h.failed(Channel::push, QStringLiteral("curl is not installed"), 62'001).has_value());
}

// Losses are gathered and said as one report. The report's severity comes from the worst finding
// lost, and the running total survives each report.
TEST(OutputHealth, LostFindingsAreSaidOnceWhenTheLogTakesLinesAgain)
{
    OutputHealth h;
    // Nothing lost yet, so there is no report to take.
    EXPECT_FALSE(h.takeLostReport(100).has_value());
    h.findingLost(Severity::low, QStringLiteral("No space left on device"), 100);
    h.findingLost(Severity::critical, QStringLiteral("No space left on device"), 101);
    h.findingLost(Severity::medium, QStringLiteral("File too large"), 102);
    EXPECT_EQ(h.lostTotal(), 3);
    // The three losses are low, critical and medium. A critical one is among them, so the report
    // is rated high, and its summary counts all three.
    const auto report = h.takeLostReport(200);
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(report->title, QStringLiteral("Findings lost"));
    EXPECT_EQ(report->severity, Severity::high) << "a lost critical finding is itself a threat";
    EXPECT_TRUE(report->summary.startsWith(QStringLiteral("3 findings could not be written"))) << report->summary.toStdString();
    EXPECT_TRUE(report->summary.contains(QStringLiteral("File too large")));
    EXPECT_TRUE(report->extra.contains(QStringLiteral("Most severe lost: critical")));
    EXPECT_FALSE(h.takeLostReport(201).has_value()) << "said once";

    // A loss after a taken report starts a fresh one: a single low finding gives a medium report.
    // lostTotal keeps counting across reports, from 3 to 4.
    h.findingLost(Severity::low, QStringLiteral("Disk quota exceeded"), 300);
    const auto again = h.takeLostReport(301);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->severity, Severity::medium);
    EXPECT_TRUE(again->summary.startsWith(QStringLiteral("1 finding could not")));
    EXPECT_EQ(h.lostTotal(), 4);
}

// The same counts reach both outputs: the stats JSON gets lost_findings and output_failures keyed
// by channel name, and the metrics text gets one labelled line per channel.
TEST(OutputHealth, StatsAndMetricsCarryTheCounts)
{
    EngineCounters c;
    c.lostFindings = 4;
    c.outputFailures = {{QStringLiteral("stats"), 2}, {QStringLiteral("push"), 1}};
    const auto j = nlohmann::json::parse(statsDocument(c).toStdString());
    EXPECT_EQ(j["lost_findings"], 4);
    EXPECT_EQ(j["output_failures"]["stats"], 2);
    EXPECT_EQ(j["output_failures"]["push"], 1);

    // Only text() is called on it, so a path under a folder that does not exist is enough.
    MetricsFile m(QStringLiteral("/nonexistent/x.prom"));
    EngineGauges g;
    g.lostFindings = 4;
    g.outputFailures = c.outputFailures;
    const QByteArray text = m.text(g);
    EXPECT_TRUE(text.contains("tarnwick_findings_lost_total 4\n")) << text.toStdString();
    EXPECT_TRUE(text.contains("tarnwick_output_failures_total{output=\"stats\"} 2\n"));
    EXPECT_TRUE(text.contains("tarnwick_output_failures_total{output=\"push\"} 1\n"));
}

// A rotation that cannot rename (a folder in the way of ".1") never loses
// the line: it lands in the current log, and the reason is kept for the
// engine to say.
TEST(AlertLogRotation, ARenameInTheWayKeepsTheLineAndSaysWhy)
{
    QTemporaryDir tmp;
    QString err;
    auto folder = DataFolder::open(tmp.path(), std::nullopt, &err);
    ASSERT_TRUE(folder) << err.toStdString();
    // A non-empty folder sits at the name of the first rotated file, so rotation cannot clear that
    // name.
    ASSERT_TRUE(QDir(tmp.path()).mkpath(AlertLog::fileName() + QStringLiteral(".1/inside")));
    // 300 and 1 are small enough that, with 120-character details, the third append finds a
    // rotation due.
    AlertLog log(*folder, 300, 1);
    Alert a;
    a.ts = QDateTime::fromSecsSinceEpoch(1797225662);
    a.title = QStringLiteral("one");
    a.detail = QString(120, QLatin1Char('x'));
    ASSERT_TRUE(log.append(a));
    // Nothing has been rotated yet, so there is no problem to take.
    EXPECT_TRUE(log.takeRotationProblem().isEmpty());
    a.title = QStringLiteral("two");
    ASSERT_TRUE(log.append(a));
    ASSERT_TRUE(log.append(a)) << "past the size: a rotation is due and fails";
    const QString problem = log.takeRotationProblem();
    EXPECT_TRUE(problem.contains(QStringLiteral("cannot remove Tarnwick.log.jsonl.1"))) << problem.toStdString();
    EXPECT_TRUE(log.takeRotationProblem().isEmpty()) << "taken once";
    QFile f(tmp.filePath(AlertLog::fileName()));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll().count('\n'), 3) << "every line is in the current log";
}

// A failed append must report the errno of its own failure, not whatever errno holds when
// lastError is read later.
TEST(AlertLogRotation, AFailedAppendKeepsItsOwnErrno)
{
    QTemporaryDir tmp;
    QString err;
    auto folder = DataFolder::open(tmp.path(), std::nullopt, &err);
    ASSERT_TRUE(folder) << err.toStdString();
    // A folder where the log should be: no line can go in.
    ASSERT_TRUE(QDir(tmp.path()).mkdir(AlertLog::fileName()));
    // With 1 << 20 (1'048'576) the size is far off, so rotation plays no part; only the failed
    // write matters.
    AlertLog log(*folder, 1 << 20, 3);
    Alert a;
    a.title = QStringLiteral("x");
    ASSERT_FALSE(log.append(a));
    // A folder cannot be opened as the log, so the failure leaves a nonzero error.
    EXPECT_NE(log.lastError(), 0);
    const int kept = log.lastError();
    errno = 0; // what comes after must not change the answer
    EXPECT_EQ(log.lastError(), kept);
}

// Without its wake-up descriptor (no descriptor left), the sender still
// delivers, and its stop does not hang.
TEST(SyslogSenderWithoutWakeup, StillDeliversAndStopsAndSaysWhy)
{
#if defined(__SANITIZE_ADDRESS__)
    // The sender's thread starts under the lowered descriptor limit, where
    // the sanitizers' own run-time cannot open what it needs and reports a
    // fault of its own; the plain build runs this test.
    GTEST_SKIP() << "needs descriptors the sanitizer run-time would lack";
#endif
    // A collector first, while descriptors are there to be had.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    // The port is left at zero so bind picks a free one; getsockname then reads back the chosen
    // port for the target URL.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    socklen_t len = sizeof addr;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    const auto target = SyslogTarget::parse(QStringLiteral("tcp://127.0.0.1:%1").arg(ntohs(addr.sin_port)));
    ASSERT_TRUE(target);

    // No descriptor above the lowest free one: eventfd fails with EMFILE.
    const int probe = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(probe, 0);
    ::close(probe);
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
    rlimit tight = old;
    tight.rlim_cur = rlim_t(probe);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    // The sender is built under that limit, so its wake-up descriptor fails. The limit is restored
    // straight after, so the connection it opens later can still be made.
    auto sender = std::make_unique<SyslogSender>(*target, 10);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &old), 0);
    EXPECT_TRUE(sender->problem().contains(QStringLiteral("no wake-up descriptor"))) << sender->problem().toStdString();

    ASSERT_TRUE(sender->enqueue("hello"));
    ASSERT_TRUE(waitUntil([&] { return sender->sent() == 1; })) << "the message left without a wake-up";
    const int conn = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(conn, 0);
    char buf[64] = {};
    // MSG_PEEK with MSG_DONTWAIT reads without consuming or blocking, so the poll can repeat until
    // 7 bytes are there: the length 5, a space, then the five bytes of hello.
    ASSERT_TRUE(waitUntil([&] { return ::recv(conn, buf, sizeof buf - 1, MSG_DONTWAIT | MSG_PEEK) >= 7; }));
    EXPECT_EQ(QByteArray(buf, 7), QByteArray("5 hello"));
    QElapsedTimer t;
    t.start();
    // Destroying the sender stops it. With no wake-up, it is allowed up to its flush period plus 3
    // s.
    sender.reset();
    EXPECT_LT(t.elapsed(), SyslogSender::kFlushMs + 3000) << "the stop is noticed without a wake-up";
    ::close(conn);
    ::close(listener);
}

// A stand-in curl: counts its runs in `calls`, reads what it is given, and
// exits with `code`.
QString stubCurl(const QTemporaryDir& dir, int code)
{
    // Writes a shell script named curl into dir. It drains stdin so the writer is not cut off,
    // adds one line to calls per run, and exits with code. Only the owner may read, write or run
    // it.
    const QString path = dir.filePath(QStringLiteral("curl"));
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QStringLiteral("#!/bin/sh\ncat > /dev/null\necho run >> '%1'\nexit %2\n")
                .arg(dir.filePath(QStringLiteral("calls")))
                .arg(code)
                .toUtf8());
    f.close();
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

// One line per run; a calls file that was never made means the stub never ran, which gives 0.
int runs(const QTemporaryDir& dir)
{
    QFile f(dir.filePath(QStringLiteral("calls")));
    return f.open(QIODevice::ReadOnly) ? int(f.readAll().count('\n')) : 0;
}

// A critical process finding, the kind that is pushed.
Finding critical()
{
    Finding f;
    f.source = Source::process;
    f.severity = Severity::critical;
    f.title = QStringLiteral("Reverse shell");
    f.process = QStringLiteral("sh");
    f.pid = 7;
    return f;
}

// The server is a local port where nothing is expected to answer; the stubs never contact it. The
// topic is checked below to stay out of failure texts.
GuardConfig pushConfig()
{
    GuardConfig c;
    c.ntfyServer = QStringLiteral("http://127.0.0.1:1");
    c.ntfyTopic = QStringLiteral("secret-topic");
    return c;
}

// Curl fails in two ways. When it exits 7 every time, the stub runs kMaxAttempts times before one
// failure is signalled. When the program path does not exist, nothing runs, yet the reason still
// names kMaxAttempts attempts.
TEST(PhoneNotifierFailures, APushCurlRefusesIsRetriedThenSaid)
{
    struct Case {
        const char* name;
        int exitCode;          // -1: no curl at all
        int expectedRuns;
        const char* why;
    };
    const Case cases[] = {
        {"curlFails", 7, PhoneNotifier::kMaxAttempts, "curl exited with code 7"},
        {"curlMissing", -1, 0, "curl could not be started"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        PhoneNotifier phone(10, 60);
        phone.setCurlProgram(c.exitCode < 0 ? dir.filePath(QStringLiteral("no-such-curl")) : stubCurl(dir, c.exitCode));
        // A 10 ms retry delay keeps all attempts well inside the wait.
        phone.setRetryMs(10);
        QStringList failed;
        QObject::connect(&phone, &PhoneNotifier::failed, [&](const QString& why) { failed << why; });
        phone.notify(critical(), pushConfig());
        ASSERT_TRUE(waitUntil([&] { return failed.size() == 1; }));
        const QString why = failed.front();
        EXPECT_TRUE(why.startsWith(QLatin1String(c.why))) << why.toStdString();
        EXPECT_TRUE(why.contains(QStringLiteral("%1 attempts").arg(PhoneNotifier::kMaxAttempts)));
        EXPECT_FALSE(why.contains(QStringLiteral("secret-topic"))) << "the topic is a secret";
        EXPECT_EQ(runs(dir), c.expectedRuns);
    }
}

// kMaxRunning * 2 + 1 pushes: more than twice the curls allowed at once, so some must wait. The
// test passes when every one has run (calls reaches pushes), nothing is pending, and no failure
// was signalled.
TEST(PhoneNotifierFailures, PushesBeyondTheRunningCurlsWaitInsteadOfBeingDropped)
{
    QTemporaryDir dir;
    PhoneNotifier phone(100, 60);
    phone.setCurlProgram(stubCurl(dir, 0));
    QStringList failed;
    QObject::connect(&phone, &PhoneNotifier::failed, [&](const QString& why) { failed << why; });
    const int pushes = PhoneNotifier::kMaxRunning * 2 + 1;
    for (int i = 0; i < pushes; ++i)
        phone.notify(critical(), pushConfig());
    ASSERT_TRUE(waitUntil([&] { return runs(dir) == pushes && phone.pending() == 0; })) << runs(dir);
    EXPECT_TRUE(failed.isEmpty()) << failed.join(QLatin1Char('\n')).toStdString();
}

} // namespace
