// SPDX-License-Identifier: MIT
#pragma once

#include "model/ExeCatalog.h"
#include "rules/Finding.h"
#include "model/ProcessInfo.h"
#include "model/ProgramNames.h"

#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace tarnwick::engine {

// The remote end of an internet socket.
struct InetPeer {
    QString text;         // "addr:port"
    bool inbound = false; // accepted from a listening port of the same namespace
};

// A process at the other end of a pipe, FIFO, terminal or UNIX socket.
struct LinkedProcess {
    ProcessInfo proc;
    QString via;          // "pipe", "FIFO", "terminal", "UNIX socket"
};

// What a descriptor of a process leads to, read while it is open: for a
// script named by its descriptor (/dev/fd/N, /proc/self/fd/N).
struct FdTarget {
    enum class Kind : quint8 { file, pipe, socket, other };
    Kind kind = Kind::other;
    QString path;         // a file's path, without " (deleted)"
    bool deleted = false;
    FileId id;            // the open file's device and inode
    quint64 ino = 0;      // a pipe's or socket's inode
};

// A file written lately by a program that fetches from the network.
struct DownloadMark {
    QString writer;       // its image
    qint64 writerPid = 0;
    QString path;
};

// What set a look at a process off.
enum class RuleTrigger : quint8 {
    exec,     // it started (or was first seen)
    recheck,  // a periodic look at a running process
    stdio,    // one of its standard descriptors was replaced
    connect,  // it opened a connection (RuleContext::connection)
    neighbor, // a process at the other end of its standard input opened a connection
    act,      // the kernel reported something it did (RuleContext::act)
};

// Something a process did that the kernel reported beyond starting
// programs and connecting: the subject of an `act` trigger.
struct ProcessAct {
    enum class Kind : quint8 { memoryAccess, moduleLoad, userNamespace, fileFlags, secretRead, fileCapability,
                               credentialGain, sharedWriteMap };
    Kind kind = Kind::memoryAccess;
    // memoryAccess: the process whose memory or registers were asked for
    // (pid and uid always; the rest when known).
    std::optional<ProcessInfo> target;
    qint64 targetPid = 0;
    uid_t targetUid = 0;
    bool throughFile = false;  // /proc/<pid>/mem, else ptrace or process_vm_*
    bool refused = false;      // the kernel said no
    int error = 0;             // its errno when it did
    QString path;              // fileFlags: the file; moduleLoad: the module file, when known
    bool immutable = false;    // fileFlags
    bool appendOnly = false;
    // secretRead (path: the file): what the secret is, whose it is, and
    // whether it is the system's (password hashes, host keys) rather than
    // a user's (keys, browser and cloud credentials in a home).
    QString secretKind;
    uid_t fileOwner = 0;
    bool systemSecret = false;
    // fileCapability (path: the file): the sets written, decoded.
    quint64 capsPermitted = 0;
    quint64 capsInheritable = 0;
    bool capsEffective = false;
    bool capsValid = false;
    // credentialGain: before and after. fromRecord: seen on a process's
    // record (an exec) rather than on the call that changed them.
    uid_t oldUid = 0, oldEuid = 0, newUid = 0, newEuid = 0;
    gid_t oldGid = 0, oldEgid = 0, newGid = 0, newEgid = 0;
    quint64 oldCaps = 0, newCaps = 0;
    QString call;              // the system call that made the change; fromRecord: the record that showed it
    bool fromRecord = false;
    // sharedWriteMap (path: the file; fileOwner; secretKind when it is a
    // secret): what else the file is.
    bool program = false;      // an executable or library (ELF or #! script)
    bool systemFile = false;   // in a folder of the installed system
    QString persistence;       // the kind of start-up place it is, when it is one
    // credentialGain: the process ran a set-uid, set-gid or file-capability
    // program since it was last seen without the gain.
    bool privilegedExec = false;
};

