// SPDX-License-Identifier: MIT
// The built engine under Wine: each scenario starts Tarnwick_engine.exe on a
// data folder of its own, does what an attacker would in the prefix (runs a
// copied program from %TEMP%, adds a Run value or a Startup file, redirects
// a name in the hosts file, encrypts a burst of documents, connects a script
// host to a callback port) and waits for the finding in the alert log.
#include "EngineData.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QUuid>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <functional>
#include <memory>

using namespace tarnwick;

namespace {

// One 60-second limit for every wait: process start and exit, findings, and the socket accept.
constexpr int waitMs = 60'000;

// Waits for `cond`, polling; false when the time ran out.
bool waitFor(const std::function<bool()>& cond, int ms = waitMs)
{
    // Polls every 50 ms. The condition is checked before the deadline, so a condition that is
    // already true returns at once even with no time left.
    QDeadlineTimer deadline(ms);
    while (!cond()) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(50);
    }
    return true;
}

QString unique(const char* prefix)
{
    // Id128 gives 32 hex digits with no braces or dashes, and the first 12 are kept. This keeps
    // the registry values, files and host names of one test apart from leftovers in the shared
    // prefix.
    return QString::fromLatin1(prefix) + QUuid::createUuid().toString(QUuid::Id128).left(12);
}

void writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    // A failed ASSERT here leaves only this helper: the failure is recorded, but the calling test
    // goes on.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(f.write(bytes), bytes.size());
}

QString systemFolder()
{
    wchar_t buf[MAX_PATH];
    // The return value is the length without the terminating null, and it is 0 on failure, which
    // gives an empty string.
    const UINT n = ::GetSystemDirectoryW(buf, MAX_PATH);
    return QString::fromWCharArray(buf, n);
}

QString tempFolder()
{
    // Native separators, so paths built from this match the backslash paths the engine reports.
    return QDir::toNativeSeparators(QDir::tempPath());
}

// One engine on a fresh data folder.
class Engine {
public:
    // Pointing ProgramData at the temporary base makes the engine keep its data under
    // base/Tarnwick, which is where dataDir looks. Every engine started with this environment
    // shares that folder.
    Engine()
    {
        env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("ProgramData"), QDir::toNativeSeparators(base.path()));
    }
    // stop() runs before the members are destroyed, so the engine is dead before its folder is
    // removed.
    ~Engine() { stop(); }

    QString dataDir() const { return QDir::toNativeSeparators(base.path() + QStringLiteral("/Tarnwick")); }
    // A new EngineData on each call, so each read sees the files as they are at that moment.
    EngineData data() const { return EngineData::atFolder(dataDir()); }

    // Must come before start(); it creates the folder itself because the engine has not yet run.
    void writeConfig(const QByteArray& json)
    {
        QDir().mkpath(dataDir());
        writeBytes(dataDir() + QStringLiteral("\\Tarnwick.config.json"), json);
    }

    // Starts the engine and waits until it watches (its stats file is
    // written once every sentinel has taken its first look).
    ::testing::AssertionResult start(QProcess& p)
    {
        // Forwarded channels send the engine's output straight into the test output.
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::ForwardedChannels);
        p.start(QStringLiteral(TARNWICK_ENGINE_EXE), {QStringLiteral("run")});
        if (!p.waitForStarted(waitMs))
            return ::testing::AssertionFailure() << "the engine did not start: " << p.errorString().toStdString();
        const QString stats = dataDir() + QStringLiteral("\\Tarnwick.stats.json");
        // The wait also ends when the engine exits, for example when it refuses a taken folder.
        // State is checked again because the stats file could appear just before the engine exits.
        if (!waitFor([&] { return QFileInfo::exists(stats) || p.state() == QProcess::NotRunning; })
            || p.state() == QProcess::NotRunning)
            return ::testing::AssertionFailure() << "the engine wrote no stats file (exit code " << p.exitCode() << ")";
        return ::testing::AssertionSuccess();
    }
    ::testing::AssertionResult start() { return start(process); }

    // Only the member process is stopped; an engine started through start(QProcess&) is stopped by
    // the test that owns it.
    void stop()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(waitMs);
        }
    }

    // Waits for a finding that `match` accepts; the finding, or nullopt.
    std::optional<Alert> waitForFinding(const std::function<bool(const Alert&)>& match)
    {
        // The whole alert log is read again on each poll, and the first match in log order is
        // kept; nullopt once waitMs runs out.
        std::optional<Alert> found;
        waitFor([&] {
            for (const Alert& a : data().readAlerts()) {
                if (match(a)) {
                    found = a;
                    return true;
                }
            }
            return false;
        });
        return found;
    }

    // A single read with no waiting, used once the finding that is known to arrive with the others
    // is in.
    QList<Alert> findingsOf(qint64 pid)
    {
        QList<Alert> out;
        for (const Alert& a : data().readAlerts()) {
            if (a.pid == pid)
                out << a;
        }
        return out;
    }

    // Declared first, so it is destroyed after process, once the engine has stopped using the
    // folder.
    QTemporaryDir base;
    QProcessEnvironment env;
    QProcess process;
};

