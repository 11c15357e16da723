// SPDX-License-Identifier: MIT
// Measures the running engine as a whole process:
//  1. latency from exec to the finding's line in the alert log (a program
//     run from /dev/shm, N times), median and 95th percentile;
//  2. the engine's CPU (share of one core) and resident memory while many
//     benign short processes run;
//  3. the same while the machine is idle.
// With --collector dead|stuck the engine also sends every finding to a
// syslog collector on loopback TCP that refuses connections (nothing
// listens) or accepts them into its backlog and never reads: the latency
// must not change.
// Usage: engine_bench [--execs N] [--benign N] [--idle-secs N] [--engine PATH]
//                     [--collector none|dead|stuck]

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <csignal>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point t0)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

pid_t spawn(const std::vector<std::string>& argv)
{
    std::vector<char*> a;
    for (const auto& s : argv)
        a.push_back(const_cast<char*>(s.c_str()));
    a.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, a[0], nullptr, nullptr, a.data(), environ) != 0)
        return -1;
    return pid;
}

// utime+stime in clock ticks, and VmRSS/VmHWM in KiB.
struct Usage {
    unsigned long long ticks = 0;
    long rssKb = 0;
    long hwmKb = 0;
};

Usage usageOf(pid_t pid)
{
    Usage u;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (stat.open(QIODevice::ReadOnly)) {
        const QByteArray s = stat.readAll();
        const QList<QByteArray> f = s.mid(s.lastIndexOf(')') + 2).split(' ');
        if (f.size() > 12)
            u.ticks = f[11].toULongLong() + f[12].toULongLong();
    }
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("VmRSS:"))
                u.rssKb = line.mid(6).trimmed().split(' ').value(0).toLong();
            if (line.startsWith("VmHWM:"))
                u.hwmKb = line.mid(6).trimmed().split(' ').value(0).toLong();
        }
    }
    return u;
}

// Follows the alert log with inotify and finds a line naming a pid.
class LogFollower {
public:
    explicit LogFollower(const QString& path) : m_path(path)
    {
        m_in = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        inotify_add_watch(m_in, QFile::encodeName(QFileInfo(path).absolutePath()).constData(), IN_MODIFY | IN_CREATE);
    }
    ~LogFollower() { ::close(m_in); }

    bool waitForPid(pid_t pid, const QByteArray& title, int timeoutMs)
    {
        const QByteArray needle = "\"pid\":" + QByteArray::number(pid) + "}";
        const auto t0 = Clock::now();
        for (;;) {
            if (scan(needle, title))
                return true;
            const int left = timeoutMs - int(msSince(t0));
            if (left <= 0)
                return false;
            pollfd p{m_in, POLLIN, 0};
            ::poll(&p, 1, left);
            char buf[4096];
            while (::read(m_in, buf, sizeof buf) > 0) {
            }
        }
    }

private:
    bool scan(const QByteArray& needle, const QByteArray& title)
    {
        QFile f(m_path);
        if (!f.open(QIODevice::ReadOnly))
            return false;
        if (f.size() < m_offset)
            m_offset = 0;
        f.seek(m_offset);
        m_pending += f.readAll();
        m_offset = f.pos();
        bool hit = false;
        qsizetype nl;
        while ((nl = m_pending.indexOf('\n')) >= 0) {
            const QByteArray line = m_pending.left(nl);
            m_pending.remove(0, nl + 1);
            if (line.contains(needle) && line.contains(title))
                hit = true;
        }
        return hit;
    }

    QString m_path;
    int m_in = -1;
    qint64 m_offset = 0;
    QByteArray m_pending;
};

