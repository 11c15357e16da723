// SPDX-License-Identifier: MIT
#include "EngineOptions.h"

#include <QDir>

#include <unistd.h>

namespace tarnwick::engine {

namespace {

// Accepts the text only when it parses as a whole integer within min..max, both ends included. On
// failure it returns false and leaves *out untouched, so the caller's default stays. For example,
// "600001" against a maximum of 600000 is refused.
bool readInt(const QString& text, qint64 min, qint64 max, qint64* out)
{
    bool ok = false;
    const qint64 v = text.toLongLong(&ok);
    if (!ok || v < min || v > max)
        return false;
    *out = v;
    return true;
}

} // namespace

// The help text states the same switches, defaults and ranges that parseOptions and the
// EngineOptions defaults use. A switch or range changed there needs the matching line changed
// here.
QString EngineOptions::usage()
{
    return QStringLiteral(
        "Usage: Tarnwick_engine run [--detach] [options]\n"
        "       Tarnwick_engine --help | --version\n"
        "\n"
        "Watches processes and outbound connections and writes findings, counters,\n"
        "connections and the quarantine into the Tarnwick data folder. Runs in the\n"
        "foreground until SIGTERM or SIGINT, or with --detach in the background.\n"
        "Started through pkexec it accepts only \"run\" and \"--detach\".\n"
        "\n"
        "Options:\n"
        "  --detach                  fork into the background once the data folder is\n"
        "                            open and locked; exit 0 then, else 1 with the reason\n"
        "  --data-dir DIR            use DIR as the data folder\n"
        "  --proc-source SRC         auto (default: the BPF programs, else netlink), netlink\n"
        "                            or poll\n"
        "  --no-bpf                  do not load the BPF programs: netlink and /proc only\n"
        "  --proc-poll-ms N          /proc polling interval (default 500)\n"
        "  --sweep-ms N              re-check of running programs (default 5000)\n"
        "  --net-ms N                connection scan interval (default 2000)\n"
        "  --stats-ms N              stats and connections files (default 2000)\n"
        "  --config-ms N             configuration file check (default 1000)\n"
        "  --report-local-peers      loopback and private peers count as findings\n"
        "  --root-prefix DIR         watch /etc, /var/spool, /home… below DIR (tests)\n"
        "  --secret-file PATTERN     also judge reads of these files (\"*\" within a name,\n"
        "                            \"~/\" for every home); may be repeated\n"
        "  --inotify-only            do not use fanotify for file writes\n"
        "  --only-descendants-of PID watch only the descendants of PID\n"
        "  --log-max-bytes N         rotate the alert log at this size (default 8 MiB)\n"
        "  --log-keep N              rotated logs kept (default 3)\n"
        "  --push-limit N            phone pushes per window (default 3)\n"
        "  --push-window-secs N      length of that window (default 60)\n"
        "  --syslog TARGET           also send every finding to syslog: local (the\n"
        "                            local socket /dev/log), udp://HOST:PORT or\n"
        "                            tcp://HOST:PORT (octet-counted); may be repeated\n"
        "  --syslog-queue N          findings kept per target while it is away\n"
        "                            (default 1000)\n"
        "  --metrics-file PATH       write Prometheus metrics to PATH (for node_exporter's\n"
        "                            textfile collector), with the stats file\n"
        "  --rules-dir DIR           read rule files from DIR instead of the installed\n"
        "                            folders (repeat for several; later ones override)\n"
        "  --help                    show this text\n"
        "  --version                 show the version\n");
}

// Walks the arguments once, left to right, and returns at the first bad one with its message. A
// switch that takes a value consumes the next argument, so a value that looks like a switch is
// still taken as the value. When a scalar switch is repeated, its last value wins; --syslog,
// --secret-file and --rules-dir collect their values instead.
std::optional<EngineOptions> parseOptions(const QStringList& args, QString* error)
{
    EngineOptions o;
    // "run" is matched only the first time; a second "run" falls through to the unknown-argument
    // branch.
    bool sawRun = false;
    // The first --rules-dir drops the defaultRulesDirs() folders, and every later one appends, so
    // only the folders given on the command line remain.
    bool customRules = false;
    // Writes the message only when the caller passed an error pointer, and always yields nullopt,
    // so every branch can end with return fail(...).
    auto fail = [&](const QString& msg) -> std::optional<EngineOptions> {
        if (error)
            *error = msg;
        return std::nullopt;
    };
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        // Captures i by reference and steps it past the value it reads. It gives false when the
        // switch is the last argument: for example, ["run", "--data-dir"] fails with the folder
        // message.
        auto value = [&](QString* out) {
            if (i + 1 >= args.size())
                return false;
            *out = args[++i];
            return true;
        };
        // A missing value and a bad or out-of-range number both give false, so each switch reports
        // a single message for either case.
        auto intValue = [&](qint64 min, qint64 max, qint64* out) {
            QString v;
            return value(&v) && readInt(v, min, max, out);
        };
        qint64 n = 0;
        QString v;
        // --help and --version return at once with whatever was parsed so far. They need no "run",
        // and arguments after them are never examined.
        if (a == QLatin1String("--help") || a == QLatin1String("-h")) {
            o.command = EngineOptions::Command::help;
            return o;
        } else if (a == QLatin1String("--version")) {
            o.command = EngineOptions::Command::version;
            return o;
        } else if (a == QLatin1String("run") && !sawRun) {
            sawRun = true;
        } else if (a == QLatin1String("--detach")) {
            o.detach = true;
        } else if (a == QLatin1String("--data-dir")) {
            // An empty argument ("") counts as missing, so dataDir, when set, is never empty.
            if (!value(&v) || v.isEmpty())
                return fail(QStringLiteral("--data-dir needs a folder"));
            o.dataDir = v;
        } else if (a == QLatin1String("--proc-source")) {
            if (!value(&v))
                return fail(QStringLiteral("--proc-source needs auto, netlink or poll"));
            // Only these three exact lowercase words are accepted; anything else reaches the same
            // failure message as a missing value.
            if (v == QLatin1String("auto"))
                o.procSource = ProcSource::automatic;
            else if (v == QLatin1String("netlink"))
                o.procSource = ProcSource::netlink;
            else if (v == QLatin1String("poll"))
                o.procSource = ProcSource::poll;
            else
                return fail(QStringLiteral("--proc-source needs auto, netlink or poll"));
        } else if (a == QLatin1String("--no-bpf")) {
            o.bpf = false;
        } else if (a == QLatin1String("--proc-poll-ms")) {
            // The /proc poll interval has a floor of 20 ms, while the other timers below start at
            // 50 ms.
            if (!intValue(20, 600000, &n))
                return fail(QStringLiteral("--proc-poll-ms needs a number from 20 to 600000"));
            o.procPollMs = int(n);
        } else if (a == QLatin1String("--sweep-ms")) {
            if (!intValue(50, 600000, &n))
                return fail(QStringLiteral("--sweep-ms needs a number from 50 to 600000"));
            o.sweepMs = int(n);
        } else if (a == QLatin1String("--net-ms")) {
            if (!intValue(50, 600000, &n))
                return fail(QStringLiteral("--net-ms needs a number from 50 to 600000"));
            o.netMs = int(n);
        } else if (a == QLatin1String("--stats-ms")) {
            if (!intValue(50, 600000, &n))
                return fail(QStringLiteral("--stats-ms needs a number from 50 to 600000"));
            o.statsMs = int(n);
        } else if (a == QLatin1String("--config-ms")) {
            if (!intValue(50, 600000, &n))
                return fail(QStringLiteral("--config-ms needs a number from 50 to 600000"));
            o.configMs = int(n);
        } else if (a == QLatin1String("--report-local-peers")) {
            o.reportLocalPeers = true;
        } else if (a == QLatin1String("--root-prefix")) {
            // The prefix must be absolute but is stored as given, without cleaning. Unlike
            // --rules-dir and --metrics-file, it is not resolved against the current folder.
            if (!value(&v) || v.isEmpty() || !v.startsWith(QLatin1Char('/')))
                return fail(QStringLiteral("--root-prefix needs an absolute folder"));
            o.rootPrefix = v;
        } else if (a == QLatin1String("--secret-file")) {
            // Accepts "/…" or "~/…". A bare "~", or a relative name such as "id_rsa", is refused.
            // Repeated values append, and duplicates are kept.
            if (!value(&v) || !(v.startsWith(QLatin1Char('/')) || v.startsWith(QLatin1String("~/"))))
                return fail(QStringLiteral("--secret-file needs an absolute path or one starting with ~/"));
            o.secretFiles << v;
        } else if (a == QLatin1String("--inotify-only")) {
            o.fileEventsInotify = true;
        } else if (a == QLatin1String("--only-descendants-of")) {
            // Accepts 1 through 2^31, both included; 0 and negative ids are refused.
            if (!intValue(1, 1LL << 31, &n))
                return fail(QStringLiteral("--only-descendants-of needs a process id"));
            o.onlyDescendantsOf = n;
        } else if (a == QLatin1String("--log-max-bytes")) {
            // The range is 4096 bytes up to 1 TiB (1 << 40).
            if (!intValue(4096, 1LL << 40, &n))
                return fail(QStringLiteral("--log-max-bytes needs a number of at least 4096"));
            o.logMaxBytes = n;
        } else if (a == QLatin1String("--log-keep")) {
            if (!intValue(1, 20, &n))
                return fail(QStringLiteral("--log-keep needs a number from 1 to 20"));
            o.logKeep = int(n);
        } else if (a == QLatin1String("--push-limit")) {
            if (!intValue(1, 1000, &n))
                return fail(QStringLiteral("--push-limit needs a number from 1 to 1000"));
            o.pushPerWindow = int(n);
        } else if (a == QLatin1String("--push-window-secs")) {
            if (!intValue(1, 86400, &n))
                return fail(QStringLiteral("--push-window-secs needs a number from 1 to 86400"));
            o.pushWindowSecs = int(n);
        } else if (a == QLatin1String("--syslog")) {
            // SyslogTarget::parse runs only when a value follows the switch. A missing value and
            // an unparsable one give the same message.
            const auto target = value(&v) ? SyslogTarget::parse(v) : std::nullopt;
            if (!target)
                return fail(QStringLiteral("--syslog needs local, udp://HOST:PORT or tcp://HOST:PORT"));
            // A target already in the list, by SyslogTarget's equality, is not added again, so
            // each target appears once, in the order it was first given.
            if (!o.syslogTargets.contains(*target))
                o.syslogTargets.append(*target);
        } else if (a == QLatin1String("--syslog-queue")) {
            if (!intValue(1, 1000000, &n))
                return fail(QStringLiteral("--syslog-queue needs a number from 1 to 1000000"));
            o.syslogQueue = int(n);
        } else if (a == QLatin1String("--rules-dir")) {
            if (!value(&v) || v.isEmpty())
                return fail(QStringLiteral("--rules-dir needs a folder"));
            if (!customRules)
                o.rulesDirs.clear();
            customRules = true;
            // Each folder is resolved against the working directory at parse time, then cleaned.
            // For example, "rules/../local" given from /home/u becomes "/home/u/local".
            o.rulesDirs << QDir::cleanPath(QDir::current().absoluteFilePath(v));
        } else if (a == QLatin1String("--metrics-file")) {
            // A value ending in '/' names a folder, not a file, and is refused. Otherwise the path
            // is made absolute against the working directory and cleaned, like --rules-dir.
            if (!value(&v) || v.isEmpty() || v.endsWith(QLatin1Char('/')))
                return fail(QStringLiteral("--metrics-file needs a file name"));
            o.metricsFile = QDir::cleanPath(QDir::current().absoluteFilePath(v));
        } else {
            return fail(QStringLiteral("unknown argument: %1").arg(a));
        }
    }
    // Options alone are not enough: an empty list, or one with only switches, fails here with
    // "missing command: run".
    if (!sawRun)
        return fail(QStringLiteral("missing command: run"));
    return o;
}

