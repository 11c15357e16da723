// SPDX-License-Identifier: MIT
#pragma once

#include "ExeCatalog.h"
#include "Finding.h"
#include "ProcessInfo.h"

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

// What the rules may ask about a process's surroundings.
struct RuleContext {
    // The remote end when the socket with this inode is a connected
    // internet socket of the process's network namespace; nullopt otherwise
    // (a Unix socket, a listening or unconnected one).
    std::function<std::optional<InetPeer>(qint64 pid, quint64 inode)> inetPeer;
    // Shell or interpreter by the executable file (device and inode, else
    // content); nullopt for any other program or when it cannot be told.
    std::function<std::optional<ExeRole>(const ProcessInfo&)> codeKind;
    // The parent, when known.
    std::optional<ProcessInfo> parent;
};

// Which rules to run: all at exec time; only those whose facts can change
// later when a running process is checked again.
enum class RuleScope { exec, recheck };

// The process rules, pure: the findings for one process.
QList<Finding> processFindings(const ProcessInfo& p, const RuleContext& ctx, RuleScope scope);

// Name classes shared with the network sentinel. A name may make a process
// look more suspicious, never less: trust comes from the executable file.
bool isShellName(const QString& image);
bool isInterpreterName(const QString& image);
bool isNetcatName(const QString& image);
// Tunnelling tools: ngrok, cloudflared, chisel, frpc/frps, and ssh with
// remote or dynamic forwarding.
bool isTunnelProcess(const ProcessInfo& p);
// Folders of the installed system, where a replaced file is an upgrade.
bool isSystemPath(const QString& path);
// A shell or interpreter: by its executable file (see RuleContext), or
// named like one.
bool isShellLike(const ProcessInfo& p, const RuleContext& ctx);
// A program whose standard input and output are one and the same internet
// socket connected to a remote peer, whatever the program is (for a program
// that is no shell or interpreter, only a connection it made, not one a
// service accepted); the peer text when it is.
std::optional<QString> reverseShellPeer(const ProcessInfo& p, const RuleContext& ctx);
// A decoder (base64 -d) or downloader (curl, wget) whose output may feed a shell.
enum class PipeFeeder { none, decoder, downloader };
PipeFeeder pipeFeederKind(const ProcessInfo& p);
// A shell or interpreter that reads its program from standard input.
bool readsProgramFromStdin(const ProcessInfo& p, const RuleContext& ctx = {});
// The finding for a shell fed by a decoder or downloader through a pipe.
Finding pipedPayloadFinding(const ProcessInfo& shell, const ProcessInfo& feeder, PipeFeeder kind);

// The common process fields of a finding.
Finding processFinding(const ProcessInfo& p, Severity severity, const QString& rule, const QString& title,
                       const QString& summary);

} // namespace tarnwick::engine
