// SPDX-License-Identifier: MIT
#include "CommandTable.h"

#include "DoorClient.h"

#include "EngineCommands.h"
#include "FindingsFollow.h"
#include "RecordJson.h"
#include "RuleCommands.h"
#include "StandardStreams.h"
#include "StatusReport.h"
#include "VisibleText.h"

#include "FindingsSearch.h"
#include "JsonRead.h"

#include <QDateTime>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <string>

namespace tarnwick::cli {

// Walks the arguments once, left to right. A word that does not start with "-", a lone "-", and
// every word after "--" are positional. Anything else must be a listed flag or a listed valued
// option, or parsing stops with a usage error. For example, with --limit valued, {"--limit", "5",
// "x"} gives values {--limit: "5"} and positionals {"x"}. A word such as "-5" counts as an option,
// so it is rejected as unknown unless it comes after "--".
std::optional<ParsedArgs> parseArgs(const CliContext& ctx, const QStringList& args,
                                    const QStringList& flags, const QStringList& valued)
{
    ParsedArgs out;
    bool optionsEnded = false;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        // optionsEnded is tested first, so after "--" even "--limit" is kept as a plain
        // positional.
        if (optionsEnded || !a.startsWith(QLatin1Char('-')) || a == QLatin1String("-")) {
            out.positionals.append(a);
            continue;
        }
        // The "--" itself is consumed and never appears among the positionals.
        if (a == QLatin1String("--")) {
            optionsEnded = true;
            continue;
        }
        // The name is the text before the first '=', so "--limit=5" gives name "--limit" and value
        // "5".
        const qsizetype eq = a.indexOf(QLatin1Char('='));
        const QString name = eq < 0 ? a : a.left(eq);
        // A flag written with a value, such as "--follow=1", fails this test and then the valued
        // test, so it ends as "unknown option '--follow=1'". A repeated flag collapses into the
        // set.
        if (flags.contains(name) && eq < 0) {
            out.flags.insert(name);
        } else if (valued.contains(name)) {
            // QHash::insert replaces an existing key, so the last occurrence wins: "--limit 3
            // --limit 7" keeps "7".
            if (eq >= 0) {
                out.values.insert(name, a.mid(eq + 1));
            } else if (i + 1 < args.size()) {
                // The next word is taken as the value even when it starts with "-", so "--grep
                // --limit" searches for the text "--limit".
                out.values.insert(name, args[++i]);
            } else {
                // usage prints the error. Its kUsage result is dropped here, and callers turn
                // nullopt back into kUsage themselves.
                ctx.usage(QStringLiteral("%1 needs a value").arg(name));
                return std::nullopt;
            }
        } else {
            ctx.usage(QStringLiteral("unknown option '%1'").arg(a));
            return std::nullopt;
        }
    }
    return out;
}

