// SPDX-License-Identifier: MIT
#include "model/SecretFiles.h"

#include "io/ByteNames.h"

#include <QDir>
#include <QSet>

#include <sys/stat.h>

namespace tarnwick::engine {

namespace {

// Per-user pattern: resolved under every home folder.
SecretPattern user(const char* pattern, const char* kind)
{
    return SecretPattern{QString::fromLatin1(pattern), QString::fromLatin1(kind), false};
}

// System pattern: resolved from the root.
SecretPattern sys(const char* pattern, const char* kind)
{
    return SecretPattern{QString::fromLatin1(pattern), QString::fromLatin1(kind), true};
}

// State shared by one pattern's recursion: the results, the paths already found (across patterns),
// the pattern and the result limit.
struct Walk {
    QList<SecretFile>* out;
    QSet<QString>* seen;
    const SecretPattern* pattern;
    int limit;
};

// Entries of `dir` matching one name of a pattern, links left out.
QStringList matching(const QString& dir, const QString& name, bool folders)
{
    // A name without wildcards costs one lstat, so links are not followed. A folder is required
    // for an inner name, a regular file for the last.
    if (!name.contains(QLatin1Char('*')) && !name.contains(QLatin1Char('?'))) {
        struct stat st{};
        const QString path = dir + QLatin1Char('/') + name;
        if (::lstat(bytenames::toBytes(path).constData(), &st) != 0)
            return {};
        const bool ok = folders ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode);
        return ok ? QStringList{name} : QStringList{};
    }
    // With wildcards, QDir globbing includes hidden and system entries, excludes links, and sorts
    // by name.
    const QDir d(dir);
    const QDir::Filters filters = (folders ? QDir::Dirs : QDir::Files) | QDir::Hidden | QDir::NoDotAndDotDot
                                | QDir::NoSymLinks | QDir::System;
    return d.entryList({name}, filters, QDir::Name);
}

// names[i] is matched in dir, folders are descended until the last name, and the last name's
// regular files are recorded. Under /home/a, "~/.ssh/id_*" gives [".ssh", "id_*"]: /home/a/.ssh,
// then id_rsa is recorded and id_rsa.pub is skipped.
void walk(const Walk& w, const QString& dir, const QStringList& names, qsizetype i)
{
    if (w.out->size() >= w.limit)
        return;
    const bool last = i == names.size() - 1;
    for (const QString& entry : matching(dir, names[i], !last)) {
        // Avoids "//" when dir is the root.
        const QString path = dir == QLatin1String("/") ? dir + entry : dir + QLatin1Char('/') + entry;
        if (!last) {
            walk(w, path, names, i + 1);
            continue;
        }
        // Public keys (".pub") are skipped. seen keeps a file matched by two patterns from being
        // listed twice. The limit is checked per file.
        if (entry.endsWith(QLatin1String(".pub")) || w.seen->contains(path) || w.out->size() >= w.limit)
            continue;
        struct stat st{};
        // The recorded FileId and owner come from this lstat. A link or non-regular file is
        // dropped.
        if (::lstat(bytenames::toBytes(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        w.seen->insert(path);
        *w.out << SecretFile{path, FileId::of(st), st.st_uid, w.pattern->kind, w.pattern->system};
    }
}

} // namespace

QList<SecretPattern> defaultSecretPatterns()
{
    return {
        sys("/etc/shadow", "password hashes"),
        sys("/etc/gshadow", "group password hashes"),
        sys("/etc/ssh/ssh_host_*_key", "SSH host private key"),
        user("~/.ssh/id_*", "SSH private key"),
        user("~/.mozilla/firefox/*/logins.json", "Firefox saved logins"),
        user("~/.mozilla/firefox/*/key4.db", "Firefox login key store"),
        user("~/.mozilla/firefox/*/cookies.sqlite", "Firefox cookie store"),
        user("~/.config/google-chrome/*/Login Data", "Chrome saved logins"),
        user("~/.config/google-chrome/*/Cookies", "Chrome cookie store"),
        user("~/.config/chromium/*/Login Data", "Chromium saved logins"),
        user("~/.config/chromium/*/Cookies", "Chromium cookie store"),
        user("~/.aws/credentials", "AWS credentials"),
        user("~/.config/gcloud/credentials.db", "Google Cloud credentials"),
        user("~/.azure/accessTokens.json", "Azure access tokens"),
        user("~/.kube/config", "Kubernetes credentials"),
        user("~/.docker/config.json", "Docker registry credentials"),
    };
}

// Only text starting with "~/" is per-user. Anything else is marked system, and resolveSecretFiles
// skips it unless it starts with '/'.
SecretPattern secretPatternFrom(const QString& text)
{
    return SecretPattern{text, QStringLiteral("a listed secret"), !text.startsWith(QLatin1String("~/"))};
}

QList<SecretFile> resolveSecretFiles(const QString& rootPrefix, const QList<SecretPattern>& patterns, int limit)
{
    QList<SecretFile> out;
    QSet<QString> seen;
    QString root = rootPrefix;
    // Trailing slashes are stripped: "/mnt/x/" becomes "/mnt/x", and "/" becomes "", which means
    // the real root.
    while (root.endsWith(QLatin1Char('/')))
        root.chop(1);
    QStringList homes;
    bool homesRead = false;
    for (const SecretPattern& pat : patterns) {
        QStringList bases;
        QString rest;
        if (pat.pattern.startsWith(QLatin1String("~/"))) {
            // Homes are listed once, only when a "~/" pattern appears: <root>/root plus each
            // non-link folder in <root>/home.
            if (!homesRead) {
                homesRead = true;
                homes << root + QStringLiteral("/root");
                for (const QString& h : matching(root + QStringLiteral("/home"), QStringLiteral("*"), true))
                    homes << root + QStringLiteral("/home/") + h;
            }
            bases = homes;
            rest = pat.pattern.mid(2);
        } else if (pat.pattern.startsWith(QLatin1Char('/'))) {
            bases << (root.isEmpty() ? QStringLiteral("/") : root);
            rest = pat.pattern.mid(1);
        } else {
            continue; // relative to nothing
        }
        const QStringList names = rest.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        // A pattern naming ".." is rejected so it cannot climb out of its base.
        if (names.isEmpty() || names.contains(QLatin1String("..")))
            continue;
        const Walk w{&out, &seen, &pat, limit};
        for (const QString& base : std::as_const(bases)) {
            struct stat st{};
            // A base that is a link, or not a folder, is skipped. Once the limit is reached,
            // walk() returns at once for the remaining patterns.
            if (::lstat(bytenames::toBytes(base).constData(), &st) == 0 && S_ISDIR(st.st_mode))
                walk(w, base, names, 0);
        }
    }
    return out;
}

} // namespace tarnwick::engine
