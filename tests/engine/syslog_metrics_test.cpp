// SPDX-License-Identifier: MIT
// The syslog messages, their senders on real sockets, and the Prometheus
// text the engine writes.

#include "EngineOptions.h"
#include "EngineRecords.h"
#include "rules/Finding.h"
#include "output/MetricsFile.h"
#include "QtTestMain.h"
#include "output/SyslogForwarder.h"
#include "output/SyslogRecord.h"
#include "output/SyslogSender.h"
#include "output/SyslogTarget.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <map>

using namespace tarnwick;
using namespace tarnwick::engine;

namespace {

// Shared default for waitUntil, FrameCollector::frames and the socket polls below, so a passing
// test returns as soon as its condition holds.
constexpr int kWaitMs = 60000; // a deadline for a loaded machine; the condition ends the wait

// Checks cond before the first pause, so a condition that already holds returns true at once;
// otherwise it rechecks about every 10 ms and gives up with false once more than ms milliseconds
// have passed.
bool waitUntil(const std::function<bool()>& cond, int ms = kWaitMs)
{
    QElapsedTimer t;
    t.start();
    while (!cond()) {
        if (t.elapsed() > ms)
            return false;
        // Runs queued Qt events on this thread so signals sent here from other threads reach their
        // slots during the wait; without it the dropped handler in the forwarder test could never
        // set its count.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // Keeps the loop from spinning when no events are pending.
        QThread::msleep(10);
    }
    return true;
}

// A port on 127.0.0.1 that nothing listens on at this moment.
quint16 freePort(int type)
{
    // a{} leaves sin_port at zero, so bind lets the kernel pick a port; it is read back with
    // getsockname and the socket is closed so the test can bind or target that port itself.
    const int fd = ::socket(AF_INET, type, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    // getsockname needs len to hold the size of the buffer before the call.
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

// A TCP syslog collector on 127.0.0.1 that reads octet-counted frames.
class FrameCollector {
public:
    // With the default port 0 the kernel chooses a free port; a fixed port lets a test start a new
    // collector at the address a sender already targets.
    explicit FrameCollector(quint16 port = 0)
    {
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        // A failure is recorded as a test failure but construction goes on, so port() still
        // reports whatever getsockname returns.
        if (::bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(m_listen, 8) != 0)
            ADD_FAILURE() << "cannot listen on port " << port;
        socklen_t len = sizeof a;
        ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &len);
        // Reads the bound port back so port() gives the kernel's choice when 0 was asked for.
        m_port = ntohs(a.sin_port);
    }
    // Closing the connections is what a sender sees as the collector going away.
    ~FrameCollector() { close(); }

    quint16 port() const { return m_port; }

    // Setting m_listen to -1 and clearing m_conns make a second call, as from the destructor after
    // an explicit close, close nothing twice.
    void close()
    {
        for (auto& [fd, buf] : m_conns)
            ::close(fd);
        m_conns.clear();
        if (m_listen >= 0)
            ::close(m_listen);
        m_listen = -1;
    }

    // Accepts and reads until `count` frames came in all or `ms` passed.
    QList<QByteArray> frames(int count, int ms = kWaitMs)
    {
        // Returns all frames gathered since construction, not only new ones, so a later call with
        // a larger count includes the earlier frames; it may return fewer than count when ms runs
        // out.
        QElapsedTimer t;
        t.start();
        while (m_frames.size() < count && t.elapsed() < ms) {
            // Index 0 is the listening socket and every accepted connection follows it, which the
            // loop from 1 below relies on.
            std::vector<pollfd> fds{{m_listen, POLLIN, 0}};
            for (const auto& [fd, buf] : m_conns)
                fds.push_back({fd, POLLIN, 0});
            // The 50 ms timeout lets the loop recheck count and the deadline; a timeout or error
            // just loops again.
            if (::poll(fds.data(), fds.size(), 50) <= 0)
                continue;
            // A new connection starts with an empty pending buffer.
            if (fds[0].revents & POLLIN)
                m_conns[::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC)] = {};
            for (size_t i = 1; i < fds.size(); ++i) {
                // POLLHUP is included so a closed peer is read, gets 0 and is removed.
                if (!(fds[i].revents & (POLLIN | POLLHUP)))
                    continue;
                char buf[4096];
                const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
                // Zero means the peer closed and a negative value an error; either way the
                // connection and any unparsed partial frame are dropped.
                if (n <= 0) {
                    ::close(fds[i].fd);
                    m_conns.erase(fds[i].fd);
                    continue;
                }
                // Each connection keeps its own buffer so a frame split over several reads is
                // joined before parsing.
                QByteArray& pending = m_conns[fds[i].fd];
                pending.append(buf, n);
                parse(pending);
            }
        }
        return m_frames;
    }

private:
    // Takes "LEN SP MSG" frames off the front of pending. Example: "13 first message2 ab" gives sp
    // 2, len 13, needs 2+1+13 = 16 bytes, takes "first message" and leaves "2 ab"; then sp 1, len
    // 2, 4 bytes present, takes "ab" and leaves an empty buffer.
    void parse(QByteArray& pending)
    {
        for (;;) {
            const qsizetype sp = pending.indexOf(' ');
            // No space yet (-1) or a leading space (0): wait for more bytes.
            if (sp <= 0)
                return;
            bool ok = false;
            const qsizetype len = pending.left(sp).toLongLong(&ok);
            if (!ok) {
                ADD_FAILURE() << "not octet-counted: " << pending.left(40).toStdString();
                // Clearing the buffer stops the same bytes from being reported again on the next
                // read.
                pending.clear();
                return;
            }
            // The length is known but the message has not fully arrived; the bytes stay for the
            // next read.
            if (pending.size() < sp + 1 + len)
                return;
            m_frames.append(pending.mid(sp + 1, len));
            // Removing the consumed frame lets the loop parse the next one from the same buffer.
            pending.remove(0, sp + 1 + len);
        }
    }

    // -1 once closed.
    int m_listen = -1;
    quint16 m_port = 0;
    // Accepted socket descriptor to its bytes not yet parsed into frames.
    std::map<int, QByteArray> m_conns;
    // Frames from all connections in the order they were parsed; never cleared.
    QList<QByteArray> m_frames;
};

// Sets every field the syslog parameters show, so the message tests below can list them all; tests
// change single fields on a copy.
Finding sampleFinding()
{
    Finding f;
    f.source = Source::process;
    f.severity = Severity::critical;
    f.title = QStringLiteral("Reverse shell");
    f.summary = QStringLiteral("A shell talks to the network.");
    f.pid = 4242;
    f.startTime = 991;
    f.uid = 1000;
    f.exe = QStringLiteral("/usr/bin/bash");
    f.path = f.exe;
    f.peer = QStringLiteral("203.0.113.5:4444");
    // The score 9.8 is what appears as cvss="9.8" in the messages.
    f.technique = MitreTechnique{QStringLiteral("T1059.004"), QStringLiteral("Unix Shell"), 9.8};
    f.rule = QStringLiteral("reverse-shell");
    return f;
}

// A fixed UTC time with milliseconds makes the RFC 5424 timestamp exact to .123 with a Z suffix,
// whatever the machine's time zone.
const QDateTime kWhen(QDate(2024, 5, 1), QTime(10, 0, 0, 123), QTimeZone::utc());

// --- targets -----------------------------------------------------------------

TEST(SyslogTargetTest, ParsesWhatTheOperatorWrites)
{
    using T = SyslogTarget::Transport;
    struct Case {
        const char* text;
        T transport;
        const char* host;
        quint16 port;
        const char* shown;
    } good[] = {
        {"local", T::local, "", 0, "local"},
        {"udp://127.0.0.1:514", T::udp, "127.0.0.1", 514, "udp://127.0.0.1:514"},
        {"tcp://logs.example.org:6514", T::tcp, "logs.example.org", 6514, "tcp://logs.example.org:6514"},
        {"tcp://[::1]:1514", T::tcp, "::1", 1514, "tcp://[::1]:1514"},
        {"tcp://loghost", T::tcp, "loghost", 514, "tcp://loghost:514"},
    };
    // ASSERT_TRUE ends the test at the first text that fails to parse, since the checks after it
    // dereference t.
    for (const Case& c : good) {
        const auto t = SyslogTarget::parse(QString::fromLatin1(c.text));
        ASSERT_TRUE(t.has_value()) << c.text;
        EXPECT_EQ(t->transport, c.transport) << c.text;
        EXPECT_EQ(t->host, QLatin1String(c.host)) << c.text;
        EXPECT_EQ(t->port, c.port) << c.text;
        EXPECT_EQ(t->text(), QLatin1String(c.shown)) << c.text;
    }
    // The local transport writes to /dev/log unless socketPath is changed, as the local socket
    // test does.
    EXPECT_EQ(SyslogTarget::parse(QStringLiteral("local"))->socketPath, QStringLiteral("/dev/log"));

    // Empty text, wrong case, a bare path, missing host or port, port 0 or above 65535, a signed
    // port, a path after the port, an extra colon, whitespace or a control character, a broken or
    // misused bracket form, and non-hex text in brackets must all be refused.
    const char* bad[] = {"",
                         "LOCAL",
                         "/dev/log",
                         "udp://",
                         "http://host:80",
                         "tcp://:514",
                         "tcp://host:",
                         "tcp://host:0",
                         "tcp://host:65536",
                         "tcp://host:+514",
                         "tcp://host:514/x",
                         "tcp://a:b:514",
                         "tcp://ho st:514",
                         "tcp://host\n:514",
                         "tcp://[::1",
                         "tcp://[::1]514",
                         "tcp://[127.0.0.1]:514",
                         "tcp://[nothex]:514"};
    for (const char* b : bad)
        EXPECT_FALSE(SyslogTarget::parse(QString::fromLatin1(b)).has_value()) << b;
}

TEST(SyslogTargetTest, EngineOptionsTakeTargetsQueueAndMetricsFile)
{
    QString err;
    // "local" is given twice with the tcp target between; the queue is 5 and the metrics path is
    // relative.
    const auto o = parseOptions({QStringLiteral("run"), QStringLiteral("--syslog"), QStringLiteral("local"),
                                 QStringLiteral("--syslog"), QStringLiteral("tcp://127.0.0.1:514"),
                                 QStringLiteral("--syslog"), QStringLiteral("local"), QStringLiteral("--syslog-queue"),
                                 QStringLiteral("5"), QStringLiteral("--metrics-file"), QStringLiteral("m/t.prom")},
                                &err);
    ASSERT_TRUE(o.has_value()) << err.toStdString();
    // Index 1 holding the tcp target shows the first-seen order is kept when the duplicate is
    // dropped.
    ASSERT_EQ(o->syslogTargets.size(), 2) << "a repeated target is sent to once";
    EXPECT_EQ(o->syslogTargets[1].text(), QStringLiteral("tcp://127.0.0.1:514"));
    EXPECT_EQ(o->syslogQueue, 5);
    // A relative metrics path is made absolute against the current directory.
    EXPECT_EQ(o->metricsFile, QDir::current().absoluteFilePath(QStringLiteral("m/t.prom")));

    // A missing value, an out-of-range port, a queue of 0, a missing metrics path and a path
    // ending in a slash, which names no file, are all rejected.
    const QStringList bad[] = {{QStringLiteral("run"), QStringLiteral("--syslog")},
                               {QStringLiteral("run"), QStringLiteral("--syslog"), QStringLiteral("tcp://x:99999")},
                               {QStringLiteral("run"), QStringLiteral("--syslog-queue"), QStringLiteral("0")},
                               {QStringLiteral("run"), QStringLiteral("--metrics-file")},
                               {QStringLiteral("run"), QStringLiteral("--metrics-file"), QStringLiteral("/tmp/")}};
    for (const QStringList& args : bad)
        EXPECT_FALSE(parseOptions(args, &err).has_value()) << args.join(' ').toStdString();
}

// --- messages ----------------------------------------------------------------

TEST(SyslogRecordTest, WritesOneRfc5424MessagePerFinding)
{
    const Finding f = sampleFinding();
    // from builds the record from the finding and its alert stamped with kWhen; rfc5424 renders it
    // with the given host name and process id.
    const SyslogRecord r = SyslogRecord::from(f, f.toAlert(kWhen));
    // PRI and version, timestamp, host, app name, process id 77, the rule as MSGID, one
    // structured-data element with the parameters in a fixed order, then "title: summary". PRI 34
    // is the auth facility 4 times 8 plus critical's syslog severity 2.
    EXPECT_EQ(r.rfc5424("host1", 77),
              QByteArray("<34>1 2024-05-01T10:00:00.123Z host1 Tarnwick_engine 77 reverse-shell "
                         "[tarnwick@32473 source=\"process\" severity=\"critical\" pid=\"4242\" mitre=\"T1059.004\" cvss=\"9.8\" "
                         "start_time=\"991\" uid=\"1000\" exe=\"/usr/bin/bash\" peer=\"203.0.113.5:4444\"] "
                         "Reverse shell: A shell talks to the network."));

    // A system finding with no pid or technique and with its rule cleared: empty host and MSGID
    // become "-", only source and severity remain as parameters, and with no summary the message
    // is the title alone.
    Finding bare = Finding::system(Severity::info, QStringLiteral("Engine started"), QString());
    bare.rule.clear();
    EXPECT_EQ(SyslogRecord::from(bare, bare.toAlert(kWhen)).rfc5424("", 1),
              QByteArray("<38>1 2024-05-01T10:00:00.123Z - Tarnwick_engine 1 - "
                         "[tarnwick@32473 source=\"system\" severity=\"info\"] Engine started"))
        << "no pid, no technique, no rule, no host name";
}

TEST(SyslogRecordTest, MapsSeverityToPriorityWithTheAuthFacility)
{
    // PRI is facility times 8 plus severity, so with the auth facility 4 the five severities map
    // to syslog severities 2 to 6: critical 4*8+2 = 34 up to info 4*8+6 = 38.
    const std::pair<Severity, int> cases[] = {{Severity::critical, 34}, {Severity::high, 35}, {Severity::medium, 36},
                                              {Severity::low, 37},      {Severity::info, 38}};
    for (const auto& [severity, pri] : cases) {
        Finding f = sampleFinding();
        f.severity = severity;
        const QByteArray m = SyslogRecord::from(f, f.toAlert(kWhen)).rfc5424("h", 1);
        EXPECT_TRUE(m.startsWith('<' + QByteArray::number(pri) + ">1 ")) << m.toStdString();
    }
}

TEST(SyslogRecordTest, TextFromTheWatchedProcessCannotBreakTheMessage)
{
    Finding f = sampleFinding();
    // The title carries a quote, a closing bracket, a backslash, CR LF and text shaped like a
    // second message header.
    f.title = QStringLiteral("x\"] [fake@1 a=\"b\" \\ end\r\n<13>1 forged");
    f.summary = QStringLiteral("line one");
    f.process = QStringLiteral("sh");
    // Spaces, a non-ASCII letter and more than 32 bytes, none of which a MSGID may hold.
    f.rule = QStringLiteral("rule with spaces and ü and far too long for a message id");
    const SyslogRecord r = SyslogRecord::from(f, f.toAlert(kWhen));
    const QByteArray m = r.rfc5424("h", 1);
    // No raw line break may reach the collector, so one finding can never be read as two messages.
    EXPECT_FALSE(m.contains('\n') || m.contains('\r')) << m.toStdString();
    // Each space and each byte outside printable ASCII, including both UTF-8 bytes of ü, becomes
    // '_', and the result is cut at 32 bytes: 20 for "rule_with_spaces_and", 4 underscores, 8 for
    // "and_far_".
    EXPECT_TRUE(m.contains(" rule_with_spaces_and____and_far_ [")) << "MSGID is printable ASCII, 32 at most: "
                                                                      << m.toStdString();
    EXPECT_TRUE(m.endsWith(": line one")) << "only the first detail line: " << m.toStdString();

    // paramValue puts a backslash before a quote, a backslash and ']', and turns a newline into a
    // space.
    EXPECT_EQ(SyslogRecord::paramValue(QStringLiteral("a\"b\\c]d\ne")), QByteArray("a\\\"b\\\\c\\]d e"));
    Finding evil = sampleFinding();
    // The extra parameter is added after from, so escaping has to happen when rfc5424 renders, not
    // only when the record is built; sd is the text from the first '['.
    const QByteArray sd = [&] {
        SyslogRecord e = SyslogRecord::from(evil, evil.toAlert(kWhen));
        e.params.append({"x", QStringLiteral("v\"] [y@1 k=\"z")});
        const QByteArray msg = e.rfc5424("h", 1);
        return msg.mid(msg.indexOf('['));
    }();
    // With its quotes and bracket escaped, the forged element stays inside the value of x.
    EXPECT_TRUE(sd.contains("x=\"v\\\"\\] [y@1 k=\\\"z\"]")) << sd.toStdString();
}

TEST(SyslogRecordTest, MarksUtf8AndStaysWithinTheSizeCollectorsAccept)
{
    Finding f = sampleFinding();
    // A message that is pure ASCII carries no UTF-8 byte-order mark.
    EXPECT_FALSE(SyslogRecord::from(f, f.toAlert(kWhen)).rfc5424("h", 1).contains("\xEF\xBB\xBF"));

    f.summary = QStringLiteral("Datei geändert");
    const QByteArray utf8 = SyslogRecord::from(f, f.toAlert(kWhen)).rfc5424("h", 1);
    // Once the text holds non-ASCII characters the message part starts with the UTF-8 byte-order
    // mark right after the structured data.
    EXPECT_TRUE(utf8.contains("] \xEF\xBB\xBFReverse shell: Datei ge\xC3\xA4ndert")) << utf8.toStdString();

    // 3000 characters of two UTF-8 bytes each make 6000 bytes of summary.
    f.summary = QString(3000, QChar(0x00E9)); // two bytes each
    const QByteArray longer = SyslogRecord::from(f, f.toAlert(kWhen)).rfc5424("h", 1);
    // The cut keeps the message within kMaxMessageBytes and, with only two-byte characters, at
    // most one byte below it, which the next check allows.
    EXPECT_LE(longer.size(), SyslogRecord::kMaxMessageBytes);
    EXPECT_GT(longer.size(), SyslogRecord::kMaxMessageBytes - 2);
    // A UTF-8 round trip that changes nothing shows no character was cut in half.
    EXPECT_EQ(QString::fromUtf8(longer).toUtf8(), longer) << "cut between characters";
}

TEST(SyslogRecordTest, SpeaksTheLocalSocketsOwnFormThere)
{
    const Finding f = sampleFinding();
    // A local time with no zone given.
    const QDateTime local(QDate(2024, 5, 1), QTime(9, 5, 7));
    // The local form has a BSD-style timestamp with the day padded by a space, the process id in
    // brackets after the app name, and no version, host or year; the structured data and message
    // match the RFC 5424 form.
    const QByteArray m = SyslogRecord::from(f, f.toAlert(local)).localForm(77);
    EXPECT_EQ(m, QByteArray("<34>May  1 09:05:07 Tarnwick_engine[77]: reverse-shell "
                            "[tarnwick@32473 source=\"process\" severity=\"critical\" pid=\"4242\" mitre=\"T1059.004\" cvss=\"9.8\" "
                         "start_time=\"991\" uid=\"1000\" exe=\"/usr/bin/bash\" peer=\"203.0.113.5:4444\"] "
                            "Reverse shell: A shell talks to the network."));
}

// --- senders -----------------------------------------------------------------

SyslogTarget tcpTarget(quint16 port)
{
    // Builds a loopback TCP target and dereferences the parse result, which holds for the ports 1
    // to 65535 that collectors and freePort give here.
    return *SyslogTarget::parse(QStringLiteral("tcp://127.0.0.1:%1").arg(port));
}

TEST(SyslogSenderTest, FramesEachMessageWithItsOctetCount)
{
    FrameCollector collector;
    // The second argument is the queue size; the drop test shows a size of 2 accepting exactly two
    // messages.
    SyslogSender sender(tcpTarget(collector.port()), 10);
    // The UTF-8 letter makes the octet count differ from the character count, and the long message
    // is 3000 bytes.
    const QByteArray messages[] = {"first message", "zweite Nachricht \xC3\xBC", QByteArray(3000, 'x')};
    for (const QByteArray& m : messages)
        ASSERT_TRUE(sender.enqueue(m));
    // The frames must match the messages exactly and in the order they were queued.
    EXPECT_EQ(collector.frames(3), (QList<QByteArray>{messages[0], messages[1], messages[2]}));
}

TEST(SyslogSenderTest, KeepsWhatWasQueuedWhileTheCollectorWasAway)
{
    // A fixed port lets the test stop the collector and start a new one at the address the sender
    // keeps using.
    const quint16 port = freePort(SOCK_STREAM);
    auto collector = std::make_unique<FrameCollector>(port);
    SyslogSender sender(tcpTarget(port), 10);
    sender.enqueue("before");
    ASSERT_EQ(collector->frames(1), QList<QByteArray>{"before"});
    // Destroying the collector closes its connection and its listening socket.
    collector.reset(); // the collector stops: its connection closes
    // An empty queue means "before" has left the queue before the collector goes away.
    ASSERT_TRUE(waitUntil([&] { return sender.queued() == 0; }));
    sender.enqueue("while away 1");
    sender.enqueue("while away 2");
    // The sender has to reconnect here and deliver the two messages it held.
    collector = std::make_unique<FrameCollector>(port);
    // "before" not coming back first shows it was not sent again to the new collector.
    EXPECT_EQ(collector->frames(2), (QList<QByteArray>{"while away 1", "while away 2"}));
    // A message sent twice would come before the next one.
    sender.enqueue("after");
    // frames returns everything so far, so "after" as the third entry shows no earlier message
    // arrived twice.
    EXPECT_EQ(collector->frames(3), (QList<QByteArray>{"while away 1", "while away 2", "after"}));
    // before, the two sent while away, and after make 4.
    EXPECT_TRUE(waitUntil([&] { return sender.sent() == 4; })) << sender.sent();
}

TEST(SyslogSenderTest, DropsWhatDoesNotFitAndSaysSoWhenBack)
{
    // Nothing listens on the port yet, so the sender cannot deliver and everything stays queued.
    const quint16 port = freePort(SOCK_STREAM);
    std::atomic<qint64> reported{0};
    std::atomic<int> reports{0};
    // A queue of 2, and a callback that receives the number of dropped messages; atomics let the
    // test thread read what the callback wrote.
    SyslogSender sender(tcpTarget(port), 2, [&](qint64 n) {
        reported = n;
        ++reports;
    });
    // A braced list evaluates its elements left to right, so the messages are queued in order 1 to
    // 5.
    const bool accepted[] = {sender.enqueue("1"), sender.enqueue("2"), sender.enqueue("3"), sender.enqueue("4"),
                             sender.enqueue("5")};
    EXPECT_TRUE(accepted[0] && accepted[1]);
    // The queue keeps the two oldest and refuses the newer ones.
    EXPECT_FALSE(accepted[2] || accepted[3] || accepted[4]) << "the oldest are kept";
    // The collector only starts listening now, after the drops.
    FrameCollector collector(port);
    EXPECT_EQ(collector.frames(2), (QList<QByteArray>{"1", "2"}));
    ASSERT_TRUE(waitUntil([&] { return reports.load() > 0; }));
    // Messages 3, 4 and 5 were refused.
    EXPECT_EQ(reported.load(), 3);
    sender.enqueue("6");
    // value(2) gives an empty array when fewer than three frames came, so a missing frame fails
    // the comparison without an out-of-range access.
    EXPECT_EQ(collector.frames(3).value(2), QByteArray("6"));
    // A new message after the reconnect does not trigger a second report.
    EXPECT_EQ(reports.load(), 1) << "reported once";
}

TEST(SyslogSenderTest, StopsPromptlyWhenTheCollectorTakesNothing)
{
    // A collector that accepts connections into its backlog but never reads:
    // the sender's socket fills up and stays full.
    FrameCollector stuck;
    QElapsedTimer t;
    {
        // 1000 messages of 4000 bytes each, 4,000,000 bytes for a collector that never reads.
        SyslogSender sender(tcpTarget(stuck.port()), 1000);
        for (int i = 0; i < 1000; ++i)
            sender.enqueue(QByteArray(4000, 'x'));
        // Waiting for a first send ensures the sender is connected and writing when it is stopped.
        ASSERT_TRUE(waitUntil([&] { return sender.sent() > 0; }));
        // The timer starts just before the sender is destroyed at the end of the block, so it
        // measures only the stop.
        t.start();
    }
    // The stop may take kFlushMs plus 3 seconds of allowance.
    EXPECT_LT(t.elapsed(), SyslogSender::kFlushMs + 3000) << "the stop waits a bounded time";
}

// The local socket: a datagram socket (the usual /dev/log) gets each message
// as it is, a stream socket gets each one ended by a NUL.
TEST(SyslogSenderTest, WritesToTheLocalSocketOfEitherKind)
{
    // The same check runs once for a datagram socket and once for a stream socket.
    for (const int type : {SOCK_DGRAM, SOCK_STREAM}) {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("log"));
        const int server = ::socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
        // a{} zeroes sun_path, so copying only the path bytes leaves it NUL-terminated.
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        const QByteArray p = QFile::encodeName(path);
        std::memcpy(a.sun_path, p.constData(), size_t(p.size()));
        ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        // A stream socket must listen before the sender can connect to it.
        if (type == SOCK_STREAM)
            ::listen(server, 1);

        SyslogTarget target = *SyslogTarget::parse(QStringLiteral("local"));
        // The target keeps its local transport but points at the test's socket instead of
        // /dev/log.
        target.socketPath = path;
        SyslogSender sender(target, 10);
        sender.enqueue("<38>May  1 10:00:00 Tarnwick_engine[1]: one");
        sender.enqueue("<38>May  1 10:00:00 Tarnwick_engine[1]: two");

        QByteArray got;
        // A stream needs the sender's accepted connection; a datagram socket is read directly.
        const int from = type == SOCK_STREAM ? ::accept(server, nullptr, nullptr) : server;
        const QByteArray one("<38>May  1 10:00:00 Tarnwick_engine[1]: one");
        const QByteArray two("<38>May  1 10:00:00 Tarnwick_engine[1]: two");
        // The loop stops once got reaches want's size, so for a datagram socket only the first
        // message is read and compared.
        const QByteArray want = type == SOCK_STREAM ? one + '\0' + two + '\0' : one;
        QElapsedTimer t;
        t.start();
        while (got.size() < want.size() && t.elapsed() < kWaitMs) {
            pollfd pfd{from, POLLIN, 0};
            if (::poll(&pfd, 1, 100) <= 0)
                continue;
            char buf[4096];
            const ssize_t n = ::recv(from, buf, sizeof buf, 0);
            if (n > 0)
                got.append(buf, n);
        }
        EXPECT_EQ(got, want) << (type == SOCK_STREAM ? "stream" : "datagram");
        // Only an accepted stream connection is a separate descriptor to close.
        if (from != server)
            ::close(from);
        ::close(server);
    }
}

