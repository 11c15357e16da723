// SPDX-License-Identifier: MIT
#include "CliContext.h"

#include "VisibleText.h"

#include <cstdio>

namespace tarnwick::cli {

namespace {

void writeTo(std::FILE* stream, const QByteArray& bytes)
{
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
    std::fflush(stream);
}

} // namespace

// Text for people carries names, paths and command lines of other programs:
// a control character or a bidirectional override in them is printed as a
// visible escape, so it can neither drive the terminal (retitle it, clear
// it, draw a false "All clear") nor reorder or add lines. JSON output
// escapes control characters by itself.
void CliContext::print(const QString& text) const
{
    writeTo(stdout, visible::lines(text).toUtf8());
}

void CliContext::printJson(const Json& document) const
{
    const std::string text = document.dump(-1, ' ', false, Json::error_handler_t::replace) + '\n';
    writeTo(stdout, QByteArray(text.data(), static_cast<qsizetype>(text.size())));
}

void CliContext::error(const QString& message) const
{
    writeTo(stderr, (QStringLiteral("tarnwickctl: ") + visible::lines(message) + QLatin1Char('\n')).toUtf8());
}

int CliContext::usage(const QString& message) const
{
    const QString where = commandName.isEmpty() ? QString() : commandName + QLatin1String(": ");
    const QString help = commandName.isEmpty() ? QStringLiteral("tarnwickctl --help")
                                               : QStringLiteral("tarnwickctl %1 --help").arg(commandName);
    error(where + message + QStringLiteral(" (see '%1')").arg(help));
    return kUsage;
}

} // namespace tarnwick::cli