// A TCP socket on 127.0.0.1: listening (with `listen`) or only bound, so
// that connections are refused. Its port, or 0.
int collectorSocket(bool listening, quint16* port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A tiny receive buffer, so the engine's side of a connection that is
    // never read fills up after a few findings and its sends stall.
    const int small = 1024;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || (listening && ::listen(fd, 4) != 0)) {
        ::close(fd);
        return -1;
    }
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    *port = ntohs(a.sin_port);
    return fd;
}

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t i = std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5));
    return v[i];
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int execs = 200;
    int benign = 1000;
    int idleSecs = 20;
    QString engine = QStringLiteral(TARNWICK_ENGINE_BIN);
    QString collector = QStringLiteral("none");
    const QStringList args = app.arguments();
    for (qsizetype i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--execs") && i + 1 < args.size())
            execs = args[++i].toInt();
        else if (args[i] == QLatin1String("--benign") && i + 1 < args.size())
            benign = args[++i].toInt();
        else if (args[i] == QLatin1String("--idle-secs") && i + 1 < args.size())
            idleSecs = args[++i].toInt();
        else if (args[i] == QLatin1String("--engine") && i + 1 < args.size())
            engine = args[++i];
        else if (args[i] == QLatin1String("--collector") && i + 1 < args.size()
                 && QStringList{QStringLiteral("none"), QStringLiteral("dead"), QStringLiteral("stuck")}.contains(args[i + 1]))
            collector = args[++i];
        else {
            std::printf("Usage: engine_bench [--execs N] [--benign N] [--idle-secs N] [--engine PATH]\n"
                        "                    [--collector none|dead|stuck]\n");
            return args[i] == QLatin1String("--help") ? 0 : 2;
        }
    }

    QTemporaryDir data;
    const QString log = data.filePath(QStringLiteral("Tarnwick.log.jsonl"));
    // Default intervals, default (monitor-only) configuration: the engine
    // as a user runs it, watching the whole machine but acting on nothing.
    std::vector<std::string> engineArgs{engine.toStdString(), "run", "--data-dir", data.path().toStdString()};
    quint16 collectorPort = 0;
    int collectorFd = -1;
    if (collector != QLatin1String("none")) {
        collectorFd = collectorSocket(collector == QLatin1String("stuck"), &collectorPort);
        if (collectorFd < 0) {
            std::fprintf(stderr, "cannot open the collector socket\n");
            return 1;
        }
        engineArgs.push_back("--syslog");
        engineArgs.push_back("tcp://127.0.0.1:" + std::to_string(collectorPort));
        std::printf("syslog collector: %s (tcp://127.0.0.1:%u)\n", qPrintable(collector), unsigned(collectorPort));
    }
    const pid_t eng = spawn(engineArgs);
    if (eng < 0) {
        std::fprintf(stderr, "cannot start %s\n", qPrintable(engine));
        return 1;
    }
    LogFollower follow(log);
    if (!follow.waitForPid(eng, "Engine started", 10000)) {
        std::fprintf(stderr, "the engine did not start\n");
        ::kill(eng, SIGKILL);
        return 1;
    }
    ::usleep(1500 * 1000); // let the first scans of the machine settle
    const long tick = sysconf(_SC_CLK_TCK);

    // 1. Latency.
    const std::string shm = "/dev/shm/tarnwick-bench-" + std::to_string(::getpid());
    QFile::remove(QString::fromStdString(shm));
    QFile::copy(QStringLiteral("/bin/sleep"), QString::fromStdString(shm));
    QFile::setPermissions(QString::fromStdString(shm), QFile::ReadOwner | QFile::ExeOwner | QFile::WriteOwner);
    std::vector<double> lat;
    int missed = 0;
    for (int i = 0; i < execs; ++i) {
        const auto t0 = Clock::now();
        const pid_t p = spawn({shm, "0.05"});
        if (p < 0) {
            ++missed;
            continue;
        }
        if (follow.waitForPid(p, "shared memory", 2000))
            lat.push_back(msSince(t0));
        else
            ++missed;
        ::waitpid(p, nullptr, 0);
    }
    QFile::remove(QString::fromStdString(shm));
    std::printf("exec-to-finding latency over %d execs: median %.2f ms, p95 %.2f ms, max %.2f ms, missed %d\n",
                execs, percentile(lat, 0.5), percentile(lat, 0.95), lat.empty() ? 0.0 : *std::max_element(lat.begin(), lat.end()),
                missed);

    // 2. Busy: benign short processes, two at a time.
    Usage u0 = usageOf(eng);
    auto t0 = Clock::now();
    for (int i = 0; i < benign; i += 2) {
        const pid_t a = spawn({"/bin/true"});
        const pid_t b = spawn({"/bin/true"});
        ::waitpid(a, nullptr, 0);
        ::waitpid(b, nullptr, 0);
    }
    ::usleep(300 * 1000); // the engine finishes what is queued
    double wall = msSince(t0) / 1000.0;
    Usage u1 = usageOf(eng);
    std::printf("busy: %d benign processes in %.2f s; engine CPU %.1f %% of one core, RSS %ld KiB (peak %ld KiB)\n",
                benign, wall, 100.0 * double(u1.ticks - u0.ticks) / double(tick) / wall, u1.rssKb, u1.hwmKb);

    // 3. Idle.
    ::sleep(2);
    u0 = usageOf(eng);
    t0 = Clock::now();
    ::sleep(unsigned(idleSecs));
    wall = msSince(t0) / 1000.0;
    u1 = usageOf(eng);
    std::printf("idle: %d s; engine CPU %.2f %% of one core, RSS %ld KiB (peak %ld KiB)\n", idleSecs,
                100.0 * double(u1.ticks - u0.ticks) / double(tick) / wall, u1.rssKb, u1.hwmKb);

    const auto stopAt = Clock::now();
    ::kill(eng, SIGTERM);
    ::waitpid(eng, nullptr, 0);
    std::printf("stop: %.0f ms from SIGTERM to exit\n", msSince(stopAt));
    if (collectorFd >= 0)
        ::close(collectorFd);
    return 0;
}
