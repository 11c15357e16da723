// SPDX-License-Identifier: MIT
#include "VisibleText.h"

namespace tarnwick::visible {

namespace {

// Matches the Arabic letter mark, the left-to-right and right-to-left marks, the embeddings and
// overrides U+202A to U+202E, and the isolates U+2066 to U+2069.
bool isBidiControl(char32_t c)
{
    return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E)
        || (c >= 0x2066 && c <= 0x2069);
}

void escape(QString& out, char32_t c)
{
    switch (c) {
    case U'\n': out += QLatin1String("\\n"); return;
    case U'\r': out += QLatin1String("\\r"); return;
    case U'\t': out += QLatin1String("\\t"); return;
    case 0x1B: out += QLatin1String("\\e"); return;
    default: break;
    }
    const QString hex = QString::number(uint(c), 16).toUpper();
    if (c < 0x100)
        out += QLatin1String("\\x") + hex.rightJustified(2, QLatin1Char('0'));
    else
        out += QLatin1String("\\u") + hex.rightJustified(4, QLatin1Char('0'));
}

QString escaped(QStringView text, bool keepLineFeeds)
{
    // A first pass finds whether anything needs escaping, so clean text is returned as a plain
    // copy without building a new string.
    bool any = false;
    for (const QChar ch : text) {
        if (isActing(ch.unicode())) {
            any = true;
            break;
        }
    }
    if (!any)
        return text.toString();
    // Every acting character lies in the Basic Multilingual Plane outside
    // the surrogates, so code units can be looked at one by one and pairs
    // pass through whole.
    QString out;
    // The extra 16 leaves room for a few escapes; more simply grow the string.
    out.reserve(text.size() + 16);
    for (const QChar ch : text) {
        const char32_t c = ch.unicode();
        // Only the line feed is spared in lines mode; a carriage return is still escaped.
        if (isActing(c) && !(keepLineFeeds && c == U'\n'))
            escape(out, c);
        else
            out += ch;
    }
    return out;
}

} // namespace

bool isActing(char32_t c)
{
    // C0 controls (tab, line feed and ESC among them), DEL with the C1 range 0x80 to 0x9F, bidi
    // controls, and the line and paragraph separators.
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || isBidiControl(c) || c == 0x2028 || c == 0x2029;
}

QString line(QStringView text)
{
    return escaped(text, false);
}

QString lines(QStringView text)
{
    return escaped(text, true);
}

} // namespace tarnwick::visible