TEST(SyslogSenderTest, SendsOneDatagramPerMessageOverUdp)
{
    // Bound to port 0 so the kernel picks the port that getsockname reads back for the target.
    const int server = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    ::getsockname(server, reinterpret_cast<sockaddr*>(&a), &len);
    SyslogSender sender(*SyslogTarget::parse(QStringLiteral("udp://127.0.0.1:%1").arg(ntohs(a.sin_port))), 10);
    sender.enqueue("<34>1 - - Tarnwick_engine 1 - - one");
    pollfd pfd{server, POLLIN, 0};
    // Exactly one readable socket is expected within kWaitMs.
    ASSERT_EQ(::poll(&pfd, 1, kWaitMs), 1);
    char buf[4096];
    const ssize_t n = ::recv(server, buf, sizeof buf, 0);
    // Clamping at zero keeps a failed recv from giving a negative length.
    EXPECT_EQ(QByteArray(buf, int(std::max<ssize_t>(n, 0))), QByteArray("<34>1 - - Tarnwick_engine 1 - - one"));
    ::close(server);
}

TEST(SyslogForwarderTest, ReportsDropsOnTheEnginesThread)
{
    const quint16 port = freePort(SOCK_STREAM);
    // One target with a queue of 1, and no collector listening yet.
    SyslogForwarder forwarder({tcpTarget(port)}, 1);
    QString target;
    qint64 count = 0;
    // A lambda connected with no context object runs in the forwarder's thread, so the check
    // requires the signal to reach this thread even when emitted elsewhere.
    QObject::connect(&forwarder, &SyslogForwarder::dropped, [&](const QString& t, qint64 n) {
        EXPECT_EQ(QThread::currentThread(), QCoreApplication::instance()->thread());
        target = t;
        count = n;
    });
    const Finding f = sampleFinding();
    // With a queue of 1, the first finding is kept and the other three are dropped.
    for (int i = 0; i < 4; ++i)
        forwarder.send(f, f.toAlert(kWhen));
    FrameCollector collector(port);
    const QList<QByteArray> got = collector.frames(1);
    ASSERT_EQ(got.size(), 1);
    // Priority 34 for the critical finding and the timestamp taken from kWhen.
    EXPECT_TRUE(got[0].startsWith("<34>1 2024-05-01T10:00:00.123Z ")) << got[0].toStdString();
    // waitUntil processes events, which is how the signal reaches the handler here.
    ASSERT_TRUE(waitUntil([&] { return count > 0; }));
    EXPECT_EQ(count, 3);
    // The target is reported by its text() form.
    EXPECT_EQ(target, QStringLiteral("tcp://127.0.0.1:%1").arg(port));
}

