// SPDX-License-Identifier: MIT
// Measures the running engine as a whole process, on the path it takes by
// itself (its kernel event programs when they load; --no-bpf for the
// fallback):
//  1. programs that exit at once, run from /dev/shm back to back while two
//     busy processes keep both cores loaded: how many of them are reported;
//  2. latency from exec to the finding's line in the alert log, one program
//     at a time, still under load: median and 99th percentile;
//  3. the engine's CPU (share of one core) while benign programs start at
//     a steady 1,000 per second;
//  4. its CPU and resident memory while the machine is idle.
// With --deep-tree N only one thing is measured instead: a chain of N
// folders, each made inside the last, in a watched folder, and right after
// it programs run from /dev/shm one at a time: their exec-to-finding
// latency, and the engine's CPU and memory over the time it takes.
// With --writes N only one thing is measured instead: one process writing
// N blocks of 4 KiB, one write each, to a file in a watched folder: the
// engine's CPU over that time (every write the file system marks report
// is an event the engine reads).
// With --collector dead|stuck the engine also sends every finding to a
// syslog collector on loopback TCP that refuses connections (nothing
// listens) or accepts them into its backlog and never reads: the latency
// must not change.
// Usage: engine_bench [--burst N] [--latency N] [--rate N] [--rate-secs N]
//                     [--idle-secs N] [--busy N] [--no-bpf] [--engine PATH]
//                     [--collector none|dead|stuck] [--deep-tree N]
//                     [--writes N]

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QTemporaryDir>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <csignal>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <thread>
#include <sys/stat.h>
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

// Processes created on the machine since boot ("processes" in /proc/stat).
unsigned long long forksSinceBoot()
{
    QFile stat(QStringLiteral("/proc/stat"));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : stat.readAll().split('\n')) {
        if (line.startsWith("processes "))
            return line.mid(10).trimmed().toULongLong();
    }
    return 0;
}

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

// Follows the alert log with inotify and collects the pids of the lines
// with a given title.
class LogFollower {
public:
    explicit LogFollower(const QString& path) : m_path(path)
    {
        m_in = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        inotify_add_watch(m_in, QFile::encodeName(QFileInfo(path).absolutePath()).constData(), IN_MODIFY | IN_CREATE);
    }
    ~LogFollower() { ::close(m_in); }

