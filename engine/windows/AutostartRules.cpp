// SPDX-License-Identifier: MIT
#include "AutostartRules.h"

#include "CommandLine.h"
#include "EngineRecords.h"

#include <QSet>

namespace tarnwick::win {

QString programOfCommand(const QString& command)
{
    const QStringList args = splitCommandLine(command.trimmed());
    return args.isEmpty() ? QString() : args.first();
}

namespace {

bool isScriptFile(const QString& path)
{
    static const QSet<QString> exts{QStringLiteral("bat"), QStringLiteral("cmd"), QStringLiteral("vbs"),
                                    QStringLiteral("vbe"), QStringLiteral("js"),  QStringLiteral("jse"),
                                    QStringLiteral("wsf"), QStringLiteral("wsh"), QStringLiteral("ps1"),
                                    QStringLiteral("hta"), QStringLiteral("scr"), QStringLiteral("pif")};
    const QString name = fileNameOf(path);
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot >= 0 && exts.contains(name.mid(dot + 1));
}

bool underProgramFolders(const QString& program)
{
    const QString p = normalisedPath(program);
    // "c:\windows\…", "c:\program files\…", "c:\program files (x86)\…"
    return p.mid(1, 10) == u":\\windows\\" || p.mid(1, 16) == u":\\program files\\"
           || p.mid(1, 22) == u":\\program files (x86)\\";
}

} // namespace

WinFinding judgeAutostart(const AutostartEntry& e, const WritableFolders& folders, bool changed)
{
    const QString& sys = e.kind.systemProgram;
    const QStringList args = splitCommandLine(e.command);
    const auto encoded = encodedPowerShellCommand(args);
    const bool fetches = mentionsRemoteUrl(e.command) || isDownloadCradle(e.command)
                         || (encoded && isDownloadCradle(*encoded));
    const bool writable = folderKindOf(e.program, folders) != FolderKind::none;

    Severity sev = Severity::medium;
    QString why = QStringLiteral("runs a program at every logon");
    if (isShellOrScriptHost(sys) && (fetches || encoded)) {
        sev = Severity::critical;
        why = QStringLiteral("starts %1 with a download or an encoded command at every logon").arg(sys);
    } else if (isShellOrScriptHost(sys)) {
        sev = Severity::high;
        why = QStringLiteral("starts %1 at every logon").arg(sys);
    } else if (writable) {
        sev = Severity::high;
        why = QStringLiteral("runs a program from a folder any local program can write at every logon");
    } else if (isScriptFile(e.program)) {
        sev = Severity::high;
        why = QStringLiteral("runs a script at every logon");
    } else if (!e.program.isEmpty() && underProgramFolders(e.program)) {
        sev = Severity::low;
        why = QStringLiteral("runs an installed program at every logon");
    }

    WinFinding f;
    f.source = Source::persistence;
    f.severity = sev;
    f.rule = e.isFile ? QStringLiteral("startup-folder") : QStringLiteral("run-key");
    f.title = e.isFile ? (changed ? QStringLiteral("Startup-folder entry changed") : QStringLiteral("Startup-folder entry added"))
                       : (changed ? QStringLiteral("Run key value changed") : QStringLiteral("Run key value added"));
    f.summary = QStringLiteral("%1 %2").arg(e.isFile ? QStringLiteral("A file in a Startup folder")
                                                     : QStringLiteral("The Run value ") + e.name,
                                            why);
    f.path = e.isFile ? e.place + QLatin1Char('\\') + e.name : e.program;
    f.process = e.program.isEmpty() ? QString() : fileNameOf(e.program);
    f.cmdline = e.command;
    f.extra << QStringLiteral("Location: ") + e.place << QStringLiteral("Entry: ") + e.name;
    if (encoded)
        f.extra << QStringLiteral("Decoded: ") + *encoded;
    f.mitre = mitreLine(QStringLiteral("T1547.001"), QStringLiteral("Registry Run Keys / Startup Folder"),
                        sev == Severity::critical ? 9.0 : sev == Severity::high ? 7.8 : sev == Severity::medium ? 5.5 : 3.0);
    return f;
}

} // namespace tarnwick::win
