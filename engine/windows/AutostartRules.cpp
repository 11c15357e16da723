// SPDX-License-Identifier: MIT
#include "AutostartRules.h"

#include "CommandLine.h"
#include "EngineRecords.h"

#include <QRegularExpression>
#include <QSet>

namespace tarnwick::win {

// Turns autostart entries (Run values, Startup-folder files, Winlogon values, scheduled tasks and
// debuggers attached to programs) into persistence findings. `programOfCommand` takes the first
// word of a command line, and `taskCommand` rebuilds a command line from a scheduled task's XML.
// `judgeAutostart` picks a severity from what the entry starts and from where, then fills the
// rule, title, summary and MITRE line from the place. An empty command gives an empty program.
QString programOfCommand(const QString& command)
{
    const QStringList args = splitCommandLine(command.trimmed());
    return args.isEmpty() ? QString() : args.first();
}

// Returns empty when there is no Exec element or its Command is empty. Only the first Exec counts,
// because the match is lazy. Example: Command `C:\a b\x.exe` with Arguments `/q` gives `"C:\a
// b\x.exe" /q`.
QString taskCommand(const QByteArray& xml)
{
    QString text;
    // Text behind a UTF-16 byte-order mark is read as UTF-16; an odd trailing byte is dropped by
    // the halving. Anything else is read as UTF-8, with a UTF-8 mark skipped.
    if (xml.startsWith("\xff\xfe"))
        text = QString::fromUtf16(reinterpret_cast<const char16_t*>(xml.constData() + 2), (xml.size() - 2) / 2);
    else
        text = QString::fromUtf8(xml.startsWith("\xef\xbb\xbf") ? xml.mid(3) : xml);
    static const QRegularExpression exec(QStringLiteral("<Exec>(.*?)</Exec>"),
                                         QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression command(QStringLiteral("<Command>(.*?)</Command>"),
                                            QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression arguments(QStringLiteral("<Arguments>(.*?)</Arguments>"),
                                              QRegularExpression::DotMatchesEverythingOption);
    const auto e = exec.match(text);
    if (!e.hasMatch())
        return {};
    // `&amp;` goes last, so `&amp;lt;` becomes `&lt;` and is not unescaped twice into `<`.
    auto unescape = [](QString v) {
        v.replace(QStringLiteral("&quot;"), QStringLiteral("\""))
            .replace(QStringLiteral("&apos;"), QStringLiteral("'"))
            .replace(QStringLiteral("&lt;"), QStringLiteral("<"))
            .replace(QStringLiteral("&gt;"), QStringLiteral(">"))
            .replace(QStringLiteral("&amp;"), QStringLiteral("&"));
        return v.trimmed();
    };
    const QString cmd = unescape(command.match(e.captured(1)).captured(1));
    if (cmd.isEmpty())
        return {};
    // A task without an Arguments element gives an empty capture, so the result is the quoted
    // command alone.
    const QString args = unescape(arguments.match(e.captured(1)).captured(1));
    // The command is wrapped in quotes unless it already starts with one.
    QString out = cmd.startsWith(u'"') ? cmd : QLatin1Char('"') + cmd + QLatin1Char('"');
    if (!args.isEmpty())
        out += QLatin1Char(' ') + args;
    return out;
}

namespace {

// True when the text after the last dot of the file name is one of these extensions, compared as
// written. A name with no dot is never a script.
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

// The check skips the first character, so any drive letter matches. The comparison is against
// lower-case, backslashed text, so only that form of the path counts. Example: `c:\windows\x.exe`
// has `:\windows\` at positions 1 to 10.
bool underProgramFolders(const QString& program)
{
    const QString p = normalisedPath(program);
    // "c:\windows\…", "c:\program files\…", "c:\program files (x86)\…"
    return p.mid(1, 10) == u":\\windows\\" || p.mid(1, 16) == u":\\program files\\"
           || p.mid(1, 22) == u":\\program files (x86)\\";
}

} // namespace

// The first severity branch that holds wins: critical for a shell or script host fed a download or
// an encoded command, then high for a shell host, a writable folder or a script, then low for an
// installed program. Anything else stays medium. `changed` only picks " changed" or " added" in
// the title.
WinFinding judgeAutostart(const AutostartEntry& e, const WritableFolders& folders, bool changed)
{
    const QString& sys = e.kind.systemProgram;
    const QStringList args = splitCommandLine(e.command);
    const auto encoded = encodedPowerShellCommand(args);
    // The fetch test runs on the raw command and on the decoded PowerShell text, so an encoded
    // download cradle counts as one.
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

    QString rule;
    QString what;
    QString subject;
    QString technique = QStringLiteral("T1547.001");
    QString techniqueName = QStringLiteral("Registry Run Keys / Startup Folder");
    switch (e.where) {
    case AutostartPlace::runKey:
        rule = QStringLiteral("run-key");
        what = QStringLiteral("Run key value");
        subject = QStringLiteral("The Run value ") + e.name;
        break;
    case AutostartPlace::startupFolder:
        rule = QStringLiteral("startup-folder");
        what = QStringLiteral("Startup-folder entry");
        subject = QStringLiteral("A file in a Startup folder");
        break;
    case AutostartPlace::winlogon:
        rule = QStringLiteral("winlogon");
        what = QStringLiteral("Winlogon value");
        subject = QStringLiteral("Winlogon's ") + e.name;
        technique = QStringLiteral("T1547.004");
        techniqueName = QStringLiteral("Winlogon Helper DLL");
        // A Winlogon value is never below high, whatever the program.
        sev = std::max(sev, Severity::high);
        break;
    case AutostartPlace::scheduledTask:
        rule = QStringLiteral("scheduled-task");
        what = QStringLiteral("Scheduled task");
        subject = QStringLiteral("The scheduled task ") + e.name;
        technique = QStringLiteral("T1053.005");
        techniqueName = QStringLiteral("Scheduled Task");
        // The reason is reworded for the place: "at every logon" is swapped for the entry's own
        // trigger.
        why.replace(QStringLiteral("at every logon"), QStringLiteral("on its schedule"));
        break;
    case AutostartPlace::ifeo:
        rule = QStringLiteral("ifeo-debugger");
        what = QStringLiteral("Debugger attached to a program");
        subject = QStringLiteral("The debugger of ") + e.name;
        technique = QStringLiteral("T1546.012");
        techniqueName = QStringLiteral("Image File Execution Options Injection");
        sev = std::max(sev, Severity::high);
        why.replace(QStringLiteral("at every logon"), QStringLiteral("whenever that program starts"));
        break;
    }
    WinFinding f;
    f.source = Source::persistence;
    f.severity = sev;
    f.rule = rule;
    f.title = what + (changed ? QStringLiteral(" changed") : QStringLiteral(" added"));
    f.summary = subject + QLatin1Char(' ') + why;
    // A file entry's path is its folder joined with its name; other entries point at the program.
    f.path = e.isFile() ? e.place + QLatin1Char('\\') + e.name : e.program;
    f.process = e.program.isEmpty() ? QString() : fileNameOf(e.program);
    f.cmdline = e.command;
    f.extra << QStringLiteral("Location: ") + e.place << QStringLiteral("Entry: ") + e.name;
    if (encoded)
        f.extra << QStringLiteral("Decoded: ") + *encoded;
    // The score follows the severity: 9.0 critical, 7.8 high, 5.5 medium and 3.0 for anything
    // lower.
    f.mitre = mitreLine(technique, techniqueName,
                        sev == Severity::critical ? 9.0 : sev == Severity::high ? 7.8 : sev == Severity::medium ? 5.5 : 3.0);
    return f;
}

} // namespace tarnwick::win