    // Waits until `pid` has a line with `title`; false after `timeoutMs`.
    bool waitForPid(pid_t pid, const QByteArray& title, int timeoutMs)
    {
        const auto t0 = Clock::now();
        for (;;) {
            scan(title);
            if (m_pids.contains(pid))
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
    // How many of `pids` have a line with `title`, waiting up to `timeoutMs`
    // for the last of them.
    int countOf(const QList<pid_t>& pids, const QByteArray& title, int timeoutMs)
    {
        const auto t0 = Clock::now();
        for (;;) {
            scan(title);
            int n = 0;
            for (pid_t p : pids)
                n += m_pids.contains(p);
            if (n == pids.size() || msSince(t0) > timeoutMs)
                return n;
            pollfd p{m_in, POLLIN, 0};
            ::poll(&p, 1, 200);
            char buf[4096];
            while (::read(m_in, buf, sizeof buf) > 0) {
            }
        }
    }
    QByteArray firstLineWith(const QByteArray& title)
    {
        QFile f(m_path);
        if (!f.open(QIODevice::ReadOnly))
            return {};
        for (const QByteArray& line : f.readAll().split('\n')) {
            if (line.contains(title))
                return line;
        }
        return {};
    }

private:
    void scan(const QByteArray& title)
    {
        QFile f(m_path);
        if (!f.open(QIODevice::ReadOnly))
            return;
        if (f.size() < m_offset)
            m_offset = 0;
        f.seek(m_offset);
        m_pending += f.readAll();
        m_offset = f.pos();
        qsizetype nl;
        while ((nl = m_pending.indexOf('\n')) >= 0) {
            const QByteArray line = m_pending.left(nl);
            m_pending.remove(0, nl + 1);
            // The line's own pid, not one of the records it carries (its
            // process's parent, a peer's owner).
            if (!line.contains(title))
                continue;
            const QJsonObject o = QJsonDocument::fromJson(line).object();
            if (o.value(QStringLiteral("pid")).isDouble())
                m_pids.insert(pid_t(o.value(QStringLiteral("pid")).toInteger()));
        }
    }

    QString m_path;
    int m_in = -1;
    qint64 m_offset = 0;
    QByteArray m_pending;
    QSet<pid_t> m_pids;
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
    int burst = 1000;
    int latencyRuns = 200;
    int rate = 1000;
    int rateSecs = 5;
    int idleSecs = 20;
    int busy = 2;
    bool noBpf = false;
    int deepTree = 0;
    int writes = 0;
    QString engine = QStringLiteral(TARNWICK_ENGINE_BIN);
    QString collector = QStringLiteral("none");
    const QStringList args = app.arguments();
    for (qsizetype i = 1; i < args.size(); ++i) {
        auto next = [&](int* out) {
            if (i + 1 >= args.size())
                return false;
            *out = args[++i].toInt();
            return true;
        };
        if (args[i] == QLatin1String("--burst") && next(&burst)) {
        } else if (args[i] == QLatin1String("--latency") && next(&latencyRuns)) {
        } else if (args[i] == QLatin1String("--rate") && next(&rate)) {
        } else if (args[i] == QLatin1String("--rate-secs") && next(&rateSecs)) {
        } else if (args[i] == QLatin1String("--idle-secs") && next(&idleSecs)) {
        } else if (args[i] == QLatin1String("--busy") && next(&busy)) {
        } else if (args[i] == QLatin1String("--deep-tree") && next(&deepTree)) {
        } else if (args[i] == QLatin1String("--writes") && next(&writes)) {
        } else if (args[i] == QLatin1String("--no-bpf")) {
            noBpf = true;
        } else if (args[i] == QLatin1String("--engine") && i + 1 < args.size()) {
            engine = args[++i];
        } else if (args[i] == QLatin1String("--collector") && i + 1 < args.size()
                   && QStringList{QStringLiteral("none"), QStringLiteral("dead"), QStringLiteral("stuck")}.contains(args[i + 1])) {
            collector = args[++i];
        } else {
            std::printf("Usage: engine_bench [--burst N] [--latency N] [--rate N] [--rate-secs N] [--idle-secs N]\n"
                        "                    [--busy N] [--no-bpf] [--engine PATH] [--collector none|dead|stuck]\n"
                        "                    [--deep-tree N] [--writes N]\n");
            return args[i] == QLatin1String("--help") ? 0 : 2;
        }
    }

    QTemporaryDir data;
    const QString log = data.filePath(QStringLiteral("Tarnwick.log.jsonl"));
    const QString docs = data.filePath(QStringLiteral("docs"));
    if (deepTree > 0 || writes > 0) {
        // The files sentinel watches this folder alone.
        QDir().mkpath(docs);
        QFile config(data.filePath(QStringLiteral("Tarnwick.config.json")));
        if (!config.open(QIODevice::WriteOnly)
            || config.write(QStringLiteral("{\"watch_dirs\": [\"%1\"]}").arg(docs).toUtf8()) < 0) {
            std::fprintf(stderr, "cannot write the configuration\n");
            return 1;
        }
    }
    // Default intervals, default (monitor-only) configuration: the engine
    // as a user runs it, acting on nothing. Its rules judge this bench's
    // programs only, but it sees every event of the machine.
    std::vector<std::string> cmd{engine.toStdString(), "run", "--data-dir", data.path().toStdString(),
                                 "--only-descendants-of", std::to_string(::getpid())};
    if (noBpf)
        cmd.push_back("--no-bpf");
    quint16 collectorPort = 0;
    int collectorFd = -1;
    if (collector != QLatin1String("none")) {
        collectorFd = collectorSocket(collector == QLatin1String("stuck"), &collectorPort);
        if (collectorFd < 0) {
            std::fprintf(stderr, "cannot open the collector socket\n");
            return 1;
        }
        cmd.push_back("--syslog");
        cmd.push_back("tcp://127.0.0.1:" + std::to_string(collectorPort));
        std::printf("syslog collector: %s (tcp://127.0.0.1:%u)\n", qPrintable(collector), unsigned(collectorPort));
    }
    const pid_t eng = spawn(cmd);
    if (eng < 0) {
        std::fprintf(stderr, "cannot start %s\n", qPrintable(engine));
        return 1;
    }
    LogFollower follow(log);
    if (!follow.waitForPid(eng, "Engine started", 15000)) {
        std::fprintf(stderr, "the engine did not start\n");
        ::kill(eng, SIGKILL);
        return 1;
    }
    const QByteArray startLine = follow.firstLineWith("\"Engine started\"");
    std::printf("engine path: %s\n", startLine.contains("(BPF)") ? "kernel event programs (BPF)"
                                     : startLine.contains("netlink") ? "process connector (netlink)"
                                                                   : "polling /proc");
    std::fflush(stdout);
    ::usleep(1500 * 1000); // every sentinel ready, the first look at what already runs done
    const long tick = sysconf(_SC_CLK_TCK);
    const QByteArray shmTitle = "Program run from shared memory";

    // A copy of /bin/true in shared memory: exits at once.
    const std::string shm = "/dev/shm/tarnwick-bench-" + std::to_string(::getpid());
    QFile::remove(QString::fromStdString(shm));
    QFile::copy(QStringLiteral("/bin/true"), QString::fromStdString(shm));
    QFile::setPermissions(QString::fromStdString(shm), QFile::ReadOwner | QFile::ExeOwner | QFile::WriteOwner);

    if (deepTree > 0) {
        const Usage u0 = usageOf(eng);
        int fd = ::open(QFile::encodeName(docs).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const auto t0 = Clock::now();
        int made = 0;
        for (; made < deepTree && fd >= 0; ++made) {
            if (::mkdirat(fd, "d", 0755) != 0)
                break;
            const int inner = ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            ::close(fd);
            fd = inner;
        }
        if (fd >= 0)
            ::close(fd);
        const double makeMs = msSince(t0);
        std::vector<double> lat;
        int missed = 0;
        for (int i = 0; i < 20; ++i) {
            const auto s0 = Clock::now();
            const pid_t p = spawn({shm});
            if (p > 0 && follow.waitForPid(p, shmTitle, 30000))
                lat.push_back(msSince(s0));
            else
                ++missed;
            if (p > 0)
                ::waitpid(p, nullptr, 0);
        }
        const double wall = msSince(t0) / 1000.0;
        const Usage u1 = usageOf(eng);
        std::printf("deep tree: %d folders made in %.2f s; then 20 programs from /dev/shm: latency median %.2f ms, "
                    "max %.2f ms, missed %d; engine CPU %.2f s over %.1f s, RSS %ld KiB (peak %ld KiB)\n",
                    made, makeMs / 1000.0, percentile(lat, 0.5), lat.empty() ? 0.0 : *std::max_element(lat.begin(), lat.end()),
                    missed, double(u1.ticks - u0.ticks) / double(tick), wall, u1.rssKb, u1.hwmKb);
        ::kill(eng, SIGTERM);
        ::waitpid(eng, nullptr, 0);
        QFile::remove(QString::fromStdString(shm));
        // rm walks a tree deeper than a path may be through descriptors.
        const pid_t rm = spawn({"/bin/rm", "-rf", docs.toStdString()});
        if (rm > 0)
            ::waitpid(rm, nullptr, 0);
        return missed == 0 ? 0 : 1;
    }

    if (writes > 0) {
        const QByteArray file = QFile::encodeName(docs + QStringLiteral("/written.bin"));
        const Usage u0 = usageOf(eng);
        const auto t0 = Clock::now();
        const pid_t writer = ::fork();
        if (writer == 0) {
            const int fd = ::open(file.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            char block[4096];
            std::memset(block, 'x', sizeof block);
            int done = 0;
            for (; fd >= 0 && done < writes; ++done) {
                if (::pwrite(fd, block, sizeof block, off_t(done % 256) * off_t(sizeof block)) != ssize_t(sizeof block))
                    break;
            }
            ::_exit(done == writes ? 0 : 1);
        }
        int status = 1;
        if (writer > 0)
            ::waitpid(writer, &status, 0);
        const double wall = msSince(t0) / 1000.0;
        ::usleep(300 * 1000); // the engine reads what is queued
        const Usage u1 = usageOf(eng);
        std::printf("writes: %d blocks of 4 KiB in %.2f s; engine CPU %.2f s (%.1f %% of one core over %.1f s)\n", writes,
                    wall, double(u1.ticks - u0.ticks) / double(tick),
                    100.0 * double(u1.ticks - u0.ticks) / double(tick) / (wall + 0.3), wall + 0.3);
        ::kill(eng, SIGTERM);
        ::waitpid(eng, nullptr, 0);
        QFile::remove(QString::fromStdString(shm));
        return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
    }

    // Two (or --busy) processes that keep the cores busy beside the engine.
    std::vector<pid_t> spinners;
    for (int i = 0; i < busy; ++i)
        spinners.push_back(spawn({"/bin/sh", "-c", "while :; do :; done"}));

    // 1. Exit-at-once programs back to back.
    QList<pid_t> pids;
    auto t0 = Clock::now();
    for (int i = 0; i < burst; ++i) {
        const pid_t p = spawn({shm});
        if (p > 0) {
            pids << p;
            ::waitpid(p, nullptr, 0);
        }
    }
    const double burstSecs = msSince(t0) / 1000.0;
    const int reported = follow.countOf(pids, shmTitle, 30000);
    std::printf("exit-at-once programs from /dev/shm with %d busy processes: %d run in %.1f s, %d reported, %d missed\n",
                busy, int(pids.size()), burstSecs, reported, int(pids.size()) - reported);
    std::fflush(stdout);

    // 2. Latency, one at a time, still under load.
    std::vector<double> lat;
    int missed = 0;
    for (int i = 0; i < latencyRuns; ++i) {
        const auto s0 = Clock::now();
        const pid_t p = spawn({shm});
        if (p < 0) {
            ++missed;
            continue;
        }
        if (follow.waitForPid(p, shmTitle, 5000))
            lat.push_back(msSince(s0));
        else
            ++missed;
        ::waitpid(p, nullptr, 0);
        // Each miss costs the whole wait: a path that misses many (the
        // fallback) is measured by the count above, not here.
        if (missed >= 10) {
            std::printf("latency: stopped after %d of %d execs, 10 of them never reported\n", i + 1, latencyRuns);
            break;
        }
    }
    std::printf("exec-to-finding latency over %d execs under load: median %.2f ms, p99 %.2f ms, max %.2f ms, missed %d\n",
                latencyRuns, percentile(lat, 0.5), percentile(lat, 0.99),
                lat.empty() ? 0.0 : *std::max_element(lat.begin(), lat.end()), missed);
    std::fflush(stdout);
    for (pid_t s : spinners) {
        ::kill(s, SIGKILL);
        ::waitpid(s, nullptr, 0);
    }
    QFile::remove(QString::fromStdString(shm));

    // 3. Benign programs at a steady rate.
    ::usleep(500 * 1000);
    Usage u0 = usageOf(eng);
    t0 = Clock::now();
    const int total = rate * rateSecs;
    int started = 0;
    std::vector<pid_t> running;
    auto reap = [&running](bool all) {
        std::erase_if(running, [all](pid_t p) { return ::waitpid(p, nullptr, all ? 0 : WNOHANG) != 0; });
    };
    while (started < total) {
        // Keep to the schedule: as many as are due by now.
        const int due = std::min(total, int(msSince(t0) * rate / 1000.0) + 1);
        // Reaped when they are done, not one by one: waiting for each
        // exit would cap the rate at what one start and exit take.
        for (; started < due; ++started) {
            const pid_t p = spawn({"/bin/true"});
            if (p > 0)
                running.push_back(p);
        }
        reap(false);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    reap(true);
    double wall = msSince(t0) / 1000.0;
    ::usleep(300 * 1000); // the engine finishes what is queued
    Usage u1 = usageOf(eng);
    std::printf("steady load: %d benign programs in %.2f s (%.0f per second); engine CPU %.1f %% of one core, "
                "RSS %ld KiB (peak %ld KiB)\n",
                total, wall, total / wall, 100.0 * double(u1.ticks - u0.ticks) / double(tick) / (wall + 0.3), u1.rssKb,
                u1.hwmKb);
    std::fflush(stdout);

    // 4. Idle.
    // The kernel's programs see every process of the machine: what others
    // start meanwhile is said beside the figure.
    ::sleep(2);
    u0 = usageOf(eng);
    const unsigned long long forks0 = forksSinceBoot();
    t0 = Clock::now();
    ::sleep(unsigned(idleSecs));
    wall = msSince(t0) / 1000.0;
    u1 = usageOf(eng);
    const unsigned long long forks1 = forksSinceBoot();
    std::printf("idle: %d s; engine CPU %.2f %% of one core, RSS %ld KiB (peak %ld KiB); meanwhile %.0f processes "
                "per second started elsewhere on the machine\n",
                idleSecs, 100.0 * double(u1.ticks - u0.ticks) / double(tick) / wall, u1.rssKb, u1.hwmKb,
                double(forks1 - forks0) / wall);

    const auto stopAt = Clock::now();
    ::kill(eng, SIGTERM);
    ::waitpid(eng, nullptr, 0);
    std::printf("stop: %.0f ms from SIGTERM to exit\n", msSince(stopAt));
    if (collectorFd >= 0)
        ::close(collectorFd);
    return reported == int(pids.size()) ? 0 : 1;
}