// --- metrics -----------------------------------------------------------------

// The value of one sample line ("name{labels} value"), or -1 when absent.
qint64 sampleValue(const QByteArray& text, const QByteArray& series)
{
    // Requiring the name followed by a space keeps a series from matching a longer name; the first
    // matching line wins, and -1 tells an absent series from a zero one.
    for (const QByteArray& line : text.split('\n')) {
        if (line.startsWith(series + ' '))
            return line.mid(series.size() + 1).toLongLong();
    }
    return -1;
}

TEST(MetricsFileTest, EverySeriesExistsFromTheStart)
{
    // The path does not exist; text only renders and writes no file.
    const MetricsFile m(QStringLiteral("/nowhere/t.prom"));
    const QByteArray text = m.text({});
    // 6 sources times 5 severities: all 30 series must be there with 0 before any finding.
    for (const char* s : {"network", "process", "persistence", "files", "dns", "system"}) {
        for (const char* v : {"info", "low", "medium", "high", "critical"}) {
            const QByteArray series = QByteArray("tarnwick_findings_total{source=\"") + s + "\",severity=\"" + v + "\"}";
            EXPECT_EQ(sampleValue(text, series), 0) << series.toStdString();
        }
    }
    for (const char* a : {"suspend", "kill", "quarantine"})
        EXPECT_EQ(sampleValue(text, QByteArray("tarnwick_actions_total{action=\"") + a + "\"}"), 0) << a;
    for (const char* f : {"ok", "shell", "tunnel", "callback"})
        EXPECT_EQ(sampleValue(text, QByteArray("tarnwick_connections{flag=\"") + f + "\"}"), 0) << f;
    for (const char* family : {"tarnwick_findings_total counter", "tarnwick_actions_total counter",
                               "tarnwick_risk_score gauge", "tarnwick_peak_risk gauge",
                               "tarnwick_quarantined_items gauge", "tarnwick_connections gauge",
                               "tarnwick_engine_start_time_seconds gauge", "tarnwick_sentinel_up gauge"}) {
        // A TYPE line must be a whole line, either the first one or one after a newline.
        EXPECT_TRUE(text.contains(QByteArray("\n# TYPE ") + family + '\n') || text.startsWith(QByteArray("# TYPE ") + family))
            << family;
        // The metric name is the part before the type, and it needs its own HELP line.
        const QByteArray name = QByteArray(family).split(' ').front();
        EXPECT_TRUE(text.contains("# HELP " + name + ' ')) << family;
    }
}