// What the rules may ask about a process's surroundings. Every hook may be
// left unset (tests set what they need): a rule that needs an unset one
// cannot tell, and does not fire.
struct RuleContext {
    // The remote end when the socket with this inode is a connected
    // internet socket of the process's network namespace; nullopt otherwise
    // (a Unix socket, a listening or unconnected one).
    std::function<std::optional<InetPeer>(qint64 pid, quint64 inode)> inetPeer;
    // The code roles of the executable (shell, interpreter, relay,
    // downloader, decoder, loader) by its file or content; names are added
    // by the rules themselves.
    std::function<ExeRoles(const ProcessInfo&)> codeRoles;
    // Roles that are granted by the very file (compressor, container
    // runtime, login service, …).
    std::function<bool(const ProcessInfo&, ExeRole)> hasRole;
    // The known file whose copy this executable is (by content, under
    // another name or place); empty when it is no copy.
    std::function<QString(const ProcessInfo&)> copyOf;
    // The parent, when known.
    std::optional<ProcessInfo> parent;
    // The processes writing into what `p` reads on its standard input
    // through a pipe, a FIFO, a terminal (the terminal's master side) or a
    // UNIX socket (the holder of its other end).
    std::function<QList<LinkedProcess>(const ProcessInfo&)> stdinWriters;
    // One hop further up a channel: the processes writing into what `relay`
    // reads besides a standard input it shares with its parent: its own
    // standard input when it was given one, and pipes and FIFOs it opened
    // for reading (cat f | sh).
    std::function<QList<LinkedProcess>(const ProcessInfo& relay)> upstreamWriters;
    // What the descriptor `fd` of `p` is (while it is open, or as it was
    // when the process started); nullopt when it cannot be told.
    std::function<std::optional<FdTarget>(const ProcessInfo& p, int fd)> fdTarget;
    // A connection to a peer the process holds: a socket among its
    // descriptors, or one it opened; nullopt when none (or only local ones
    // that do not count).
    std::function<std::optional<InetPeer>(const ProcessInfo&)> remoteLink;
    // Whether `holder` holds the read end of the pipe with this inode.
    std::function<bool(const ProcessInfo& holder, quint64 pipeInode)> holdsPipe;
    // Downloaders and decoders that `parent` started lately with their
    // output captured through a pipe (a command substitution).
    std::function<QList<ProcessInfo>(const ProcessInfo& parent)> capturedFeeders;
    // The processes writing into the descriptor `fd` of `p` (a pipe).
    std::function<QList<LinkedProcess>(const ProcessInfo& p, int fd)> fdWriters;
    // Whether an installed package owns the path.
    std::function<bool(const QString& path)> packageOwns;
    // The executable that created the memfd `p` runs (its own image before
    // the exec, or its parent's), when known.
    std::function<std::optional<ProcessInfo>(const ProcessInfo&)> memfdCreator;
    // The mark of a file written lately by a downloader or a process with a
    // remote connection.
    std::function<std::optional<DownloadMark>(const FileId&)> downloaded;
    // What a folder is (mode, owner, memory file system).
    std::function<FolderFacts(const QString& dir)> folderOf;
    // The identity of a file by path (for a script or a program handed to
    // the loader).
    std::function<FileId(const QString& path)> fileIdOf;

    // Whether a TCP socket listens on this local port in the engine's
    // network namespace (an accepted connection shares its listener's
    // port), for a process /proc no longer shows.
    std::function<bool(quint16 port)> listensOn;
    // The ancestors of a process, parent first (at most a few dozen), as the
    // table or /proc knows them.
    std::function<QList<ProcessInfo>(const ProcessInfo&)> ancestors;
    RuleTrigger trigger = RuleTrigger::exec;
    // What an `act` trigger is about.
    std::optional<ProcessAct> act;
    // The connection a `connect` trigger is about.
    std::optional<InetPeer> connection;
};

// What a matching condition adds to the rule's record.
struct RuleHit {
    QString summary;
    QStringList extra;
    QString peer = {}; // the remote end the finding is about, when there is one
    // Above the rule's own, when what was seen makes it worse.
    std::optional<Severity> severity = std::nullopt;
};

// One detection rule: what it is called and rated, and the condition over
// the process, its lineage and its surroundings under which it fires.
struct ProcessRule {
    QString id;
    QString title;
    Severity severity = Severity::info;
    QString technique;     // MITRE ATT&CK id
    QString techniqueName;
    double cvss = 0;
    quint8 triggers = 0;   // bits of RuleTrigger
    bool networkThreat = false;
    std::function<std::optional<RuleHit>(const ProcessInfo&, const RuleContext&)> when;

    bool runsOn(RuleTrigger t) const { return (triggers >> int(t)) & 1; }
};

// Every process rule, in the order findings are made.
const QList<ProcessRule>& processRuleTable();
// The rule with this id (null when none).
const ProcessRule* processRule(const QString& id);
// The findings of the rules that run on ctx.trigger.
QList<Finding> processFindings(const ProcessInfo& p, const RuleContext& ctx);
// The finding `rule` makes of `hit`.
Finding ruleFinding(const ProcessRule& rule, const ProcessInfo& p, const RuleHit& hit);

