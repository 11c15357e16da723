// SPDX-License-Identifier: MIT
#include "rules/AccountFiles.h"

#include "EngineRecords.h"

#include <QFileInfo>
#include <QStringList>

namespace tarnwick::engine {

namespace {

// name -> the fields of its line ("name:x:0:0:…"), in file order of names.
QHash<QString, QStringList> records(const QByteArray& content)
{
    // Splits on newlines and keys each account line by its first field; when a name appears twice,
    // the later line replaces the earlier one. Lines with fewer than three fields or an empty name
    // are dropped, so a stray line cannot pass for an account.
    QHash<QString, QStringList> out;
    for (const QByteArray& raw : content.split('\n')) {
        // Trimming also strips the carriage return of CRLF lines, so the last field of such a line
        // compares cleanly.
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        const QStringList fields = line.split(QLatin1Char(':'));
        if (fields.size() >= 3 && !fields[0].isEmpty())
            out.insert(fields[0], fields);
    }
    return out;
}

// An empty shell field counts as no login; "/usr/sbin/nologin" and "/bin/false" give false,
// "/bin/bash" gives true.
bool loginShell(const QString& shell)
{
    return !shell.isEmpty() && !shell.endsWith(QLatin1String("/nologin")) && !shell.endsWith(QLatin1String("/false"))
        && shell != QLatin1String("/bin/sync");
}

// An empty hash, or one that starts with '!' or '*', cannot be used to log in; "!$6$…" is a locked
// hash and so is unusable.
bool usablePassword(const QString& hash)
{
    return !hash.isEmpty() && !hash.startsWith(QLatin1Char('!')) && !hash.startsWith(QLatin1Char('*'));
}

// The fourth field is the comma list of members; a line without it gives an empty set.
QSet<QString> members(const QStringList& group)
{
    QSet<QString> out;
    for (const QString& m : group.value(3).split(QLatin1Char(','), Qt::SkipEmptyParts))
        out.insert(m.trimmed());
    return out;
}

struct Verdict {
    Severity severity = Severity::info;
    QString title;
    QString summary;
    QString entry;
    QString technique;
    QString techniqueName;
    double cvss = 0;
};

// Keeps only the most severe verdict seen so far; one of equal severity does not replace the one
// already held.
void raise(Verdict& v, Severity s, const QString& title, const QString& summary, const QString& entry,
           const QString& technique, const QString& name, double cvss)
{
    if (s <= v.severity)
        return;
    v = Verdict{s, title, summary, entry, technique, name, cvss};
}

} // namespace

std::optional<AccountFile> accountFileOf(const QString& path)
{
    const QString name = QFileInfo(path).fileName();
    if (name == QLatin1String("passwd"))
        return AccountFile::passwd;
    if (name == QLatin1String("shadow"))
        return AccountFile::shadow;
    if (name == QLatin1String("group"))
        return AccountFile::group;
    return std::nullopt;
}

std::optional<Finding> accountsFinding(AccountFile file, const QString& path, const QByteArray& before,
                                       const QByteArray& after)
{
    // Both sides are keyed by name, so an edited line is compared with that account's old line
    // instead of being treated as a new account.
    const QHash<QString, QStringList> old = records(before);
    const QHash<QString, QStringList> now = records(after);
    const QString create = QStringLiteral("T1136.001");
    const QString createName = QStringLiteral("Create Account: Local Account");
    const QString manip = QStringLiteral("T1098");
    const QString manipName = QStringLiteral("Account Manipulation");
    Verdict v;
    // Only accounts present after the change are visited, so a removed account never raises
    // anything.
    for (auto it = now.cbegin(); it != now.cend(); ++it) {
        const QString& name = it.key();
        const QStringList& f = it.value();
        const auto was = old.constFind(name);
        const bool isNew = was == old.cend();
        const QString line = f.join(QLatin1Char(':'));
        switch (file) {
        case AccountFile::passwd: {
            // A passwd line needs seven fields; a shorter one is skipped.
            if (f.size() < 7)
                break;
            // Fires on a change to uid 0, e.g. old "eve:x:1000:1000:…" and new "eve:x:0:1000:…"
            // gives critical 9.1; an account that was already uid 0 falls through to the group
            // check.
            if (f[2].trimmed() == QLatin1String("0") && (isNew || was->value(2).trimmed() != QLatin1String("0")))
                raise(v, Severity::critical, QStringLiteral("Root account added"),
                      QStringLiteral("An account now has user id 0: whoever logs in with it is root."), line, create, createName, 9.1);
            else if (f[3].trimmed() == QLatin1String("0") && (isNew || was->value(3).trimmed() != QLatin1String("0")))
                raise(v, Severity::high, QStringLiteral("Account added to the root group"),
                      QStringLiteral("An account's primary group is now root's."), line, manip, manipName, 7.8);
            else if (isNew && loginShell(f[6]))
                raise(v, Severity::medium, QStringLiteral("Login account added"),
                      QStringLiteral("A new account that can log in was added."), line, create, createName, 5.5);
            break;
        }
        case AccountFile::group: {
            const bool rootGroup = f[2].trimmed() == QLatin1String("0");
            if (!rootGroup)
                break;
            // For an existing group, only names missing from the old list count: old "a,b" and new
            // "b,a,c" gives {c}. Reordering or removing members adds nothing.
            const QSet<QString> added = isNew ? members(f) : members(f) - members(*was);
            if (isNew || !added.isEmpty())
                raise(v, Severity::high, QStringLiteral("Account added to the root group"),
                      QStringLiteral("A group with group id 0 has a new member or was created."), line, manip, manipName, 7.8);
            break;
        }
        case AccountFile::shadow: {
            // Only existing accounts count, and the entry is the name plus an ellipsis, so the new
            // hash is not copied into the finding: old "bob:!:…" and new "bob:$6$…:…" gives high.
            if (!isNew && !usablePassword(was->value(1)) && usablePassword(f.value(1)))
                raise(v, Severity::high, QStringLiteral("Password set for a locked account"),
                      QStringLiteral("An account that could not log in with a password now can."), name + QStringLiteral(":…"),
                      manip, manipName, 7.8);
            break;
        }
        }
    }
    // info is where the verdict starts, so it stays there only when no rule raised it.
    if (v.severity == Severity::info)
        return std::nullopt;
    Finding f;
    f.source = Source::persistence;
    f.severity = v.severity;
    f.title = v.title;
    f.summary = v.summary;
    f.extra << QStringLiteral("Location: ") + path;
    f.extra << QStringLiteral("Entry: ") + v.entry;
    f.technique = MitreTechnique{v.technique, v.techniqueName, v.cvss};
    // The rule name follows the chosen technique, e.g. "persistence/T1136.001".
    f.rule = QStringLiteral("persistence/") + v.technique;
    return f;
}

} // namespace tarnwick::engine
