// SPDX-License-Identifier: MIT
#include "NetworkRules.h"

#include "CommandLine.h"
#include "EngineRecords.h"

#include <QSet>

namespace tarnwick::win {

bool isLoopbackAddress(const QString& addr)
{
    return addr.startsWith(QStringLiteral("127.")) || addr == u"::1" || addr.startsWith(QStringLiteral("::ffff:127."));
}

namespace {

bool isTunnel(const ProcessRecord& p)
{
    static const QSet<QString> tools{QStringLiteral("ngrok.exe"), QStringLiteral("plink.exe"),
                                     QStringLiteral("chisel.exe"), QStringLiteral("frpc.exe"),
                                     QStringLiteral("cloudflared.exe")};
    // The tool is matched on kind.originalName as the classifier filled it, not on the image's
    // file name.
    if (tools.contains(p.kind.originalName))
        return true;
    // OpenSSH forwarding a port back to this machine.
    if (p.kind.systemProgram == u"ssh.exe") {
        const QString c = p.cmdline;
        // This is a substring test over the whole command line. The leading space limits it to
        // words that begin with -R or -D, such as "ssh -R 8080:localhost:80 host".
        return c.contains(QStringLiteral(" -R")) || c.contains(QStringLiteral(" -D"));
    }
    return false;
}

bool holdsConnection(const QString& state)
{
    // Only these two states mean a connection is held or being opened. LISTEN, TIME_WAIT,
    // CLOSE_WAIT and every other state give "ok" whatever the port or owner.
    return state == u"ESTABLISHED" || state == u"SYN_SENT";
}

} // namespace

QString connFlag(const TcpRecord& c)
{
    if (!holdsConnection(c.state))
        return connflag::ok;
    const bool callbackPort = isCallbackPort(c.remotePort);
    if (c.owner) {
        if (isShellOrScriptHost(c.owner->kind.systemProgram) && (callbackPort || !isLoopbackAddress(c.remoteAddr)))
            return connflag::shell;
        if (isTunnel(*c.owner))
            return connflag::tunnel;
    }
    return callbackPort ? connflag::callback : connflag::ok;
}

std::optional<WinFinding> judgeConnection(const TcpRecord& c)
{
    const QString flag = connFlag(c);
    if (flag == connflag::ok)
        return std::nullopt;
    // Without an owner, an empty ProcessRecord fills the finding's process fields. The pid it
    // copies is cleared further down, so the finding carries no process id.
    ProcessRecord owner = c.owner.value_or(ProcessRecord{});
    const QString peer = c.remoteAddr + QLatin1Char(':') + QString::number(c.remotePort);
    WinFinding f;
    if (flag == connflag::shell) {
        f = processFinding(owner, Severity::critical, QStringLiteral("shell-connection"),
                           QStringLiteral("Shell or script host holds a connection"),
                           QStringLiteral("%1 holds a connection to %2").arg(owner.kind.systemProgram, peer));
        f.mitre = mitreLine(QStringLiteral("T1059"), QStringLiteral("Command and Scripting Interpreter"), 9.1);
    } else if (flag == connflag::tunnel) {
        f = processFinding(owner, Severity::high, QStringLiteral("tunnel"), QStringLiteral("Tunnel to another machine"),
                           QStringLiteral("A tunnelling program holds a connection to %1").arg(peer));
        f.mitre = mitreLine(QStringLiteral("T1572"), QStringLiteral("Protocol Tunneling"), 7.5);
    } else {
        f = processFinding(owner, Severity::high, QStringLiteral("callback-port"),
                           QStringLiteral("Connection to a callback port"),
                           QStringLiteral("A program holds a connection to %1, a port reverse shells use").arg(peer));
        f.mitre = mitreLine(QStringLiteral("T1571"), QStringLiteral("Non-Standard Port"), 7.0);
    }
    if (!c.owner)
        f.pid.reset();
    // processFinding marks findings as process findings. The source is overwritten here so
    // consumers see a network finding.
    f.source = Source::network;
    f.networkThreat = true;
    f.extra << QStringLiteral("Remote: ") + peer;
    return f;
}

} // namespace tarnwick::win