QStringList EngineOptions::defaultRulesDirs()
{
    // The product's rules beside the installed program (/usr/bin ->
    // /usr/share/tarnwick/rules), then the machine's own.
    QStringList dirs;
    char buf[4096];
    // readlink does not add a terminating zero, so only the returned length n is used. On failure
    // (n ≤ 0), only the machine's folder below is returned.
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n > 0) {
        const QString exe = QString::fromLocal8Bit(buf, int(n));
        // Drops the last '/' and the program name to get the executable's folder. It then appends
        // the TARNWICK_RULES_FROM_BIN path and cleans the result, so any ".." parts collapse.
        dirs << QDir::cleanPath(exe.left(exe.lastIndexOf(QLatin1Char('/'))) + QStringLiteral("/" TARNWICK_RULES_FROM_BIN));
    }
    dirs << QStringLiteral("/etc/tarnwick/rules.d");
    return dirs;
}

// Any argument other than exactly "run" or "--detach" is refused, and the first such argument is
// named in the message. An empty list passes here; parseOptions still demands "run".
std::optional<QString> refusedUnderPkexec(const QStringList& args)
{
    for (const QString& a : args) {
        if (a == QLatin1String("run") || a == QLatin1String("--detach"))
            continue;
        // The shown argument is cut to 64 characters and its control characters become '?'. This
        // keeps the refusal message to one bounded line whatever the caller passed.
        QString shown = a.left(64);
        for (QChar& c : shown) {
            if (c.category() == QChar::Other_Control)
                c = QLatin1Char('?');
        }
        return QStringLiteral("started through pkexec, the engine accepts only \"run\" and \"--detach\" (refused: %1)")
            .arg(shown);
    }
    return std::nullopt;
}

} // namespace tarnwick::engine
