// SPDX-License-Identifier: MIT
#include "Cli.h"

#include "CliContext.h"
#include "CommandTable.h"

#include <algorithm>

namespace tarnwick::cli {

namespace {

// A command matches when its path is a prefix of `words`. Paths no longer than the best so far are
// skipped, so among matches of equal length the first in the table wins. For example, words "rule
// add x" against paths "rule" and "rule add" give "rule add", with `matched` set to 2.
const Command* longestMatch(const QStringList& words, qsizetype* matched)
{
    const Command* best = nullptr;
    *matched = 0;
    for (const Command& c : commands()) {
        if (c.path.size() > words.size() || c.path.size() <= *matched)
            continue;
        if (std::equal(c.path.begin(), c.path.end(), words.begin())) {
            best = &c;
            *matched = c.path.size();
        }
    }
    return best;
}

QString usageLine(const Command& c)
{
    QString line = QStringLiteral("tarnwickctl [--data-dir DIR] [--json] ") + c.path.join(QLatin1Char(' '));
    if (!c.synopsis.isEmpty())
        line += QLatin1Char(' ') + c.synopsis;
    return line;
}

QString overview()
{
    QString text = QStringLiteral(
        "Usage: tarnwickctl [--data-dir DIR] [--json] COMMAND [ARGS]\n\n"
        "Reads and changes the files in Tarnwick's engine data folder.\n\nCommands:\n");
    // The width of the widest left column, so that every summary starts in the same column after
    // leftJustified pads the shorter entries.
    qsizetype width = 0;
    QList<QPair<QString, QString>> rows;
    for (const Command& c : commands()) {
        QString left = c.path.join(QLatin1Char(' '));
        if (!c.synopsis.isEmpty())
            left += QLatin1Char(' ') + c.synopsis;
        width = std::max(width, left.size());
        rows.append({left, c.summary});
    }
    for (const auto& [left, summary] : rows)
        text += QStringLiteral("  %1  %2\n").arg(left.leftJustified(width), summary);
    text += QStringLiteral(
        "\nGlobal options:\n"
        "  --data-dir DIR  the data folder itself (the folder holding Tarnwick.log.jsonl)\n"
        "  --json          one JSON document on standard output\n"
        "  -h, --help      this help; after a command, that command's help\n\n"
        "Exit codes: 0 done, 1 the action failed or nothing matched the ID, 2 usage error.\n");
    return text;
}

} // namespace

int Cli::run(const QStringList& args)
{
    CliContext ctx;
    std::optional<QString> dataDir;
    bool help = false;
    QStringList rest;

    // Global options may stand anywhere before "--".
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        // "--" itself goes into `rest` with everything after it, and it also ends the command
        // words below.
        if (a == QLatin1String("--")) {
            rest.append(args.mid(i));
            break;
        }
        if (a == QLatin1String("--json")) {
            ctx.json = true;
        } else if (a == QLatin1String("-h") || a == QLatin1String("--help")) {
            help = true;
        } else if (a == QLatin1String("--data-dir")) {
            if (i + 1 >= args.size())
                return ctx.usage(QStringLiteral("--data-dir needs a folder"));
            dataDir = args[++i];
        } else if (a.startsWith(QLatin1String("--data-dir="))) {
            // An empty value after "=" is turned away by the check that follows.
            dataDir = a.mid(int(qstrlen("--data-dir=")));
        } else {
            rest.append(a);
        }
    }
    if (dataDir && dataDir->isEmpty())
        return ctx.usage(QStringLiteral("--data-dir needs a folder"));
    if (dataDir)
        ctx.data = EngineData::atFolder(*dataDir);
    // Runs before dispatch, so help and unknown commands also create the folder.
    ctx.data.ensureDataDir();

    // The command is the longest run of leading words that names one.
    QStringList words;
    // Words end at the first argument starting with '-', so plain words after an option are
    // arguments, not part of the command path.
    for (const QString& a : rest) {
        if (a.startsWith(QLatin1Char('-')))
            break;
        words.append(a);
    }
    qsizetype matched = 0;
    const Command* command = longestMatch(words, &matched);

    if (!command) {
        // Help gives the overview only when no words were given; with `tarnwickctl --verbose`,
        // `rest` holds "--verbose" and `words` is empty, so the message is "unknown option
        // '--verbose'".
        if (help && words.isEmpty()) {
            ctx.print(overview());
            return CliContext::kDone;
        }
        if (words.isEmpty())
            return ctx.usage(rest.isEmpty() ? QStringLiteral("missing command")
                                            : QStringLiteral("unknown option '%1'").arg(rest.front()));
        return ctx.usage(QStringLiteral("unknown command '%1'").arg(words.front()));
    }
    // Set before help and dispatch, so usage errors from the command name it.
    ctx.commandName = command->path.join(QLatin1Char(' '));
    if (help) {
        ctx.print(QStringLiteral("Usage: %1\n\n%2\n").arg(usageLine(*command), command->help));
        return CliContext::kDone;
    }
    // The path words are the first `matched` entries of `rest`, so the command receives only what
    // follows them, options and "--" included.
    return command->run(ctx, rest.mid(matched));
}

} // namespace tarnwick::cli