// Builds a failure message listing every alert, with each detail cut to 200 characters.
std::string describe(const QList<Alert>& alerts)
{
    std::string out;
    for (const Alert& a : alerts)
        out += "  " + severityName(a.severity).toStdString() + " " + a.title.toStdString() + " | "
               + a.detail.left(200).toStdString() + "\n";
    return out;
}

// A value of the current user's Run key, deleted again at the end.
struct RunValue {
    QString name;
    // Deletes the value even when set() failed; the result is not checked.
    ~RunValue()
    {
        ::RegDeleteKeyValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run",
                             reinterpret_cast<const wchar_t*>(name.utf16()));
    }
    // The REG_SZ size is in bytes and includes the terminating null that utf16() supplies: a
    // 10-character command takes (10 + 1) * 2 = 22 bytes.
    bool set(const QString& command)
    {
        return ::RegSetKeyValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run",
                                 reinterpret_cast<const wchar_t*>(name.utf16()), REG_SZ, command.utf16(),
                                 DWORD((command.size() + 1) * 2))
               == ERROR_SUCCESS;
    }
    // RRF_RT_ANY with null buffers checks only that the value exists, whatever its type.
    bool exists() const
    {
        return ::RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run",
                              reinterpret_cast<const wchar_t*>(name.utf16()), RRF_RT_ANY, nullptr, nullptr, nullptr)
               == ERROR_SUCCESS;
    }
};

// The per-user Startup folder under APPDATA.
QString startupFolder()
{
    return QDir::toNativeSeparators(qEnvironmentVariable("APPDATA"))
           + QStringLiteral("\\Microsoft\\Windows\\Start Menu\\Programs\\Startup");
}

// Each test gets its own Engine, and with it its own data folder and environment.
class Scenario : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The per-user Startup folder exists on Windows; a fresh prefix may
        // lack it.
        QDir().mkpath(startupFolder());
    }
    // Not started here; each test may write a configuration first.
    Engine engine;
};

} // namespace

// A program copied into %TEMP% and run: reported with its pid, and as a
// renamed system program when its new name hides what it is.
TEST_F(Scenario, ProgramCopiedIntoTempIsReported)
{
    struct Case {
        const char* name;
        QString fileName;
        bool renamed;
    };
    // A copy that keeps the name cmd.exe is not renamed, while a copy under a unique name hides
    // that it is cmd.
    const Case cases[] = {
        {"same name", QStringLiteral("cmd.exe"), false},
        {"new name", unique("tw") + QStringLiteral(".exe"), true},
    };
    // One engine serves both cases, so each case matches only findings with its own pid.
    ASSERT_TRUE(engine.start());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before p, so the folder is removed only after the process is gone and the copy
        // is no longer in use.
        QTemporaryDir dir(tempFolder() + QStringLiteral("/tw-XXXXXX"));
        const QString copy = QDir::toNativeSeparators(dir.filePath(c.fileName));
        ASSERT_TRUE(QFile::copy(systemFolder() + QStringLiteral("\\cmd.exe"), copy));
        QProcess p;
        // cmd waits for commands on its open input, so it lives until killed.
        p.start(copy, {QStringLiteral("/q"), QStringLiteral("/k")});
        ASSERT_TRUE(p.waitForStarted(waitMs));
        const qint64 pid = p.processId();
        const auto folder = engine.waitForFinding([&](const Alert& a) {
            return a.pid == pid && a.title == u"Program run from a temporary folder";
        });
        ASSERT_TRUE(folder) << describe(engine.data().readAlerts());
        EXPECT_EQ(folder->source, Source::process);
        // Compared without case, since the engine may report the path in another case.
        EXPECT_TRUE(folder->detail.contains(QStringLiteral("Path: ") + copy, Qt::CaseInsensitive)) << folder->detail.toStdString();
        // Every finding about one process is logged at once, so the other
        // rule's finding is there by now or never.
        bool renamed = false;
        for (const Alert& a : engine.findingsOf(pid))
            renamed = renamed || a.title == u"Renamed system program";
        EXPECT_EQ(renamed, c.renamed) << describe(engine.findingsOf(pid));
        // Killed here so the copy can be deleted when dir goes out of scope.
        p.kill();
        p.waitForFinished(waitMs);
    }
}