TEST(MetricsFileTest, CountsFindingsActionsAndShowsTheEnginesState)
{
    MetricsFile m(QStringLiteral("/nowhere/t.prom"));
    Finding f = sampleFinding();
    // One kill and one quarantine action; counting the finding twice gives 2 of each.
    f.actions = {QStringLiteral("Killed process 4242 (sh)"), QStringLiteral("Quarantined /tmp/x as q1-ab")};
    m.count(f);
    m.count(f);
    // The persistence finding adds a third quarantine and counts under persistence/high, leaving
    // system/high at 0.
    Finding persist = Finding::system(Severity::high, QStringLiteral("Cron job added"), QString());
    persist.source = Source::persistence;
    persist.actions = {QStringLiteral("Removed the entry from /etc/crontab; the file as found is in the quarantine as q2")};
    m.count(persist);

    EngineGauges g;
    g.risk = 55;
    g.peakRisk = 90;
    g.quarantined = 2;
    // Only ok and shell are given; tunnel still has to appear, with 0.
    g.connections = {{QStringLiteral("ok"), 3}, {QStringLiteral("shell"), 1}};
    g.startTime = 1714557600;
    // A running sentinel shows as 1 and a stopped one as 0.
    g.sentinels = {{QStringLiteral("process"), true}, {QStringLiteral("files"), false}};
    const QByteArray text = m.text(g);
    const std::pair<const char*, qint64> want[] = {
        {"tarnwick_findings_total{source=\"process\",severity=\"critical\"}", 2},
        {"tarnwick_findings_total{source=\"persistence\",severity=\"high\"}", 1},
        {"tarnwick_findings_total{source=\"system\",severity=\"high\"}", 0},
        {"tarnwick_actions_total{action=\"kill\"}", 2},
        {"tarnwick_actions_total{action=\"quarantine\"}", 3},
        {"tarnwick_actions_total{action=\"suspend\"}", 0},
        {"tarnwick_risk_score", 55},
        {"tarnwick_peak_risk", 90},
        {"tarnwick_quarantined_items", 2},
        {"tarnwick_connections{flag=\"ok\"}", 3},
        {"tarnwick_connections{flag=\"shell\"}", 1},
        {"tarnwick_connections{flag=\"tunnel\"}", 0},
        {"tarnwick_engine_start_time_seconds", 1714557600},
        {"tarnwick_sentinel_up{sentinel=\"process\"}", 1},
        {"tarnwick_sentinel_up{sentinel=\"files\"}", 0},
    };
    for (const auto& [series, value] : want)
        EXPECT_EQ(sampleValue(text, series), value) << series;
}

