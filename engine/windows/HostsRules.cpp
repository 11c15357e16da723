// SPDX-License-Identifier: MIT
#include "HostsRules.h"

#include "EngineRecords.h"
#include "NetworkRules.h"

#include <QRegularExpression>

namespace tarnwick::win {

QList<HostsEntry> parseHosts(const QByteArray& content)
{
    QList<HostsEntry> out;
    static const QRegularExpression space(QStringLiteral("[ \\t]+"));
    // Everything from a # onwards is a comment. trimmed also removes a trailing carriage return
    // from CRLF files.
    for (QByteArray line : content.split('\n')) {
        if (const qsizetype hash = line.indexOf('#'); hash >= 0)
            line.truncate(hash);
        const QStringList parts = QString::fromUtf8(line).trimmed().split(space, Qt::SkipEmptyParts);
        // The first field is the address, and each further name on the line becomes its own entry.
        // A line holding only an address gives none. Names are lower-cased and the address is kept
        // as written.
        for (qsizetype i = 1; i < parts.size(); ++i)
            out << HostsEntry{parts[0], parts[i].toLower()};
    }
    return out;
}

namespace {

bool isSecurityService(const QString& name)
{
    static const QStringList parts{QStringLiteral("windowsupdate"), QStringLiteral("update.microsoft"),
                                   QStringLiteral("defender"),      QStringLiteral("wdcp.microsoft"),
                                   QStringLiteral("smartscreen"),   QStringLiteral("virustotal"),
                                   QStringLiteral("kaspersky"),     QStringLiteral("symantec"),
                                   QStringLiteral("norton"),        QStringLiteral("mcafee"),
                                   QStringLiteral("eset"),          QStringLiteral("avast"),
                                   QStringLiteral("avg.com"),       QStringLiteral("sophos"),
                                   QStringLiteral("bitdefender"),   QStringLiteral("malwarebytes"),
                                   QStringLiteral("trendmicro"),    QStringLiteral("f-secure")};
    // A name counts if it contains any fragment as a substring. The comparison is case-sensitive
    // and relies on parseHosts lower-casing names.
    return std::any_of(parts.begin(), parts.end(), [&name](const QString& p) { return name.contains(p); });
}

bool pointsNowhere(const QString& address)
{
    return isLoopbackAddress(address) || address == u"0.0.0.0" || address == u"::" || address == u"::0";
}

} // namespace

WinFinding judgeHostsEntry(const HostsEntry& e, const QString& hostsPath)
{
    WinFinding f;
    f.source = Source::dns;
    f.path = hostsPath;
    f.extra << QStringLiteral("Entry: %1 %2").arg(e.address, e.name);
    if (isSecurityService(e.name)) {
        f.severity = Severity::high;
        f.rule = QStringLiteral("hosts-blocks-security");
        f.title = QStringLiteral("Hosts file blocks a security service");
        f.summary = QStringLiteral("The hosts file sends %1 to %2").arg(e.name, e.address);
        f.mitre = mitreLine(QStringLiteral("T1562.001"), QStringLiteral("Impair Defenses: Disable or Modify Tools"), 7.5);
    } else if (!pointsNowhere(e.address)) {
        f.severity = Severity::high;
        f.rule = QStringLiteral("hosts-redirect");
        f.title = QStringLiteral("Hosts file redirects a name");
        f.summary = QStringLiteral("The hosts file sends %1 to %2").arg(e.name, e.address);
        f.mitre = mitreLine(QStringLiteral("T1565.001"), QStringLiteral("Stored Data Manipulation"), 7.1);
    } else {
        f.severity = Severity::low;
        f.rule = QStringLiteral("hosts-block");
        f.title = QStringLiteral("Hosts file blocks a name");
        f.summary = QStringLiteral("The hosts file sends %1 to %2").arg(e.name, e.address);
    }
    return f;
}

} // namespace tarnwick::win
