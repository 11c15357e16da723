// SPDX-License-Identifier: MIT
// The built engine feeding the systems a fleet already runs: a real rsyslogd
// (over TCP, over UDP, and as the relay and collector pair the README
// describes) and a real prometheus-node-exporter scraped by a real
// prometheus. Every server is started here, in the foreground, with its own
// configuration and folders in a temporary folder and on a loopback port
// that was free at the time; none of the machine's own services is used or
// touched. The engine watches only this test's descendants.

#include "GuardConfig.h"
#include "QtTestMain.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <csignal>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <memory>
#include <sstream>

using namespace tarnwick;
using Json = nlohmann::json;

namespace {

constexpr int kWaitMs = 60000; // a deadline for a loaded machine; the condition ends the wait
// Written into the configuration in SetUp as the ntfy topic; the tests then check that it appears
// neither in what rsyslog received nor in the metrics file.
const QString kTopic = QStringLiteral("tarnwick-export-test-secret-topic");

// Checks `cond` first, so a condition that already holds returns at once. Each round pumps Qt
// events for up to 20 ms and sleeps 50 ms, so the test's QProcess objects keep updating their
// state. Returns false only once more than `ms` milliseconds have passed.
bool waitUntil(const std::function<bool()>& cond, int ms = kWaitMs)
{
    QElapsedTimer t;
    t.start();
    while (!cond()) {
        if (t.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(50);
    }
    return true;
}

// Answers an empty array both for a missing file and for an empty one, so the wait loops treat
// "not written yet" the same as "nothing in it yet".
QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Truncates any earlier content. A failed open or a short write is reported with ADD_FAILURE,
// which does not end the test.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        ADD_FAILURE() << "cannot write " << path.toStdString();
}

// Replaces `from` by `to` in `text`, failing the test when `from` is not
// there: the example files must still say what the test expects of them.
QByteArray replaced(QByteArray text, const QByteArray& from, const QByteArray& to)
{
    EXPECT_TRUE(text.contains(from)) << "missing: " << from.toStdString();
    // QByteArray::replace changes every occurrence of `from`, not only the first.
    return text.replace(from, to);
}

// Binds port 0 on loopback so the kernel picks an unused port, reads the number back with
// getsockname and closes the socket. `type` chooses between a TCP and a UDP port.
quint16 freePort(int type)
{
    const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

// A connect that succeeds means something is listening on the port; nothing is sent. The servers
// are waited on this way because a started process has not necessarily opened its port yet.
bool tcpAccepts(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

// Sends a single datagram and closes the socket. The result is not checked: UDP gives no word of
// delivery, so callers look for the datagram in the receiver's output.
void sendUdp(quint16 port, const QByteArray& datagram)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    ::sendto(fd, datagram.constData(), size_t(datagram.size()), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::close(fd);
}

// `status` stays 0 when connecting or sending fails, or when the reply does not look like HTTP;
// callers check the status or the body's content.
struct HttpReply {
    int status = 0;
    QByteArray body;
};

// A plain HTTP/1.0 GET to 127.0.0.1.
HttpReply httpGet(quint16 port, const QByteArray& pathAndQuery)
{
    HttpReply reply;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return reply;
    }
    const QByteArray request = "GET " + pathAndQuery + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    // MSG_NOSIGNAL keeps a peer that has already closed from raising SIGPIPE in the test process.
    if (::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL) != request.size()) {
        ::close(fd);
        return reply;
    }
    QByteArray all;
    // With HTTP/1.0 the server closes the connection after its reply, and read() then returns 0,
    // which ends the loop. A server that stays silent for 5 seconds ends it too.
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 5000) <= 0)
            break;
        char buf[8192];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0)
            break;
        all.append(buf, n);
    }
    ::close(fd);
    const qsizetype split = all.indexOf("\r\n\r\n");
    if (!all.startsWith("HTTP/") || split < 0)
        return reply;
    // The code is the three characters after the first space. For example, "HTTP/1.1 200 OK" gives
    // 200.
    reply.status = all.mid(all.indexOf(' ') + 1, 3).toInt();
    reply.body = all.mid(split + 4);
    return reply;
}

