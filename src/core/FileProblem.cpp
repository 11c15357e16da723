// SPDX-License-Identifier: MIT
#include "FileProblem.h"

#include "JsonRead.h"

#include <QFileInfo>

#include <nlohmann/json.hpp>

namespace tarnwick::problem {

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
        // "[json.exception.parse_error.101] parse error at line 3, column 1: …"
        QString what = QString::fromUtf8(e.what());
        const qsizetype at = what.indexOf(QLatin1String("parse error"));
        if (at >= 0)
            what = what.mid(at);
        what.replace(QLatin1String("parse error at "), QString());
        return what;
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
}

} // namespace tarnwick::problem