namespace {

// Reports only the first extra argument. Callers reach this only after finding positionals
// non-empty, which front() requires.
int noArguments(CliContext& ctx, const ParsedArgs& parsed)
{
    return ctx.usage(QStringLiteral("unexpected argument '%1'").arg(parsed.positionals.front()));
}

// Formats in the QDateTime's own time spec with a 24-hour clock, so every row of the list has the
// same width.
QString timeText(const QDateTime& t)
{
    return t.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// Validates every option before reading anything. It then either hands off to followFindings or
// reads a list once, filters it newest first, and prints it as JSON or as text.
int runFindings(CliContext& ctx, const QStringList& args)
{
    const auto parsed = parseArgs(ctx, args, {QStringLiteral("--follow")},
                                  {QStringLiteral("--source"), QStringLiteral("--limit"), QStringLiteral("--grep"),
                                   QStringLiteral("--since"), QStringLiteral("--until")});
    if (!parsed)
        return CliContext::kUsage;
    if (!parsed->positionals.isEmpty())
        return noArguments(ctx, *parsed);
    std::optional<Source> source;
    if (parsed->values.contains(QStringLiteral("--source"))) {
        source = sourceFromName(parsed->values.value(QStringLiteral("--source")));
        // sourceFromName gives nullopt for a name it does not know; the names listed in the
        // message are only text for the user.
        if (!source)
            return ctx.usage(QStringLiteral("unknown source '%1' (network, process, persistence, files, dns, system)")
                                 .arg(parsed->values.value(QStringLiteral("--source"))));
    }
    // -1 stands for no limit. --limit 0 is accepted and prints nothing, because the loop below
    // stops before taking the first finding.
    qsizetype limit = -1;
    if (parsed->values.contains(QStringLiteral("--limit"))) {
        bool ok = false;
        limit = parsed->values.value(QStringLiteral("--limit")).toLongLong(&ok);
        // toLongLong fails on empty text, on spaces inside the number and on overflow, so all of
        // these give the same usage error as a negative number.
        if (!ok || limit < 0)
            return ctx.usage(QStringLiteral("--limit needs a whole number of 0 or more"));
    }
    // --grep, --since and --until search the whole history (the log and
    // its rotated files), not only the tail the panel shows.
    FindingsQuery query;
    query.source = source;
    // Giving the option is enough to switch to the full search, even with empty text: "--grep="
    // still searches the whole history, with an empty query text.
    const bool search = parsed->values.contains(QStringLiteral("--grep"))
        || parsed->values.contains(QStringLiteral("--since")) || parsed->values.contains(QStringLiteral("--until"));
    query.text = parsed->values.value(QStringLiteral("--grep"));
    for (const char* option : {"--since", "--until"}) {
        const QString name = QString::fromLatin1(option);
        if (!parsed->values.contains(name))
            continue;
        // The second argument is true only for --until; the help text says a date alone reaches to
        // its end there.
        const auto when = parseLocalTime(parsed->values.value(name), name == QLatin1String("--until"));
        if (!when)
            return ctx.usage(QStringLiteral("%1 needs a local time such as 2026-03-03 or \"2026-03-03 14:05\"").arg(name));
        (name == QLatin1String("--since") ? query.since : query.until) = when;
    }
    // This check comes after the times are parsed, so a bad --since is reported as a bad time
    // rather than as a clash with --follow.
    if (parsed->flags.contains(QStringLiteral("--follow"))) {
        if (search)
            return ctx.usage(QStringLiteral("--follow cannot be used with --grep, --since or --until"));
        // followFindings gets only the source and the limit, which is why the three search options
        // are refused with --follow.
        return followFindings(ctx, source, limit);
    }

    // searchFindings gets the query with its source set. readAlerts gives only the tail the panel
    // shows. In both cases the source is tested again in the loop below.
    const QList<Alert> alerts = search ? searchFindings(ctx.data.logFile(), query) : ctx.data.readAlerts();
    QList<Alert> shown;
    // The list is walked from its end, so the newest finding comes first. The limit counts only
    // findings that pass the source test: with --limit 2 --source dns, non-dns findings are
    // skipped until two dns findings are taken.
    for (auto it = alerts.crbegin(); it != alerts.crend(); ++it) { // newest first
        if (limit >= 0 && shown.size() >= limit)
            break;
        if (!source || it->source == *source)
            shown.append(*it);
    }

    // In JSON mode an empty result is an empty array, never the "No findings" text.
    if (ctx.json) {
        Json array = Json::array();
        for (const Alert& a : shown)
            array.push_back(alertJson(a));
        ctx.printJson(array);
        return CliContext::kDone;
    }
    if (shown.isEmpty()) {
        ctx.print(QStringLiteral("No findings\n"));
        return CliContext::kDone;
    }
    QString text;
    for (const Alert& a : shown)
        text += findingText(a);
    ctx.print(text);
    return CliContext::kDone;
}

// Takes no options or arguments, so any word after "stats" is a usage error. It prints the
// engine's counters once.
int runStats(CliContext& ctx, const QStringList& args)
{
    const auto parsed = parseArgs(ctx, args, {});
    if (!parsed)
        return CliContext::kUsage;
    if (!parsed->positionals.isEmpty())
        return noArguments(ctx, *parsed);
    const GuardStats s = ctx.data.readStats();
    if (ctx.json) {
        ctx.printJson(statsJson(s));
        return CliContext::kDone;
    }
    // Each chained arg fills the lowest-numbered marker still left, so the five values land in
    // order %1 to %5. Uptime is shown both as a label and in raw seconds.
    ctx.print(QStringLiteral("Total alerts:   %1\nActions taken:  %2\nUptime:         %3 (%4 s)\nRisk score:     %5\n")
                  .arg(s.totalAlerts)
                  .arg(s.actions)
                  .arg(s.uptimeLabel())
                  .arg(s.uptimeSecs)
                  .arg(s.peakRisk));
    return CliContext::kDone;
}

// Reads the watched connections and optionally keeps only those for which suspicious() is true.
int runConns(CliContext& ctx, const QStringList& args)
{
    const auto parsed = parseArgs(ctx, args, {QStringLiteral("--suspicious")});
    if (!parsed)
        return CliContext::kUsage;
    if (!parsed->positionals.isEmpty())
        return noArguments(ctx, *parsed);
    const bool onlySuspicious = parsed->flags.contains(QStringLiteral("--suspicious"));
    QList<Conn> conns = ctx.data.readConns();
    // removeIf drops every connection that is not suspicious, in place, before either output mode
    // sees the list.
    if (onlySuspicious)
        conns.removeIf([](const Conn& c) { return !c.suspicious(); });

    if (ctx.json) {
        Json array = Json::array();
        for (const Conn& c : conns)
            array.push_back(connJson(c));
        ctx.printJson(array);
        return CliContext::kDone;
    }
    if (conns.isEmpty()) {
        ctx.print(QStringLiteral("No outbound connections\n"));
        return CliContext::kDone;
    }
    QString text;
    for (const Conn& c : conns) {
        // Fixed columns: the pid right-justified to 7 characters, then image, address with port,
        // and state padded to 20, 28 and 12. leftJustified does not truncate by default, so a
        // longer value pushes the later columns right. Every engine-supplied text goes through
        // visible::line before it is printed.
        text += QStringLiteral("%1  %2  %3  %4  %5\n")
                    .arg(QString::number(c.pid).rightJustified(7), visible::line(c.image).leftJustified(20),
                         visible::line(c.remoteAddr + QLatin1Char(' ') + QString::number(c.remotePort)).leftJustified(28),
                         visible::line(c.state).leftJustified(12),
                         visible::line(c.suspicious() ? c.flag.toUpper() : c.flag));
    }
    ctx.print(text);
    return CliContext::kDone;
}

// Shared by "config" and both save paths, so all of them print a configuration the same way.
int showConfig(CliContext& ctx, const GuardConfig& config)
{
    if (ctx.json) {
        Json document = Json::object();
        // The config's own JSON text is parsed back into a value, so it nests as an object under
        // "config" instead of appearing as one quoted string.
        document["config"] = Json::parse(config.toJson().toStdString());
        document["intensity"] = config.intensity().toStdString();
        ctx.printJson(document);
    } else {
        // Text mode prints the bytes toJson produced, plus a line feed.
        ctx.print(QString::fromUtf8(config.toJson()) + QLatin1Char('\n'));
    }
    return CliContext::kDone;
}

// Saves one change, made on the file as it is now. A file that could not be
// read is kept beside itself first, and the user is told where.
int saveConfig(CliContext& ctx, const ConfigEdit& edit)
{
    // Two ways to write. When the folder belongs to root and this process is not root, the whole
    // new file is sent to the door. Otherwise changeConfig edits the file directly.
    if (changesGoThroughDoor(ctx.data.dataDir())) {
        // The file as it is, with the change on top: keys this version does
        // not know are sent back as they were.
        const Checked<GuardConfig> read = ctx.data.readConfigChecked();
        // The edit is applied to whatever readConfigChecked returns; its status is not looked at
        // on this path.
        const GuardConfig edited = edit(read.value);
        Json config = Json::object();
        // Starting from the file's raw object keeps keys GuardConfig does not model. If the file
        // cannot be read or is not an object, config stays empty and only the edited fields are
        // sent.
        if (const auto bytes = jsonread::readWholeFile(ctx.data.configFile())) {
            if (auto current = jsonread::parseObject(jsonread::view(*bytes)))
                config = std::move(*current);
        }
        // Each field of the edited config overwrites the same key. With ordered_json, existing
        // keys keep their place and new ones are appended. For example, a file
        // {"x":1,"ntfy_topic":"a"} edited to topic "b" is sent as {"x":1,"ntfy_topic":"b", ...the
        // other fields}.
        if (const auto fields = jsonread::parseObject(edited.toJson().toStdString())) {
            for (auto it = fields->begin(); it != fields->end(); ++it)
                config[it.key()] = it.value();
        }
        Json request = Json::object();
        request["action"] = "set-config";
        request["config"] = std::move(config);
        // The request is one compact JSON object, {"action":"set-config","config":{...}}.
        const DoorReply reply = askDoor(ctx.data.dataDir(), QByteArray::fromStdString(request.dump()));
        if (!reply.ok) {
            ctx.error(QStringLiteral("the configuration was not changed: %1").arg(reply.message));
            return CliContext::kFailed;
        }
        // What is shown is the config computed here, not a fresh read of the file the door wrote.
        if (ctx.json)
            return showConfig(ctx, edited);
        ctx.print(QStringLiteral("Saved. Protection level: %1\n").arg(edited.intensity()));
        return CliContext::kDone;
    }
    // changeConfig runs the edit itself and reports the config it saved, the earlier read status,
    // and any copy it kept.
    const ConfigChange change = ctx.data.changeConfig(edit);
    // This warning comes before the success test: a kept copy is reported whether or not the write
    // that followed succeeded.
    if (!change.keptCopy.isEmpty())
        ctx.error(QStringLiteral("%1 could not be read (%2); it is kept as %3 and the change was made on the defaults")
                      .arg(ctx.data.configFile(), change.before.error, change.keptCopy));
    if (!change.ok) {
        // Two failures are told apart: an unreadable file that could not be copied aside, in which
        // case nothing was written, or a plain write failure.
        ctx.error(change.before.unreadable()
                      ? QStringLiteral("%1 could not be read (%2) and no copy of it could be kept (%3); nothing was written")
                            .arg(ctx.data.configFile(), change.before.error, change.error)
                      : QStringLiteral("could not write %1").arg(ctx.data.configFile()));
        return CliContext::kFailed;
    }
    if (ctx.json)
        return showConfig(ctx, change.saved);
    ctx.print(QStringLiteral("Saved. Protection level: %1\n").arg(change.saved.intensity()));
    return CliContext::kDone;
}

// Bare "config" only shows the configuration. Any positional left here is reported as an unknown
// subcommand, because "set" and "preset" have their own, longer table entries.
int runConfig(CliContext& ctx, const QStringList& args)
{
    const auto parsed = parseArgs(ctx, args, {});
    if (!parsed)
        return CliContext::kUsage;
    if (!parsed->positionals.isEmpty())
        return ctx.usage(QStringLiteral("unknown subcommand '%1' (set, preset)").arg(parsed->positionals.front()));
    const Checked<GuardConfig> read = ctx.data.readConfigChecked();
    // An unreadable file is a warning on standard error, not a failure: the defaults are shown and
    // the exit code stays kDone.
    if (read.status.unreadable())
        ctx.error(QStringLiteral("%1 could not be read (%2); these are the defaults")
                      .arg(ctx.data.configFile(), read.status.error));
    return showConfig(ctx, read.value);
}

// Needs exactly KEY and VALUE. The pair is validated before any file is touched, and the change is
// then saved through saveConfig.
int runConfigSet(CliContext& ctx, const QStringList& args)
{
    const auto parsed = parseArgs(ctx, args, {});
    if (!parsed)
        return CliContext::kUsage;
    if (parsed->positionals.size() != 2)
        return ctx.usage(QStringLiteral("needs KEY and VALUE"));
    const QString key = parsed->positionals[0];
    const QByteArray raw = parsed->positionals[1].toUtf8();
    // VALUE is JSON when it reads as JSON, else it is a text.
    std::string value = raw.toStdString();
    // When VALUE does not parse as JSON, it becomes a JSON string: not indented, non-ASCII kept as
    // is, and invalid UTF-8 replaced rather than throwing. So hello becomes "hello", while 12 and
    // true stay a number and a boolean. To store the text 12, the user has to pass "12" with its
    // quotes.
    if (!jsonread::parse(value))
        value = Json(value).dump(-1, ' ', false, Json::error_handler_t::replace);

    // The key and value are checked on the defaults before anything is read
    // or written; the change itself is made on the file as it is then.
    const GuardConfig defaults;
    // Validation runs on a default GuardConfig, so a broken file on disk cannot turn a good key
    // into an error here.
    if (!defaults.withKey(key, value)) {
        // Trying "null" tells a bad key from a bad value: a key that takes null counts as known,
        // so only its value was wrong.
        if (!defaults.withKey(key, "null"))
            return ctx.usage(QStringLiteral("unknown key '%1'").arg(key));
        return ctx.usage(QStringLiteral("'%1' is not a valid value for %2").arg(parsed->positionals[1], key));
    }
    // key and value are captured by copy for saveConfig. If the current config rejects the value,
    // value_or returns it unchanged and that unchanged config is still saved.
    return saveConfig(ctx, [key, value](const GuardConfig& current) {
        return current.withKey(key, value).value_or(current);
    });
}

int runConfigPreset(CliContext& ctx, const QStringList& args)
{
    const auto parsed = parseArgs(ctx, args, {});
    if (!parsed)
        return CliContext::kUsage;
    if (parsed->positionals.size() != 1)
        return ctx.usage(QStringLiteral("needs one preset name"));
    // Built once, on the first call. Its spelling is the one that gets stored.
    static const QStringList presets{QStringLiteral("Monitor"), QStringLiteral("Balanced"), QStringLiteral("Aggressive"),
                                     QStringLiteral("Enterprise")};
    // The match ignores letter case, and the stored name comes from the list, so "balanced" is
    // saved as "Balanced".
    const auto it = std::find_if(presets.begin(), presets.end(), [&](const QString& p) {
        return p.compare(parsed->positionals[0], Qt::CaseInsensitive) == 0;
    });
    if (it == presets.end())
        return ctx.usage(QStringLiteral("unknown preset '%1' (%2)").arg(parsed->positionals[0], presets.join(QLatin1String(", "))));
    const QString preset = *it;
    return saveConfig(ctx, [preset](const GuardConfig& current) { return current.withIntensity(preset); });
}

// Serves both "quarantine" and "quarantine list", which is why a stray word is answered with all
// three subcommands.
int runQuarantineList(CliContext& ctx, const QStringList& args)
{
    const auto parsed = parseArgs(ctx, args, {});
    if (!parsed)
        return CliContext::kUsage;
    if (!parsed->positionals.isEmpty())
        return ctx.usage(QStringLiteral("unknown subcommand '%1' (list, restore, delete)").arg(parsed->positionals.front()));
    const auto items = ctx.data.readQuarantine();
    if (ctx.json) {
        Json array = Json::array();
        for (const auto& item : items)
            array.push_back(quarantineJson(item));
        ctx.printJson(array);
        return CliContext::kDone;
    }
    if (items.isEmpty()) {
        ctx.print(QStringLiteral("Quarantine is empty.\n"));
        return CliContext::kDone;
    }
    QString text;
    for (const auto& item : items) {
        // Two lines per item: id, time, size and original path, then the reason indented below.
        // The first arg pair fills %1 and %2, the size fills %3, and the last pair fills %4 and
        // %5.
        text += QStringLiteral("%1  %2  %3 bytes  %4\n    %5\n")
                    .arg(visible::line(item.id), timeText(item.ts))
                    .arg(item.size)
                    .arg(visible::line(item.originalPath), visible::line(item.reason));
    }
    ctx.print(text);
    return CliContext::kDone;
}

// Restore and delete act on the listed item whose id is exactly ID.
int runQuarantineAction(CliContext& ctx, const QStringList& args, bool restore)
{
    const auto parsed = parseArgs(ctx, args, {});
    if (!parsed)
        return CliContext::kUsage;
    if (parsed->positionals.size() != 1)
        return ctx.usage(QStringLiteral("needs one ID"));
    const QString id = parsed->positionals[0];
    const auto items = ctx.data.readQuarantine();
    // The comparison is exact and case-sensitive. The iterator stays valid to the end because
    // items is a local, unchanged list.
    const auto it = std::find_if(items.begin(), items.end(), [&](const QuarantineItem& i) { return i.id == id; });
    if (it == items.end()) {
        ctx.error(QStringLiteral("no quarantined item has the id '%1'").arg(id));
        return CliContext::kFailed;
    }
    QString kept;
    // Through the door only deletion is possible. A restore is refused with the sudo form of the
    // command, and kept stays empty on this path.
    if (changesGoThroughDoor(ctx.data.dataDir())) {
        if (restore) {
            ctx.error(QStringLiteral("the quarantine belongs to root: restoring a file from it needs root "
                                     "(sudo tarnwickctl quarantine restore %1)").arg(visible::line(id)));
            return CliContext::kFailed;
        }
        // The door request is {"action":"quarantine-delete","id":ID}.
        Json request = Json::object();
        request["action"] = "quarantine-delete";
        request["id"] = id.toStdString();
        const DoorReply reply = askDoor(ctx.data.dataDir(), QByteArray::fromStdString(request.dump()));
        if (!reply.ok) {
            ctx.error(QStringLiteral("could not delete '%1': %2").arg(visible::line(id), reply.message));
            return CliContext::kFailed;
        }
    } else if (restore) {
        const QuarantineResult result = ctx.data.restoreQuarantine(*it);
        if (!result) {
            ctx.error(QStringLiteral("could not restore '%1' to %2: %3").arg(id, it->originalPath, result.message()));
            return CliContext::kFailed;
        }
        // keptId is non-empty when a different file at the original path was moved into the
        // quarantine before the restore.
        kept = result.keptId;
    } else if (!ctx.data.deleteQuarantine(*it)) {
        ctx.error(QStringLiteral("could not delete '%1'").arg(id));
        return CliContext::kFailed;
    }
    // kept_id appears in the JSON only when a file was displaced.
    if (ctx.json) {
        Json document = Json::object();
        document["ok"] = true;
        document["id"] = id.toStdString();
        if (!kept.isEmpty())
            document["kept_id"] = kept.toStdString();
        ctx.printJson(document);
    } else if (restore) {
        // it still holds the record read before the action, so the name and path printed are those
        // of the restored item.
        ctx.print(QStringLiteral("Restored %1 to %2\n").arg(visible::line(it->fileName()), visible::line(it->originalPath)));
        if (!kept.isEmpty())
            ctx.print(QStringLiteral("The file that was there is kept in the quarantine as %1\n").arg(kept));
    } else {
        ctx.print(QStringLiteral("Deleted %1 (%2)\n").arg(visible::line(id), visible::line(it->fileName())));
    }
    return CliContext::kDone;
}

// --yes and -y are the only flags accepted, so a non-empty flag set means the user already agreed.
int runClearLogs(CliContext& ctx, const QStringList& args)
{
    const auto parsed = parseArgs(ctx, args, {QStringLiteral("--yes"), QStringLiteral("-y")});
    if (!parsed)
        return CliContext::kUsage;
    if (!parsed->positionals.isEmpty())
        return noArguments(ctx, *parsed);
    const QString log = ctx.data.logFile();
    if (parsed->flags.isEmpty()) {
        // The question needs a terminal to answer it. Without one, and without --yes, the command
        // stops with a usage error before anything is cleared.
        if (!standardInputIsTerminal())
            return ctx.usage(QStringLiteral("no terminal to ask on; pass --yes to clear without asking"));
        // The prompt goes to standard error so standard output holds only the result, such as the
        // --json document. The flush makes the prompt visible before the read blocks.
        std::fputs(qPrintable(QStringLiteral("Empty the alert log %1? [y/N] ").arg(log)), stderr);
        std::fflush(stderr);
        std::string answer;
        // At end of input the answer stays empty, which counts as no.
        std::getline(std::cin, answer);
        // Surrounding spaces and letter case are ignored: "Y" and " yes " agree. Anything else,
        // including a bare Enter, leaves the log alone and exits kFailed.
        const QString a = QString::fromStdString(answer).trimmed().toLower();
        if (a != QLatin1String("y") && a != QLatin1String("yes")) {
            ctx.error(QStringLiteral("not cleared"));
            return CliContext::kFailed;
        }
    }
    if (changesGoThroughDoor(ctx.data.dataDir())) {
        // The door request is fixed and carries no path: the door decides which log it empties.
        const DoorReply reply = askDoor(ctx.data.dataDir(), QByteArray(R"({"action":"clear-log"})"));
        if (!reply.ok) {
            ctx.error(QStringLiteral("could not empty %1: %2").arg(log, reply.message));
            return CliContext::kFailed;
        }
    } else if (!ctx.data.clearLogs()) {
        ctx.error(QStringLiteral("could not empty %1").arg(log));
        return CliContext::kFailed;
    }
    // The JSON answer is just {"cleared":true}; failures above print nothing on standard output.
    if (ctx.json) {
        Json document = Json::object();
        document["cleared"] = true;
        ctx.printJson(document);
    } else {
        ctx.print(QStringLiteral("Alert log cleared.\n"));
    }
    return CliContext::kDone;
}

} // namespace

// Built once on the first call and then shared. Because the longest path that matches wins,
// entries such as "config" and "config set" can both sit in the table. The restore and delete
// entries differ only in the bool their lambdas pass to runQuarantineAction.
const QList<Command>& commands()
{
    static const QList<Command> table{
        {{QStringLiteral("status")}, {}, QStringLiteral("overview of the engine's files"),
         QStringLiteral("Threats today, the worst finding of the last 30 minutes, the engine's counters,\n"
                        "the quarantine and the watched connections."),
         runStatus},
        {{QStringLiteral("findings")},
         QStringLiteral("[--source NAME] [--limit N] [--grep TEXT] [--since TIME] [--until TIME] [--follow]"),
         QStringLiteral("the findings of the alert log, newest first"),
         QStringLiteral("The findings among the last 500 lines of the alert log, newest first.\n"
                        "  --source NAME  only this sentinel: network, process, persistence, files, dns, system\n"
                        "  --limit N      at most N findings\n"
                        "  --grep TEXT    findings whose title or detail holds TEXT (any letter case)\n"
                        "  --since TIME   findings at or after TIME, local: 2026-03-03 or \"2026-03-03 14:05\"\n"
                        "  --until TIME   findings at or before TIME (a date alone: to its end)\n"
                        "                 With any of these three the whole history is searched: the\n"
                        "                 log and the files the engine rotated it into.\n"
                        "  --follow       print those oldest first, then each new finding as the engine\n"
                        "                 appends it, until interrupted; the log may be emptied or\n"
                        "                 rotated meanwhile. With --json, one JSON object per line."),
         runFindings},
        {{QStringLiteral("stats")}, {}, QStringLiteral("the engine's counters"),
         QStringLiteral("Total alerts, actions taken, uptime and risk score."), runStats},
        {{QStringLiteral("conns")}, QStringLiteral("[--suspicious]"), QStringLiteral("the outbound connections the engine watches"),
         QStringLiteral("Listening sockets and connections without a remote end are left out.\n"
                        "  --suspicious   only connections the engine flagged"),
         runConns},
        {{QStringLiteral("config")}, {}, QStringLiteral("the engine's configuration"),
         QStringLiteral("Prints the configuration file as the panel would write it; with --json, the\n"
                        "configuration and its protection level."),
         runConfig},
        {{QStringLiteral("config"), QStringLiteral("set")}, QStringLiteral("KEY VALUE"),
         QStringLiteral("change one key of the configuration"),
         QStringLiteral("KEY is a key of the configuration file (for example ntfy_topic).\n"
                        "VALUE is read as JSON when it is JSON (true, 12, [\"a\"]), else as text."),
         runConfigSet},
        {{QStringLiteral("config"), QStringLiteral("preset")}, QStringLiteral("NAME"),
         QStringLiteral("apply a protection level"),
         QStringLiteral("NAME is Monitor, Balanced, Aggressive or Enterprise."), runConfigPreset},
        {{QStringLiteral("quarantine")}, {}, QStringLiteral("the quarantined files, newest first"),
         QStringLiteral("Same as 'quarantine list'. Subcommands: list, restore ID, delete ID."), runQuarantineList},
        {{QStringLiteral("quarantine"), QStringLiteral("list")}, {}, QStringLiteral("the quarantined files, newest first"),
         QStringLiteral("Each item with its id, time, size, original path and reason."), runQuarantineList},
        {{QStringLiteral("quarantine"), QStringLiteral("restore")}, QStringLiteral("ID"),
         QStringLiteral("put a quarantined file back where it was"),
         QStringLiteral("Puts the item's content back at its original path, then removes it from the\n"
                        "quarantine. A different file found there is first quarantined as a new item.\n"
                        "Refused when the content does not match its recorded SHA-256."),
         [](CliContext& ctx, const QStringList& args) { return runQuarantineAction(ctx, args, true); }},
        {{QStringLiteral("quarantine"), QStringLiteral("delete")}, QStringLiteral("ID"),
         QStringLiteral("delete a quarantined file for good"), QStringLiteral("Removes the item's content and record."),
         [](CliContext& ctx, const QStringList& args) { return runQuarantineAction(ctx, args, false); }},
        {{QStringLiteral("clear-logs")}, QStringLiteral("[--yes]"), QStringLiteral("empty the alert log"),
         QStringLiteral("Empties the alert log in place; the engine keeps appending to it.\n"
                        "  --yes, -y      do not ask (needed when not on a terminal)"),
         runClearLogs},
        {{QStringLiteral("start")}, {}, QStringLiteral("start the engine"),
         QStringLiteral("Starts the engine found beside tarnwickctl with \"run --detach\", through the\n"
                        "system's consent prompt when not running as administrator, and waits until it\n"
                        "holds the data folder. Nothing is launched when an engine already runs on the\n"
                        "folder. Fails, saying why, when no engine is found, consent is not given or the\n"
                        "engine exits at once."),
         runStart},
        {{QStringLiteral("stop")}, {}, QStringLiteral("stop the engine"),
         QStringLiteral("Stops the engine that holds the data folder's lock, and no other process,\n"
                        "through the system's consent prompt when it belongs to another user. With no\n"
                        "engine on the folder it says so and succeeds."),
         runStop},
        {{QStringLiteral("autostart")}, QStringLiteral("on|off|status"), QStringLiteral("start the panel at login"),
         QStringLiteral("Registers the panel beside tarnwickctl to start at login (on), removes it (off),\n"
                        "or shows whether it is registered (status)."),
         runAutostart},
        {{QStringLiteral("test-push")}, {}, QStringLiteral("send a test message to the phone"),
         QStringLiteral("Sends a test push to the ntfy server and topic of the configuration. Fails when\n"
                        "no topic is set or the server does not accept the message."),
         runTestPush},
    };
    // The rule commands are appended after the built-in ones, so the overview lists them last.
    // Both statics are set up once, on the first call.
    static const QList<Command> all = table + ruleCommands();
    return all;
}

} // namespace tarnwick::cli