TEST_F(Scenario, RunKeyValueIsReportedAndRatedByWhatItRuns)
{
    ASSERT_TRUE(engine.start());
    RunValue value{unique("tw")};
    // The program need not exist; the rating follows only its path.
    const QString program = tempFolder() + QStringLiteral("\\") + value.name + QStringLiteral(".exe");
    ASSERT_TRUE(value.set(QLatin1Char('"') + program + QStringLiteral("\" /background")));
    const auto f = engine.waitForFinding([&](const Alert& a) {
        return a.title == u"Run key value added" && a.detail.contains(QStringLiteral("Entry: ") + value.name);
    });
    ASSERT_TRUE(f) << describe(engine.data().readAlerts());
    EXPECT_EQ(f->source, Source::persistence);
    EXPECT_EQ(f->severity, Severity::high) << "a program in a temporary folder";
    // With no configuration file, auto response stays off.
    EXPECT_TRUE(value.exists()) << "the default configuration does not act";
}

TEST_F(Scenario, RunKeyValueIsRemovedWhenTheConfigurationSaysSo)
{
    // Auto response is on, for findings rated High and above.
    engine.writeConfig(R"({"auto_response_enabled": true, "auto_response_min_severity": "High"})");
    ASSERT_TRUE(engine.start());
    RunValue value{unique("tw")};
    // Unquoted this time, so the program is taken from a bare path.
    ASSERT_TRUE(value.set(tempFolder() + QStringLiteral("\\") + value.name + QStringLiteral(".exe")));
    const auto f = engine.waitForFinding([&](const Alert& a) {
        return a.title == u"Run key value added" && a.detail.contains(QStringLiteral("Entry: ") + value.name);
    });
    ASSERT_TRUE(f) << describe(engine.data().readAlerts());
    // The action taken is written into the finding's detail.
    EXPECT_TRUE(f->detail.contains(QStringLiteral("Action: Removed the Run value ") + value.name)) << f->detail.toStdString();
    EXPECT_FALSE(value.exists());
}

TEST_F(Scenario, DebuggerAttachedToAProgramIsReported)
{
    ASSERT_TRUE(engine.start());
    const QString program = unique("tw") + QStringLiteral(".exe");
    const QString ifeo = QStringLiteral("Software\\Microsoft\\Windows NT\\CurrentVersion\\Image File Execution Options\\")
                         + program;
    // A debugger in the public profile, which the rules rate high.
    const QString debugger = QStringLiteral("C:\\Users\\Public\\") + program;
    // Written under HKLM, so the prefix must allow writes to the machine hive.
    ASSERT_EQ(::RegSetKeyValueW(HKEY_LOCAL_MACHINE, reinterpret_cast<const wchar_t*>(ifeo.utf16()), L"Debugger", REG_SZ,
                                debugger.utf16(), DWORD((debugger.size() + 1) * 2)),
              ERROR_SUCCESS);
    const auto f = engine.waitForFinding([&](const Alert& a) {
        return a.title == u"Debugger attached to a program added" && a.detail.contains(QStringLiteral("Entry: ") + program);
    });
    ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, reinterpret_cast<const wchar_t*>(ifeo.utf16()));
    ASSERT_TRUE(f) << describe(engine.data().readAlerts());
    EXPECT_EQ(f->source, Source::persistence);
    EXPECT_EQ(f->severity, Severity::high);
}