// Searches PATH first, then /usr/sbin and /sbin, where daemons such as rsyslogd may live outside a
// user's PATH. Answers an empty string when the program is found nowhere.
QString program(const QString& name)
{
    QString p = QStandardPaths::findExecutable(name);
    if (p.isEmpty())
        p = QStandardPaths::findExecutable(name, {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")});
    return p;
}

// A server process of the test, stopped (SIGTERM, then SIGKILL) on request
// and at the end.
class Server {
public:
    // Stopping in the destructor ends the process even when an ASSERT leaves the test early.
    ~Server() { stop(); }

    // Standard output and standard error are appended to the same log, which the tests print when
    // a wait fails. waitForStarted only confirms that the program was launched. Whether it listens
    // yet is checked separately by the callers.
    bool start(const QString& name, const QStringList& args, const QString& logPath)
    {
        const QString path = program(name);
        if (path.isEmpty()) {
            ADD_FAILURE() << name.toStdString() << " is not installed (scripts/install-deps.sh installs it)";
            return false;
        }
        // A new QProcess replaces any earlier one, which is how Rsyslog restarts the same server
        // after stop().
        m_proc = std::make_unique<QProcess>();
        m_proc->setStandardInputFile(QProcess::nullDevice());
        m_proc->setStandardOutputFile(logPath, QIODevice::Append);
        m_proc->setStandardErrorFile(logPath, QIODevice::Append);
        m_proc->start(path, args);
        if (!m_proc->waitForStarted(10000)) {
            ADD_FAILURE() << "cannot start " << path.toStdString();
            return false;
        }
        return true;
    }

    bool running() const { return m_proc && m_proc->state() == QProcess::Running; }
    // 0 when the server was never started.
    qint64 pid() const { return m_proc ? m_proc->processId() : 0; }

    // Does nothing when the server was never started or has already exited, so the destructor may
    // follow an explicit stop. Otherwise it sends SIGTERM and waits 10 seconds, then SIGKILL with
    // 5 more seconds.
    void stop()
    {
        if (!m_proc || m_proc->state() == QProcess::NotRunning)
            return;
        m_proc->terminate();
        if (!m_proc->waitForFinished(10000)) {
            m_proc->kill();
            m_proc->waitForFinished(5000);
        }
    }

private:
    std::unique_ptr<QProcess> m_proc;
};

// rsyslogd in the foreground with a configuration of the test's own: one
// input on a loopback port, the structured data parsed, every message of the
// engine written as one JSON object per line.
class Rsyslog {
public:
    // The folder is created at once. `input` is used only by the default configuration in start().
    Rsyslog(const QString& dir, const QByteArray& input) : m_dir(dir), m_input(input) { QDir().mkpath(dir); }

    QString output() const { return m_dir + QStringLiteral("/received.jsonl"); }
    QString log() const { return m_dir + QStringLiteral("/rsyslogd.log"); }

    // The work directory is the test's own folder, so rsyslog's state files stay inside it. The
    // same folder and file names are reused on a restart, so received.jsonl keeps what arrived
    // before.
    bool start(const QByteArray& body = {})
    {
        const QByteArray dir = QFile::encodeName(m_dir);
        QByteArray conf = "global(workDirectory=\"" + dir + "\")\n";
        // With no `body`, the default configuration is built: the input block, then mmpstrucdata
        // to parse the RFC 5424 structured data into $!rfc5424-sd. The template then writes app,
        // procid, msgid, pri and msg as JSON strings and puts the parsed structured data in
        // unquoted as a JSON object. Only messages whose app name is Tarnwick_engine reach the
        // file.
        if (body.isEmpty()) {
            conf += m_input + "\n"
                    "module(load=\"mmpstrucdata\")\n"
                    "template(name=\"seen\" type=\"list\") {\n"
                    "  constant(value=\"{\\\"app\\\":\\\"\") property(name=\"app-name\" format=\"json\")\n"
                    "  constant(value=\"\\\",\\\"procid\\\":\\\"\") property(name=\"procid\" format=\"json\")\n"
                    "  constant(value=\"\\\",\\\"msgid\\\":\\\"\") property(name=\"msgid\" format=\"json\")\n"
                    "  constant(value=\"\\\",\\\"pri\\\":\\\"\") property(name=\"pri\")\n"
                    "  constant(value=\"\\\",\\\"msg\\\":\\\"\") property(name=\"msg\" format=\"json\")\n"
                    "  constant(value=\"\\\",\\\"sd\\\":\") property(name=\"$!rfc5424-sd\")\n"
                    "  constant(value=\"}\\n\")\n"
                    "}\n"
                    "action(type=\"mmpstrucdata\")\n"
                    "if $app-name == \"Tarnwick_engine\" then action(type=\"omfile\" file=\""
                  + QFile::encodeName(output()) + "\" template=\"seen\")\n";
        } else {
            // A given body replaces everything after the global line; the README's relay and
            // collector configurations are started this way.
            conf += body;
        }
        writeFile(m_dir + QStringLiteral("/rsyslog.conf"), conf);
        // -n keeps rsyslogd in the foreground, so Server can stop it. -i puts its pid file in the
        // test folder.
        return m_server.start(QStringLiteral("rsyslogd"),
                              {QStringLiteral("-n"), QStringLiteral("-f"), m_dir + QStringLiteral("/rsyslog.conf"),
                               QStringLiteral("-i"), m_dir + QStringLiteral("/rsyslogd.pid")},
                              log());
    }
    void stop() { m_server.stop(); }
    bool running() const { return m_server.running(); }

    // The engine's messages received so far.
    QList<Json> records() const
    {
        // Reads the whole file on every call. Blank lines, including the one after the last
        // newline, are skipped; any other line that is not JSON fails the test and is left out.
        QList<Json> out;
        for (const QByteArray& line : readFile(output()).split('\n')) {
            if (line.isEmpty())
                continue;
            Json j = Json::parse(line.toStdString(), nullptr, false);
            EXPECT_FALSE(j.is_discarded()) << "rsyslog wrote: " << line.toStdString();
            if (!j.is_discarded())
                out.append(j);
        }
        return out;
    }

private:
    QString m_dir;
    QByteArray m_input;
    Server m_server;
};

QByteArray tcpInput(quint16 port)
{
    return "module(load=\"imtcp\")\ninput(type=\"imtcp\" address=\"127.0.0.1\" port=\"" + QByteArray::number(port) + "\")";
}

QByteArray udpInput(quint16 port)
{
    return "module(load=\"imudp\")\ninput(type=\"imudp\" address=\"127.0.0.1\" port=\"" + QByteArray::number(port) + "\")";
}

// The structured data of one record as rsyslog parsed it.
Json sdOf(const Json& record)
{
    // Answers an empty object when the record has no parsed structured data or no element with
    // this SD-ID. Lookups such as value("pid", "") then give their default and match no pid.
    if (!record.contains("sd") || !record["sd"].is_object() || !record["sd"].contains("tarnwick@32473"))
        return Json::object();
    return record["sd"]["tarnwick@32473"];
}

class EngineExport : public ::testing::Test {
protected:
    // Each test gets a fresh temporary folder with empty data and root folders and a configuration
    // written before the engine starts.
    void SetUp() override
    {
        ASSERT_TRUE(m_tmp.isValid());
        QDir().mkpath(dataDir());
        QDir().mkpath(rootDir());
        // A phone topic is a secret: it must show up in no output.
        GuardConfig config;
        config.ntfyTopic = kTopic;
        config.ntfyServer = QStringLiteral("http://127.0.0.1:1");
        ASSERT_TRUE(tarnwick::writeConfig(dataDir() + QStringLiteral("/Tarnwick.config.json"), config));
    }

    void TearDown() override
    {
        // The /dev/shm copies are removed here because they live outside the temporary folder,
        // which QTemporaryDir deletes on its own.
        for (QProcess* p : m_spawned) {
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished(3000);
            }
        }
        qDeleteAll(m_spawned);
        for (const QString& f : m_removeAfter)
            QFile::remove(f);
        // The engine is stopped last; m_tmp's destructor then removes the temporary folder.
        stopEngine();
    }

    QString path(const QString& name) const { return m_tmp.filePath(name); }
    QString dataDir() const { return path(QStringLiteral("data")); }
    QString rootDir() const { return path(QStringLiteral("root")); }
    QString alertLog() const { return dataDir() + QStringLiteral("/Tarnwick.log.jsonl"); }

    // The engine watches only descendants of this test process and uses the temporary root prefix.
    // It is limited to inotify and writes its stats every 200 ms; `extra` adds the options of each
    // test. The wait for the "Sentinels ready" finding means findings caused after this returns
    // are observed.
    void startEngine(const QStringList& extra)
    {
        m_engine = std::make_unique<QProcess>();
        // The engine's stderr goes to the test's stderr, where it shows next to the failure; its
        // stdout is discarded.
        m_engine->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_engine->setStandardOutputFile(QProcess::nullDevice());
        const QStringList args{QStringLiteral("run"),
                               QStringLiteral("--data-dir"),
                               dataDir(),
                               QStringLiteral("--only-descendants-of"),
                               QString::number(::getpid()),
                               QStringLiteral("--root-prefix"),
                               rootDir(),
                               QStringLiteral("--inotify-only"),
                               QStringLiteral("--stats-ms"),
                               QStringLiteral("200")};
        m_engine->start(QStringLiteral(TARNWICK_ENGINE_BIN), args + extra);
        ASSERT_TRUE(m_engine->waitForStarted(5000));
        ASSERT_TRUE(waitUntil([&] { return !findings("Sentinels ready").isEmpty(); })) << readFile(alertLog()).toStdString();
    }

    // Sends SIGTERM, allows 10 seconds, then SIGKILL, and waits 3 more seconds either way. Once
    // the engine has exited, further calls do nothing, so TearDown may follow an earlier stop.
    void stopEngine()
    {
        if (m_engine && m_engine->state() != QProcess::NotRunning) {
            m_engine->terminate();
            if (!m_engine->waitForFinished(10000))
                m_engine->kill();
            m_engine->waitForFinished(3000);
        }
    }

    // 0 before startEngine.
    qint64 enginePid() const { return m_engine ? m_engine->processId() : 0; }

    // The alert log's findings with this title.
    QList<Json> findings(const char* title) const
    {
        QList<Json> out;
        for (const QByteArray& line : readFile(alertLog()).split('\n')) {
            const Json j = Json::parse(line.toStdString(), nullptr, false);
            if (j.is_object() && j.value("title", "") == title)
                out.append(j);
        }
        return out;
    }

    // Runs a program from /dev/shm, a critical finding, and waits until the
    // engine has written it to its log. Answers the program's pid.
    qint64 runFromSharedMemory()
    {
        const QString exe = QStringLiteral("/dev/shm/tarnwick-export-%1-%2").arg(::getpid()).arg(m_spawned.size());
        QFile::remove(exe);
        EXPECT_TRUE(QFile::copy(QStringLiteral("/bin/sleep"), exe));
        // Owner-only read, write and execute; the copy runs "sleep 1" and so exits on its own.
        QFile::setPermissions(exe, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        m_removeAfter << exe;
        auto* p = new QProcess;
        m_spawned << p;
        p->start(exe, {QStringLiteral("1")});
        EXPECT_TRUE(p->waitForStarted(5000));
        const qint64 pid = p->processId();
        // The pid is compared as a number, unlike the structured data, where it is a string. A
        // missing finding fails the test, but the pid is still returned.
        EXPECT_TRUE(waitUntil([&] {
            for (const Json& f : findings("Program run from shared memory")) {
                if (f.value("pid", 0LL) == pid)
                    return true;
            }
            return false;
        })) << "no finding for pid " << pid;
        return pid;
    }

    QTemporaryDir m_tmp;
    std::unique_ptr<QProcess> m_engine;
    // Owned as raw pointers; TearDown kills whatever still runs and deletes them.
    QList<QProcess*> m_spawned;
    QStringList m_removeAfter;
};

// The structured data of a finding for a program run from /dev/shm: the
// design's parameters and the record's facts (start time and executable
// vary from run to run).
void expectShmStructuredData(Json sd, qint64 pid)
{
    // std::stoll throws if start_time is not a number. rfind(prefix, 0) == 0 is a starts-with
    // test.
    ASSERT_TRUE(sd.contains("start_time")) << sd.dump();
    EXPECT_GT(std::stoll(sd["start_time"].get<std::string>()), 0);
    ASSERT_TRUE(sd.contains("exe")) << sd.dump();
    EXPECT_EQ(sd["exe"].get<std::string>().rfind("/dev/shm/tarnwick-export-", 0), 0u) << sd.dump();
    // The two keys that vary are removed so the rest can be compared exactly: any extra or missing
    // parameter fails. Every value is a string, including pid and uid, which must be this test's
    // pid and its user.
    sd.erase("start_time");
    sd.erase("exe");
    EXPECT_EQ(sd, (Json{{"source", "process"}, {"severity", "critical"}, {"pid", std::to_string(pid)}, {"mitre", "T1105"},
                        {"cvss", "9.0"}, {"uid", std::to_string(::getuid())}}));
}

// Records of `rsyslog` whose structured data names `pid`.
QList<Json> recordsFor(const Rsyslog& rsyslog, qint64 pid)
{
    QList<Json> out;
    for (const Json& r : rsyslog.records()) {
        // Records without parsed structured data give "", which matches no pid.
        if (sdOf(r).value("pid", "") == std::to_string(pid))
            out.append(r);
    }
    return out;
}

TEST_F(EngineExport, RsyslogOverTcpGetsEveryQueuedFindingAcrossARestart)
{
    const quint16 port = freePort(SOCK_STREAM);
    Rsyslog rsyslog(path(QStringLiteral("rsyslog")), tcpInput(port));
    ASSERT_TRUE(rsyslog.start());
    // Waiting for the port before the engine starts means the first finding goes to a collector
    // that is already listening.
    ASSERT_TRUE(waitUntil([&] { return tcpAccepts(port); })) << readFile(rsyslog.log()).toStdString();
    startEngine({QStringLiteral("--syslog"), QStringLiteral("tcp://127.0.0.1:%1").arg(port)});

    const qint64 first = runFromSharedMemory();
    ASSERT_TRUE(waitUntil([&] { return !recordsFor(rsyslog, first).isEmpty(); })) << readFile(rsyslog.output()).toStdString();
    const Json r = recordsFor(rsyslog, first).front();
    EXPECT_EQ(r["app"], "Tarnwick_engine");
    // The syslog process id is the engine's own pid, not the pid of the program found.
    EXPECT_EQ(r["procid"], std::to_string(enginePid()));
    EXPECT_EQ(r["msgid"], "shm-exec");
    // PRI is facility times 8 plus severity: auth is 4 and crit is 2, so 4 * 8 + 2 = 34.
    EXPECT_EQ(r["pri"], "34") << "facility auth, severity crit";
    EXPECT_EQ(sdOf(r)["source"], "process");
    EXPECT_EQ(sdOf(r)["severity"], "critical");
    EXPECT_EQ(sdOf(r)["mitre"], "T1105");
    EXPECT_EQ(r["msg"], "Program run from shared memory: A program was started from a world-writable folder.");

    // The collector goes away; what the engine finds meanwhile waits.
    rsyslog.stop();
    // runFromSharedMemory waits for each finding in the local alert log, so all three exist while
    // the collector is down.
    QList<qint64> whileAway;
    for (int i = 0; i < 3; ++i)
        whileAway << runFromSharedMemory();
    // Restarts on the same port with the same output file, which still holds the first record.
    ASSERT_TRUE(rsyslog.start());
    for (qint64 pid : whileAway) {
        EXPECT_TRUE(waitUntil([&] { return !recordsFor(rsyslog, pid).isEmpty(); })) << "lost pid " << pid;
    }
    // Exactly one record per pid: nothing queued while the collector was away was lost or sent
    // twice.
    for (qint64 pid : QList<qint64>{first} + whileAway)
        EXPECT_EQ(recordsFor(rsyslog, pid).size(), 1) << "pid " << pid << " arrived more than once";
    // No drop report, so the queue held all three findings.
    EXPECT_TRUE(findings("Syslog messages dropped").isEmpty());
    EXPECT_FALSE(readFile(rsyslog.output()).contains(kTopic.toUtf8()));
}

TEST_F(EngineExport, RsyslogOverUdpParsesTheStructuredData)
{
    const quint16 port = freePort(SOCK_DGRAM);
    Rsyslog rsyslog(path(QStringLiteral("rsyslog")), udpInput(port));
    ASSERT_TRUE(rsyslog.start());
    // UDP says nothing about a listener: a probe that arrives does.
    ASSERT_TRUE(waitUntil([&] {
        // The probe is resent on every round until one arrives. It carries app name
        // Tarnwick_engine to pass the filter, but its structured data has no pid, so recordsFor
        // never counts it.
        sendUdp(port, "<14>1 - - Tarnwick_engine 1 probe [tarnwick@32473 source=\"probe\"] ready");
        QThread::msleep(100);
        return !rsyslog.records().isEmpty();
    })) << readFile(rsyslog.log()).toStdString();
    startEngine({QStringLiteral("--syslog"), QStringLiteral("udp://127.0.0.1:%1").arg(port)});

    const qint64 pid = runFromSharedMemory();
    ASSERT_TRUE(waitUntil([&] { return !recordsFor(rsyslog, pid).isEmpty(); })) << readFile(rsyslog.output()).toStdString();
    const Json r = recordsFor(rsyslog, pid).front();
    EXPECT_EQ(r["procid"], std::to_string(enginePid()));
    EXPECT_EQ(r["pri"], "34");
    expectShmStructuredData(sdOf(r), pid);
}

TEST_F(EngineExport, FindingsThatDidNotFitAreReportedWhenTheCollectorComesBack)
{
    const quint16 port = freePort(SOCK_STREAM);
    // A queue of one message while nothing listens on the port yet.
    startEngine({QStringLiteral("--syslog"), QStringLiteral("tcp://127.0.0.1:%1").arg(port), QStringLiteral("--syslog-queue"),
                 QStringLiteral("1")});
    // Adds a finding that no longer fits in the queue.
    runFromSharedMemory();
    Rsyslog rsyslog(path(QStringLiteral("rsyslog")), tcpInput(port));
    ASSERT_TRUE(rsyslog.start());

    ASSERT_TRUE(waitUntil([&] { return !findings("Syslog messages dropped").isEmpty(); }))
        << readFile(alertLog()).toStdString();
    // Everything logged before the report but the one queued finding.
    const QList<QByteArray> lines = readFile(alertLog()).split('\n');
    qsizetype before = 0;
    while (before < lines.size() && !lines[before].contains("\"Syslog messages dropped\""))
        ++before;
    const std::string detail = findings("Syslog messages dropped").front()["detail"];
    EXPECT_EQ(detail.rfind(std::to_string(before - 1) + " findings were not sent to tcp://127.0.0.1:", 0), 0u) << detail;

    // The collector must receive the kept finding first and the report after it.
    ASSERT_TRUE(waitUntil([&] { return rsyslog.records().size() >= 2; }));
    const QList<Json> got = rsyslog.records();
    // The queue kept the oldest message, the engine's start, and dropped the newer ones.
    EXPECT_EQ(got[0]["msg"].get<std::string>().rfind("Engine started: ", 0), 0u) << "the oldest finding was kept";
    EXPECT_EQ(got[1]["msg"].get<std::string>().rfind("Syslog messages dropped: ", 0), 0u);
}

// The relay and collector configurations of the README, as they are shipped,
// with the host, ports and output file put in: engine → rsyslog on this
// machine (loopback TCP) → central rsyslog → one line per finding.
TEST_F(EngineExport, TheReadmesRsyslogRelayCarriesTheStructuredDataToTheCollector)
{
    // TARNWICK_SOURCE_DIR is joined with the literal at compile time, so the shipped example files
    // are read from the source tree.
    const QString examples = QStringLiteral(TARNWICK_SOURCE_DIR "/packaging/examples/");
    const quint16 relayPort = freePort(SOCK_STREAM);
    const quint16 centralPort = freePort(SOCK_STREAM);
    const QString findingsFile = path(QStringLiteral("central/findings.log"));

    QByteArray central = readFile(examples + QStringLiteral("tarnwick-central.conf"));
    // Each replaced() also checks that the shipped file still has the expected text. Here the
    // collector's input is bound to loopback and moved from port 514 to a free port.
    central = replaced(central, "input(type=\"imtcp\" port=\"514\"",
                       "input(type=\"imtcp\" address=\"127.0.0.1\" port=\"" + QByteArray::number(centralPort) + "\"");
    central = replaced(central, "/var/log/tarnwick/findings.log", QFile::encodeName(findingsFile));
    // No input block is given because start() receives the whole configuration.
    Rsyslog collector(path(QStringLiteral("central")), {});
    ASSERT_TRUE(collector.start(central));

    QByteArray relay = readFile(examples + QStringLiteral("tarnwick-forward.conf"));
    // The relay's local input is moved to a free port, and its forwarding target is pointed at the
    // collector's port.
    relay = replaced(relay, "address=\"127.0.0.1\" port=\"514\"",
                     "address=\"127.0.0.1\" port=\"" + QByteArray::number(relayPort) + "\"");
    relay = replaced(relay, "target=\"logs.example.org\" port=\"514\"",
                     "target=\"127.0.0.1\" port=\"" + QByteArray::number(centralPort) + "\"");
    Rsyslog forwarder(path(QStringLiteral("relay")), {});
    ASSERT_TRUE(forwarder.start(relay));
    // Both servers must accept connections before the engine sends to the relay.
    ASSERT_TRUE(waitUntil([&] { return tcpAccepts(relayPort) && tcpAccepts(centralPort); }))
        << readFile(forwarder.log()).toStdString() << readFile(collector.log()).toStdString();

    startEngine({QStringLiteral("--syslog"), QStringLiteral("tcp://127.0.0.1:%1").arg(relayPort)});
    const qint64 pid = runFromSharedMemory();
    // "<time> <host> <kind> <structured data as JSON> <message>"
    auto lineFor = [&]() -> std::optional<std::pair<Json, std::string>> {
        for (const QByteArray& line : readFile(findingsFile).split('\n')) {
            const QList<QByteArray> head = line.split(' ');
            if (head.size() < 5 || head[2] != "shm-exec")
                continue;
            std::istringstream rest(line.mid(head[0].size() + head[1].size() + head[2].size() + 3).toStdString());
            Json sd;
            rest >> sd;
            std::string msg;
            std::getline(rest, msg);
            // Only the element under this SD-ID is returned, and only when its pid is this test's.
            if (sd.is_object() && sd["tarnwick@32473"].value("pid", "") == std::to_string(pid))
                return std::make_pair(sd["tarnwick@32473"], msg);
        }
        return std::nullopt;
    };
    ASSERT_TRUE(waitUntil([&] { return lineFor().has_value(); }))
        << readFile(findingsFile).toStdString() << readFile(forwarder.log()).toStdString()
        << readFile(collector.log()).toStdString();
    // lineFor is run once more after the wait to take the matching line.
    const auto [sd, msg] = *lineFor();
    expectShmStructuredData(sd, pid);
    EXPECT_EQ(msg, " Program run from shared memory: A program was started from a world-writable folder.");
}

// Prometheus scraping node_exporter's textfile collector, with the alert
// rules of the README loaded.
TEST_F(EngineExport, PrometheusAnswersForTheFindingsAndFiresTheReadmesAlert)
{
    const QString textDir = path(QStringLiteral("textfile"));
    QDir().mkpath(textDir);
    // node_exporter's textfile collector reads *.prom files from the folder it is given.
    const QString metrics = textDir + QStringLiteral("/tarnwick.prom");
    startEngine({QStringLiteral("--metrics-file"), metrics});
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(metrics); }));

    // The file passes Prometheus's own linter, and the rules its checker.
    QProcess lint;
    // promtool check metrics reads the exposition text from standard input.
    lint.setStandardInputFile(metrics);
    lint.start(program(QStringLiteral("promtool")), {QStringLiteral("check"), QStringLiteral("metrics")});
    ASSERT_TRUE(lint.waitForFinished(30000));
    EXPECT_EQ(lint.exitCode(), 0) << lint.readAll().toStdString();
    const QString rules = QStringLiteral(TARNWICK_SOURCE_DIR "/packaging/examples/tarnwick.rules.yml");
    QProcess check;
    check.start(program(QStringLiteral("promtool")), {QStringLiteral("check"), QStringLiteral("rules"), rules});
    ASSERT_TRUE(check.waitForFinished(30000));
    EXPECT_EQ(check.exitCode(), 0) << check.readAll().toStdString();

    const quint16 exporterPort = freePort(SOCK_STREAM);
    Server exporter;
    // Only the textfile collector is enabled, so /metrics holds the engine's file and little else.
    ASSERT_TRUE(exporter.start(QStringLiteral("prometheus-node-exporter"),
                               {QStringLiteral("--web.listen-address=127.0.0.1:%1").arg(exporterPort),
                                QStringLiteral("--collector.disable-defaults"), QStringLiteral("--collector.textfile"),
                                QStringLiteral("--collector.textfile.directory=%1").arg(textDir)},
                               path(QStringLiteral("node-exporter.log"))));
    ASSERT_TRUE(waitUntil([&] { return httpGet(exporterPort, "/metrics").body.contains("tarnwick_findings_total"); }))
        << readFile(path(QStringLiteral("node-exporter.log"))).toStdString();

    const quint16 promPort = freePort(SOCK_STREAM);
    // Scraping and rule evaluation every second keeps the waits short. The README's rules file is
    // loaded as shipped.
    writeFile(path(QStringLiteral("prometheus.yml")),
              "global:\n  scrape_interval: 1s\n  evaluation_interval: 1s\n"
              "rule_files:\n  - " + QFile::encodeName(rules) + "\n"
              "scrape_configs:\n  - job_name: node\n    static_configs:\n      - targets: ['127.0.0.1:"
                  + QByteArray::number(exporterPort) + "']\n");
    Server prometheus;
    // The TSDB lives in the temporary folder.
    ASSERT_TRUE(prometheus.start(QStringLiteral("prometheus"),
                                 {QStringLiteral("--config.file=%1").arg(path(QStringLiteral("prometheus.yml"))),
                                  QStringLiteral("--storage.tsdb.path=%1").arg(path(QStringLiteral("tsdb"))),
                                  QStringLiteral("--web.listen-address=127.0.0.1:%1").arg(promPort)},
                                 path(QStringLiteral("prometheus.log"))));
    // Runs an instant query and answers the first series' value. The API gives that value as
    // [timestamp, "number as string"], hence std::stod on element 1. Answers nullopt when the
    // status is not 200, the body is not JSON or no series matches.
    auto value = [&](const QByteArray& query) -> std::optional<double> {
        const HttpReply r = httpGet(promPort, "/api/v1/query?query=" + QUrl::toPercentEncoding(QString::fromUtf8(query)));
        const Json j = Json::parse(r.body.toStdString(), nullptr, false);
        if (r.status != 200 || !j.is_object() || j["data"]["result"].empty())
            return std::nullopt;
        return std::stod(j["data"]["result"][0]["value"][1].get<std::string>());
    };
    const QByteArray critical = "tarnwick_findings_total{source=\"process\",severity=\"critical\"}";
    // Scraped at zero before the finding: the series exists from the start.
    ASSERT_TRUE(waitUntil([&] { return value(critical) == 0.0; }))
        << readFile(path(QStringLiteral("prometheus.log"))).toStdString();

    runFromSharedMemory();
    // value_or(0) treats a missing series as "not yet".
    EXPECT_TRUE(waitUntil([&] { return value(critical).value_or(0) >= 1.0; }));
    // Any alert the API lists with this name and the process source counts; its state is not
    // checked.
    EXPECT_TRUE(waitUntil([&] {
        const Json j = Json::parse(httpGet(promPort, "/api/v1/alerts").body.toStdString(), nullptr, false);
        if (!j.is_object())
            return false;
        for (const Json& a : j["data"]["alerts"]) {
            if (a["labels"].value("alertname", "") == "TarnwickCriticalFinding" && a["labels"].value("source", "") == "process")
                return true;
        }
        return false;
    })) << httpGet(promPort, "/api/v1/alerts").body.toStdString();
    // The number of tarnwick_sentinel_up series must be 5.
    EXPECT_EQ(value("count(tarnwick_sentinel_up)"), 5.0);
    // The comparison leaves a result only when the start time is above zero.
    EXPECT_EQ(value("tarnwick_engine_start_time_seconds > 0").has_value(), true);
    EXPECT_FALSE(readFile(metrics).contains(kTopic.toUtf8()));
}

