// SPDX-License-Identifier: MIT
#include "output/SyslogRecord.h"

#include "EngineRecords.h"
#include "rules/Finding.h"

#include <unistd.h>

namespace tarnwick::engine {

namespace {

// Printable US-ASCII (33-126) only, as the header fields require; anything
// else becomes '_'. Empty gives "-", the nil value.
QByteArray headerField(const QByteArray& raw, qsizetype maxLen)
{
    // Cuts to maxLen bytes before filtering, so each byte of a multi-byte character becomes its
    // own '_'. For example, "a b" becomes "a_b".
    QByteArray out;
    for (char c : raw.left(maxLen))
        out += (c >= 33 && c <= 126) ? c : '_';
    return out.isEmpty() ? QByteArrayLiteral("-") : out;
}

// One line without control characters, so one finding is one message.
QString oneLine(const QString& text)
{
    return detailValue(text, std::numeric_limits<int>::max() / 2);
}

// Cuts UTF-8 to at most `max` bytes without splitting a character.
QByteArray cutUtf8(const QByteArray& bytes, qsizetype max)
{
    // Steps back while the byte at `cut` is a UTF-8 continuation byte (10xxxxxx), so left(cut)
    // ends before a whole character. For example, "é" (C3 A9) with max 1 gives an empty result. A
    // negative max also gives an empty result.
    if (bytes.size() <= max)
        return bytes;
    qsizetype cut = std::max<qsizetype>(max, 0);
    while (cut > 0 && (uchar(bytes[cut]) & 0xC0) == 0x80)
        --cut;
    return bytes.left(cut);
}

bool plainAscii(const QByteArray& bytes)
{
    for (char c : bytes) {
        if (uchar(c) >= 0x80)
            return false;
    }
    return true;
}

} // namespace

// Syslog severity numbers: crit 2, err 3, warning 4, notice 5, info 6.
int SyslogRecord::severityCode(Severity s)
{
    switch (s) {
    case Severity::critical:
        return 2;
    case Severity::high:
        return 3;
    case Severity::medium:
        return 4;
    case Severity::low:
        return 5;
    case Severity::info:
        return 6;
    }
    return 6;
}

SyslogRecord SyslogRecord::from(const Finding& finding, const Alert& alert)
{
    SyslogRecord r;
    r.severity = severityCode(alert.severity);
    r.ts = alert.ts;
    // The rule is cut to 32 bytes and made printable, and an empty rule gives "-".
    r.msgId = headerField(finding.rule.toUtf8(), 32);
    r.params.append({QByteArrayLiteral("source"), sourceName(alert.source)});
    r.params.append({QByteArrayLiteral("severity"), severityName(alert.severity)});
    if (alert.pid)
        r.params.append({QByteArrayLiteral("pid"), QString::number(*alert.pid)});
    if (finding.technique) {
        r.params.append({QByteArrayLiteral("mitre"), finding.technique->id.left(kMaxParamChars)});
        r.params.append({QByteArrayLiteral("cvss"), QString::number(finding.technique->cvss, 'f', 1)});
    }
    // The record's facts, each cut so that the header always leaves room
    // for the message.
    if (finding.startTime)
        r.params.append({QByteArrayLiteral("start_time"), QString::number(finding.startTime)});
    if (finding.uid)
        r.params.append({QByteArrayLiteral("uid"), QString::number(*finding.uid)});
    if (!finding.exe.isEmpty())
        r.params.append({QByteArrayLiteral("exe"), finding.exe.left(kMaxParamChars)});
    // The path is left out when it only repeats the exe.
    if (!finding.path.isEmpty() && finding.path != finding.exe)
        r.params.append({QByteArrayLiteral("path"), finding.path.left(kMaxParamChars)});
    if (!finding.peer.isEmpty())
        r.params.append({QByteArrayLiteral("peer"), finding.peer.left(kMaxParamChars)});
    // Only the number of actions is sent, not their text.
    if (!finding.actions.isEmpty())
        r.params.append({QByteArrayLiteral("actions"), QString::number(finding.actions.size())});

    // The message is the title, the first detail line, or both joined by ": ", whichever are
    // non-empty.
    const QString title = oneLine(alert.title);
    const QString first = oneLine(alert.detail.section(QLatin1Char('\n'), 0, 0));
    if (title.isEmpty())
        r.msg = first;
    else if (first.isEmpty())
        r.msg = title;
    else
        r.msg = title + QStringLiteral(": ") + first;
    return r;
}

QByteArray SyslogRecord::paramValue(const QString& value)
{
    const QByteArray utf8 = oneLine(value).toUtf8();
    QByteArray out;
    out.reserve(utf8.size());
    // For example, a"b]c becomes a\"b\]c.
    for (char c : utf8) {
        if (c == '"' || c == '\\' || c == ']')
            out += '\\';
        out += c;
    }
    return out;
}

QByteArray SyslogRecord::hostName()
{
    char name[256] = {};
    // The buffer is zeroed and gethostname is given one byte less than its size, so the name stays
    // NUL-terminated even if it is truncated.
    if (::gethostname(name, sizeof name - 1) != 0)
        return QByteArrayLiteral("-");
    return headerField(QByteArray(name), 255);
}

QByteArray SyslogRecord::pri() const
{
    // Facility times 8 plus severity: a critical finding gives 4 × 8 + 2 = 34, so "<34>".
    return '<' + QByteArray::number(kFacilityAuth * 8 + severity) + '>';
}

QByteArray SyslogRecord::structuredData() const
{
    // One element: the SD-ID followed by name="value" pairs, each value escaped by paramValue().
    QByteArray sd = '[' + sdId;
    for (const auto& [name, value] : params)
        sd += ' ' + name + "=\"" + paramValue(value) + '"';
    return sd + ']';
}

QByteArray SyslogRecord::rfc5424(const QByteArray& hostName, qint64 procId) const
{
    // A missing timestamp is written as the nil value "-".
    const QByteArray stamp = ts.isValid()
        ? ts.toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz'Z'")).toLatin1()
        : QByteArrayLiteral("-");
    // The host name is filtered again, because callers may pass any bytes.
    const QByteArray head = pri() + "1 " + stamp + ' ' + headerField(hostName, 255) + ' ' + appName + ' '
                          + QByteArray::number(procId) + ' ' + msgId + ' ' + structuredData();
    const QByteArray body = oneLine(msg).toUtf8();
    if (body.isEmpty())
        return head;
    // MSG in UTF-8 starts with the byte order mark; plain ASCII is the same
    // in every encoding and goes without.
    const QByteArray bom = plainAscii(body) ? QByteArray() : QByteArrayLiteral("\xEF\xBB\xBF");
    // The room left after the header, the separating space and the BOM. If the header alone fills
    // the limit, the room is zero or negative, cutUtf8() returns nothing, and only the header is
    // sent.
    const qsizetype room = kMaxMessageBytes - head.size() - 1 - bom.size();
    const QByteArray cut = cutUtf8(body, room);
    if (cut.isEmpty())
        return head;
    // If the cut removed every non-ASCII byte, the BOM is dropped as well.
    return head + ' ' + (plainAscii(cut) ? QByteArray() : bom) + cut;
}

// No host name and no BOM in this form. The day is padded with a space, e.g. "Mar  5 09:04:01",
// and a record without a timestamp uses the current time.
QByteArray SyslogRecord::localForm(qint64 procId) const
{
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const QDateTime local = (ts.isValid() ? ts : QDateTime::currentDateTime()).toLocalTime();
    const QByteArray stamp = QByteArray(months[local.date().month() - 1]) + ' '
                           + QByteArray::number(local.date().day()).rightJustified(2, ' ') + ' '
                           + local.time().toString(QStringLiteral("HH:mm:ss")).toLatin1();
    const QByteArray head = pri() + stamp + ' ' + appName + '[' + QByteArray::number(procId) + "]: " + msgId + ' '
                          + structuredData();
    const QByteArray body = oneLine(msg).toUtf8();
    if (body.isEmpty())
        return head;
    return head + ' ' + cutUtf8(body, kMaxMessageBytes - head.size() - 1);
}

} // namespace tarnwick::engine