TEST(MetricsFileTest, TellsActionsByTheResponsesOwnWords)
{
    // Suspend and kill are recognised only from the leading verb, so a failure message or
    // reordered words give nothing; moving, copying or removing something into the quarantine
    // counts as quarantine.
    const std::pair<const char*, const char*> cases[] = {
        {"Suspended process 12 (sh)", "suspend"},
        {"Killed process 12 (sh)", "kill"},
        {"Quarantined /tmp/x as q1-00", "quarantine"},
        {"Moved /etc/cron.d/x into the quarantine as q1", "quarantine"},
        {"Copied /etc/crontab into the quarantine as q1", "quarantine"},
        {"Removed the entry from /etc/crontab; the file as found is in the quarantine as q1", "quarantine"},
        {"Response failed: cannot kill process 12", nullptr},
        {"Process Killed 12", nullptr},
        {"", nullptr},
    };
    for (const auto& [text, kind] : cases) {
        const auto got = MetricsFile::actionKind(QString::fromLatin1(text));
        // A null kind means no action kind is expected.
        if (kind)
            EXPECT_EQ(got, QString::fromLatin1(kind)) << text;
        else
            EXPECT_FALSE(got.has_value()) << text;
    }
}

TEST(MetricsFileTest, ReplacesTheFileWholeAndNeverThroughALink)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("tarnwick.prom"));
    const QString victim = dir.filePath(QStringLiteral("victim"));
    QFile v(victim);
    ASSERT_TRUE(v.open(QIODevice::WriteOnly));
    v.write("keep me");
    v.close();
    // The metrics path starts as a link to the victim file with known content.
    ASSERT_TRUE(QFile::link(victim, path));
    MetricsFile m(path);
    ASSERT_TRUE(m.write({}));
    QFile out(path);
    ASSERT_TRUE(out.open(QIODevice::ReadOnly));
    // The path now holds exactly the rendered text.
    EXPECT_EQ(out.readAll(), m.text({}));
    // The link itself was replaced, not written through.
    EXPECT_FALSE(QFileInfo(path).isSymLink());
    QFile kept(victim);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("keep me"));
    // Only the victim and the new metrics file remain, so no temporary file is left behind.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 2) << "no temporary file left";
}