TEST_F(Scenario, ScheduledTaskIsReportedAndRatedByWhatItRuns)
{
    ASSERT_TRUE(engine.start());
    const QString name = unique("tw");
    // Written straight into the Tasks folder as a file, which is what the engine reads; the task
    // is never registered.
    const QString path = systemFolder() + QStringLiteral("\\Tasks\\") + name;
    const QString xml = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n<Task><Actions><Exec>"
                                       "<Command>C:\\Users\\Public\\%1.exe</Command><Arguments>-q</Arguments>"
                                       "</Exec></Actions></Task>\r\n")
                            .arg(name);
    // UTF-16LE with a byte order mark, the encoding the XML header declares.
    QByteArray bytes("\xff\xfe", 2);
    bytes.append(reinterpret_cast<const char*>(xml.utf16()), xml.size() * 2);
    writeBytes(path, bytes);
    const auto f = engine.waitForFinding([&](const Alert& a) {
        return a.title == u"Scheduled task added" && a.detail.contains(QStringLiteral("Entry: ") + name);
    });
    // Removed before the ASSERT, so a failure leaves no task behind.
    QFile::remove(path);
    ASSERT_TRUE(f) << describe(engine.data().readAlerts());
    EXPECT_EQ(f->source, Source::persistence);
    EXPECT_EQ(f->severity, Severity::high) << "a program in the public profile";
    // The program is quoted and the arguments follow, as taskCommand builds it.
    EXPECT_TRUE(f->detail.contains(QStringLiteral("Cmdline: \"C:\\Users\\Public\\%1.exe\" -q").arg(name)))
        << f->detail.toStdString();
}

TEST_F(Scenario, StartupFolderEntryIsReported)
{
    ASSERT_TRUE(engine.start());
    const QString name = unique("tw") + QStringLiteral(".bat");
    const QString path = startupFolder() + QStringLiteral("\\") + name;
    writeBytes(path, "@echo off\r\nstart /b %TEMP%\\x.exe\r\n");
    const auto f = engine.waitForFinding([&](const Alert& a) {
        return a.title == u"Startup-folder entry added" && a.detail.contains(QStringLiteral("Entry: ") + name);
    });
    // Removed before the ASSERT, as with the other shared locations.
    QFile::remove(path);
    ASSERT_TRUE(f) << describe(engine.data().readAlerts());
    EXPECT_EQ(f->source, Source::persistence);
    // A batch file rates high whatever it contains.
    EXPECT_EQ(f->severity, Severity::high) << "a script";
}

TEST_F(Scenario, HostsFileRedirectIsReported)
{
    const QString hosts = systemFolder() + QStringLiteral("\\drivers\\etc\\hosts");
    QFile in(hosts);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    // Read before the engine starts, so the engine's first look sees the unchanged file and the
    // added line is a change.
    const QByteArray original = in.readAll();
    in.close();
    ASSERT_TRUE(engine.start());
    const QString name = unique("tw") + QStringLiteral(".example");
    QByteArray changed = original;
    // Ends the last line first, so the new entry is not joined to it.
    if (!changed.isEmpty() && !changed.endsWith('\n'))
        changed += "\r\n";
    changed += "203.0.113.7 " + name.toLatin1() + "\r\n";
    writeBytes(hosts, changed);
    const auto f = engine.waitForFinding([&](const Alert& a) {
        // The name is matched lower-cased because the hosts parser lowers names.
        return a.detail.contains(QStringLiteral("Entry: 203.0.113.7 ") + name.toLower());
    });
    // The original is restored before the ASSERT, so the prefix keeps its hosts file even when the
    // wait fails.
    writeBytes(hosts, original);
    ASSERT_TRUE(f) << describe(engine.data().readAlerts());
    EXPECT_EQ(f->source, Source::dns);
    EXPECT_EQ(f->severity, Severity::high);
    EXPECT_EQ(f->title, QStringLiteral("Hosts file redirects a name"));
}

// The burst size comes from the configuration: twelve files make a burst
// only because the file says so (the default is twenty).
TEST_F(Scenario, RansomwareBurstInDocumentsIsReported)
{
    // Twelve files within 60 seconds make a burst.
    engine.writeConfig(R"({"ransomware_burst_count": 12, "ransomware_window_secs": 60})");
    ASSERT_TRUE(engine.start());
    const QString docs = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // Under Documents, where the engine watches for bursts.
    QTemporaryDir dir(docs + QStringLiteral("/tw-XXXXXX"));
    ASSERT_TRUE(dir.isValid());
    // Seeded from the global generator, so the content differs on each run.
    QRandomGenerator rng(QRandomGenerator::global()->generate());
    for (int i = 0; i < 12; ++i) {
        // 8192 random bytes, well above the 512 that the rules test shows to be too short to
        // judge.
        QByteArray bytes(8192, 0);
        for (char& c : bytes)
            c = char(rng.bounded(256));
        writeBytes(dir.filePath(QStringLiteral("report-%1.docx.locked").arg(i)), bytes);
    }
    const QString folder = QDir::toNativeSeparators(dir.path());
    const auto f = engine.waitForFinding([&](const Alert& a) {
        // Compared without case, since the engine may report the folder in another case.
        return a.title == u"Ransomware burst" && a.detail.contains(QStringLiteral("Folder: ") + folder, Qt::CaseInsensitive);
    });
    ASSERT_TRUE(f) << describe(engine.data().readAlerts());
    EXPECT_EQ(f->source, Source::files);
    EXPECT_EQ(f->severity, Severity::critical);
}