TEST_F(EngineExport, SaysOnceWhenTheMetricsFileCannotBeWritten)
{
    // The folder does not exist, so writing the metrics file fails until it is created.
    const QString folder = path(QStringLiteral("not-yet"));
    startEngine({QStringLiteral("--metrics-file"), folder + QStringLiteral("/tarnwick.prom")});
    ASSERT_TRUE(waitUntil([&] { return !findings("Metrics file not written").isEmpty(); }));
    // Once the folder exists, the file appears without a restart of the engine.
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(waitUntil([&] { return readFile(folder + QStringLiteral("/tarnwick.prom")).contains("tarnwick_peak_risk"); }));
    // One report, even though writing went on failing until the folder was made.
    EXPECT_EQ(findings("Metrics file not written").size(), 1) << readFile(alertLog()).toStdString();
}

// Sets or clears the immutable attribute of a folder (root only); false
// when the file system has none.
bool setImmutable(const QString& dir, bool on)
{
    // O_DIRECTORY makes the open fail for anything but a folder.
    const int fd = ::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    int flags = 0;
    // The current flags are read first, so only FS_IMMUTABLE_FL changes. A failure of either ioctl
    // makes the answer false.
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    return ok;
}

Json statsOf(const QString& dataDir)
{
    // A missing file or one that is not valid JSON gives a discarded value, so callers check
    // is_object().
    return Json::parse(readFile(dataDir + QStringLiteral("/Tarnwick.stats.json")).toStdString(), nullptr, false);
}

