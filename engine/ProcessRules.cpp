// SPDX-License-Identifier: MIT
#include "ProcessRules.h"

#include "EngineRecords.h"

#include <QRegularExpression>

namespace tarnwick::engine {

namespace {

// Returns true for a match anywhere in the string; most patterns below are anchored with ^ and $,
// so for them the whole name must fit.
bool matches(const QString& s, const QRegularExpression& re)
{
    return re.match(s).hasMatch();
}

// A shell's inline program: the argument after -c (also in clusters like -ec).
std::optional<QString> inlineProgram(const ProcessInfo& p)
{
    // Starts at 1 to skip argv[0], and stops one short of the end so that a following argument
    // exists. The first short-option cluster holding a 'c' wins, e.g. {"bash", "-ec", "id"} gives
    // "id"; a trailing "-c" with nothing after it gives nullopt.
    for (qsizetype i = 1; i + 1 < p.argv.size(); ++i) {
        const QString& a = p.argv[i];
        if (a.startsWith(QLatin1Char('-')) && !a.startsWith(QLatin1String("--")) && a.contains(QLatin1Char('c')))
            return p.argv[i + 1];
    }
    return std::nullopt;
}

// Tells whether a relay was given a program to run: for socat, an address argument; for the nc
// family, an option.
bool netcatRunsProgram(const ProcessInfo& p)
{
    const QString img = p.image();
    // socat names the program inside an address such as "EXEC:/bin/sh" or "system:id", matched
    // here without regard to case.
    if (img == QLatin1String("socat")) {
        static const QRegularExpression re(QStringLiteral("^(exec|system):"),
                                           QRegularExpression::CaseInsensitiveOption);
        for (qsizetype i = 1; i < p.argv.size(); ++i) {
            if (matches(p.argv[i], re))
                return true;
        }
        return false;
    }
    // Covers short clusters that carry e or c anywhere, such as "-e" or "-nlvc", and the long
    // forms --exec, --sh-exec and --lua-exec, each with or without "=value". "-lvp4444" has
    // neither letter and does not match.
    static const QRegularExpression opt(QStringLiteral("^(-[A-Za-z]*[ec].*|--(exec|sh-exec|lua-exec)(=.*)?)$"));
    for (qsizetype i = 1; i < p.argv.size(); ++i) {
        if (matches(p.argv[i], opt))
            return true;
    }
    return false;
}

} // namespace

bool isShellLike(const ProcessInfo& p, const RuleContext& ctx)
{
    // The name checks come first because they are cheap; the catalog is asked only when no name
    // fits.
    if (isShellName(p.image()) || isShellName(p.comm) || isInterpreterName(p.image()))
        return true;
    // An unset codeKind counts as "not a shell". Any role the catalog returns counts, whichever
    // role it is.
    return ctx.codeKind && ctx.codeKind(p).has_value();
}

bool isShellName(const QString& image)
{
    // The optional leading '-' accepts the argv[0] or comm of a login shell, e.g. "-bash".
    static const QRegularExpression re(
        QStringLiteral("^-?(sh|bash|rbash|dash|zsh|ksh|ksh93|mksh|pdksh|yash|fish|tcsh|csh|ash|busybox)$"));
    return matches(image, re);
}

bool isInterpreterName(const QString& image)
{
    // The version suffix takes digits and dots, so "python3.11" and "perl5" match, but
    // "python3-config" does not.
    static const QRegularExpression re(QStringLiteral(
        "^(python[0-9.]*|perl[0-9.]*|ruby[0-9.]*|php[0-9.]*|lua[0-9.]*|luajit|node|nodejs|tclsh[0-9.]*|wish|pwsh|irb)$"));
    return matches(image, re);
}

bool isNetcatName(const QString& image)
{
    static const QRegularExpression re(QStringLiteral("^(nc|ncat|netcat|nc\\.traditional|nc\\.openbsd|socat)$"));
    return matches(image, re);
}

bool isTunnelProcess(const ProcessInfo& p)
{
    const QString img = p.image();
    // Both image and comm are tried, so a renamed executable is still caught by its command name,
    // and the other way round. "dnscat2?" accepts both "dnscat" and "dnscat2".
    static const QRegularExpression tools(QStringLiteral("^(ngrok|cloudflared|chisel|frpc|frps|bore|iodine|dnscat2?)$"));
    if (matches(img, tools) || matches(p.comm, tools))
        return true;
    if (img == QLatin1String("ssh")) {
        // A short-option cluster holding R or D, e.g. "-fNR" or "-D1080". Only an executable named
        // exactly "ssh" is checked for this.
        static const QRegularExpression fwd(QStringLiteral("^-[A-Za-z]*[RD]"));
        for (qsizetype i = 1; i < p.argv.size(); ++i) {
            if (matches(p.argv[i], fwd))
                return true;
        }
    }
    return false;
}

bool isSystemPath(const QString& path)
{
    // The slash after the folder is required, so "/usr/bin/x" matches but "/usrlocal/x" and a bare
    // "/usr" do not.
    static const QRegularExpression re(QStringLiteral("^/(usr|bin|sbin|lib|lib32|lib64|libx32|opt|snap|nix|boot)/"));
    return matches(path, re);
}

Finding processFinding(const ProcessInfo& p, Severity severity, const QString& rule, const QString& title,
                       const QString& summary)
{
    Finding f;
    f.source = Source::process;
    f.severity = severity;
    f.rule = rule;
    f.title = title;
    f.summary = summary;
    f.process = p.image();
    // ProcessInfo stores exe without the " (deleted)" marker, so the marker is put back here for
    // deleted files. A memfd path is left as it is.
    f.path = p.exe + (p.exeDeleted && !p.memfd ? QStringLiteral(" (deleted)") : QString());
    f.pid = p.pid;
    f.startTime = p.startTime;
    f.cmdline = p.cmdline();
    return f;
}

std::optional<QString> reverseShellPeer(const ProcessInfo& p, const RuleContext& ctx)
{
    // socketInode gives 0 for anything that is not a socket, so a pipe or terminal on fd 0 stops
    // the check at once. fd 1 must name the very same inode.
    const quint64 in = socketInode(p.stdio[0]);
    if (!ctx.inetPeer || in == 0 || socketInode(p.stdio[1]) != in)
        return std::nullopt;
    const auto peer = ctx.inetPeer(p.pid, in);
    // A service started per connection (inetd style) talks to its client
    // this way; a shell that does is a bind shell, as bad as a reverse one.
    if (!peer || (peer->inbound && !isShellLike(p, ctx)))
        return std::nullopt;
    return peer->text;
}

// curl and wget count as downloaders whatever their arguments are. The base64 tools count as
// decoders only when asked to decode.
PipeFeeder pipeFeederKind(const ProcessInfo& p)
{
    const QString img = p.image();
    if (img == QLatin1String("curl") || img == QLatin1String("wget"))
        return PipeFeeder::downloader;
    if (img == QLatin1String("base64") || img == QLatin1String("base32") || img == QLatin1String("basenc")) {
        for (qsizetype i = 1; i < p.argv.size(); ++i) {
            const QString& a = p.argv[i];
            // Accepts "--decode", or any short cluster with d or D, such as "-d", "-di" or "-D".
            if (a == QLatin1String("--decode")
                || (a.startsWith(QLatin1Char('-')) && !a.startsWith(QLatin1String("--"))
                    && (a.contains(QLatin1Char('d')) || a.contains(QLatin1Char('D')))))
                return PipeFeeder::decoder;
        }
    }
    return PipeFeeder::none;
}

bool readsProgramFromStdin(const ProcessInfo& p, const RuleContext& ctx)
{
    // Stdin must be a pipe, and the process must be a shell or interpreter.
    if (pipeInode(p.stdio[0]) == 0 || !isShellLike(p, ctx))
        return false;
    for (qsizetype i = 1; i < p.argv.size(); ++i) {
        const QString& a = p.argv[i];
        // "-", "-s" and "-i" keep the shell reading from stdin, so they do not rule it out.
        if (a == QLatin1String("-") || a == QLatin1String("-s") || a == QLatin1String("-i"))
            continue;
        // inlineProgram looks at the whole argv, not just a. Any option, while a -c program exists
        // anywhere in argv, means the program text comes from the command line.
        if (a.startsWith(QLatin1Char('-')) && inlineProgram(p))
            return false;
        if (!a.startsWith(QLatin1Char('-')))
            return false; // a script file or an inline program
    }
    // Reached only when every argument was an option and no inline program was found, e.g. a bare
    // "sh" or "bash -s" on a pipe.
    return true;
}

Finding pipedPayloadFinding(const ProcessInfo& shell, const ProcessInfo& feeder, PipeFeeder kind)
{
    const bool decode = kind == PipeFeeder::decoder;
    // The severity is always high. Only the title, summary and MITRE line change with the feeder
    // kind.
    Finding f = processFinding(shell, Severity::high, QStringLiteral("piped-payload"),
                               decode ? QStringLiteral("Decoded payload piped into a shell")
                                      : QStringLiteral("Download piped into a shell"),
                               decode ? QStringLiteral("A shell runs a program that %1 decodes into its input.")
                                            .arg(feeder.image())
                                      : QStringLiteral("A shell runs a program that %1 downloads into its input.")
                                            .arg(feeder.image()));
    // The feeder's pid and command line go into extra, since the finding itself names the shell.
    f.extra << QStringLiteral("Feeder: %1 (%2): %3").arg(feeder.image()).arg(feeder.pid).arg(feeder.cmdline());
    f.mitre = decode ? mitreLine(QStringLiteral("T1140"), QStringLiteral("Deobfuscate/Decode Files or Information"), 7.8)
                     : mitreLine(QStringLiteral("T1105"), QStringLiteral("Ingress Tool Transfer"), 8.1);
    return f;
}

QList<Finding> processFindings(const ProcessInfo& p, const RuleContext& ctx, RuleScope scope)
{
    QList<Finding> out;
    // A kernel thread gets no findings at all.
    if (p.kernelThread)
        return out;

    if (auto peer = reverseShellPeer(p, ctx)) {
        // Any program driven through its standard input and output by a
        // remote peer is one; a shell or interpreter doing it is the worst
        // case, told by its executable's content whatever it is called.
        const bool shell = isShellLike(p, ctx);
        // A shell or interpreter gets critical severity; any other program with the same wiring
        // gets high.
        Finding f = processFinding(p, shell ? Severity::critical : Severity::high, QStringLiteral("reverse-shell"),
                                   QStringLiteral("Reverse shell"),
                                   shell ? QStringLiteral("A shell or interpreter (%1) takes its input from a network connection and writes back to it.").arg(p.image())
                                         : QStringLiteral("%1's standard input and output are a network connection.").arg(p.image()));
        f.extra << QStringLiteral("Remote: %1").arg(*peer);
        f.mitre = shell ? mitreLine(QStringLiteral("T1059.004"), QStringLiteral("Unix Shell"), 9.8)
                        : mitreLine(QStringLiteral("T1059"), QStringLiteral("Command and Scripting Interpreter"), 8.1);
        f.networkThreat = true;
        out << f;
    }

    if (p.memfd && p.memfdSealed) {
        // Container runtimes re-execute themselves from a sealed, immutable
        // in-memory copy; still worth a look, not an alarm.
        Finding f = processFinding(p, Severity::medium, QStringLiteral("fileless"),
                                   QStringLiteral("Program running from a sealed in-memory copy"),
                                   QStringLiteral("The program's executable lives only in memory, sealed against change."));
        f.mitre = mitreLine(QStringLiteral("T1620"), QStringLiteral("Reflective Code Loading"), 5.5);
        out << f;
    } else if (p.memfd || (p.exeDeleted && !isSystemPath(p.exe))) {
        Finding f = processFinding(p, Severity::critical, QStringLiteral("fileless"),
                                   p.memfd ? QStringLiteral("Fileless program running from memory")
                                           : QStringLiteral("Program running from a deleted file"),
                                   p.memfd ? QStringLiteral("The program's executable lives only in memory (memfd).")
                                           : QStringLiteral("The program's executable was deleted while it runs."));
        f.mitre = p.memfd ? mitreLine(QStringLiteral("T1620"), QStringLiteral("Reflective Code Loading"), 9.1)
                          : mitreLine(QStringLiteral("T1070.004"), QStringLiteral("Indicator Removal: File Deletion"), 9.0);
        out << f;
    }

    // The reverse-shell and fileless rules above are the only ones run on a recheck. Everything
    // below depends on facts fixed at exec time: parent, argv, exe path and environment.
    if (scope == RuleScope::recheck)
        return out;

    // Fires only when no finding was made above, so a shell already reported as a reverse shell or
    // fileless program gets no second relay-shell finding. The parent is only set when it was
    // read.
    if (ctx.parent && isNetcatName(ctx.parent->image()) && out.isEmpty() && isShellLike(p, ctx)) {
        Finding f = processFinding(p, Severity::critical, QStringLiteral("relay-shell"),
                                   QStringLiteral("Shell spawned by a network relay"),
                                   QStringLiteral("%1 was started by %2, which relays a network connection to it.")
                                       .arg(p.image(), ctx.parent->image()));
        f.extra << QStringLiteral("Parent: %1 (%2)").arg(ctx.parent->image()).arg(ctx.parent->pid);
        f.mitre = mitreLine(QStringLiteral("T1059.004"), QStringLiteral("Unix Shell"), 9.8);
        f.networkThreat = true;
        out << f;
    }

    if (isNetcatName(p.image()) && netcatRunsProgram(p)) {
        Finding f = processFinding(p, Severity::high, QStringLiteral("netcat-exec"),
                                   QStringLiteral("Network relay executing a program"),
                                   QStringLiteral("%1 was told to run a program on a network connection.").arg(p.image()));
        f.mitre = mitreLine(QStringLiteral("T1059"), QStringLiteral("Command and Scripting Interpreter"), 8.8);
        f.networkThreat = true;
        out << f;
    }

    // Deleted and memfd executables are left to the fileless rule. The trailing slash keeps
    // "/tmpfoo/x" from matching.
    if (!p.exeDeleted && !p.memfd) {
        const bool shm = p.exe.startsWith(QLatin1String("/dev/shm/"));
        // Files under /dev/shm get critical severity; those under /tmp/ or /var/tmp/ get high.
        if (shm || p.exe.startsWith(QLatin1String("/tmp/")) || p.exe.startsWith(QLatin1String("/var/tmp/"))) {
            Finding f = processFinding(p, shm ? Severity::critical : Severity::high, QStringLiteral("temp-exec"),
                                       shm ? QStringLiteral("Program run from shared memory")
                                           : QStringLiteral("Program run from a temporary folder"),
                                       QStringLiteral("A program was started from a world-writable folder."));
            f.mitre = mitreLine(QStringLiteral("T1105"), QStringLiteral("Ingress Tool Transfer"), shm ? 9.0 : 7.8);
            out << f;
        }
    }

    if (const auto prog = inlineProgram(p); prog && isShellLike(p, ctx)) {
        // Needs base64, base32 or basenc with a decode flag, then a pipe into a shell or
        // interpreter, all with no ;, & or | in between, e.g. "echo aGk= | base64 -d | bash". An
        // optional sudo and a path before the shell name are allowed.
        static const QRegularExpression decode(QStringLiteral(
            "\\b(base64|base32|basenc)\\b[^|;&]*\\s(-[A-Za-z]*[dD]|--decode)\\b[^|;&]*\\|\\s*(sudo\\s+)?(\\S*/)?(sh|bash|dash|zsh|ksh|python[0-9.]*|perl)\\b"));
        static const QRegularExpression fetch(QStringLiteral(
            "\\b(curl|wget)\\b[^|;&]*\\|\\s*(sudo\\s+)?(\\S*/)?(sh|bash|dash|zsh|ksh|python[0-9.]*|perl)\\b"));
        // The decode pattern is tried first, so when both patterns match, the finding is labelled
        // as a decode.
        const bool isDecode = matches(*prog, decode);
        if (isDecode || matches(*prog, fetch)) {
            Finding f = processFinding(p, Severity::high, QStringLiteral("piped-payload"),
                                       isDecode ? QStringLiteral("Decoded payload piped into a shell")
                                                : QStringLiteral("Download piped into a shell"),
                                       isDecode ? QStringLiteral("A command decodes a hidden program and runs it in a shell.")
                                                : QStringLiteral("A command downloads a program and runs it in a shell."));
            f.mitre = isDecode ? mitreLine(QStringLiteral("T1140"), QStringLiteral("Deobfuscate/Decode Files or Information"), 7.8)
                               : mitreLine(QStringLiteral("T1105"), QStringLiteral("Ingress Tool Transfer"), 8.1);
            out << f;
        }
    }

    // ldPreload is only set when the environment was read and the variable was not empty.
    if (p.ldPreload) {
        Finding f = processFinding(p, Severity::high, QStringLiteral("ld-preload"),
                                   QStringLiteral("LD_PRELOAD in a new process"),
                                   QStringLiteral("The dynamic linker was told to load a library into this program first."));
        f.extra << QStringLiteral("Library: %1").arg(*p.ldPreload);
        f.mitre = mitreLine(QStringLiteral("T1574.006"), QStringLiteral("Dynamic Linker Hijacking"), 7.8);
        out << f;
    }
    return out;
}

} // namespace tarnwick::engine
