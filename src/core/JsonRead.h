// SPDX-License-Identifier: MIT
#pragma once

// Shared reading rules for the engine's JSON files. Lenient one way, strict
// the other: a text field takes any value's text form; a number field takes a
// number or null (a real is truncated toward zero) and any other type makes
// the record invalid; a flag is its non-default value only for exactly that
// JSON literal; a missing key or null takes the field's default.

#include "FileProblem.h"
#include "ReadStatus.h"

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>
#include <QTimeZone>

#include <nlohmann/json.hpp>

#include <optional>
#include <string_view>

namespace tarnwick::jsonread {

using Json = nlohmann::json;

// Files the core reads whole are refused above this size, so a forged or
// runaway file counts as unreadable instead of exhausting memory.
inline constexpr qint64 kWholeFileCap = 16 * 1024 * 1024;

// Bounds on every document read: deeper nesting, a longer string or a
// larger text is refused before the parser sees it, so that no later step
// (the text form of a value, a copy, a comparison) can recurse or allocate
// in proportion to what a forger wrote. None of the files nests beyond a
// handful of levels or holds a string near the cap.
inline constexpr int kMaxDepth = 64;
inline constexpr qint64 kMaxStringBytes = 1024 * 1024;
inline constexpr qint64 kMaxDocumentBytes = kWholeFileCap;

// Why `text` is outside the bounds above, in words for people; empty when it
// is inside them. One pass, constant memory: it only counts brackets and
// string bytes, so it runs before (and whatever) the parser would say.
QString boundsProblem(std::string_view text);

// A whole JSON document; nullopt when it is out of bounds or does not parse
// (ill-formed UTF-8 inside a string included). Never throws.
std::optional<Json> parse(std::string_view text);
// As parse, but the value must be an object.
std::optional<Json> parseObject(std::string_view text);

// The text form of any value: a string as it is, a number in decimal,
// true/false/null as those words, arrays and objects as compact JSON.
QString textForm(const Json& value);

// A text field; missing or null gives `fallback`.
QString text(const Json& object, const char* key, const QString& fallback = {});

// The outcome of reading one number field.
struct Number {
    bool valid = true;              // false: the value had another JSON type
    std::optional<qint64> value;    // nullopt: missing or null
    qint64 or_(qint64 fallback) const { return value.value_or(fallback); }
};
Number number(const Json& object, const char* key);
// A single value read by the number rule.
Number numberValue(const Json& value);

// A flag defaulting to false: true only for the JSON value true.
bool flagDefaultFalse(const Json& object, const char* key);
// A flag defaulting to true: false only for the JSON value false.
bool flagDefaultTrue(const Json& object, const char* key);

// A list of texts: missing or null gives an empty list, an array the text
// form of each element; nullopt for any other type.
std::optional<QStringList> textList(const Json& object, const char* key);

// Whole seconds since the epoch as a local date-time; nullopt outside the
// years 1 to 9999.
std::optional<QDateTime> localTimeFromUnix(qint64 secs);

// The same conversion for many times at once. Building a Qt::LocalTime value
// asks the C library, which re-reads the zone file on every call when TZ is
// not set; this converter resolves the system zone once and, when it agrees
// with the C library's local time, builds the values in that zone (same
// instant, same wall time, same offsets), else falls back to the plain path.
class LocalTimes {
public:
    LocalTimes();
    std::optional<QDateTime> fromUnix(qint64 secs) const;

private:
    std::optional<QTimeZone> m_zone;
};

// The bytes of a regular file no larger than `cap`; nullopt when it is
// missing, not a regular file, unreadable or larger.
std::optional<QByteArray> readWholeFile(const QString& path, qint64 cap = kWholeFileCap);

// Opens `path` into `file` with `mode` only when it is a regular file (a
// link to one counts), and never blocks: a FIFO or device put in place of
// the file, even between a check and the open, is refused.
bool openRegularFile(QFile& file, const QString& path, QIODevice::OpenMode mode = QIODevice::ReadOnly);

inline std::string_view view(const QByteArray& bytes)
{
    return {bytes.constData(), static_cast<size_t>(bytes.size())};
}

inline std::string toStd(const QString& s) { return s.toStdString(); }

// A whole JSON file read into a T by `T::fromJson(view, &why)`: a missing
// file is "missing", a file that cannot be read or parsed is "unreadable"
// with the reason, and the value is T's default in both cases.
template<typename T>
Checked<T> readFileChecked(const QString& path)
{
    const auto bytes = readWholeFile(path);
    if (!bytes) {
        if (!QFileInfo::exists(path))
            return {{}, {ReadStatus::State::missing, 0, {}}};
        return {{}, ReadStatus::failed(problem::whyUnreadable(path, kWholeFileCap))};
    }
    QString why;
    if (auto value = T::fromJson(view(*bytes), &why))
        return {std::move(*value), {}};
    return {{}, ReadStatus::failed(why)};
}

} // namespace tarnwick::jsonread
