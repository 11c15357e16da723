// SPDX-License-Identifier: MIT
#include "CurlConfig.h"

namespace tarnwick::curlconfig {

namespace {

// Covers only C0 and DEL; headerValue adds the C1 range and the line and paragraph separators
// itself.
bool isControl(char16_t c)
{
    return c < 0x20 || c == 0x7F;
}

// A header value on one line, at most `maxChars` long.
QString headerValue(const QString& text, qsizetype maxChars)
{
    // Every character that could break or end a header line becomes a space, and the text is then
    // cut to maxChars. For example, a 300-character value keeps its first 200.
    QString out;
    for (QChar c : text)
        out += (isControl(c.unicode()) || (c.unicode() >= 0x80 && c.unicode() < 0xA0) || c.unicode() == 0x2028
                || c.unicode() == 0x2029)
                   ? QChar(u' ')
                   : c;
    return out.left(maxChars);
}

} // namespace

// The trailing "--config -" makes curl read the text built by post() from its standard input.
QStringList args(int maxTimeSecs)
{
    // -q must come first: it is what keeps curl from reading a .curlrc.
    return {QStringLiteral("-q"), QStringLiteral("--proto"), QStringLiteral("=http,https"), QStringLiteral("-s"),
            QStringLiteral("--max-time"), QString::number(maxTimeSecs), QStringLiteral("--config"), QStringLiteral("-")};
}

QByteArray quoted(const QString& value)
{
    QString out = QStringLiteral("\"");
    // Only line feed and tab survive as escapes; carriage return and other C0 characters become
    // spaces, so no value can start a new configuration line.
    for (QChar c : value) {
        switch (c.unicode()) {
        case '"': out += QStringLiteral("\\\""); break;
        case '\\': out += QStringLiteral("\\\\"); break;
        case '\n': out += QStringLiteral("\\n"); break;
        case '\t': out += QStringLiteral("\\t"); break;
        default: out += isControl(c.unicode()) ? QChar(u' ') : c;
        }
    }
    out += QLatin1Char('"');
    return out.toUtf8();
}

std::optional<QByteArray> post(const QString& server, const QString& topic,
                               const QList<QPair<QString, QString>>& headers, const QString& body)
{
    const QString t = topic.trimmed();
    if (t.isEmpty())
        return std::nullopt;
    QString s = server;
    // A server ending in "//" with topic " alerts " gives the server without its slashes followed
    // by "/alerts".
    while (s.endsWith(QLatin1Char('/')))
        s.chop(1);
    const QString url = s + QLatin1Char('/') + t;
    // The whole URL is tested, so a control character in either the server or the topic refuses
    // the request. Trimming has already removed blanks such as a line feed at the topic's ends.
    for (QChar c : url) {
        if (isControl(c.unicode()))
            return std::nullopt;
    }
    QByteArray cfg = "url = " + quoted(url) + '\n';
    for (const auto& [name, value] : headers)
        cfg += "header = " + quoted(headerValue(name, 64) + QStringLiteral(": ") + headerValue(value, 200)) + '\n';
    cfg += "data-raw = " + quoted(body) + '\n';
    return cfg;
}

} // namespace tarnwick::curlconfig