namespace {

// A listening socket on 127.0.0.1 at the first callback port free here.
struct Listener {
    SOCKET s = INVALID_SOCKET;
    quint16 port = 0;
    Listener()
    {
        WSADATA wsa;
        ::WSAStartup(MAKEWORD(2, 2), &wsa);
        // Ports are tried in this order, and the first that binds and listens on loopback is kept.
        // Port stays 0 when none is free.
        for (quint16 p : {31337, 4444, 1337, 5555, 6666, 9001, 12345, 54321}) {
            s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(p);
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            // A backlog of 4 is enough for the single connection expected.
            if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(s, 4) == 0) {
                port = p;
                return;
            }
            ::closesocket(s);
            s = INVALID_SOCKET;
        }
    }
    // WSACleanup pairs with the WSAStartup in the constructor, even when no port was found.
    ~Listener()
    {
        if (s != INVALID_SOCKET)
            ::closesocket(s);
        ::WSACleanup();
    }
    // Accepts one connection; INVALID_SOCKET when none came in time.
    SOCKET accept(int ms)
    {
        fd_set set;
        FD_ZERO(&set);
        FD_SET(s, &set);
        // Milliseconds are split into seconds and microseconds: 60000 gives {60, 0}, and 1500
        // gives {1, 500000}.
        timeval tv{ms / 1000, (ms % 1000) * 1000};
        // Winsock ignores the first argument of select. The result is 1 only when the listening
        // socket has a connection waiting.
        if (::select(0, &set, nullptr, nullptr, &tv) != 1)
            return INVALID_SOCKET;
        return ::accept(s, nullptr, nullptr);
    }
};

} // namespace

TEST_F(Scenario, ScriptHostOnACallbackPortIsReported)
{
    // Bound before the engine starts, so the test stops early when no port is free.
    Listener listener;
    ASSERT_NE(listener.port, 0) << "no callback port free on loopback";
    ASSERT_TRUE(engine.start());
    QTemporaryDir dir(tempFolder() + QStringLiteral("/tw-XXXXXX"));
    const QString script = QDir::toNativeSeparators(dir.filePath(QStringLiteral("fetch.js")));
    // A synchronous GET through WinHttp to the loopback callback port. A script host on loopback
    // is flagged only on such a port.
    writeBytes(script, QStringLiteral("var h = new ActiveXObject(\"WinHttp.WinHttpRequest.5.1\");\r\n"
                                      "h.Open(\"GET\", \"http://127.0.0.1:%1/stage2\", false);\r\n"
                                      "h.Send();\r\n")
                           .arg(listener.port)
                           .toLatin1());
    QProcess host;
    host.start(systemFolder() + QStringLiteral("\\cscript.exe"), {QStringLiteral("//nologo"), script});
    ASSERT_TRUE(host.waitForStarted(waitMs));
    // The request is never answered, so the script host keeps the connection.
    const SOCKET peer = listener.accept(waitMs);
    ASSERT_NE(peer, INVALID_SOCKET) << "the script host did not connect";
    const qint64 pid = host.processId();
    // The finding is matched by pid and title.
    const auto f = engine.waitForFinding(
        [&](const Alert& a) { return a.pid == pid && a.title == u"Shell or script host holds a connection"; });
    // Read while the connection is still open and the script host is still alive, so the file
    // still lists it.
    const QList<Conn> conns = engine.data().readConns();
    ::closesocket(peer);
    host.kill();
    host.waitForFinished(waitMs);
    ASSERT_TRUE(f) << describe(engine.data().readAlerts());
    EXPECT_EQ(f->source, Source::network);
    EXPECT_EQ(f->severity, Severity::critical);
    // The connection must be listed with the script host's pid, the callback port, the shell flag
    // and the cscript image.
    const bool listed = std::any_of(conns.begin(), conns.end(), [&](const Conn& c) {
        return c.pid == pid && c.remotePort == listener.port && c.flag == u"shell"
               && c.image.compare(QStringLiteral("cscript.exe"), Qt::CaseInsensitive) == 0;
    });
    EXPECT_TRUE(listed) << "the connections file lacks the script host's connection";
}

