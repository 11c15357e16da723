// SPDX-License-Identifier: MIT
#include "CommandLine.h"

#include <QByteArray>
#include <QRegularExpression>

namespace tarnwick::win {

QStringList splitCommandLine(const QString& line)
{
    QStringList args;
    qsizetype i = 0;
    const qsizetype n = line.size();
    // Only space and tab separate arguments; other white space stays inside them.
    auto isSpace = [](QChar c) { return c == u' ' || c == u'\t'; };
    while (i < n && isSpace(line[i]))
        ++i;
    if (i >= n)
        return args;
    // The program: no backslash rules, a quote only toggles.
    QString program;
    bool quoted = false;
    // In the program part a quote only toggles quoting and backslashes are literal. So "C:\Program
    // Files\a.exe" -x gives the program C:\Program Files\a.exe.
    for (; i < n; ++i) {
        const QChar c = line[i];
        if (c == u'"') {
            quoted = !quoted;
            continue;
        }
        if (!quoted && isSpace(c))
            break;
        program += c;
    }
    args << program;
    while (true) {
        while (i < n && isSpace(line[i]))
            ++i;
        if (i >= n)
            break;
        QString arg;
        quoted = false;
        while (i < n) {
            const QChar c = line[i];
            if (c == u'\\') {
                qsizetype slashes = 0;
                while (i < n && line[i] == u'\\') {
                    ++slashes;
                    ++i;
                }
                // Backslashes count only before a quote: 2n+1 of them give n backslashes and a
                // literal quote. For example, a\\\"b gives a\"b, while 2n of them give n
                // backslashes and the quote then toggles.
                if (i < n && line[i] == u'"') {
                    arg += QString(slashes / 2, u'\\');
                    if (slashes % 2) {
                        arg += u'"';
                        ++i;
                    }
                } else {
                    // Backslashes not followed by a quote stay as they are, so C:\a\b keeps both.
                    arg += QString(slashes, u'\\');
                }
                continue;
            }
            if (c == u'"') {
                // "" inside quotes is a literal quote.
                if (quoted && i + 1 < n && line[i + 1] == u'"') {
                    arg += u'"';
                    i += 2;
                    continue;
                }
                quoted = !quoted;
                ++i;
                continue;
            }
            if (!quoted && isSpace(c))
                break;
            arg += c;
            ++i;
        }
        args << arg;
    }
    return args;
}

std::optional<QString> encodedPowerShellCommand(const QStringList& args)
{
    static const QString full = QStringLiteral("encodedcommand");
    // The search starts at 1 to skip the program and stops one short so a value always follows the
    // flag. Only the first matching flag is decoded.
    for (qsizetype k = 1; k + 1 < args.size(); ++k) {
        const QString& a = args[k];
        if (a.size() < 2 || (a[0] != u'-' && a[0] != u'/' && a[0] != u'\u2013'))
            continue;
        const QString name = a.mid(1).toLower();
        // Any prefix of encodedcommand matches, such as -e, -enc or -EncodedCommand. The -ec form
        // is not such a prefix, so it is checked on its own.
        if (name != u"ec" && !full.startsWith(name))
            continue;
        const QByteArray raw = QByteArray::fromBase64Encoding(args[k + 1].toLatin1(),
                                                               QByteArray::AbortOnBase64DecodingErrors)
                                   .decoded;
        // The decoded bytes must form whole UTF-16 code units; an empty or odd-length result gives
        // nullopt.
        if (raw.isEmpty() || raw.size() % 2)
            return std::nullopt;
        return QString::fromUtf16(reinterpret_cast<const char16_t*>(raw.constData()), raw.size() / 2);
    }
    return std::nullopt;
}

bool mentionsRemoteUrl(const QString& text)
{
    // The URL part takes characters up to white space or a quote. The UNC form needs two leading
    // backslashes, a host, then @ssl and a backslash.
    static const QRegularExpression url(QStringLiteral(R"((https?|ftp)://[^\s"']+|\\\\[^\\\s]+@ssl\\)"),
                                        QRegularExpression::CaseInsensitiveOption);
    return url.match(text).hasMatch();
}

bool isDownloadCradle(const QString& script)
{
    // The word boundaries keep iwr, irm, wget and curl from matching inside longer words, such as
    // curlew.
    static const QRegularExpression fetch(
        QStringLiteral(R"(downloadstring|downloadfile|downloaddata|net\.webclient|invoke-webrequest|invoke-restmethod|)"
                       R"(\biwr\b|\birm\b|start-bitstransfer|\bwget\b|\bcurl\b)"),
        QRegularExpression::CaseInsensitiveOption);
    return fetch.match(script).hasMatch();
}

QString fileNameOf(const QString& path)
{
    // With no separator, cut is -1, so the whole path is taken.
    const qsizetype cut = std::max(path.lastIndexOf(u'\\'), path.lastIndexOf(u'/'));
    return path.mid(cut + 1).toLower();
}

QString normalisedPath(const QString& path)
{
    QString p = path;
    p.replace(u'/', u'\\');
    if (p.startsWith(QStringLiteral("\\\\?\\")) || p.startsWith(QStringLiteral("\\??\\")))
        p = p.mid(4);
    while (p.size() > 3 && p.endsWith(u'\\'))
        p.chop(1);
    return p.toLower();
}

bool isInside(const QString& path, const QString& dir)
{
    if (dir.isEmpty() || path.size() <= dir.size() || !path.startsWith(dir))
        return false;
    return dir.endsWith(u'\\') || path[dir.size()] == u'\\';
}

} // namespace tarnwick::win
