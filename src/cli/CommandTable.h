// SPDX-License-Identifier: MIT
#pragma once

#include "CliContext.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace tarnwick::cli {

// One entry of tarnwickctl's dispatch table. `path` is the command as typed
// ({"quarantine", "restore"}); the longest path that matches the leading
// words wins and gets the remaining arguments (global options removed).
struct Command {
    QStringList path;
    QString synopsis;   // arguments and options after the path, for the help
    QString summary;    // one line in the overview
    QString help;       // the command's own help, after its usage line
    std::function<int(CliContext&, const QStringList& args)> run;
};

// Every command, in the order the overview lists them.
const QList<Command>& commands();

// A command's own options and positional arguments.
struct ParsedArgs {
    QSet<QString> flags;
    QHash<QString, QString> values;
    QStringList positionals;
};

// Splits `args` by the options a command accepts ("--name" flags, "--name
// VALUE" or "--name=VALUE" options; "--" ends the options). An unknown option
// or a missing value prints a usage error and gives nullopt.
std::optional<ParsedArgs> parseArgs(const CliContext& ctx, const QStringList& args,
                                    const QStringList& flags, const QStringList& valued = {});

} // namespace tarnwick::cli
