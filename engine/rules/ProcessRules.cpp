// SPDX-License-Identifier: MIT
#include "rules/ProcessRules.h"

#include "EngineRecords.h"

#include <QRegularExpression>
#include <QSet>

#include <cstring>
#include <sys/stat.h>
#include <sys/socket.h>

namespace tarnwick::engine {

namespace {

// Searches anywhere in s. The patterns anchored with ^…$ below therefore have to match the whole
// name.
bool matches(const QString& s, const QRegularExpression& re)
{
    return re.match(s).hasMatch();
}

// Text after the last slash. With no slash, lastIndexOf gives -1, so the whole string is returned.
// "/usr/bin/" gives an empty string.
QString baseName(const QString& path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

// "/usr/bin/sh" gives "/usr/bin". Both "/sh" (slash at 0) and "sh" (no slash) give "/".
QString folderOfPath(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash > 0 ? path.left(slash) : QStringLiteral("/");
}

// One bit per trigger, at the trigger's enum value. For example, triggers with values 0 and 2 give
// 0b101. Every value must stay below 8 to fit in quint8.
constexpr quint8 on(std::initializer_list<RuleTrigger> ts)
{
    quint8 bits = 0;
    for (RuleTrigger t : ts)
        bits |= quint8(1u << int(t));
    return bits;
}

bool hasRole(ExeRoles roles, ExeRole r)
{
    return (roles & roleBit(r)) != 0;
}

// The program a multi-call binary (busybox) is asked to be: its argv[0],
// or the first argument when called by its own name.
QString appletOf(const ProcessInfo& p)
{
    // argv ["busybox","wget","u"] gives "wget", and ["/bin/nc","-l"] gives "nc". A program started
    // under its own image name gives its first argument: `sh -c x` gives "-c". Callers use it only
    // when the shell role is set. A missing argument gives an empty string.
    const QString first = baseName(p.argv.value(0));
    if (first == QLatin1String("busybox") || first == p.image())
        return p.argv.value(1);
    return first;
}

bool isAwkName(const QString& image)
{
    // Compiled once, on first use. The whole name must be one of these.
    static const QRegularExpression re(QStringLiteral("^(awk|gawk|mawk|nawk|busybox-awk)$"));
    return matches(image, re);
}

// How a command line names its program text, by interpreter family.
enum class Family { shell, python, perl, ruby, php, node, lua, awk, unknown };

// Image, then argv[0]'s base name, then comm are tried in that order. The first name that fits any
// family decides. Within a name the shell test comes first. Prefix tests mean "python3.11" is
// python and "perl5.36" is perl.
Family familyOf(const ProcessInfo& p)
{
    for (const QString& name : {p.image(), baseName(p.argv.value(0)), p.comm}) {
        if (isShellName(name))
            return Family::shell;
        if (name.startsWith(QLatin1String("python")))
            return Family::python;
        if (name.startsWith(QLatin1String("perl")))
            return Family::perl;
        if (name.startsWith(QLatin1String("ruby")) || name == QLatin1String("irb"))
            return Family::ruby;
        if (name.startsWith(QLatin1String("php")))
            return Family::php;
        if (name == QLatin1String("node") || name == QLatin1String("nodejs"))
            return Family::node;
        if (name.startsWith(QLatin1String("lua")))
            return Family::lua;
        if (isAwkName(name))
            return Family::awk;
    }
    return Family::unknown;
}

// The peer text of a socket descriptor, from the kernel's record or the
// socket tables.
std::optional<InetPeer> socketPeer(const ProcessInfo& p, const StdioFacts& fd, const RuleContext& ctx)
{
    // Only a socket can have a network peer.
    if (fd.kind != StdioFacts::Kind::socket)
        return std::nullopt;
    // Family 0 means the family is unknown, as when read from /proc, so the socket is still looked
    // up. A known family that isInet rejects is dropped here.
    if (fd.family != 0 && !fd.isInet())
        return std::nullopt;
    // The socket tables are asked first. The kernel's accepted flag still makes the peer inbound
    // even if the table says otherwise.
    if (ctx.inetPeer) {
        if (auto peer = ctx.inetPeer(p.pid, fd.ino)) {
            peer->inbound = peer->inbound || fd.accepted;
            return peer;
        }
    }
    if (fd.hasPeer()) {
        // Gone from /proc already: the kernel's record of the socket, and
        // a listener on its port for whether it was accepted.
        const QString addr = fd.peerAddr.contains(QLatin1Char(':')) ? QStringLiteral("[%1]").arg(fd.peerAddr)
                                                                    : fd.peerAddr;
        // A local port of 0, or a context with no listensOn lookup, never makes the socket inbound
        // this way.
        const bool inbound = fd.accepted || (fd.localPort != 0 && ctx.listensOn && ctx.listensOn(fd.localPort));
        return InetPeer{QStringLiteral("%1:%2").arg(addr).arg(fd.peerPort), inbound};
    }
    return std::nullopt;
}

// The files a new program runs from: its executable, the script the
// kernel ran for a #! line or a shell was handed, the program given to the
// loader. Each with what its folder is.
struct CodeFile {
    QString path;
    QString role; // "" for the executable, else the line label
    // Filled by ctx.folderOf for the file's folder. When no folderOf lookup is given it is
    // default-constructed.
    FolderFacts folder;
    FileId id = {};       // known when the file was reached through a descriptor
    bool deleted = false; // a script read through a descriptor whose file is gone
};

// The order is the executable first, then the kernel's script, then the loader's program or the
// shell's script. Paths added through add are unique by exact text. A script reached through a
// descriptor is appended directly, without add's checks.
QList<CodeFile> codeFiles(const ProcessInfo& p, const RuleContext& ctx)
{
    QList<CodeFile> out;
    // The executable is listed only when it is a path on disk: not a memfd, not deleted, and not
    // empty.
    if (!p.memfd && !p.exeDeleted && !p.exe.isEmpty())
        out << CodeFile{p.exe, QString(), p.exeFolder};
    auto add = [&](QString path, const QString& label) {
        // Descriptor and /proc paths name no file on disk by themselves. They are only resolved
        // further down, through fdTarget.
        if (path.isEmpty() || path.startsWith(QLatin1String("/dev/fd/")) || path.startsWith(QLatin1String("/proc/")))
            return;
        // A relative path is joined to the working folder without normalising it. For example,
        // "../x.sh" in "/home/u" becomes "/home/u/../x.sh". When the working folder is unknown,
        // the path is dropped.
        if (!path.startsWith(QLatin1Char('/'))) {
            if (p.cwd.isEmpty())
                return;
            path = p.cwd + QLatin1Char('/') + path;
        }
        for (const CodeFile& c : std::as_const(out)) {
            if (c.path == path)
                return;
        }
        out << CodeFile{path, label, ctx.folderOf ? ctx.folderOf(folderOfPath(path)) : FolderFacts{}};
    };
    add(p.script, QStringLiteral("Script"));
    // These roles include the ones given by name in codeRolesOf, so an ld-linux* image counts as a
    // loader even when the catalog does not say so.
    const ExeRoles roles = codeRolesOf(p, ctx);
    if (hasRole(roles, ExeRole::loader)) {
        // ld.so [options] PROGRAM [args]: the options that take a value.
        static const QStringList valued = {QStringLiteral("--library-path"), QStringLiteral("--preload"),
                                           QStringLiteral("--audit"), QStringLiteral("--argv0"),
                                           QStringLiteral("--inhibit-rpath"), QStringLiteral("--glibc-hwcaps-prepend"),
                                           QStringLiteral("--glibc-hwcaps-mask")};
        // Each listed option skips its value too. Any other dash argument, including
        // "--opt=value", is skipped alone. The first plain argument is the program.
        // ["ld.so","--library-path","/tmp","./a"] skips to index 3 and adds "./a" resolved against
        // cwd.
        for (qsizetype i = 1; i < p.argv.size(); ++i) {
            const QString& a = p.argv[i];
            if (valued.contains(a)) {
                ++i;
                continue;
            }
            if (!a.startsWith(QLatin1Char('-'))) {
                add(a, QStringLiteral("Program given to the loader"));
                break;
            }
        }
    } else if (hasRole(roles, ExeRole::shell) || hasRole(roles, ExeRole::interpreter)) {
        // A shell or interpreter contributes its script argument. fd is set only when that
        // argument names one of this process's own descriptors.
        const auto s = scriptArgument(p);
        const auto fd = s ? scriptDescriptor(p, *s) : std::nullopt;
        // If there is a descriptor but no fdTarget lookup, the else branch runs, and add drops the
        // /dev/fd or /proc path. Either way, a descriptor path is never used as text.
        if (fd && ctx.fdTarget) {
            // bash /proc/self/fd/3 3<script: the file behind the descriptor
            // is the script, wherever it lies and even once deleted.
            const auto t = ctx.fdTarget(p, *fd);
            // Only a regular file with an absolute path is kept. Its FileId and deleted flag
            // travel with it so that later rules can match the file after it was unlinked.
            if (t && t->kind == FdTarget::Kind::file && t->path.startsWith(QLatin1Char('/'))) {
                out << CodeFile{t->path, QStringLiteral("Script"),
                                ctx.folderOf ? ctx.folderOf(folderOfPath(t->path)) : FolderFacts{}, t->id, t->deleted};
            }
        } else if (s) {
            add(*s, QStringLiteral("Script"));
        }
    }
    return out;
}

// The entries of a loader variable that lie in a folder others can fill.
QStringList writableEntries(const QString& value, const RuleContext& ctx, bool userFolders)
{
    QStringList out;
    if (!ctx.folderOf)
        return out;
    // Entries are split at colons and at spaces alike. Empty pieces from "::" or trailing
    // separators are skipped.
    static const QRegularExpression sep(QStringLiteral("[: ]"));
    for (const QString& e : value.split(sep, Qt::SkipEmptyParts)) {
        // A bare name such as "libx.so" has no folder to judge.
        if (!e.startsWith(QLatin1Char('/')))
            continue; // found through the system's library path
        // For preload and audit lists, each entry is a file, so its folder is judged, and a
        // user-writable folder is enough. For a library path, each entry is itself a folder, and
        // only a world-writable one counts. For example, "/tmp/x.so" with userFolders looks up
        // "/tmp".
        const QString dir = userFolders ? folderOfPath(e) : e;
        const FolderFacts f = ctx.folderOf(dir);
        if (f.worldWritable() || (userFolders && f.userWritable()))
            out << e;
    }
    return out;
}

// For example, "bash (1234)".
QString describe(const ProcessInfo& p)
{
    return QStringLiteral("%1 (%2)").arg(p.image()).arg(p.pid);
}

// The process or one of its ancestors is a package manager, by its file.
bool underPackageManager(const ProcessInfo& p, const RuleContext& ctx)
{
    // Without a role lookup nothing is ever taken for a package manager, so the exemptions that
    // rely on this never apply.
    if (!ctx.hasRole)
        return false;
    if (ctx.hasRole(p, ExeRole::packageManager))
        return true;
    if (ctx.ancestors) {
        for (const ProcessInfo& up : ctx.ancestors(p)) {
            if (ctx.hasRole(up, ExeRole::packageManager))
                return true;
        }
    }
    return false;
}

// One of the programs the system keeps for its password and host-key
// files: a root-owned file in a folder only root can write that is set-uid
// or set-gid (passwd, su, sudo, unix_chkpwd), a login service (sshd,
// login), a package manager's work (useradd in a maintainer script), or a
// service the init system started itself, not from a terminal.
bool isSystemCredentialProgram(const ProcessInfo& p, const RuleContext& ctx)
{
    // The executable must be a real, root-owned file in a known folder that no user can write and
    // that is not inside a writable place. An unknown folder fails this test.
    const bool rootOnly = !p.memfd && !p.exeDeleted && p.exeUid == 0 && p.exeFolder.known
                       && !p.exeFolder.userWritable() && !p.exeFolder.inWritablePlace();
    if (!rootOnly)
        return false;
    // A set-uid or set-gid root file in such a folder is enough on its own.
    if (p.exeMode & (S_ISUID | S_ISGID))
        return true;
    if (ctx.hasRole && ctx.hasRole(p, ExeRole::loginService))
        return true;
    if (underPackageManager(p, ctx))
        return true;
    // Otherwise the program counts only as a direct child of pid 1 whose standard input is not a
    // terminal.
    return p.ppid == 1 && p.fds[0].kind != StdioFacts::Kind::tty;
}

std::optional<RuleHit> hitIf(bool cond, const QString& summary, QStringList extra = {}, QString peer = {})
{
    if (!cond)
        return std::nullopt;
    return RuleHit{summary, std::move(extra), std::move(peer)};
}

// Options are scanned until "--" or the first plain argument. A short cluster with 'i' and without
// 'c' counts: "-i" and "-li" do, "-ic" does not, because that one is an inline program. Long
// options never count.
bool interactiveFlag(const ProcessInfo& p)
{
    for (qsizetype i = 1; i < p.argv.size(); ++i) {
        const QString& a = p.argv[i];
        if (a == QLatin1String("--"))
            break;
        if (a.startsWith(QLatin1Char('-')) && !a.startsWith(QLatin1String("--")) && a.contains(QLatin1Char('i'))
            && !a.contains(QLatin1Char('c')))
            return true;
        if (!a.startsWith(QLatin1Char('-')))
            break;
    }
    return false;
}

// Whether a relay (known by its executable) is told to run a program. Both
// syntaxes are looked for whatever the program is called, so a renamed copy
// of socat is judged like socat: socat's EXEC:/SYSTEM: addresses, and the
// -e/-c/--exec options of the netcat family (no option of socat's is
// spelled with either letter; only a program name given to -lp could be).
bool netcatRunsProgram(const ProcessInfo& p)
{
    // A socat address such as "EXEC:/bin/sh" or "system:…", in any case.
    static const QRegularExpression address(QStringLiteral("^(exec|system):"),
                                            QRegularExpression::CaseInsensitiveOption);
    // Any short cluster holding an e or c, such as "-e", "-lve", or "-c/bin/sh". Also --exec,
    // --sh-exec and --lua-exec, with or without "=value". "-lvnp" does not match.
    static const QRegularExpression opt(QStringLiteral("^(-[A-Za-z]*[ec].*|--(exec|sh-exec|lua-exec)(=.*)?)$"));
    // Every argument is checked, including any after "--".
    for (qsizetype i = 1; i < p.argv.size(); ++i) {
        if (matches(p.argv[i], address) || matches(p.argv[i], opt))
            return true;
    }
    return false;
}

bool isRelay(const ProcessInfo& p, const RuleContext& ctx)
{
    // A multi-call program with both the shell and relay roles is a relay only as netcat. For
    // example, "busybox nc …" is one and "busybox sh" is not.
    const ExeRoles roles = codeRolesOf(p, ctx);
    if (!hasRole(roles, ExeRole::relay))
        return false;
    // A multi-call program is a relay when asked to be one.
    if (hasRole(roles, ExeRole::shell))
        return isNetcatName(appletOf(p));
    return true;
}

// Text of a shell's inline program that decodes or downloads and pipes the
// result into a shell or interpreter.
const QRegularExpression& decodeIntoShell()
{
    // A decoder with a decode flag, then, in the same command (no ; or &), a pipe into a shell or
    // interpreter, optionally through sudo or a path. Intermediate pipes are allowed after the
    // decoder. "echo … | base64 -d | gunzip | bash" matches.
    static const QRegularExpression re(QStringLiteral(
        "(\\b(base64|base32|basenc)\\b[^|;&]*\\s(-[A-Za-z]*[dD]|--decode)\\b|\\bxxd\\b[^|;&]*\\s-[A-Za-z]*r|"
        "\\bopenssl\\b[^|;&]*\\s(enc|base64)\\b[^|;&]*\\s-d\\b|\\buudecode\\b)"
        "[^;&]*\\|\\s*(sudo\\s+)?(\\S*/)?(sh|bash|dash|zsh|ksh|ash|python[0-9.]*|perl|ruby|php)\\b"));
    return re;
}

const QRegularExpression& fetchIntoShell()
{
    // Only a direct pipe from the downloader counts. "curl u | sh" matches; "curl u | tee f | sh"
    // does not, because "tee" follows the first pipe. Indirect channels are left to the pipe walk
    // in feederOf.
    static const QRegularExpression re(QStringLiteral(
        "\\b(curl|wget|wget2|fetch|aria2c)\\b[^|;&]*\\|\\s*(sudo\\s+)?(\\S*/)?(sh|bash|dash|zsh|ksh|ash|python[0-9.]*|perl|ruby|php)\\b"));
    return re;
}

// Inline code that evaluates what it decodes: exec(b64decode(…)),
// eval(base64_decode(…)), eval(Buffer.from(…, 'base64')…), eval "$(… | base64 -d)".
const QRegularExpression& evalOfDecoded()
{
    // A call word followed by one of ( " ' ` $ or a space, then, within 200 characters of one
    // line, a decoder name. Case is ignored. "exec(__import__('base64').b64decode('…'))" matches
    // on "exec(" and "b64decode".
    static const QRegularExpression re(QStringLiteral(
        "\\b(exec|eval|compile|system|popen|instance_eval|Function)\\s*[\\(\"'`$ ][^\\n]{0,200}?"
        "(b64decode|b32decode|a85decode|base64_decode|decode_base64|decode64|unpack1?\\s*\\(?\\s*[\"']m|"
        "['\"]base64['\"]|codecs\\.decode|zlib\\.decompress|marshal\\.loads|bytes\\.fromhex|unhexlify|"
        "gzinflate|str_rot13|\\bbase64\\s+(-d|--decode)|\\bxxd\\s+-r|fromCharCode|atob)"),
        QRegularExpression::CaseInsensitiveOption);
    return re;
}

// The decoder or downloader up the channel a shell reads its program from:
// next to it, or behind programs that pass its output on (base64 -d |
// gunzip | sh, curl | tee log | sh).
std::optional<LinkedProcess> feederOf(const ProcessInfo& p, const RuleContext& ctx, PipeFeeder want)
{
    // The found test runs before the follow test. So a writer of the wanted kind is returned even
    // when it is a login service; a login service is simply never walked past.
    return upstreamProcess(
        p, ctx, [&](const LinkedProcess& w, int) { return pipeFeederKind(w.proc, ctx) == want; },
        [&](const LinkedProcess& w, int) { return !(ctx.hasRole && ctx.hasRole(w.proc, ExeRole::loginService)); });
}

QString channelText(const ProcessInfo& p, const QList<LinkedProcess>& hops)
{
    // For example, "sh (10) ← <via> ← cat (9) ← <via> ← nc (8)", running from the reader up to the
    // source.
    QString text = describe(p);
    for (const LinkedProcess& h : hops)
        text += QStringLiteral(" ← %1 ← %2").arg(h.via, describe(h.proc));
    return text;
}

// Each rule is judged on its own and may add a finding. The table's order only sets the order of
// the findings. Pairs of rules share cases out by their own tests, such as reverse-shell and
// driven-program on isShellLike.
QList<ProcessRule> buildTable()
{
    QList<ProcessRule> t;
    const Severity critical = Severity::critical;
    const Severity high = Severity::high;

    t << ProcessRule{
        QStringLiteral("reverse-shell"), QStringLiteral("Reverse shell"), critical, QStringLiteral("T1059.004"),
        QStringLiteral("Unix Shell"), 9.8, on({RuleTrigger::exec, RuleTrigger::recheck, RuleTrigger::stdio}), true,
        [](const ProcessInfo& p, const RuleContext& ctx) -> std::optional<RuleHit> {
            // A shell or interpreter driven through its standard input and
            // output by a peer: a reverse shell, or a bind shell on a
            // connection it accepted.
            if (!isShellLike(p, ctx))
                return std::nullopt;
            // A peer is found only when stdin and stdout are one and the same socket, and it is
            // not filtered out as an inbound per-connection service.
            const auto peer = reverseShellPeer(p, ctx);
            return hitIf(peer.has_value(),
                         QStringLiteral("A shell or interpreter (%1) takes its input from a network connection and writes back to it.")
                             .arg(p.image()),
                         {QStringLiteral("Remote: %1").arg(peer.value_or(QString()))}, peer.value_or(QString()));
        }};

    t << ProcessRule{
        QStringLiteral("driven-program"), QStringLiteral("Reverse shell"), high, QStringLiteral("T1059"),
        QStringLiteral("Command and Scripting Interpreter"), 8.1,
        on({RuleTrigger::exec, RuleTrigger::recheck, RuleTrigger::stdio}), true,
        [](const ProcessInfo& p, const RuleContext& ctx) -> std::optional<RuleHit> {
            // The same test as reverse-shell, for programs that are neither shells nor
            // interpreters, so the two never both fire.
            if (isShellLike(p, ctx))
                return std::nullopt;
            const auto peer = reverseShellPeer(p, ctx);
            return hitIf(peer.has_value(), QStringLiteral("%1's standard input and output are a network connection.").arg(p.image()),
                         {QStringLiteral("Remote: %1").arg(peer.value_or(QString()))}, peer.value_or(QString()));
        }};

    t << ProcessRule{
        QStringLiteral("interactive-channel"), QStringLiteral("Shell driven over a network channel"), critical,
        QStringLiteral("T1059.004"), QStringLiteral("Unix Shell"), 9.8,
        on({RuleTrigger::exec, RuleTrigger::stdio, RuleTrigger::neighbor}), true,
        [](const ProcessInfo& p, const RuleContext& ctx) -> std::optional<RuleHit> {
            // Commands typed into a pipe, FIFO, terminal or UNIX socket by a
            // program that holds a connection, or that passes on what such a
            // program writes (nc | cat | sh, a FIFO read by cat, a relay
            // between a socket and a socketpair): nc feeding `sh -i`
            // through a FIFO, a pty relay, socat with a pty.
            const StdioFacts& in = p.fds[0];
            const auto kind = in.kind;
            // A socket of unknown family (read from /proc) may be a UNIX one: the
            // look-up of its other end tells.
            const bool unixSocket = kind == StdioFacts::Kind::socket && (in.family == AF_UNIX || in.family == 0);
            // Standard input must be a pipe, FIFO, terminal, or a UNIX-or-unknown socket. A
            // network socket on stdin is the reverse-shell rules' case.
            if (kind != StdioFacts::Kind::pipe && kind != StdioFacts::Kind::fifo && kind != StdioFacts::Kind::tty && !unixSocket)
                return std::nullopt;
            // A process that already has a reverse-shell peer is left to those rules, so it is not
            // reported twice.
            if (!ctx.stdinWriters || !ctx.remoteLink || !takesCommandsFromStdin(p, ctx) || reverseShellPeer(p, ctx))
                return std::nullopt;
            auto passes = [&](const LinkedProcess& w) {
                // A login service ends the walk (an SSH session's shell is
                // the user's); a download fed into a shell is the download
                // rule's.
                return !(ctx.hasRole && ctx.hasRole(w.proc, ExeRole::loginService))
                    && pipeFeederKind(w.proc, ctx) != PipeFeeder::downloader;
            };
            std::optional<InetPeer> link;
            QList<LinkedProcess> hops;
            // The found test stores each candidate's link before answering. The walk stops at the
            // first true, so link then belongs to the returned source. If the walk ends with
            // nothing found, link may still hold the last candidate's empty result.
            const auto source = upstreamProcess(
                p, ctx,
                [&](const LinkedProcess& w, int) {
                    if (!passes(w))
                        return false;
                    link = ctx.remoteLink(w.proc);
                    return link.has_value();
                },
                [&](const LinkedProcess& w, int) { return passes(w); }, &hops);
            // Both must be present: a source whose link lookup returned nothing is no hit.
            if (!source || !link)
                return std::nullopt;
            // hops[0] is the direct writer of p's stdin, and its via names the channel p reads
            // from.
            RuleHit hit{QStringLiteral("%1 takes its commands through a %2 from %3, which holds a connection to %4.")
                            .arg(p.image(), hops.value(0).via, describe(source->proc), link->text),
                        {QStringLiteral("Remote: %1").arg(link->text),
                         QStringLiteral("Feeder: %1: %2").arg(describe(source->proc), source->proc.cmdline())},
                        link->text};
            // For example, a walk of three hops names the count and adds the whole chain from
            // channelText.
            if (hops.size() > 1) {
                hit.summary = QStringLiteral("%1 takes its commands through a channel of %2 hops from %3, which holds a connection to %4.")
                                  .arg(p.image())
                                  .arg(hops.size())
                                  .arg(describe(source->proc), link->text);
                hit.extra << QStringLiteral("Channel: %1").arg(channelText(p, hops));
            }
            return hit;
        }};

    t << ProcessRule{
        QStringLiteral("relay-shell"), QStringLiteral("Shell spawned by a network relay"), critical, QStringLiteral("T1059.004"),
        QStringLiteral("Unix Shell"), 9.8, on({RuleTrigger::exec}), true,
        [](const ProcessInfo& p, const RuleContext& ctx) -> std::optional<RuleHit> {
            // The parent must be a relay by isRelay. A shell with its own reverse-shell peer is
            // left to that rule.
            if (!ctx.parent || !isShellLike(p, ctx) || !isRelay(*ctx.parent, ctx) || reverseShellPeer(p, ctx))
                return std::nullopt;
            return RuleHit{QStringLiteral("%1 was started by %2, which relays a network connection to it.")
                               .arg(p.image(), ctx.parent->image()),
                           {QStringLiteral("Parent: %1").arg(describe(*ctx.parent))}};
        }};

    t << ProcessRule{
        QStringLiteral("netcat-exec"), QStringLiteral("Network relay executing a program"), high, QStringLiteral("T1059"),
        QStringLiteral("Command and Scripting Interpreter"), 8.8, on({RuleTrigger::exec}), true,
        [](const ProcessInfo& p, const RuleContext& ctx) -> std::optional<RuleHit> {
            // A program counts as a relay by its roles, or by a netcat name alone. "ncat -lvp 4444
            // -e /bin/sh" hits through "-e".
            const bool relay = isRelay(p, ctx) || isNetcatName(p.image());
            return hitIf(relay && netcatRunsProgram(p),
                         QStringLiteral("%1 was told to run a program on a network connection.").arg(p.image()));
        }};

    t << ProcessRule{
        QStringLiteral("shell-connect"), QStringLiteral("Shell connected to a remote peer"), high, QStringLiteral("T1059.004"),
        QStringLiteral("Unix Shell"), 8.1, on({RuleTrigger::connect}), true,
        [](const ProcessInfo& p, const RuleContext& ctx) -> std::optional<RuleHit> {
            // Shells open connections only through /dev/tcp and the like:
            // a reverse shell's first step. Interpreters and multi-call
            // programs (busybox wget) connect for many reasons.
            const ExeRoles roles = codeRolesOf(p, ctx);
            // Only plain shells count: a shell role together with a relay or interpreter role
            // passes. ctx.connection is what the connect trigger provides.
            if (!ctx.connection || !hasRole(roles, ExeRole::shell) || hasRole(roles, ExeRole::relay)
                || hasRole(roles, ExeRole::interpreter))
                return std::nullopt;
            return RuleHit{QStringLiteral("The shell %1 opened a network connection itself.").arg(p.image()),
                           {QStringLiteral("Remote: %1").arg(ctx.connection->text)}, ctx.connection->text};
        }};

    t << ProcessRule{
        QStringLiteral("command-loop"), QStringLiteral("Shell commands run for a network peer"), critical,
        QStringLiteral("T1059"), QStringLiteral("Command and Scripting Interpreter"), 9.0, on({RuleTrigger::exec}), true,
        [](const ProcessInfo& p, const RuleContext& ctx) -> std::optional<RuleHit> {
            // A one-line program that holds a connection and hands what it
            // reads to shells, collecting their output through a pipe.
            if (!ctx.parent || !ctx.remoteLink || (!ctx.holdsPipe && !p.parentHoldsKnown))
                return std::nullopt;
            const ProcessInfo& parent = *ctx.parent;
            // Both the child and its parent must have been given a program on the command line.
            // The child must have the shell role, and the parent must be shell-like.
            if (!hasRole(codeRolesOf(p, ctx), ExeRole::shell) || !inlineProgram(p) || !isShellLike(parent, ctx)
                || !inlineProgram(parent))
                return std::nullopt;
            // The kernel's record of the exec says whether the parent held
            // the other end then; /proc can only say whether it still does.
            bool joined = false;
            // Only stdout (1) and stderr (2) are checked. Bit n of parentHolds stands for
            // descriptor n. With parentHolds 0b100, only stderr can be joined.
            for (int fd = 1; fd < 3 && !joined; ++fd) {
                const StdioFacts& f = p.fds[size_t(fd)];
                joined = f.kind == StdioFacts::Kind::pipe
                      && (p.parentHoldsKnown ? (p.parentHolds >> fd & 1) != 0 : ctx.holdsPipe(parent, f.ino));
            }
            if (!joined)
                return std::nullopt;
            // The parent itself must hold the connection, not some other writer.
            const auto link = ctx.remoteLink(parent);
            if (!link)
                return std::nullopt;
            return RuleHit{QStringLiteral("%1, a one-line program holding a connection to %2, runs shell commands and reads their output.")
                               .arg(describe(parent), link->text),
                           {QStringLiteral("Remote: %1").arg(link->text),
                            QStringLiteral("Parent: %1: %2").arg(describe(parent), parent.cmdline())},
                           link->text};
        }};

    t << ProcessRule{
        QStringLiteral("memfd-exec"), QStringLiteral("Fileless program running from memory"), critical, QStringLiteral("T1620"),
        QStringLiteral("Reflective Code Loading"), 9.1, on({RuleTrigger::exec, RuleTrigger::recheck}), false,
        [](const ProcessInfo& p, const RuleContext& ctx) -> std::optional<RuleHit> {
            if (!p.memfd)
                return std::nullopt;
            // The memfd's creator, if the context can find it. runtime is false when there is no
            // creator or no role lookup.
            const auto creator = ctx.memfdCreator ? ctx.memfdCreator(p) : std::nullopt;
            const bool runtime = ctx.hasRole && creator && ctx.hasRole(*creator, ExeRole::containerRuntime);
            // Only a sealed memfd made by a container runtime goes to memfd-runtime. An unsealed
            // one from a runtime still hits here.
            if (p.memfdSealed && runtime)
                return std::nullopt; // the next rule's
            QStringList extra;
            if (creator)
                extra << QStringLiteral("Created by: %1 (%2)").arg(creator->exe).arg(creator->pid);
            // Reached only when runtime is false, which also covers a creator that could not be
            // found.
            if (p.memfdSealed)
                extra << QStringLiteral("Sealed: yes, by a program that is no container runtime");
            return RuleHit{QStringLiteral("The program's executable lives only in memory (memfd)."), extra};
        }};

    t << ProcessRule{
        QStringLiteral("memfd-runtime"), QStringLiteral("Container runtime running from a sealed in-memory copy"),
        Severity::low, QStringLiteral("T1620"), QStringLiteral("Reflective Code Loading"), 2.0,
        on({RuleTrigger::exec}), false,
        [](const ProcessInfo& p, const RuleContext& ctx) -> std::optional<RuleHit> {
            // How runc and its kin re-execute themselves: sealed, immutable,
            // made by the runtime's own executable.
            if (!p.memfd || !p.memfdSealed || !ctx.memfdCreator || !ctx.hasRole)
                return std::nullopt;
            const auto creator = ctx.memfdCreator(p);
            // Severity low: the runtime re-executing itself is recorded, not alarmed.
            return hitIf(creator && ctx.hasRole(*creator, ExeRole::containerRuntime),
                         QStringLiteral("A container runtime runs itself from a sealed copy in memory."),
                         {QStringLiteral("Created by: %1").arg(creator ? creator->exe : QString())});
        }};

    t << ProcessRule{
        QStringLiteral("deleted-exe"), QStringLiteral("Program running from a deleted file"), critical, QStringLiteral("T1070.004"),
        QStringLiteral("Indicator Removal: File Deletion"), 9.0, on({RuleTrigger::exec, RuleTrigger::recheck}), false,
        [](const ProcessInfo& p, const RuleContext& ctx) -> std::optional<RuleHit> {
            // An upgrade replaces a package's file under a running program;
            // a program that deletes itself leaves a path no package owns.
            if (!p.exeDeleted || p.memfd || p.exe.isEmpty()) {
                // A script handed over by its descriptor after its file
                // was deleted (python3 /proc/self/fd/5).
                const auto script = scriptArgument(p);
                // If the executable is not a deleted file, only a script named by one of this
                // process's descriptors is judged.
                if (!script || !scriptDescriptor(p, *script))
                    return std::nullopt;
                for (const CodeFile& c : codeFiles(p, ctx)) {
                    // Only a script that is both deleted and not package-owned hits. Without a
                    // package lookup, any file outside the system folders in isSystemPath counts
                    // as unowned.
                    if (c.deleted && !(ctx.packageOwns ? ctx.packageOwns(c.path) : isSystemPath(c.path)))
                        return RuleHit{QStringLiteral("A script is run through a descriptor of a file that was deleted."),
                                       {QStringLiteral("%1: %2").arg(c.role, c.path)}};
                }
                return std::nullopt;
            }
            // A package-owned path, such as a file replaced by an upgrade, passes.
            const bool owned = ctx.packageOwns ? ctx.packageOwns(p.exe) : isSystemPath(p.exe);
            return hitIf(!owned, QStringLiteral("The program's executable was deleted while it runs, and no installed package owns it."));
        }};

    // One predicate for two rules: true judges files in a place on memory, false judges any other
    // writable place, so each file falls to exactly one of them. The first file that qualifies
    // gives the hit.
    auto writableRun = [](bool memory) {
        return [memory](const ProcessInfo& p, const RuleContext& ctx) -> std::optional<RuleHit> {
            // Shared memory (a world-writable tmpfs) is critical, any other
            // world-writable folder high.
            // A folder inside such a place counts as the place: anyone can
            // make a subfolder of /tmp or /dev/shm.
            for (const CodeFile& c : codeFiles(p, ctx)) {
                if (!c.folder.inWritablePlace() || c.folder.placeOnMemory() != memory)
                    continue;
                QStringList extra;
                if (!c.role.isEmpty())
                    extra << QStringLiteral("%1: %2").arg(c.role, c.path);
                const QString folder = folderOfPath(c.path);
                // The mode is shown in octal. A sticky world-writable folder, 01777, prints as
                // "1777".
                extra << QStringLiteral("Folder: %1 (mode %2)").arg(folder, QString::number(c.folder.mode, 8));
                // A folder that is itself world-writable gets the plain message. Otherwise the
                // file lies in a subfolder of the writable place, which is named too.
                if (c.folder.worldWritable())
                    return RuleHit{QStringLiteral("A program was started from a world-writable folder."), extra};
                extra << QStringLiteral("Inside: %1 (mode %2)").arg(c.folder.place, QString::number(c.folder.placeMode, 8));
                // Bit 0002 says whether the enclosing place is writable by everyone.
                return RuleHit{(c.folder.placeMode & 0002)
                                   ? QStringLiteral("A program was started from a folder inside a world-writable one.")
                                   : QStringLiteral("A program was started from a folder inside shared memory that others than root can write."),
                               extra};
            }
            return std::nullopt;
        };
    };
    t << ProcessRule{QStringLiteral("shm-exec"), QStringLiteral("Program run from shared memory"), critical,
                     QStringLiteral("T1105"), QStringLiteral("Ingress Tool Transfer"), 9.0, on({RuleTrigger::exec}), false,
                     writableRun(true)};
    t << ProcessRule{QStringLiteral("writable-exec"), QStringLiteral("Program run from a world-writable folder"), high,
                     QStringLiteral("T1105"), QStringLiteral("Ingress Tool Transfer"), 7.8, on({RuleTrigger::exec}), false,
                     writableRun(false)};

    t << ProcessRule{
        QStringLiteral("renamed-utility"), QStringLiteral("Renamed copy of a system program"), high, QStringLiteral("T1036.003"),
        QStringLiteral("Masquerading: Rename System Utilities"), 7.8, on({RuleTrigger::exec}), false,
        [](const ProcessInfo& p, const RuleContext& ctx) -> std::optional<RuleHit> {
            // A copy of bash, python or nc under a name of its own, where a
            // user can put it: a disguise.
            if (!ctx.copyOf || p.memfd)
                return std::nullopt;
            // Empty means the executable is no known copy of anything.
            const QString original = ctx.copyOf(p);
            const QString name = p.image();
            // A copy still under a known program name, or under its original's base name, passes.
            // For example, a copy of bash kept as /tmp/bash passes, and one kept as /tmp/kworker
            // is judged on.
            if (original.isEmpty() || isShellName(name) || isInterpreterName(name) || isNetcatName(name)
                || isDownloaderName(name) || isDecoderName(name) || name == baseName(original))
                return std::nullopt;
            // Only a known folder that no user can write passes. An unknown folder is still
            // reported.
            if (p.exeFolder.known && !p.exeFolder.userWritable())
                return std::nullopt;
            return RuleHit{QStringLiteral("%1 is a copy of %2 under another name.").arg(p.exe, original),
                           {QStringLiteral("Original: %1").arg(original)}};
        }};

    t << ProcessRule{
        QStringLiteral("piped-payload"), QStringLiteral("Decoded payload piped into a shell"), high, QStringLiteral("T1140"),
        QStringLiteral("Deobfuscate/Decode Files or Information"), 7.8, on({RuleTrigger::exec}), false,
        [](const ProcessInfo& p, const RuleContext& ctx) -> std::optional<RuleHit> {
            if (!isShellLike(p, ctx))
                return std::nullopt;
            // The program's own text is checked first. Otherwise the rule walks up the pipe on its
            // standard input.
            if (const auto prog = inlineProgram(p); prog && matches(*prog, decodeIntoShell()))
                return RuleHit{QStringLiteral("A command decodes a hidden program and runs it in a shell."), {}};
            // The walk needs a shell or interpreter that reads its program from a pipe on stdin,
            // with neither an inline program nor a script argument.
            if (!readsProgramFromStdin(p, ctx) || p.fds[0].kind != StdioFacts::Kind::pipe || !ctx.stdinWriters)
                return std::nullopt;
            const auto feeder = feederOf(p, ctx, PipeFeeder::decoder);
            if (!feeder)
                return std::nullopt;
            return RuleHit{QStringLiteral("A shell runs a program that %1 decodes into its input.").arg(feeder->proc.image()),
                           {QStringLiteral("Feeder: %1: %2").arg(describe(feeder->proc), feeder->proc.cmdline())}};
        }};

    t << ProcessRule{
        QStringLiteral("piped-download"), QStringLiteral("Download piped into a shell"), high, QStringLiteral("T1105"),
        QStringLiteral("Ingress Tool Transfer"), 8.1, on({RuleTrigger::exec}), false,
        [](const ProcessInfo& p, const RuleContext& ctx) -> std::optional<RuleHit> {
            if (!isShellLike(p, ctx))
                return std::nullopt;
            // The same two ways as piped-payload, with downloaders in place of decoders.
            if (const auto prog = inlineProgram(p); prog && matches(*prog, fetchIntoShell()))
                return RuleHit{QStringLiteral("A command downloads a program and runs it in a shell."), {}};
            if (!readsProgramFromStdin(p, ctx) || p.fds[0].kind != StdioFacts::Kind::pipe || !ctx.stdinWriters)
                return std::nullopt;
            const auto feeder = feederOf(p, ctx, PipeFeeder::downloader);
            if (!feeder)
                return std::nullopt;
            return RuleHit{QStringLiteral("A shell runs a program that %1 downloads into its input.").arg(feeder->proc.image()),
                           {QStringLiteral("Feeder: %1: %2").arg(describe(feeder->proc), feeder->proc.cmdline())}};
        }};

    t << ProcessRule{
        QStringLiteral("substituted-payload"), QStringLiteral("Downloaded or decoded text run as a program"), high,
        QStringLiteral("T1105"), QStringLiteral("Ingress Tool Transfer"), 8.1, on({RuleTrigger::exec}), false,
        [](const ProcessInfo& p, const RuleContext& ctx) -> std::optional<RuleHit> {
            // sh -c "$(curl …)": the parent shell read a downloader's output
            // and hands it over as the program; bash <(curl …): the script
            // file is a pipe the downloader writes into.
            if (!isShellLike(p, ctx))
                return std::nullopt;
            // Only a shell given an inline program can have run captured output. The captured
            // feeders come from the context.
            if (inlineProgram(p) && ctx.capturedFeeders) {
                // The shell that read the output: the parent, or this very
                // process before it replaced itself with the shell.
                QList<const ProcessInfo*> readers{&p};
                if (ctx.parent && isShellLike(*ctx.parent, ctx))
                    readers << &*ctx.parent;
                for (const ProcessInfo* reader : std::as_const(readers)) {
                    // The first captured feeder that is a downloader or decoder decides.
                    for (const ProcessInfo& f : ctx.capturedFeeders(*reader)) {
                        if (pipeFeederKind(f, ctx) == PipeFeeder::none)
                            continue;
                        return RuleHit{QStringLiteral("A shell runs text that %1 produced for %2 just before.").arg(f.image(), reader->image()),
                                       {QStringLiteral("Feeder: %1: %2").arg(describe(f), f.cmdline())}};
                    }
                }
            }
            // The rest covers bash <(curl …), where the script argument names one of the shell's
            // own descriptors.
            const auto script = scriptArgument(p);
            const auto fd = script ? scriptDescriptor(p, *script) : std::nullopt;
            if (!fd)
                return std::nullopt;
            // A script read straight from a network connection.
            if (const auto t = ctx.fdTarget ? ctx.fdTarget(p, *fd) : std::nullopt;
                t && t->kind == FdTarget::Kind::socket && ctx.inetPeer) {
                // The socket must be a network one that inetPeer can name; otherwise the writers
                // are examined below.
                if (const auto peer = ctx.inetPeer(p.pid, t->ino))
                    return RuleHit{QStringLiteral("A shell runs a script it reads from a network connection."),
                                   {QStringLiteral("Remote: %1").arg(peer->text)}, peer->text};
            }
            if (!ctx.fdWriters)
                return std::nullopt;
            for (const LinkedProcess& w : ctx.fdWriters(p, *fd)) {
                // A writer counts if it is a downloader or decoder, or if it holds a remote link.
                if (pipeFeederKind(w.proc, ctx) == PipeFeeder::none && !(ctx.remoteLink && ctx.remoteLink(w.proc)))
                    continue;
                return RuleHit{QStringLiteral("A shell runs a script that %1 writes into a %2.").arg(w.proc.image(), w.via),
                               {QStringLiteral("Feeder: %1: %2").arg(describe(w.proc), w.proc.cmdline())}};
            }
            return std::nullopt;
        }};

    t << ProcessRule{
        QStringLiteral("inline-decode"), QStringLiteral("Decoded code run by an interpreter"), high, QStringLiteral("T1140"),
        QStringLiteral("Deobfuscate/Decode Files or Information"), 7.8, on({RuleTrigger::exec}), false,
        [](const ProcessInfo& p, const RuleContext& ctx) -> std::optional<RuleHit> {
            const auto prog = inlineProgram(p);
            return hitIf(prog && isShellLike(p, ctx) && matches(*prog, evalOfDecoded()),
                         QStringLiteral("%1 runs code it decodes from its own command line.").arg(p.image()));
        }};

    t << ProcessRule{
        QStringLiteral("downloaded-exec"), QStringLiteral("Downloaded program run"), high, QStringLiteral("T1105"),
        QStringLiteral("Ingress Tool Transfer"), 8.1, on({RuleTrigger::exec}), false,
        [](const ProcessInfo& p, const RuleContext& ctx) -> std::optional<RuleHit> {
            if (!ctx.downloaded)
                return std::nullopt;
            auto check = [&](const FileId& id, const QString& label) -> std::optional<RuleHit> {
                // Files with no valid identity are never looked up.
                const auto mark = id.valid() ? ctx.downloaded(id) : std::nullopt;
                if (!mark)
                    return std::nullopt;
                return RuleHit{QStringLiteral("A file that %1 fetched from the network a moment ago is run.").arg(mark->writer),
                               {QStringLiteral("%1: %2").arg(label, mark->path),
                                QStringLiteral("Downloaded by: %1 (%2)").arg(mark->writer).arg(mark->writerPid)}};
            };
            // The executable is looked up by its own identity.
            if (auto h = check(p.exeId, QStringLiteral("File")))
                return h;
            // Without fileIdOf, nothing else is checked, not even scripts whose identity came from
            // a descriptor.
            if (!ctx.fileIdOf)
                return std::nullopt;
            for (const CodeFile& c : codeFiles(p, ctx)) {
                // An empty role marks the executable, already checked above. A descriptor-known
                // identity is preferred to looking the path up again.
                if (!c.role.isEmpty()) {
                    if (auto h = check(c.id.valid() ? c.id : ctx.fileIdOf(c.path), c.role))
                        return h;
                }
            }
            return std::nullopt;
        }};

    t << ProcessRule{
        QStringLiteral("memory-access"), QStringLiteral("Another program's memory accessed"), high, QStringLiteral("T1055"),
        QStringLiteral("Process Injection"), 8.4, on({RuleTrigger::act}), false,
        [](const ProcessInfo& p, const RuleContext& ctx) -> std::optional<RuleHit> {
            // ptrace attach or seize, /proc/<pid>/mem, process_vm_writev:
            // what injectors and credential thieves do. A debugger (by its
            // file) under a terminal working on a program it started is a
            // developer at work; on another program of the same user it is
            // the low rule's.
            if (!ctx.act || ctx.act->kind != ProcessAct::Kind::memoryAccess)
                return std::nullopt;
            const ProcessAct& a = *ctx.act;
            // A process working on its own memory is not reported.
            if (a.targetPid == p.pid)
                return std::nullopt;
            const bool debugger = ctx.hasRole && ctx.hasRole(p, ExeRole::debugger);
            const bool terminal = p.fds[0].kind == StdioFacts::Kind::tty;
            bool ownChild = false;
            // The target counts as p's own child when p is among its ancestors. Pid and start time
            // are both compared, so that a reused pid does not count.
            if (a.target && ctx.ancestors) {
                for (const ProcessInfo& up : ctx.ancestors(*a.target))
                    ownChild = ownChild || (up.pid == p.pid && up.startTime == p.startTime);
            }
            // A debugger on a terminal passes for its own child or for any program of its own
            // user. The same-user case that is not its own child is the low debugger-attach
            // rule's.
            if (debugger && terminal && (ownChild || a.targetUid == p.uid))
                return std::nullopt;
            const QString target = a.target ? describe(*a.target) : QString::number(a.targetPid);
            QStringList extra{QStringLiteral("Target: %1 (uid %2)").arg(target).arg(a.targetUid),
                              QStringLiteral("Through: %1").arg(a.throughFile ? QStringLiteral("/proc/%1/mem").arg(a.targetPid)
                                                                              : QStringLiteral("ptrace or process_vm_writev"))};
            // The kernel's refusal is shown, since the attempt itself is what is reported.
            if (a.refused)
                extra << QStringLiteral("Refused by the kernel: %1").arg(QString::fromLocal8Bit(std::strerror(a.error)));
            return RuleHit{QStringLiteral("%1 asked for the memory and registers of %2.").arg(p.image(), target), extra};
        }};

    t << ProcessRule{
        QStringLiteral("debugger-attach"), QStringLiteral("Debugger attached to a running program"), Severity::low,
        QStringLiteral("T1055"), QStringLiteral("Process Injection"), 3.0, on({RuleTrigger::act}), false,
        [](const ProcessInfo& p, const RuleContext& ctx) -> std::optional<RuleHit> {
            if (!ctx.act || ctx.act->kind != ProcessAct::Kind::memoryAccess || !ctx.hasRole
                || !ctx.hasRole(p, ExeRole::debugger) || p.fds[0].kind != StdioFacts::Kind::tty
                || ctx.act->targetUid != p.uid || ctx.act->targetPid == p.pid)
                return std::nullopt;
            const ProcessAct& a = *ctx.act;
            if (a.target && ctx.ancestors) {
                for (const ProcessInfo& up : ctx.ancestors(*a.target)) {
                    if (up.pid == p.pid && up.startTime == p.startTime)
                        return std::nullopt; // its own child
                }
            }
            const QString target = a.target ? describe(*a.target) : QString::number(a.targetPid);
            return RuleHit{QStringLiteral("A debugger under a terminal attached to %1, a program of the same user.").arg(target),
                           {QStringLiteral("Target: %1").arg(target)}};
        }};

    t << ProcessRule{
        QStringLiteral("module-load"), QStringLiteral("Kernel module load"), high, QStringLiteral("T1547.006"),
        QStringLiteral("Kernel Modules and Extensions"), 8.2, on({RuleTrigger::act}), false,
        [](const ProcessInfo& p, const RuleContext& ctx) -> std::optional<RuleHit> {
            // Rootkits arrive as modules; a package manager (by its file)
            // installing a kernel, or a program it runs, loads them too.
            if (!ctx.act || ctx.act->kind != ProcessAct::Kind::moduleLoad)
                return std::nullopt;
            // With no role lookup, every module load is reported.
            if (ctx.hasRole) {
                if (ctx.hasRole(p, ExeRole::packageManager))
                    return std::nullopt;
                if (ctx.ancestors) {
                    for (const ProcessInfo& up : ctx.ancestors(p)) {
                        if (ctx.hasRole(up, ExeRole::packageManager))
                            return std::nullopt;
                    }
                }
            }
            const ProcessAct& a = *ctx.act;
            QStringList extra;
            if (!a.path.isEmpty())
                extra << QStringLiteral("Module: %1").arg(a.path);
            if (a.refused)
                extra << QStringLiteral("Refused by the kernel: %1").arg(QString::fromLocal8Bit(std::strerror(a.error)));
            return RuleHit{QStringLiteral("%1 asked the kernel to load a module.").arg(p.image()), extra};
        }};

    t << ProcessRule{
        QStringLiteral("user-namespace"), QStringLiteral("User namespace created"), Severity::medium, QStringLiteral("T1611"),
        QStringLiteral("Escape to Host"), 5.5, on({RuleTrigger::act}), false,
        [](const ProcessInfo& p, const RuleContext& ctx) -> std::optional<RuleHit> {
            // Inside its own user namespace an unprivileged program holds
            // every capability over it: the usual first step of a kernel
            // exploit. Container runtimes and sandboxes do it for a living.
            if (!ctx.act || ctx.act->kind != ProcessAct::Kind::userNamespace)
                return std::nullopt;
            // With no role lookup, every new user namespace is reported.
            if (ctx.hasRole && (ctx.hasRole(p, ExeRole::containerRuntime) || ctx.hasRole(p, ExeRole::sandbox)
                                || ctx.hasRole(p, ExeRole::packageManager)))
                return std::nullopt;
            return RuleHit{QStringLiteral("%1 made a new user namespace.").arg(p.image()), {}};
        }};

    t << ProcessRule{
        QStringLiteral("userns-from-writable"), QStringLiteral("User namespace made by a program from a writable folder"), high,
        QStringLiteral("T1068"), QStringLiteral("Exploitation for Privilege Escalation"), 7.8, on({RuleTrigger::act}), false,
        [](const ProcessInfo& p, const RuleContext& ctx) -> std::optional<RuleHit> {
            if (!ctx.act || ctx.act->kind != ProcessAct::Kind::userNamespace)
                return std::nullopt;
            // Fires independently of the user-namespace rule and its exemptions, so both can
            // report the same act.
            const bool fromUserFolder = p.memfd || p.exeDeleted || p.exeFolder.userWritable();
            return hitIf(fromUserFolder, QStringLiteral("%1, run from a folder a user can write to, made a new user namespace.")
                                             .arg(p.image()));
        }};

    t << ProcessRule{
        QStringLiteral("immutable-flag"), QStringLiteral("File made immutable or append-only"), high,
        QStringLiteral("T1222.002"), QStringLiteral("Linux and Mac File and Directory Permissions Modification"), 7.1,
        on({RuleTrigger::act}), false,
        [](const ProcessInfo& p, const RuleContext& ctx) -> std::optional<RuleHit> {
            // chattr +i keeps a planted file from being removed, +a keeps a
            // log from being cleaned: both lock an attacker's work in.
            if (!ctx.act || ctx.act->kind != ProcessAct::Kind::fileFlags)
                return std::nullopt;
            if (ctx.hasRole && ctx.hasRole(p, ExeRole::packageManager))
                return std::nullopt;
            const ProcessAct& a = *ctx.act;
            // When neither flag is set, the message says append-only.
            const QString what = a.immutable && a.appendOnly ? QStringLiteral("immutable and append-only")
                               : a.immutable                  ? QStringLiteral("immutable")
                                                              : QStringLiteral("append-only");
            return RuleHit{QStringLiteral("%1 made a file %2.").arg(p.image(), what), {QStringLiteral("File: %1").arg(a.path)}};
        }};

    t << ProcessRule{
        QStringLiteral("secret-read"), QStringLiteral("Secret file read"), high, QStringLiteral("T1552"),
        QStringLiteral("Unsecured Credentials"), 7.5, on({RuleTrigger::act}), false,
        [](const ProcessInfo& p, const RuleContext& ctx) -> std::optional<RuleHit> {
            // Password hashes, private keys, browser and cloud credential
            // stores: what a thief copies first. Their owner's programs
            // read a user's own; the system's are read by the programs the
            // system keeps for it, known by what their file is, never by
            // its name. A program from a folder others can write reads
            // none of them.
            if (!ctx.act || ctx.act->kind != ProcessAct::Kind::secretRead)
                return std::nullopt;
            const ProcessAct& a = *ctx.act;
            // A reader running from a memfd, from a deleted file, or from a writable place gets
            // none of the exemptions below.
            const bool writable = p.memfd || p.exeDeleted || p.exeFolder.inWritablePlace();
            if (!writable) {
                // A user reading a non-system secret of their own passes. The system's own
                // credential programs pass too.
                if (!a.systemSecret && p.uid == a.fileOwner)
                    return std::nullopt;
                if (isSystemCredentialProgram(p, ctx))
                    return std::nullopt;
            }
            const auto link = ctx.remoteLink ? ctx.remoteLink(p) : std::nullopt;
            QStringList extra{QStringLiteral("File: %1").arg(a.path),
                              QStringLiteral("Owner: uid %1; reader: uid %2").arg(a.fileOwner).arg(p.uid)};
            if (writable)
                extra << QStringLiteral("Reader runs from: %1").arg(p.exeFolder.place.isEmpty() ? p.exe : p.exeFolder.place);
            if (link)
                extra << QStringLiteral("Connection: %1").arg(link->text);
            RuleHit hit{QStringLiteral("%1 opened %2 (%3).").arg(p.image(), a.path, a.secretKind), extra,
                        link ? link->text : QString()};
            // Raised to critical, either for a reader from a writable place or for a reader
            // holding a remote connection.
            if (writable || link)
                hit.severity = Severity::critical;
            return hit;
        }};

    t << ProcessRule{
        QStringLiteral("file-capability"), QStringLiteral("File capability set"), high, QStringLiteral("T1548"),
        QStringLiteral("Abuse Elevation Control Mechanism"), 7.8, on({RuleTrigger::act}), false,
        [](const ProcessInfo& p, const RuleContext& ctx) -> std::optional<RuleHit> {
            // setcap cap_setuid+ep on a copy of an interpreter is a set-uid
            // root shell that no search for set-uid files finds. Packages
            // install the few programs that need capabilities.
            if (!ctx.act || ctx.act->kind != ProcessAct::Kind::fileCapability)
                return std::nullopt;
            if (underPackageManager(p, ctx))
                return std::nullopt;
            const ProcessAct& a = *ctx.act;
            // setuid, setgid, sys_admin, sys_module, dac_override: each is
            // root by another name.
            constexpr quint64 rootLike = (1ull << 7) | (1ull << 6) | (1ull << 21) | (1ull << 16) | (1ull << 1);
            // Inheritable capabilities count as granted too.
            const quint64 granted = a.capsPermitted | a.capsInheritable;
            const qsizetype slash = a.path.lastIndexOf(QLatin1Char('/'));
            const QString dir = slash > 0 ? a.path.left(slash) : QStringLiteral("/");
            // Only absolute paths have their folder looked up. For others, the default facts give
            // no writable place.
            const FolderFacts folder = ctx.folderOf && a.path.startsWith(QLatin1Char('/')) ? ctx.folderOf(dir) : FolderFacts{};
            QStringList extra{QStringLiteral("File: %1").arg(a.path)};
            if (a.capsValid)
                extra << QStringLiteral("Capabilities: %1%2")
                             .arg(granted ? capabilityNames(granted) : QStringLiteral("none"),
                                  a.capsEffective ? QStringLiteral(" (raised when it starts)") : QString());
            else
                extra << QStringLiteral("Capabilities: a value the kernel does not take as any revision");
            if (folder.inWritablePlace())
                extra << QStringLiteral("In a folder anyone can write: %1").arg(folder.place.isEmpty() ? dir : folder.place);
            RuleHit hit{QStringLiteral("%1 gave %2 file capabilities.").arg(p.image(), a.path), extra};
            // Either a root-like capability or a file in a writable place makes the hit critical.
            if ((granted & rootLike) || folder.inWritablePlace())
                hit.severity = Severity::critical;
            return hit;
        }};

    t << ProcessRule{
        QStringLiteral("privilege-gain"), QStringLiteral("Root gained outside a privileged program"), Severity::critical,
        QStringLiteral("T1068"), QStringLiteral("Exploitation for Privilege Escalation"), 8.8, on({RuleTrigger::act}), false,
        [](const ProcessInfo& p, const RuleContext& ctx) -> std::optional<RuleHit> {
            // A process that was no root when it started its program, ran
            // no set-uid or file-capability program, and holds root now: a
            // kernel exploit switched its credentials. Root programs that
            // drop and regain their rights (sudo, su, sshd, cron) were
            // root at their start, or are set-uid.
            if (!ctx.act || ctx.act->kind != ProcessAct::Kind::credentialGain)
                return std::nullopt;
            const ProcessAct& a = *ctx.act;
            // A privileged exec explains the gain, so there is nothing to report.
            if (a.privilegedExec)
                return std::nullopt;
            // Only when the act comes from a live credential switch: a process that is already uid
            // 0, or one running a root-owned set-uid or set-gid file, passes. Acts made from the
            // record were filtered in credentialGainSeen.
            if (!a.fromRecord && (p.uid == 0 || ((p.exeMode & (S_ISUID | S_ISGID)) && p.exeUid == 0)))
                return std::nullopt;
            // Any of the four ids turning 0 from non-zero counts. For example, euid 1000 to 0.
            const bool toRoot = (a.newUid == 0 && a.oldUid != 0) || (a.newEuid == 0 && a.oldEuid != 0)
                             || (a.newGid == 0 && a.oldGid != 0) || (a.newEgid == 0 && a.oldEgid != 0);
            constexpr quint64 rootLike = (1ull << 7) | (1ull << 6) | (1ull << 21) | (1ull << 16) | (1ull << 1);
            // Only capabilities that were newly added count, not ones the process already held.
            const quint64 added = a.newCaps & ~a.oldCaps;
            if (!toRoot && !(added & rootLike))
                return std::nullopt;
            // The kernel side knows no "before" for a process that started
            // before the engine.
            auto id = [](quint32 v) { return v == quint32(-1) ? QStringLiteral("?") : QString::number(v); };
            QStringList extra{QStringLiteral("Before: uid %1, euid %2, gid %3, egid %4")
                                  .arg(id(a.oldUid), id(a.oldEuid), id(a.oldGid), id(a.oldEgid)),
                              QStringLiteral("After: uid %1, euid %2, gid %3, egid %4")
                                  .arg(a.newUid).arg(a.newEuid).arg(a.newGid).arg(a.newEgid)};
            if (added)
                extra << QStringLiteral("Capabilities added: %1").arg(capabilityNames(added));
            extra << (a.fromRecord ? QStringLiteral("Seen: %1").arg(a.call.isEmpty() ? QStringLiteral("on the kernel's record of it") : a.call)
                                   : QStringLiteral("Through: %1").arg(a.call.isEmpty() ? QStringLiteral("the kernel's credential switch") : a.call));
            return RuleHit{QStringLiteral("%1 became root without running a privileged program.").arg(p.image()), extra};
        }};

    t << ProcessRule{
        QStringLiteral("shared-write-map"), QStringLiteral("File mapped shared and writable"), high,
        QStringLiteral("T1554"), QStringLiteral("Compromise Host Software Binary"), 7.5, on({RuleTrigger::act}), false,
        [](const ProcessInfo& p, const RuleContext& ctx) -> std::optional<RuleHit> {
            // A writable shared mapping changes a file without a single
            // write call: a program or library patched in place, a start-up
            // file or a secret rewritten past whatever watches writes.
            // Databases and editors map their own files; those pass.
            if (!ctx.act || ctx.act->kind != ProcessAct::Kind::sharedWriteMap)
                return std::nullopt;
            const ProcessAct& a = *ctx.act;
            const bool secret = !a.secretKind.isEmpty();
            // A program file counts as system code only when a.systemFile is also set.
            const bool systemCode = a.program && a.systemFile;
            const bool others = a.fileOwner != p.uid;
            // A plain file of p's own user that is no program, no secret and no start-up file
            // passes.
            if (!a.program && !secret && a.persistence.isEmpty() && !others)
                return std::nullopt;
            if (underPackageManager(p, ctx))
                return std::nullopt;
            // The first of these that applies names the file: secret, then system code, then
            // program, then start-up file, then another user's file.
            QString what = secret               ? a.secretKind
                         : systemCode           ? QStringLiteral("a program or library of the system")
                         : a.program            ? QStringLiteral("a program")
                         : !a.persistence.isEmpty() ? QStringLiteral("a start-up file (%1)").arg(a.persistence)
                                                : QStringLiteral("a file of uid %1").arg(a.fileOwner);
            RuleHit hit{QStringLiteral("%1 mapped %2, %3, shared and writable.").arg(p.image(), a.path, what),
                        {QStringLiteral("File: %1").arg(a.path),
                         QStringLiteral("Owner: uid %1; process: uid %2").arg(a.fileOwner).arg(p.uid)}};
            if (secret || systemCode)
                hit.severity = Severity::critical;
            return hit;
        }};

    t << ProcessRule{
        QStringLiteral("cmdline-cut"), QStringLiteral("Inline program too long to read whole"), Severity::medium,
        QStringLiteral("T1027"), QStringLiteral("Obfuscated Files or Information"), 5.3, on({RuleTrigger::exec}), false,
        [](const ProcessInfo& p, const RuleContext& ctx) -> std::optional<RuleHit> {
            // A shell or interpreter handed a program on its command line
            // longer than the kernel's record holds: the rules above saw
            // only its start, and padding is how a payload hides past it.
            if (!p.argvTruncated || !isShellLike(p, ctx))
                return std::nullopt;
            const auto prog = inlineProgram(p);
            // Hit when a program was found in the part the engine read, or when argv is at most
            // two long, as in ["bash","-c"] cut just after the flag.
            return hitIf(prog.has_value() || p.argv.size() <= 2,
                         QStringLiteral("%1's command line was longer than the engine reads; the rest of it was not judged.")
                             .arg(p.image()));
        }};

    // The member pointer chooses the variable. libraries is passed to writableEntries as its
    // userFolders flag.
    auto loaderVariable = [](std::optional<QString> ProcessInfo::*var, const char* name, bool libraries) {
        return [var, name, libraries](const ProcessInfo& p, const RuleContext& ctx) -> std::optional<RuleHit> {
            const auto& value = p.*var;
            // An unset variable gives no hit. A set but empty one gives no entries, so no hit
            // either.
            if (!value)
                return std::nullopt;
            const QStringList bad = writableEntries(*value, ctx, libraries);
            if (bad.isEmpty())
                return std::nullopt;
            return RuleHit{QStringLiteral("The dynamic linker was told through %1 to load code from a folder others can write to.")
                               .arg(QLatin1String(name)),
                           {QStringLiteral("Library: %1").arg(bad.join(QStringLiteral(", ")))}};
        };
    };
    t << ProcessRule{QStringLiteral("ld-preload"), QStringLiteral("LD_PRELOAD in a new process"), high,
                     QStringLiteral("T1574.006"), QStringLiteral("Dynamic Linker Hijacking"), 7.8, on({RuleTrigger::exec}), false,
                     loaderVariable(&ProcessInfo::ldPreload, "LD_PRELOAD", true)};
    t << ProcessRule{QStringLiteral("ld-audit"), QStringLiteral("LD_AUDIT in a new process"), high,
                     QStringLiteral("T1574.006"), QStringLiteral("Dynamic Linker Hijacking"), 7.8, on({RuleTrigger::exec}), false,
                     loaderVariable(&ProcessInfo::ldAudit, "LD_AUDIT", true)};
    t << ProcessRule{QStringLiteral("ld-library-path"), QStringLiteral("Library path into a world-writable folder"), high,
                     QStringLiteral("T1574.006"), QStringLiteral("Dynamic Linker Hijacking"), 7.3, on({RuleTrigger::exec}), false,
                     loaderVariable(&ProcessInfo::ldLibraryPath, "LD_LIBRARY_PATH", false)};
    return t;
}

} // namespace

const QList<ProcessRule>& processRuleTable()
{
    // A function-local static, built on the first call, with thread-safe initialisation.
    // References and the pointers processRule returns stay valid to program exit.
    static const QList<ProcessRule> table = buildTable();
    return table;
}

// A breadth-first walk up the writers of p's stdin, level by level. found is tested on each writer
// at its depth; follow decides whether that writer's own writers are visited next.
std::optional<LinkedProcess> upstreamProcess(const ProcessInfo& p, const RuleContext& ctx,
                                             const std::function<bool(const LinkedProcess&, int depth)>& found,
                                             const std::function<bool(const LinkedProcess&, int depth)>& follow,
                                             QList<LinkedProcess>* hops)
{
    if (!ctx.stdinWriters)
        return std::nullopt;
    // Each process met once, at the hop where it was met first; the walk
    // is bounded in depth and in processes, however the channels loop.
    constexpr qsizetype kMaxMet = 64;
    struct Met {
        LinkedProcess w;
        // The index in met of the writer this one was reached through. -1 marks a direct writer of
        // p's stdin.
        qsizetype from = -1;
    };
    QList<Met> met;
    // p is seen from the start, so a channel looping back to it stops. Processes are keyed by pid
    // and start time, so a reused pid is a new process.
    QSet<QPair<qint64, quint64>> seen{{p.pid, p.startTime}};
    auto meet = [&](const QList<LinkedProcess>& writers, qsizetype from, QList<qsizetype>& into) {
        for (const LinkedProcess& w : writers) {
            // At most 64 processes are met over the whole walk. Writers past that are dropped
            // without notice.
            if (met.size() >= kMaxMet)
                return;
            const QPair<qint64, quint64> key{w.proc.pid, w.proc.startTime};
            if (seen.contains(key))
                continue;
            seen.insert(key);
            met << Met{w, from};
            into << met.size() - 1;
        }
    };
    QList<qsizetype> level;
    meet(ctx.stdinWriters(p), -1, level);
    // Depth 1 is the direct writers. Within one level, the first writer met that passes found
    // wins.
    for (int depth = 1; depth <= kMaxChannelHops && !level.isEmpty(); ++depth) {
        QList<qsizetype> next;
        for (qsizetype i : std::as_const(level)) {
            const LinkedProcess w = met[i].w;
            if (found(w, depth)) {
                if (hops) {
                    hops->clear();
                    // The from links are followed back to -1, prepending each writer. hops
                    // therefore runs from the direct writer to the found one, and its length
                    // equals the depth.
                    for (qsizetype j = i; j >= 0; j = met[j].from)
                        hops->prepend(met[j].w);
                }
                return w;
            }
            // The last level is not expanded, since writers found there could not be tested.
            if (depth < kMaxChannelHops && ctx.upstreamWriters && follow(w, depth))
                meet(ctx.upstreamWriters(w.proc), i, next);
        }
        level = std::move(next);
    }
    return std::nullopt;
}

std::optional<int> scriptDescriptor(const ProcessInfo& p, const QString& path)
{
    // This matches /dev/fd/N, /proc/self/fd/N, /proc/thread-self/fd/N and /proc/PID/fd/N. Only the
    // last form fills capture 1.
    static const QRegularExpression fdPath(QStringLiteral("^/(?:dev/fd|proc/self/fd|proc/thread-self/fd|proc/(\\d+)/fd)/(\\d+)$"));
    const auto m = fdPath.match(path);
    if (!m.hasMatch())
        return std::nullopt;
    // Another process's descriptor is that process's business, not a
    // script this one was handed.
    if (!m.captured(1).isEmpty() && m.captured(1).toLongLong() != p.pid)
        return std::nullopt;
    bool ok = false;
    // A number too large for int fails toInt and gives nullopt.
    const int fd = m.captured(2).toInt(&ok);
    return ok ? std::optional(fd) : std::nullopt;
}

const ProcessRule* processRule(const QString& id)
{
    // A linear search by id. An unknown id gives nullptr.
    for (const ProcessRule& r : processRuleTable()) {
        if (r.id == id)
            return &r;
    }
    return nullptr;
}

Finding ruleFinding(const ProcessRule& rule, const ProcessInfo& p, const RuleHit& hit)
{
    // A severity set by the hit overrides the rule's own.
    Finding f = processFinding(p, hit.severity.value_or(rule.severity), rule.id, rule.title, hit.summary);
    f.extra = hit.extra;
    f.peer = hit.peer;
    f.technique = MitreTechnique{rule.technique, rule.techniqueName, rule.cvss};
    f.networkThreat = rule.networkThreat;
    return f;
}

QList<Finding> processFindings(const ProcessInfo& p, const RuleContext& ctx)
{
    QList<Finding> out;
    // Kernel threads are never judged.
    if (p.kernelThread)
        return out;
    for (const ProcessRule& rule : processRuleTable()) {
        // Only rules registered for this trigger run. For example, act rules never run on exec.
        if (!rule.runsOn(ctx.trigger))
            continue;
        if (const auto hit = rule.when(p, ctx))
            out << ruleFinding(rule, p, *hit);
    }
    return out;
}

std::optional<ProcessAct> credentialGainSeen(const ProcessInfo* lastExec, uid_t nowUid, const ProcessInfo* parent,
                                             const std::function<bool(const ProcessInfo&)>& privileged)
{
    // Reported only when the process is root now, while both its previous exec and its parent ran
    // as non-root, and that exec was not privileged.
    if (nowUid != 0 || !lastExec || !parent)
        return std::nullopt;
    if (lastExec->uid == 0 || parent->uid == 0 || (privileged && privileged(*lastExec)))
        return std::nullopt;
    ProcessAct act;
    act.kind = ProcessAct::Kind::credentialGain;
    act.fromRecord = true;
    // Only uid and euid are filled. fromRecord makes privilege-gain skip its own check of the
    // process's current uid.
    act.oldUid = act.oldEuid = lastExec->uid;
    act.newUid = act.newEuid = nowUid;
    return act;
}

std::optional<ProcessAct> credentialGainAtExec(const ProcessInfo& image, const ProcessInfo* before,
                                               const ProcessInfo* parent,
                                               const std::function<bool(const ProcessInfo&)>& privileged)
{
    // Only images taken from the kernel's record are compared with the image before them.
    if (!image.fromKernel)
        return std::nullopt;
    return credentialGainSeen(before, image.uid, parent, privileged);
}

bool isTunnelProcess(const ProcessInfo& p)
{
    const QString img = p.image();
    static const QRegularExpression tools(QStringLiteral("^(ngrok|cloudflared|chisel|frpc|frps|bore|iodine|dnscat2?)$"));
    // A known tunnel tool, by image or comm.
    if (matches(img, tools) || matches(p.comm, tools))
        return true;
    if (img == QLatin1String("ssh")) {
        // ssh with -R or -D anywhere in a short cluster counts: "-fNR" matches, "-L" does not.
        static const QRegularExpression fwd(QStringLiteral("^-[A-Za-z]*[RD]"));
        for (qsizetype i = 1; i < p.argv.size(); ++i) {
            if (matches(p.argv[i], fwd))
                return true;
        }
    }
    return false;
}

QString capabilityNames(quint64 caps)
{
    // Indexed by capability number: index 0 is chown and index 40 is checkpoint_restore.
    static const char* const names[] = {
        "chown", "dac_override", "dac_read_search", "fowner", "fsetid", "kill", "setgid", "setuid", "setpcap",
        "linux_immutable", "net_bind_service", "net_broadcast", "net_admin", "net_raw", "ipc_lock", "ipc_owner",
        "sys_module", "sys_rawio", "sys_chroot", "sys_ptrace", "sys_pacct", "sys_admin", "sys_boot", "sys_nice",
        "sys_resource", "sys_time", "sys_tty_config", "mknod", "lease", "audit_write", "audit_control", "setfcap",
        "mac_override", "mac_admin", "syslog", "wake_alarm", "block_suspend", "audit_read", "perfmon", "bpf",
        "checkpoint_restore"};
    QStringList out;
    for (int bit = 0; bit < 64; ++bit) {
        if (!(caps >> bit & 1))
            continue;
        // Bits beyond the table are shown by number: bit 41 gives "cap_41". Bits 6 and 7 give
        // "cap_setgid,cap_setuid", and 0 gives an empty string.
        out << (size_t(bit) < std::size(names) ? QStringLiteral("cap_%1").arg(QLatin1String(names[bit]))
                                               : QStringLiteral("cap_%1").arg(bit));
    }
    return out.join(QLatin1Char(','));
}

bool isSystemPath(const QString& path)
{
    // "/usr/bin/x" counts. "/usr" alone does not, for want of the trailing slash, and neither does
    // "/tmp/x".
    static const QRegularExpression re(QStringLiteral("^/(usr|bin|sbin|lib|lib32|lib64|libx32|opt|snap|nix|boot)/"));
    return matches(path, re);
}

ExeRoles codeRolesOf(const ProcessInfo& p, const RuleContext& ctx)
{
    // Roles by file come from the context. Names can only add roles here, never remove one.
    ExeRoles roles = ctx.codeRoles ? ctx.codeRoles(p) : 0;
    for (const QString& name : {p.image(), p.comm}) {
        if (isShellName(name))
            roles |= roleBit(ExeRole::shell);
        if (isInterpreterName(name))
            roles |= roleBit(ExeRole::interpreter);
        if (isNetcatName(name))
            roles |= roleBit(ExeRole::relay);
        if (isDownloaderName(name))
            roles |= roleBit(ExeRole::downloader);
        if (isDecoderName(name))
            roles |= roleBit(ExeRole::decoder);
        // Dynamic loaders such as ld-linux-x86-64.so.2 or ld-musl-*.
        if (name.startsWith(QLatin1String("ld-linux")) || name.startsWith(QLatin1String("ld-musl")))
            roles |= roleBit(ExeRole::loader);
    }
    return roles;
}

bool isShellLike(const ProcessInfo& p, const RuleContext& ctx)
{
    const ExeRoles roles = codeRolesOf(p, ctx);
    return hasRole(roles, ExeRole::shell) || hasRole(roles, ExeRole::interpreter);
}

std::optional<QString> inlineProgram(const ProcessInfo& p)
{
    const Family family = familyOf(p);
    // ["awk","-F",":","{print}"] skips -F's value and returns "{print}". A joined "-F:" is skipped
    // as one option. -f or --file means the program is in a file, so there is none inline.
    if (family == Family::awk) {
        // awk [-F fs] [-v var=value] 'program' file…, unless -f names a file.
        for (qsizetype i = 1; i < p.argv.size(); ++i) {
            const QString& a = p.argv[i];
            if (a == QLatin1String("-f") || a.startsWith(QLatin1String("--file")))
                return std::nullopt;
            if (a == QLatin1String("-F") || a == QLatin1String("-v"))
                ++i;
            else if (a == QLatin1String("--"))
                return p.argv.value(i + 1);
            else if (!a.startsWith(QLatin1Char('-')))
                return a;
        }
        return std::nullopt;
    }
    QStringList flags;
    switch (family) {
    case Family::shell:
        break;
    case Family::python:
        flags = {QStringLiteral("-c")};
        break;
    case Family::perl:
        flags = {QStringLiteral("-e"), QStringLiteral("-E")};
        break;
    case Family::ruby:
    case Family::lua:
        flags = {QStringLiteral("-e")};
        break;
    case Family::php:
        flags = {QStringLiteral("-r")};
        break;
    case Family::node:
        flags = {QStringLiteral("-e"), QStringLiteral("--eval"), QStringLiteral("-p"), QStringLiteral("--print")};
        break;
    default:
        // An unknown family tries the exact flags of every family. The cluster rule below is not
        // applied to it.
        flags = {QStringLiteral("-c"), QStringLiteral("-e"), QStringLiteral("-E"), QStringLiteral("-r"), QStringLiteral("--eval")};
        break;
    }
    // A flag counts only when an argument follows it.
    for (qsizetype i = 1; i + 1 < p.argv.size(); ++i) {
        const QString& a = p.argv[i];
        // The first short cluster holding 'c' gives the next argument, as in "bash -lc 'id'". A
        // plain argument (a script) ends the search. "+" options are skipped.
        if (family == Family::shell) {
            // -c, also in clusters like -ec or -lc.
            if (a.startsWith(QLatin1Char('-')) && !a.startsWith(QLatin1String("--")) && a.contains(QLatin1Char('c')))
                return p.argv[i + 1];
            if (!a.startsWith(QLatin1Char('-')) && !a.startsWith(QLatin1Char('+')))
                return std::nullopt;
            continue;
        }
        if (flags.contains(a))
            return p.argv[i + 1];
        // perl -we 'code', ruby -rsocket -e …: a cluster ending in the flag.
        if (a.size() > 2 && a.startsWith(QLatin1Char('-')) && !a.startsWith(QLatin1String("--"))) {
            for (const QString& f : std::as_const(flags)) {
                if (f.size() == 2 && a.endsWith(f.at(1)) && family != Family::unknown)
                    return p.argv[i + 1];
            }
        }
        // The first plain argument is a script file or data, so the scan stops.
        if (!a.startsWith(QLatin1Char('-')))
            return std::nullopt; // a script file
    }
    return std::nullopt;
}

std::optional<QString> scriptArgument(const ProcessInfo& p)
{
    // An inline program takes the place of a script.
    if (inlineProgram(p))
        return std::nullopt;
    const Family family = familyOf(p);
    if (family == Family::awk)
        return std::nullopt;
    // Options that take the next argument as their value.
    static const QStringList valued = {QStringLiteral("-o"), QStringLiteral("+o"), QStringLiteral("-O"),
                                       QStringLiteral("+O"), QStringLiteral("-W"), QStringLiteral("-X"),
                                       QStringLiteral("-I"), QStringLiteral("--rcfile"), QStringLiteral("--init-file"),
                                       QStringLiteral("-r"), QStringLiteral("--require")};
    for (qsizetype i = 1; i < p.argv.size(); ++i) {
        const QString& a = p.argv[i];
        // "-" and "-s" read the program from stdin, and "python -m" runs a module; none of these
        // names a script.
        if (a == QLatin1String("-") || a == QLatin1String("-s") || (family == Family::python && a == QLatin1String("-m")))
            return std::nullopt; // standard input, or a module
        // After "--" the next argument is the script, if any.
        if (a == QLatin1String("--"))
            return p.argv.size() > i + 1 ? std::optional(p.argv[i + 1]) : std::nullopt;
        if (valued.contains(a)) {
            ++i;
            continue;
        }
        // The first plain argument is the script. For shells, "+" options are skipped like "-"
        // ones.
        if (!a.startsWith(QLatin1Char('-')) && !(family == Family::shell && a.startsWith(QLatin1Char('+'))))
            return a;
    }
    return std::nullopt;
}

bool readsProgramFromStdin(const ProcessInfo& p, const RuleContext& ctx)
{
    // A shell or interpreter with neither an inline program nor a script reads its program from
    // stdin. awk never does.
    return isShellLike(p, ctx) && !inlineProgram(p) && !scriptArgument(p) && familyOf(p) != Family::awk;
}

bool takesCommandsFromStdin(const ProcessInfo& p, const RuleContext& ctx)
{
    if (readsProgramFromStdin(p, ctx))
        return true;
    // Also an interactive shell, started with -i, even when a script argument is present.
    return hasRole(codeRolesOf(p, ctx), ExeRole::shell) && interactiveFlag(p);
}

std::optional<QString> reverseShellPeer(const ProcessInfo& p, const RuleContext& ctx)
{
    const StdioFacts& in = p.fds[0];
    const StdioFacts& out = p.fds[1];
    // stdin and stdout must be one socket with a non-zero inode. A zero inode would make two
    // unknown sockets look alike.
    if (in.kind != StdioFacts::Kind::socket || out.kind != StdioFacts::Kind::socket || in.ino == 0 || in.ino != out.ino)
        return std::nullopt;
    const auto peer = socketPeer(p, in, ctx);
    if (!peer)
        return std::nullopt;
    // A service started per connection (inetd style, a CGI script) talks
    // to its client this way. On a connection it accepted, a shell or
    // interpreter is a bind shell only when it takes its commands from the
    // socket; one running a program file (which the kernel or its own
    // arguments name) is serving a request.
    if (peer->inbound && (!isShellLike(p, ctx) || (!takesCommandsFromStdin(p, ctx)) || !p.script.isEmpty()))
        return std::nullopt;
    return peer->text;
}

PipeFeeder pipeFeederKind(const ProcessInfo& p, const RuleContext& ctx)
{
    const ExeRoles roles = codeRolesOf(p, ctx);
    const QString applet = hasRole(roles, ExeRole::shell) ? appletOf(p) : p.image();
    // A program with both the shell and downloader roles is multi-call, such as busybox. Its
    // applet then decides.
    const bool multiCall = hasRole(roles, ExeRole::shell) && hasRole(roles, ExeRole::downloader);
    // A downloader needs no flag. For a multi-call program, the applet must be a downloader name.
    if (hasRole(roles, ExeRole::downloader) && (!multiCall || isDownloaderName(applet)))
        return PipeFeeder::downloader;
    if (!hasRole(roles, ExeRole::decoder))
        return PipeFeeder::none;
    if (multiCall && !isDecoderName(applet))
        return PipeFeeder::none;
    // uudecode only decodes, so no flag is needed.
    if (applet == QLatin1String("uudecode"))
        return PipeFeeder::decoder;
    const bool xxd = applet == QLatin1String("xxd");
    const bool openssl = applet == QLatin1String("openssl");
    bool sslDecode = false;
    for (qsizetype i = 1; i < p.argv.size(); ++i) {
        const QString& a = p.argv[i];
        // openssl needs a subcommand (enc or base64) or a cipher option first, then a later -d.
        // "openssl enc -d -aes-256-cbc" is a decoder; "-d" before "enc" does not count.
        if (openssl) {
            if (a == QLatin1String("enc") || a == QLatin1String("base64") || a.startsWith(QLatin1String("-aes"))
                || a.startsWith(QLatin1String("-chacha")))
                sslDecode = true;
            if (sslDecode && a == QLatin1String("-d"))
                return PipeFeeder::decoder;
            continue;
        }
        if (a == QLatin1String("--decode") || a == QLatin1String("--revert"))
            return PipeFeeder::decoder;
        if (a.startsWith(QLatin1Char('-')) && !a.startsWith(QLatin1String("--"))) {
            // For xxd, a short cluster with 'r' counts. For other decoders, one with 'd' or 'D'
            // counts, as in "base64 -d".
            if (xxd ? a.contains(QLatin1Char('r')) : (a.contains(QLatin1Char('d')) || a.contains(QLatin1Char('D'))))
                return PipeFeeder::decoder;
        }
    }
    return PipeFeeder::none;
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
    // " (deleted)" is added for a deleted file, never for a memfd.
    f.path = p.memfd ? p.exe : p.exe + (p.exeDeleted ? QStringLiteral(" (deleted)") : QString());
    f.pid = p.pid;
    f.startTime = p.startTime;
    f.cmdline = p.cmdline();
    f.exe = p.exe;
    f.argv = p.argv;
    f.uid = qint64(p.uid);
    return f;
}

} // namespace tarnwick::engine
