// SPDX-License-Identifier: MIT
#include "FileProblem.h"

#include "JsonRead.h"

#include <QFileInfo>

#include <nlohmann/json.hpp>

namespace tarnwick::problem {

namespace {

// The parser's own message ("[json.exception.parse_error.101] parse error at
// line 3, column 1: syntax error while parsing value - invalid literal; last
// read: 'x'") in words a user can act on, with where it is. What was last
// read is left out: it may be any bytes of the file, half a character
// included.
QString plainParseError(QString what)
{
    // What was last read comes from the file: it must not pass for a clue.
    if (const qsizetype cut = what.indexOf(QLatin1String("; last read:")); cut >= 0)
        what.truncate(cut);
    struct Reason {
        const char* clue;
        const char* words;
    };
    // The first clue the message holds decides.
    static constexpr Reason reasons[] = {
        {"ill-formed UTF-8", "a byte that is not UTF-8 text"},
        {"control character", "a control character inside a text in quotes"},
        {"unexpected end of input", "the file ends too early"},
        {"expected end of input", "more follows the end of the document"},
        {"invalid literal", "a word other than true, false or null"},
        {"invalid number", "a malformed number"},
        {"missing closing quote", "a text in quotes that is not closed"},
        {"invalid string", "a malformed escape in a text in quotes"},
        {"unexpected", "a character out of place"},
    };
    QString reason = QStringLiteral("not well-formed");
    for (const Reason& r : reasons) {
        if (what.contains(QLatin1String(r.clue))) {
            reason = QLatin1String(r.words);
            break;
        }
    }
    // "… at line 3, column 1: …"
    const auto numberAfter = [&what](QLatin1String label) -> QString {
        const qsizetype at = what.indexOf(label);
        if (at < 0)
            return {};
        qsizetype end = at + label.size();
        while (end < what.size() && what.at(end).isDigit())
            ++end;
        return what.mid(at + label.size(), end - at - label.size());
    };
    const QString line = numberAfter(QLatin1String("line "));
    const QString column = numberAfter(QLatin1String("column "));
    if (line.isEmpty() || column.isEmpty())
        return QStringLiteral("not valid JSON: %1").arg(reason);
    return QStringLiteral("not valid JSON at line %1, column %2: %3").arg(line, column, reason);
}

} // namespace

QString whyUnreadable(const QString& path, qint64 cap)
{
    const QFileInfo info(path);
    if (!info.exists())
        return QStringLiteral("the file is missing");
    if (!info.isFile())
        return QStringLiteral("not a regular file");
    if (!info.isReadable())
        return QStringLiteral("no permission to read it");
    if (info.size() > cap)
        return QStringLiteral("larger than %1 MiB").arg(cap / (1024 * 1024));
    return QStringLiteral("it could not be read");
}

QString jsonError(std::string_view text)
{
    // Checked first: the parser would accept a well-formed text of any depth.
    if (QString bounds = jsonread::boundsProblem(text); !bounds.isEmpty())
        return bounds;
    try {
        const auto value = nlohmann::json::parse(text.begin(), text.end());
        Q_UNUSED(value);
        return {};
    } catch (const nlohmann::json::parse_error& e) {
        return plainParseError(QString::fromUtf8(e.what()));
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
}

} // namespace tarnwick::problem