// A data folder that takes no new file (made immutable): the stats and
// connections files cannot be replaced, which is said once and counted;
// the alert log, appended in place, still takes the finding.
TEST_F(EngineExport, SaysWhenTheStatsAndConnectionsFilesCannotBeWritten)
{
    // The engine writes nothing to the data folder beyond its defaults here.
    startEngine({});
    if (!setImmutable(dataDir(), true))
        GTEST_SKIP() << "no immutable attribute here (needs root and a file system that has it)";
    // Clears the attribute on every way out of the test, so the temporary folder can be deleted.
    struct Undo {
        QString dir;
        ~Undo() { setImmutable(dir, false); }
    } undo{dataDir()};
    ASSERT_TRUE(waitUntil([&] {
        return !findings("Stats file not written").isEmpty() && !findings("Connections file not written").isEmpty();
    })) << readFile(alertLog()).toStdString();
    const Json f = findings("Stats file not written").front();
    // The failure is reported as low severity under the rule output/stats.
    EXPECT_EQ(f.value("severity", ""), "low");
    EXPECT_EQ(f.value("rule", ""), "output/stats");
    ASSERT_TRUE(setImmutable(dataDir(), false));
    // After the attribute is cleared the stats file can be replaced again, and it counts at least
    // one failure for each of the two files.
    ASSERT_TRUE(waitUntil([&] {
        const Json j = statsOf(dataDir());
        return j.is_object() && j["output_failures"].value("stats", 0) >= 1 && j["output_failures"].value("connections", 0) >= 1;
    })) << readFile(dataDir() + QStringLiteral("/Tarnwick.stats.json")).toStdString();
    EXPECT_EQ(findings("Stats file not written").size(), 1) << "said once per outage";
}

