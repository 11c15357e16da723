// SPDX-License-Identifier: MIT
#include "JsonRead.h"

#include "PlatformFiles.h"

#include <QFile>

#include <algorithm>
#include <cmath>
#include <limits>

namespace tarnwick::jsonread {

// The size is checked first. One pass then tracks whether it is inside a string: inside, bytes are
// counted per string; outside, only brackets change the depth, so brackets in string text never
// count as nesting.
QString boundsProblem(std::string_view text)
{
    if (static_cast<qint64>(text.size()) > kMaxDocumentBytes)
        return QStringLiteral("larger than %1 MiB").arg(kMaxDocumentBytes / (1024 * 1024));
    int depth = 0;
    bool inString = false;
    qint64 stringBytes = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '"') {
                inString = false;
                continue;
            }
            // A backslash takes the next byte with it, so an escaped quote does not end the
            // string; both bytes count toward its length.
            if (c == '\\' && i + 1 < text.size()) {
                ++i; // the escaped byte is part of the string
                ++stringBytes;
            }
            // The count restarts at each opening quote (see the string case below), so the cap
            // applies to each string alone, not to their total.
            if (++stringBytes > kMaxStringBytes)
                return QStringLiteral("a text longer than %1 KiB").arg(kMaxStringBytes / 1024);
            continue;
        }
        switch (c) {
        case '"':
            inString = true;
            stringBytes = 0;
            break;
        case '[':
        case '{':
            // Sixty-five nested openings fail at the last one, where depth reaches 65.
            if (++depth > kMaxDepth)
                return QStringLiteral("nested deeper than %1 levels").arg(kMaxDepth);
            break;
        case ']':
        case '}':
            // Unbalanced text is the parser's to reject.
            if (depth > 0)
                --depth;
            break;
        default:
            break;
        }
    }
    return {};
}

std::optional<Json> parse(std::string_view text)
{
    if (!boundsProblem(text).isEmpty())
        return std::nullopt;
    try {
        // With exceptions off, a parse failure comes back as a discarded value; the catch turns
        // anything that still escapes into nullopt.
        Json value = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
        if (value.is_discarded())
            return std::nullopt;
        return value;
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<Json> parseObject(std::string_view text)
{
    auto value = parse(text);
    if (!value || !value->is_object())
        return std::nullopt;
    return value;
}

QString textForm(const Json& value)
{
    switch (value.type()) {
    case Json::value_t::string: {
        const auto& s = value.get_ref<const std::string&>();
        return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
    }
    case Json::value_t::boolean:
        return value.get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
    case Json::value_t::number_integer:
        return QString::number(value.get<std::int64_t>());
    case Json::value_t::number_unsigned:
        return QString::number(value.get<std::uint64_t>());
    default:
        // Reals, null, arrays and objects: their compact JSON text. Strings
        // inside came from the parser or from QString, so they are valid
        // UTF-8; replace is only a guard.
        return QString::fromStdString(value.dump(-1, ' ', false, Json::error_handler_t::replace));
    }
}

QString text(const Json& object, const char* key, const QString& fallback)
{
    auto it = object.find(key);
    // Null counts as missing; any other type gives its text form, so 5 reads as "5" and true as
    // "true".
    if (it == object.end() || it->is_null())
        return fallback;
    return textForm(*it);
}

Number numberValue(const Json& value)
{
    switch (value.type()) {
    case Json::value_t::null:
        // Null is a valid field with no value, which callers turn into their default.
        return {};
    case Json::value_t::number_integer:
        return {true, value.get<std::int64_t>()};
    case Json::value_t::number_unsigned: {
        auto u = value.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<qint64>::max()))
            return {false, std::nullopt};
        return {true, static_cast<qint64>(u)};
    }
    case Json::value_t::number_float: {
        // Truncation is toward zero: 2.9 becomes 2 and -2.9 becomes -2.
        const double d = std::trunc(value.get<double>());
        // 2^63 is exactly representable; anything at or beyond it does not fit.
        constexpr double limit = 9223372036854775808.0;
        // The negated range check also refuses NaN, which fails both comparisons.
        if (!(d > -limit && d < limit))
            return {false, std::nullopt};
        return {true, static_cast<qint64>(d)};
    }
    default:
        return {false, std::nullopt};
    }
}