// Name classes (isShellName, isNetcatName…) come from model/ProgramNames.h.
// Tunnelling tools: ngrok, cloudflared, chisel, frpc/frps, and ssh with
// remote or dynamic forwarding.
bool isTunnelProcess(const ProcessInfo& p);
// "cap_setuid,cap_net_raw" for the bits of a capability set (numbers the
// engine has no name for as "cap_<n>").
QString capabilityNames(quint64 caps);
// Folders of the installed system, where a replaced file is an upgrade
// (used when no package database can tell).
bool isSystemPath(const QString& path);

// The code roles of `p`: those of its executable (ctx.codeRoles) and those
// its name claims.
ExeRoles codeRolesOf(const ProcessInfo& p, const RuleContext& ctx);
// A shell or interpreter, by its executable file or content, or named like one.
bool isShellLike(const ProcessInfo& p, const RuleContext& ctx);
// The program text given on the command line (`sh -c`, `python -c`,
// `perl -e`, `php -r`, `node -e`, an awk program), when there is one.
std::optional<QString> inlineProgram(const ProcessInfo& p);
// The script file a shell or interpreter was told to run (its first
// argument that is no option), when there is one.
std::optional<QString> scriptArgument(const ProcessInfo& p);
// A shell or interpreter that reads its program from standard input: no
// inline program and no script file.
bool readsProgramFromStdin(const ProcessInfo& p, const RuleContext& ctx = {});
// A shell or interpreter taking commands from its standard input: reading
// its program from it, or told to be interactive (-i).
bool takesCommandsFromStdin(const ProcessInfo& p, const RuleContext& ctx);
// A program whose standard input and output are one and the same internet
// socket connected to a remote peer, whatever the program is (for a program
// that is no shell or interpreter, only a connection it made, not one a
// service accepted); the peer text when it is.
std::optional<QString> reverseShellPeer(const ProcessInfo& p, const RuleContext& ctx);

// The longest channel followed from a shell's input to the process that
// holds the connection: hops through relays (nc | cat | sh), each a pipe,
// FIFO, terminal or UNIX socket.
inline constexpr int kMaxChannelHops = 8;
// A process up the channel that `p` reads on its standard input, found by
// walking writers breadth first (at most kMaxChannelHops, each process
// once): the first for which `found` holds. `follow` says whether the walk
// may go on past a process (a login service ends it). `hops` gets the
// processes from the nearest to the one found.
std::optional<LinkedProcess> upstreamProcess(const ProcessInfo& p, const RuleContext& ctx,
                                             const std::function<bool(const LinkedProcess&, int depth)>& found,
                                             const std::function<bool(const LinkedProcess&, int depth)>& follow,
                                             QList<LinkedProcess>* hops = nullptr);
// The descriptor a script argument names (/dev/fd/N, /proc/self/fd/N,
// /proc/<own pid>/fd/N); nullopt when it names none.
std::optional<int> scriptDescriptor(const ProcessInfo& p, const QString& path);

// A decoder (base64 -d, xxd -r, …) or downloader (curl, wget, …) whose
// output may feed a shell; by executable or name, and by its arguments.
enum class PipeFeeder { none, decoder, downloader };
PipeFeeder pipeFeederKind(const ProcessInfo& p, const RuleContext& ctx = {});

// The credential gain a kernel record shows: a process whose real uid is
// `nowUid` = 0 at an exec, fork or exit, though at its last exec
// (`lastExec`, as the process table knows it) it was not root, nor was its
// parent, and that image was no privileged program (set-uid, set-gid, file
// capabilities: `privileged` tells). What a kernel exploit leaves behind
// when it switched credentials without a system call.
std::optional<ProcessAct> credentialGainSeen(const ProcessInfo* lastExec, uid_t nowUid, const ProcessInfo* parent,
                                             const std::function<bool(const ProcessInfo&)>& privileged);
// The same for the kernel's record of an exec: `image` is the new program,
// `before` the image the process ran until then.
std::optional<ProcessAct> credentialGainAtExec(const ProcessInfo& image, const ProcessInfo* before,
                                               const ProcessInfo* parent,
                                               const std::function<bool(const ProcessInfo&)>& privileged);

// The common process fields of a finding.
Finding processFinding(const ProcessInfo& p, Severity severity, const QString& rule, const QString& title,
                       const QString& summary);

} // namespace tarnwick::engine