// A full disk: the findings that cannot be written are counted, and said in
// one finding once the log takes lines again; the stats show the count.
TEST_F(EngineExport, FindingsLostOnAFullDiskAreSaidWhenSpaceIsBack)
{
    // The data folder on a small file system of its own.
    if (::mount("tmpfs", QFile::encodeName(dataDir()).constData(), "tmpfs", 0, "size=512k,mode=0700") != 0)
        GTEST_SKIP() << "cannot mount a small file system here: " << std::strerror(errno);
    // Runs when the test body ends, before TearDown. The engine is stopped first because it has
    // files open on the mount; MNT_DETACH then unmounts it.
    struct Guard {
        std::function<void()> undo;
        ~Guard() { undo(); }
    } guard{[this] {
        stopEngine();
        ::umount2(QFile::encodeName(dataDir()).constData(), MNT_DETACH);
    }};
    // The mount hides the configuration written in SetUp, so a default one is written into the new
    // file system.
    GuardConfig config;
    ASSERT_TRUE(tarnwick::writeConfig(dataDir() + QStringLiteral("/Tarnwick.config.json"), config));
    // Kept outside the small file system, so it can still be written when the disk is full.
    const QString metrics = path(QStringLiteral("lost.prom"));
    startEngine({QStringLiteral("--metrics-file"), metrics});

    // Fill the file system to the last block, and the log's last block
    // with blanks (a reader skips them; the engine's next line follows them).
    auto fill = [](const QString& file, int flags) {
        // Writes 4096-byte blocks of spaces until a write fails. Answers true only when the
        // failure was ENOSPC, that is, when the file system is full.
        const int fd = ::open(QFile::encodeName(file).constData(), O_WRONLY | O_CLOEXEC | flags, 0600);
        if (fd < 0)
            return false;
        const QByteArray block(4096, ' ');
        while (::write(fd, block.constData(), size_t(block.size())) > 0) {
        }
        const bool full = errno == ENOSPC;
        ::close(fd);
        return full;
    };
    const QString filler = dataDir() + QStringLiteral("/filler");
    // O_EXCL makes the filler a new file, which is later removed to free the space.
    ASSERT_TRUE(fill(filler, O_CREAT | O_EXCL));
    // With O_APPEND the log's last partial block is filled too, so the engine's next line cannot
    // fit.
    ASSERT_TRUE(fill(alertLog(), O_APPEND));
    // A finding now cannot be written: the metrics file (elsewhere) counts it.
    auto* p = new QProcess;
    m_spawned << p;
    // The name differs from runFromSharedMemory's, so the two copies never collide.
    const QString exe = QStringLiteral("/dev/shm/tarnwick-lost-%1").arg(::getpid());
    QFile::remove(exe);
    ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/sleep"), exe));
    QFile::setPermissions(exe, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    m_removeAfter << exe;
    p->start(exe, {QStringLiteral("1")});
    ASSERT_TRUE(p->waitForStarted(5000));
    // The counter must be present and not 0.
    ASSERT_TRUE(waitUntil([&] {
        for (const QByteArray& line : readFile(metrics).split('\n')) {
            if (line.startsWith("tarnwick_findings_lost_total "))
                return line != "tarnwick_findings_lost_total 0";
        }
        return false;
    })) << readFile(metrics).toStdString();
    // No report yet, because the log still has no room for one.
    EXPECT_TRUE(findings("Findings lost").isEmpty());

    // Space again: the next finding brings the word of the lost ones.
    ASSERT_TRUE(QFile::remove(filler));
    runFromSharedMemory();
    ASSERT_TRUE(waitUntil([&] { return !findings("Findings lost").isEmpty(); })) << readFile(alertLog()).toStdString();
    const Json lost = findings("Findings lost").front();
    EXPECT_EQ(lost.value("severity", ""), "high") << "a critical finding was among them";
    EXPECT_NE(lost.value("detail", "").find("could not be written to the alert log"), std::string::npos);
    EXPECT_NE(lost.value("detail", "").find("No space left on device"), std::string::npos) << lost.dump();
    ASSERT_TRUE(waitUntil([&] {
        const Json j = statsOf(dataDir());
        return j.is_object() && j.value("lost_findings", 0) >= 1;
    })) << readFile(dataDir() + QStringLiteral("/Tarnwick.stats.json")).toStdString();
    // One report for all the lost findings.
    EXPECT_EQ(findings("Findings lost").size(), 1);
}

// The README shows the example files as they are shipped and tested here.
TEST(ReadmeExamples, QuoteTheShippedFiles)
{
    // Every line of the three shipped files must appear verbatim in the README, followed by a
    // newline. Blank lines and # comments are skipped. Indentation counts, but order does not.
    const QByteArray readme = readFile(QStringLiteral(TARNWICK_SOURCE_DIR "/README.md"));
    for (const char* name : {"tarnwick-forward.conf", "tarnwick-central.conf", "tarnwick.rules.yml"}) {
        const QByteArray file = readFile(QStringLiteral(TARNWICK_SOURCE_DIR "/packaging/examples/") + QLatin1String(name));
        ASSERT_FALSE(file.isEmpty()) << name;
        for (const QByteArray& line : file.split('\n')) {
            if (line.trimmed().isEmpty() || line.trimmed().startsWith('#'))
                continue;
            EXPECT_TRUE(readme.contains(line + '\n')) << name << ": " << line.toStdString();
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    return tarnwick::test::runAllTests(argc, argv);
}