Number number(const Json& object, const char* key)
{
    auto it = object.find(key);
    if (it == object.end())
        return {};
    return numberValue(*it);
}

bool flagDefaultFalse(const Json& object, const char* key)
{
    auto it = object.find(key);
    // Only the JSON literal true counts; the string "true" or the number 1 leaves the flag false.
    return it != object.end() && it->is_boolean() && it->get<bool>();
}

bool flagDefaultTrue(const Json& object, const char* key)
{
    auto it = object.find(key);
    // Only the JSON literal false turns the flag off; any other value keeps it true.
    return !(it != object.end() && it->is_boolean() && !it->get<bool>());
}

std::optional<QStringList> textList(const Json& object, const char* key)
{
    auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return QStringList{};
    // A non-array, such as a lone string, is refused rather than wrapped in a list.
    if (!it->is_array())
        return std::nullopt;
    QStringList out;
    out.reserve(static_cast<qsizetype>(it->size()));
    for (const auto& element : *it)
        out.append(textForm(element));
    return out;
}

namespace {

bool inRange(qint64 secs)
{
    // 0001-01-01T00:00:00Z and 9999-12-31T23:59:59Z.
    constexpr qint64 first = -62135596800LL;
    constexpr qint64 last = 253402300799LL;
    // These bounds also keep secs * 1000 far from qint64 overflow.
    return secs >= first && secs <= last;
}

} // namespace

std::optional<QDateTime> localTimeFromUnix(qint64 secs)
{
    if (!inRange(secs))
        return std::nullopt;
    QDateTime t = QDateTime::fromMSecsSinceEpoch(secs * 1000, Qt::LocalTime);
    if (!t.isValid())
        return std::nullopt;
    return t;
}

LocalTimes::LocalTimes()
{
    // m_zone stays unset when the zone is invalid or disagrees at either probe; fromUnix then
    // takes the plain Qt::LocalTime path.
    QTimeZone zone = QTimeZone::systemTimeZone();
    if (!zone.isValid())
        return;
    // Trust the zone only where it matches the C library now and half a
    // year away (the other side of a daylight-saving change).
    const QDateTime now = QDateTime::currentDateTime();
    // The second probe, 182 days on, lands on the other side of any daylight-saving change.
    for (const QDateTime& probe : {now, now.addDays(182)}) {
        if (zone.offsetFromUtc(probe) != probe.offsetFromUtc())
            return;
    }
    m_zone = std::move(zone);
}

std::optional<QDateTime> LocalTimes::fromUnix(qint64 secs) const
{
    if (!m_zone)
        return localTimeFromUnix(secs);
    if (!inRange(secs))
        return std::nullopt;
    QDateTime t = QDateTime::fromMSecsSinceEpoch(secs * 1000, *m_zone);
    if (!t.isValid())
        return std::nullopt;
    return t;
}

bool openRegularFile(QFile& file, const QString& path, QIODevice::OpenMode mode)
{
    return platformfiles::openRegularFile(file, path, mode);
}

std::optional<QByteArray> readWholeFile(const QString& path, qint64 cap)
{
    QFile file;
    // A file already over the cap is refused before any byte is read.
    if (!openRegularFile(file, path) || file.size() > cap)
        return std::nullopt;
    // Read in pieces up to one byte past the cap (the file may grow while it
    // is read): asking for the whole cap at once would allocate all of it.
    constexpr qint64 piece = 64 * 1024;
    const qint64 expected = file.size() + 1;
    QByteArray bytes;
    for (;;) {
        const qsizetype have = bytes.size();
        // Each read asks for at least one piece, but never past cap + 1 in total. Example: a
        // 100-byte file asks for 65536 and gets 100, then gets 0, which ends the loop.
        const qint64 room = std::min(std::max(expected - have, piece), cap + 1 - have);
        if (room <= 0)
            break;
        bytes.resize(have + static_cast<qsizetype>(room));
        const qint64 n = file.read(bytes.data() + have, room);
        if (n < 0)
            return std::nullopt;
        bytes.resize(have + static_cast<qsizetype>(n));
        if (n == 0)
            break;
    }
    // Holding cap + 1 bytes means the file grew past the cap while it was read; such a read is
    // refused.
    if (bytes.size() > cap)
        return std::nullopt;
    return bytes;
}

} // namespace tarnwick::jsonread
