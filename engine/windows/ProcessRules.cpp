// SPDX-License-Identifier: MIT
#include "ProcessRules.h"

#include "CommandLine.h"
#include "EngineRecords.h"

#include <QSet>

#include <algorithm>

namespace tarnwick::win {

FolderKind folderKindOf(const QString& path, const WritableFolders& f)
{
    // The path is normalised once and then tested against each folder list. When a path lies in
    // more than one list, the first kind in the order temp, downloads, public, appData wins.
    const QString p = normalisedPath(path);
    auto in = [&p](const QStringList& dirs) {
        return std::any_of(dirs.begin(), dirs.end(), [&p](const QString& d) { return isInside(p, d); });
    };
    // Temp lies inside the local application data; it is checked first.
    if (in(f.temp))
        return FolderKind::temp;
    if (in(f.downloads))
        return FolderKind::downloads;
    if (in(f.publicDirs))
        return FolderKind::publicProfile;
    if (in(f.appData))
        return FolderKind::appData;
    return FolderKind::none;
}

bool isShellOrScriptHost(const QString& systemProgram)
{
    // Names are compared exactly against systemProgram, as the classifier filled it. A renamed
    // copy therefore still counts when the classifier recognised it.
    static const QSet<QString> hosts{
        QStringLiteral("cmd.exe"),     QStringLiteral("powershell.exe"), QStringLiteral("pwsh.exe"),
        QStringLiteral("wscript.exe"), QStringLiteral("cscript.exe"),    QStringLiteral("mshta.exe"),
        QStringLiteral("rundll32.exe"), QStringLiteral("regsvr32.exe"),  QStringLiteral("wmic.exe"),
    };
    return hosts.contains(systemProgram);
}

bool isOfficeOrBrowser(const ExeKind& kind)
{
    // The product is recognised by kind.originalName, not by the file name it runs under.
    static const QSet<QString> products{
        QStringLiteral("winword.exe"),  QStringLiteral("excel.exe"),   QStringLiteral("powerpnt.exe"),
        QStringLiteral("outlook.exe"),  QStringLiteral("msaccess.exe"), QStringLiteral("mspub.exe"),
        QStringLiteral("onenote.exe"),  QStringLiteral("visio.exe"),   QStringLiteral("chrome.exe"),
        QStringLiteral("msedge.exe"),   QStringLiteral("firefox.exe"), QStringLiteral("iexplore.exe"),
        QStringLiteral("opera.exe"),    QStringLiteral("brave.exe"),   QStringLiteral("acrord32.exe"),
    };
    return products.contains(kind.originalName);
}

WinFinding processFinding(const ProcessRecord& p, Severity severity, const QString& rule, const QString& title,
                          const QString& summary)
{
    WinFinding f;
    // Every finding starts as a process finding. Callers such as judgeConnection overwrite source
    // afterwards.
    f.source = Source::process;
    f.severity = severity;
    f.rule = rule;
    f.title = title;
    f.summary = summary;
    f.process = fileNameOf(p.image);
    f.path = p.image;
    f.pid = p.pid;
    f.startTime = p.startTime;
    f.cmdline = p.cmdline;
    // The User and Parent lines are added only when known. The parent line also carries ppid, for
    // example "Parent: C:\x\y.exe (PID 812)".
    if (!p.user.isEmpty())
        f.extra << QStringLiteral("User: ") + p.user;
    if (!p.parentImage.isEmpty())
        f.extra << QStringLiteral("Parent: ") + p.parentImage + QStringLiteral(" (PID %1)").arg(p.ppid);
    return f;
}

namespace {

// What a living-off-the-land program fetches or runs from elsewhere, told
// from its arguments; empty when it does nothing of the kind.
QString lolbinFetch(const QString& program, const QStringList& args, const QString& cmdline)
{
    // The arguments are lowered once. has skips the first argument, which is the program itself,
    // and the min keeps an empty list from going past its end. Each word also matches in slash
    // form: "-urlcache" matches "/urlcache" as well.
    QStringList lower;
    for (const QString& a : args)
        lower << a.toLower();
    auto has = [&lower](const QString& word) {
        return std::any_of(lower.begin() + std::min<qsizetype>(1, lower.size()), lower.end(),
                           [&word](const QString& a) { return a == word || a == QLatin1Char('/') + word.mid(1); });
    };
    // The URL test runs over the whole command line once and is shared by every rule below. The
    // first rule that matches supplies the text.
    const bool remote = mentionsRemoteUrl(cmdline);
    if (program == u"certutil.exe" && remote && (has(QStringLiteral("-urlcache")) || has(QStringLiteral("-verifyctl"))))
        return QStringLiteral("certutil downloads a file");
    if (program == u"certutil.exe" && (has(QStringLiteral("-decode")) || has(QStringLiteral("-decodehex"))))
        return QStringLiteral("certutil decodes a payload");
    if (program == u"bitsadmin.exe" && remote && (has(QStringLiteral("/transfer")) || has(QStringLiteral("/addfile"))))
        return QStringLiteral("bitsadmin downloads a file");
    if (program == u"mshta.exe" && (remote || cmdline.contains(QStringLiteral("javascript:"), Qt::CaseInsensitive)
                                    || cmdline.contains(QStringLiteral("vbscript:"), Qt::CaseInsensitive)))
        return QStringLiteral("mshta runs script from a URL or an inline script");
    if (program == u"regsvr32.exe" && remote)
        return QStringLiteral("regsvr32 loads a scriptlet from a URL");
    if (program == u"rundll32.exe" && cmdline.contains(QStringLiteral("javascript:"), Qt::CaseInsensitive))
        return QStringLiteral("rundll32 runs an inline script");
    if ((program == u"powershell.exe" || program == u"pwsh.exe") && isDownloadCradle(cmdline) && remote)
        return QStringLiteral("PowerShell downloads code");
    if ((program == u"curl.exe" || program == u"wget.exe") && remote
        && (has(QStringLiteral("-o")) || has(QStringLiteral("--output")) || has(QStringLiteral("-O"))))
        return QStringLiteral("a download tool saves a file");
    if (program == u"msiexec.exe" && remote)
        return QStringLiteral("msiexec installs a package from a URL");
    return {};
}

} // namespace

// Each check runs independently, so one process can produce several findings. An empty list means
// nothing was found.
QList<WinFinding> judgeProcess(const ProcessRecord& p, const WritableFolders& folders)
{
    QList<WinFinding> out;
    const QString name = fileNameOf(p.image);
    const QString& sys = p.kind.systemProgram;
    const QStringList args = splitCommandLine(p.cmdline);

    // A non-empty sys means the classifier recognised the image as a copy of a system program. For
    // example, an image named notepad.exe whose systemProgram is "cmd.exe" is reported as renamed.
    if (!sys.isEmpty() && !name.isEmpty() && name != sys) {
        WinFinding f = processFinding(p, Severity::high, QStringLiteral("renamed-system-program"),
                                      QStringLiteral("Renamed system program"),
                                      QStringLiteral("A copy of the system program %1 runs under another name").arg(sys));
        f.mitre = mitreLine(QStringLiteral("T1036.003"), QStringLiteral("Rename System Utilities"), 7.3);
        out << f;
    }

    // This uses parentKind as the caller filled it. A process without parent information never
    // matches.
    if (isShellOrScriptHost(sys) && isOfficeOrBrowser(p.parentKind)) {
        WinFinding f = processFinding(p, Severity::high, QStringLiteral("office-spawns-shell"),
                                      QStringLiteral("Shell started by an office program or browser"),
                                      QStringLiteral("%1 started %2").arg(p.parentKind.originalName, sys));
        f.mitre = mitreLine(QStringLiteral("T1204.002"), QStringLiteral("User Execution: Malicious File"), 7.8);
        out << f;
    }

    if (sys == u"powershell.exe" || sys == u"pwsh.exe") {
        // The decoded script is also checked for a download cradle. A cradle raises the finding to
        // critical and the score from 7.5 to 9.0.
        if (const auto script = encodedPowerShellCommand(args)) {
            const bool cradle = isDownloadCradle(*script);
            WinFinding f = processFinding(p, cradle ? Severity::critical : Severity::high,
                                          QStringLiteral("encoded-powershell"),
                                          QStringLiteral("Encoded PowerShell command"),
                                          cradle ? QStringLiteral("PowerShell runs an encoded command that downloads code")
                                                 : QStringLiteral("PowerShell runs an encoded command"));
            f.extra << QStringLiteral("Decoded: ") + *script;
            f.mitre = mitreLine(QStringLiteral("T1027.010"), QStringLiteral("Command Obfuscation"), cradle ? 9.0 : 7.5);
            out << f;
        }
    }

    // The classifier's system-program name is passed in, not the file name, so a renamed certutil
    // is still judged as certutil.
    if (const QString what = lolbinFetch(sys, args, p.cmdline); !what.isEmpty()) {
        WinFinding f = processFinding(p, Severity::high, QStringLiteral("lolbin-fetch"),
                                      QStringLiteral("System program fetches a payload"), what);
        f.mitre = mitreLine(QStringLiteral("T1105"), QStringLiteral("Ingress Tool Transfer"), 7.5);
        out << f;
    }

    const FolderKind where = folderKindOf(p.image, folders);
    if (where != FolderKind::none) {
        // A system program's copy or a shell out there is worse than an
        // installer run from Downloads.
        const bool worse = !sys.isEmpty();
        QString place;
        switch (where) {
        case FolderKind::temp: place = QStringLiteral("a temporary folder"); break;
        case FolderKind::appData: place = QStringLiteral("an application-data folder"); break;
        case FolderKind::downloads: place = QStringLiteral("a Downloads folder"); break;
        case FolderKind::publicProfile: place = QStringLiteral("the public profile"); break;
        case FolderKind::none: break;
        }
        // Any recognised system program gives high with score 7.0. Otherwise Downloads gives low,
        // and temp, appData and public give medium, each with score 5.0.
        const Severity sev = worse ? Severity::high
                           : (where == FolderKind::downloads ? Severity::low : Severity::medium);
        WinFinding f = processFinding(p, sev, QStringLiteral("user-writable-folder"),
                                      QStringLiteral("Program run from %1").arg(place),
                                      QStringLiteral("A program runs from %1 that any local program can write").arg(place));
        f.mitre = mitreLine(QStringLiteral("T1204.002"), QStringLiteral("User Execution: Malicious File"),
                            worse ? 7.0 : 5.0);
        out << f;
    }

    // The findings are sorted by largest Severity value first. The stable sort keeps the check
    // order among findings of equal severity.
    std::stable_sort(out.begin(), out.end(),
                     [](const WinFinding& a, const WinFinding& b) { return a.severity > b.severity; });
    return out;
}

} // namespace tarnwick::win