// A metrics path through a folder a user controls: a link of theirs on the
// way is never followed by a root engine; root's own link is.
TEST(MetricsFileTest, NeverWritesThroughAUsersLinkOnTheWay)
{
    // Giving a link to another owner needs root.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root: the link belongs to another user";
    QTemporaryDir dir;
    const QString real = dir.filePath(QStringLiteral("etc"));
    const QString link = dir.filePath(QStringLiteral("userdir"));
    ASSERT_TRUE(QDir().mkpath(real));
    ASSERT_TRUE(QFile::link(real, link));
    // Gives the link an owner other than root (uid 0).
    ASSERT_EQ(::lchown(QFile::encodeName(link).constData(), 65534, 65534), 0);
    MetricsFile m(link + QStringLiteral("/tarnwick.prom"));
    EXPECT_FALSE(m.write({}));
    // Hidden files are checked too, so no temporary file may appear in the target folder either.
    EXPECT_TRUE(QDir(real).entryList(QDir::Files | QDir::Hidden).isEmpty());
    // Once root owns the link again, the same write goes through it.
    ASSERT_EQ(::lchown(QFile::encodeName(link).constData(), 0, 0), 0);
    EXPECT_TRUE(m.write({}));
    EXPECT_TRUE(QFileInfo::exists(real + QStringLiteral("/tarnwick.prom")));
}

} // namespace

// Passes the command line to runAllTests and returns its result as the exit status.
int main(int argc, char** argv)
{
    return tarnwick::test::runAllTests(argc, argv);
}