// One engine per data folder; a forced kill loses no logged finding and
// frees the folder for the next engine.
TEST_F(Scenario, OneEnginePerDataFolderAndAForcedKillKeepsFindings)
{
    ASSERT_TRUE(engine.start());
    QProcess second;
    second.setProcessEnvironment(engine.env);
    second.start(QStringLiteral(TARNWICK_ENGINE_EXE), {QStringLiteral("run")});
    // A second engine on the same folder must exit on its own rather than run.
    ASSERT_TRUE(second.waitForFinished(waitMs)) << "a second engine kept running on the same folder";
    // 3 is the exit code that the second engine on a taken folder must return.
    EXPECT_EQ(second.exitCode(), 3);

    RunValue value{unique("tw")};
    ASSERT_TRUE(value.set(tempFolder() + QStringLiteral("\\") + value.name + QStringLiteral(".exe")));
    ASSERT_TRUE(engine.waitForFinding([&](const Alert& a) { return a.detail.contains(QStringLiteral("Entry: ") + value.name); }));
    // A hard kill with no shutdown path, so the finding must already be on disk.
    engine.process.kill();   // TerminateProcess, as taskkill /F does
    ASSERT_TRUE(engine.process.waitForFinished(waitMs));
    const QList<Alert> after = engine.data().readAlerts();
    EXPECT_TRUE(std::any_of(after.begin(), after.end(),
                            [&](const Alert& a) { return a.detail.contains(QStringLiteral("Entry: ") + value.name); }));

    QProcess third;
    // start() waits for the stats file to appear, so the killed engine's stale copy must go first,
    // or start would return at once.
    QFile::remove(engine.dataDir() + QStringLiteral("\\Tarnwick.stats.json"));
    // Started through start(QProcess&), so the third engine shares the folder and the environment.
    ASSERT_TRUE(engine.start(third)) << "the killed engine's lock was not released";
    third.kill();
    third.waitForFinished(waitMs);
}

// What tarnwickctl reads from a running engine's folder.
TEST_F(Scenario, TarnwickctlStatusShowsTheEnginesFindings)
{
    ASSERT_TRUE(engine.start());
    RunValue value{unique("tw")};
    ASSERT_TRUE(value.set(tempFolder() + QStringLiteral("\\") + value.name + QStringLiteral(".exe")));
    ASSERT_TRUE(engine.waitForFinding([&](const Alert& a) { return a.detail.contains(QStringLiteral("Entry: ") + value.name); }));
    // The stats file is rewritten every two seconds.
    ASSERT_TRUE(waitFor([&] { return engine.data().readStats().totalAlerts >= 1; }));
    QProcess ctl;
    // The same environment, so the control program finds the same ProgramData folder.
    ctl.setProcessEnvironment(engine.env);
    ctl.start(QStringLiteral(TARNWICKCTL_EXE), {QStringLiteral("status"), QStringLiteral("--json")});
    ASSERT_TRUE(ctl.waitForFinished(waitMs));
    ASSERT_EQ(ctl.exitCode(), 0) << ctl.readAllStandardError().toStdString();
    // Parsing without exceptions gives a discarded value on bad output, which fails the is_object
    // check below.
    const auto status = nlohmann::json::parse(ctl.readAllStandardOutput().toStdString(), nullptr, false);
    ASSERT_TRUE(status.is_object());
    EXPECT_EQ(status.value("files_present", false), true);
    EXPECT_GE(status.value("threats_today", 0), 1);
    EXPECT_GE(status.value("total_alerts", 0), 1);
    // A default of -1 makes a missing uptime fail the check.
    EXPECT_GE(status.value("uptime_secs", -1), 0);
    // "high" because the Run value points into a temporary folder, which is rated high.
    EXPECT_EQ(status.value("worst_recent", std::string()), "high");
}

int main(int argc, char** argv)
{
    // Created before the tests run, so QProcess and QStandardPaths have an application object.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
