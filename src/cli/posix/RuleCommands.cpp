// SPDX-License-Identifier: MIT
// The rules commands read what the running engine published in its data
// folder ("Tarnwick.rules.json": every rule it can raise, after the
// overrides, as it loaded them), so they show the engine's truth, built-in
// behaviours included, and need no rights over the rule folders. `rules test`
// reads a file with the engine's own rule library.
#include "RuleCommands.h"

#include "linux/EngineLock.h"
#include "linux/PidFd.h"
#include "rules/files/RuleFolders.h"
#include "rules/files/RuleSet.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <algorithm>
#include <csignal>
#include <cerrno>

namespace tarnwick::cli {

namespace {

using engine::RuleError;
using engine::RuleRow;
using engine::RulesState;

const QString kStateFile = QStringLiteral("Tarnwick.rules.json");
const QString kLockFile = QStringLiteral("Tarnwick.engine.lock");

QString statePath(const CliContext& ctx)
{
    return QDir(ctx.data.dataDir()).filePath(kStateFile);
}

// Both failures print their own error and return nothing, and every caller then returns kFailed.
// At most 16 MiB is read, so only the first 16 MiB of a larger file reaches the parser.
std::optional<RulesState> readState(CliContext& ctx)
{
    QFile f(statePath(ctx));
    if (!f.open(QIODevice::ReadOnly)) {
        ctx.error(QStringLiteral("no rules list in %1: the engine writes it when it starts and on each reload")
                      .arg(ctx.data.dataDir()));
        return std::nullopt;
    }
    auto state = engine::parseRulesState(f.read(16 * 1024 * 1024));
    if (!state)
        ctx.error(QStringLiteral("%1 is not a rules list").arg(statePath(ctx)));
    return state;
}

QString severityText(Severity s)
{
    // Lower case, and shared by the JSON and text forms so both spell a severity the same way.
    return severityName(s).toLower();
}

Json rowJson(const RuleRow& r)
{
    Json j = Json::object();
    j["id"] = r.id.toStdString();
    j["title"] = r.title.toStdString();
    j["origin"] = r.origin.toStdString();
    j["state"] = r.state.toStdString();
    j["reason"] = r.reason.toStdString();
    j["severity"] = severityText(r.severity).toStdString();
    j["re_rated"] = r.reRated;
    j["technique"] = r.technique.toStdString();
    Json tags = Json::array();
    for (const QString& t : r.tags)
        tags.push_back(t.toStdString());
    j["tags"] = tags;
    j["event"] = r.event.toStdString();
    j["source"] = r.source.toStdString();
    j["file"] = r.file.toStdString();
    // Lines are stored zero-based, with a negative value for none. The output is one-based with 0
    // for none: a stored 4 prints as 5, and -1 prints as 0.
    j["line"] = r.line >= 0 ? r.line + 1 : 0;
    j["author"] = r.author.toStdString();
    j["level"] = r.level.toStdString();
    j["status"] = r.status.toStdString();
    j["exceptions"] = r.exceptions;
    return j;
}

Json errorJson(const RuleError& e)
{
    Json j = Json::object();
    j["file"] = e.file.toStdString();
    j["line"] = e.line >= 0 ? e.line + 1 : 0;
    j["reason"] = e.reason.toStdString();
    return j;
}

QString padded(const QString& s, qsizetype width)
{
    return s.leftJustified(width, QLatin1Char(' '));
}

int runRulesList(CliContext& ctx, const QStringList& args)
{
    // --state and --origin take values. They are checked before the rules list is read, so a bad
    // filter is a usage error even when no engine has written the list.
    const auto parsed = parseArgs(ctx, args, {}, {QStringLiteral("--state"), QStringLiteral("--origin")});
    if (!parsed)
        return CliContext::kUsage;
    if (!parsed->positionals.isEmpty())
        return ctx.usage(QStringLiteral("unexpected argument '%1'").arg(parsed->positionals.front()));
    const QString state = parsed->values.value(QStringLiteral("--state"));
    const QString origin = parsed->values.value(QStringLiteral("--origin"));
    if (!state.isEmpty() && state != QLatin1String("enabled") && state != QLatin1String("disabled")
        && state != QLatin1String("skipped"))
        return ctx.usage(QStringLiteral("--state takes enabled, disabled or skipped"));
    if (!origin.isEmpty() && origin != QLatin1String("built-in") && origin != QLatin1String("file")
        && origin != QLatin1String("sigma"))
        return ctx.usage(QStringLiteral("--origin takes built-in, file or sigma"));
    const auto s = readState(ctx);
    if (!s)
        return CliContext::kFailed;
    QList<RuleRow> shown;
    for (const RuleRow& r : s->rows) {
        // An empty filter matches every row. When both filters are given, a row must match both.
        if ((state.isEmpty() || r.state == state) && (origin.isEmpty() || r.origin == origin))
            shown << r;
    }
    if (ctx.json) {
        Json doc = Json::object();
        Json rows = Json::array();
        for (const RuleRow& r : shown)
            rows.push_back(rowJson(r));
        doc["rules"] = rows;
        Json errors = Json::array();
        // The rule file errors are listed in full whatever the filters are.
        for (const RuleError& e : s->errors)
            errors.push_back(errorJson(e));
        doc["errors"] = errors;
        ctx.printJson(doc);
        return CliContext::kDone;
    }
    // The ID column is at least 2 wide, for its header, and at most 40. leftJustified does not
    // truncate, so a longer id pushes its own title to the right.
    qsizetype idWidth = 2;
    for (const RuleRow& r : shown)
        idWidth = std::max(idWidth, std::min<qsizetype>(r.id.size(), 40));
    QString out = QStringLiteral("%1  %2  %3  %4  %5\n")
                      .arg(padded(QStringLiteral("STATE"), 8), padded(QStringLiteral("SEVERITY"), 8),
                           padded(QStringLiteral("ORIGIN"), 8), padded(QStringLiteral("ID"), idWidth), QStringLiteral("TITLE"));
    // Index 0 counts enabled rows, 1 disabled rows, and 2 any other state, which the summary calls
    // skipped.
    int counts[3] = {0, 0, 0};
    for (const RuleRow& r : shown) {
        QString title = r.title;
        if (r.state == QLatin1String("skipped"))
            title += QStringLiteral(" (skipped: %1)").arg(r.reason);
        else if (r.reRated)
            title += QStringLiteral(" (re-rated)");
        out += QStringLiteral("%1  %2  %3  %4  %5\n")
                   .arg(padded(r.state, 8), padded(severityText(r.severity), 8), padded(r.origin, 8), padded(r.id, idWidth),
                        title);
        ++counts[r.state == QLatin1String("enabled") ? 0 : r.state == QLatin1String("disabled") ? 1 : 2];
    }
    out += QStringLiteral("%1 rules: %2 enabled, %3 disabled, %4 skipped.\n")
               .arg(shown.size())
               .arg(counts[0])
               .arg(counts[1])
               .arg(counts[2]);
    // Errors come after the summary line, as the help text promises.
    for (const RuleError& e : s->errors)
        out += QStringLiteral("error: %1\n").arg(e.text());
    ctx.print(out);
    return CliContext::kDone;
}

int runRulesShow(CliContext& ctx, const QStringList& args)
{
    const auto parsed = parseArgs(ctx, args, {});
    if (!parsed)
        return CliContext::kUsage;
    if (parsed->positionals.size() != 1)
        return ctx.usage(QStringLiteral("needs the id of one rule"));
    const QString id = parsed->positionals.front();
    const auto s = readState(ctx);
    if (!s)
        return CliContext::kFailed;
    // Exact, case-sensitive match; the first row with the id wins.
    const auto it = std::find_if(s->rows.cbegin(), s->rows.cend(), [&](const RuleRow& r) { return r.id == id; });
    if (it == s->rows.cend()) {
        ctx.error(QStringLiteral("no rule has the id '%1'").arg(id));
        return CliContext::kFailed;
    }
    const RuleRow& r = *it;
    // The JSON form is the list row plus the description and the ids of the overrides that changed
    // the rule.
    if (ctx.json) {
        Json j = rowJson(r);
        j["description"] = r.description.toStdString();
        Json by = Json::array();
        for (const QString& o : r.overriddenBy)
            by.push_back(o.toStdString());
        j["overridden_by"] = by;
        ctx.printJson(j);
        return CliContext::kDone;
    }
    QStringList lines;
    // Empty values are skipped, so the text shows only what the engine knows. Labels with their
    // colon are padded to 13 characters, one more than "Description:".
    auto add = [&](const char* label, const QString& value) {
        if (!value.isEmpty())
            lines << QStringLiteral("%1 %2").arg(padded(QLatin1String(label) + QLatin1Char(':'), 13), value);
    };
    add("Id", r.id);
    add("Title", r.title);
    add("State", r.reason.isEmpty() ? r.state : QStringLiteral("%1 (%2)").arg(r.state, r.reason));
    add("Severity", severityText(r.severity) + (r.reRated ? QStringLiteral(" (re-rated)") : QString()));
    add("Origin", r.origin);
    add("Sentinel", r.source);
    add("Event", r.event);
    add("Technique", r.technique);
    add("Tags", r.tags.join(QStringLiteral(", ")));
    add("Level", r.level);
    add("Status", r.status);
    add("Author", r.author);
    // One-based, as in the list; a rule without a line shows its file alone.
    add("File", r.line >= 0 ? QStringLiteral("%1:%2").arg(r.file).arg(r.line + 1) : r.file);
    // Zero exceptions gives an empty value, so the line is left out.
    add("Exceptions", r.exceptions ? QString::number(r.exceptions) : QString());
    add("Overrides", r.overriddenBy.join(QStringLiteral(", ")));
    add("Description", r.description);
    ctx.print(lines.join(QLatin1Char('\n')) + QLatin1Char('\n'));
    return CliContext::kDone;
}

int runRulesTest(CliContext& ctx, const QStringList& args)
{
    const auto parsed = parseArgs(ctx, args, {});
    if (!parsed)
        return CliContext::kUsage;
    if (parsed->positionals.size() != 1)
        return ctx.usage(QStringLiteral("needs one rule file"));
    // Problems in the file are returned in content.errors rather than ending the command, so the
    // rules read before an error are still listed.
    const engine::RuleFileContent content = engine::loadRuleFile(parsed->positionals.front());
    if (ctx.json) {
        Json doc = Json::object();
        Json rules = Json::array();
        for (const engine::RuleDef& r : content.rules) {
            Json j = Json::object();
            j["id"] = r.id.toStdString();
            j["title"] = r.title.toStdString();
            j["line"] = r.line + 1;
            // A rule without a detection is skipped whatever its enabled flag says; only rules
            // with one are enabled or disabled.
            j["state"] = !r.detection ? "skipped" : r.enabled ? "enabled" : "disabled";
            j["reason"] = r.skipped.toStdString();
            j["severity"] = severityText(r.severity).toStdString();
            j["event"] = engine::ruleEventName(r.event).toStdString();
            rules.push_back(j);
        }
        doc["rules"] = rules;
        Json overrides = Json::array();
        for (const engine::RuleOverride& o : content.overrides) {
            Json j = Json::object();
            j["id"] = o.id.toStdString();
            j["line"] = o.line + 1;
            overrides.push_back(j);
        }
        doc["overrides"] = overrides;
        Json errors = Json::array();
        for (const RuleError& e : content.errors)
            errors.push_back(errorJson(e));
        doc["errors"] = errors;
        ctx.printJson(doc);
        // The full listing is printed either way, but any error makes the exit code kFailed so
        // scripts can check a file.
        return content.errors.isEmpty() ? CliContext::kDone : CliContext::kFailed;
    }
    QString out;
    for (const engine::RuleDef& r : content.rules) {
        if (!r.detection)
            out += QStringLiteral("skipped   %1  %2: %3\n").arg(r.id, r.title, r.skipped);
        else
            out += QStringLiteral("%1  %2  %3 (%4 event, %5)\n")
                       .arg(padded(r.enabled ? QStringLiteral("enabled") : QStringLiteral("disabled"), 8), r.id, r.title,
                            engine::ruleEventName(r.event), severityText(r.severity));
    }
    for (const engine::RuleOverride& o : content.overrides) {
        QStringList what;
        // Each part an override sets is described, and an override that sets none prints "changes
        // nothing". For example, one that disables a rule and adds 2 exceptions prints "disables,
        // adds 2 exceptions".
        if (o.enabled)
            what << (*o.enabled ? QStringLiteral("enables") : QStringLiteral("disables"));
        if (o.severity)
            what << QStringLiteral("re-rates to %1").arg(severityText(*o.severity));
        if (!o.exceptions.isEmpty())
            what << QStringLiteral("adds %1 exceptions").arg(o.exceptions.size());
        out += QStringLiteral("override  %1: %2\n").arg(o.id, what.isEmpty() ? QStringLiteral("changes nothing") : what.join(QStringLiteral(", ")));
    }
    for (const RuleError& e : content.errors)
        out += QStringLiteral("error: %1\n").arg(e.text());
    out += QStringLiteral("%1 rules, %2 overrides, %3 errors.\n")
               .arg(content.rules.size())
               .arg(content.overrides.size())
               .arg(content.errors.size());
    ctx.print(out);
    return content.errors.isEmpty() ? CliContext::kDone : CliContext::kFailed;
}

// The stamp is empty when the file is missing. It combines modification time, size and metadata
// change time, so a rewrite is noticed even when one of them stays the same.
QByteArray stateStamp(const QString& path)
{
    const QFileInfo fi(path);
    if (!fi.exists())
        return {};
    return QByteArray::number(fi.lastModified().toMSecsSinceEpoch()) + ':' + QByteArray::number(fi.size()) + ':'
         + QByteArray::number(qulonglong(fi.fileTime(QFileDevice::FileMetadataChangeTime).toMSecsSinceEpoch()));
}

// Sends SIGHUP to the process that holds the data folder's engine lock (and
// nothing else), then waits for the rules list it rewrites.
int runRulesReload(CliContext& ctx, const QStringList& args)
{
    const auto parsed = parseArgs(ctx, args, {});
    if (!parsed)
        return CliContext::kUsage;
    if (!parsed->positionals.isEmpty())
        return ctx.usage(QStringLiteral("unexpected argument '%1'").arg(parsed->positionals.front()));
    const QString lock = QDir(ctx.data.dataDir()).filePath(kLockFile);
    // Only a held lock means an engine is running; any other probe result ends the command here.
    const enginelock::Probe look = enginelock::probe(lock);
    if (look.state != enginelock::Probe::State::held) {
        ctx.error(QStringLiteral("no engine runs on %1").arg(ctx.data.dataDir()));
        return CliContext::kFailed;
    }
    // The pid recorded in the lock file is tried first, then every process found holding it. A
    // duplicate costs only a second check, because the loop stops at the first match.
    QList<pid_t> candidates;
    if (const auto recorded = enginelock::recordedPid(lock))
        candidates << *recorded;
    candidates << enginelock::findHolders(look.file).pids;
    std::optional<PidFd> holder;
    for (const pid_t pid : std::as_const(candidates)) {
        // Opened first and checked after: the process checked is the one
        // the descriptor names.
        std::optional<PidFd> process = PidFd::open(pid);
        // A candidate that cannot be opened, or does not hold the lock, is passed over.
        if (process && enginelock::holdsLock(pid, look.file) == enginelock::Holds::yes) {
            holder = std::move(process);
            break;
        }
    }
    if (!holder) {
        ctx.error(QStringLiteral("no process could be found holding %1").arg(lock));
        return CliContext::kFailed;
    }
    const QString state = statePath(ctx);
    // The stamp is taken before the signal, so a rewrite that follows at once is not missed. If
    // the list did not exist before, the stamp is empty and its appearance counts as the rewrite.
    const QByteArray before = stateStamp(state);
    // signal returns 0 on success or an error number, and permission refusal gets its own message.
    const int sent = holder->signal(SIGHUP);
    if (sent == EPERM) {
        ctx.error(QStringLiteral("the engine belongs to another user: run this as root"));
        return CliContext::kFailed;
    }
    if (sent != 0) {
        ctx.error(QStringLiteral("the engine could not be signalled"));
        return CliContext::kFailed;
    }
    QElapsedTimer t;
    t.start();
    // Polls every 50 ms for up to 10 seconds. Only a change in the stamp counts; the content of
    // the list is not checked here.
    while (stateStamp(state) == before) {
        if (t.elapsed() > 10000) {
            ctx.error(QStringLiteral("the engine did not rewrite its rules list within 10 seconds"));
            return CliContext::kFailed;
        }
        QThread::msleep(50);
    }
    if (ctx.json) {
        Json doc = Json::object();
        doc["outcome"] = "reloaded";
        ctx.printJson(doc);
    } else {
        ctx.print(QStringLiteral("Rules reloaded.\n"));
    }
    return CliContext::kDone;
}

} // namespace

// Each entry pairs the command words and argument synopsis, a one-line summary and the full help
// text with the function that runs the command.
QList<Command> ruleCommands()
{
    return {
        {{QStringLiteral("rules"), QStringLiteral("list")}, QStringLiteral("[--state STATE] [--origin ORIGIN]"),
         QStringLiteral("every rule the engine can raise, with its state"),
         QStringLiteral("The rules as the running engine last loaded them: its built-in behaviours, the\n"
                        "rules of the rule files and the Sigma rules, after the overrides.\n"
                        "  --state STATE    only enabled, disabled or skipped rules\n"
                        "  --origin ORIGIN  only built-in, file or sigma rules\n"
                        "Rule file errors follow the list."),
         runRulesList},
        {{QStringLiteral("rules"), QStringLiteral("show")}, QStringLiteral("ID"), QStringLiteral("one rule in full"),
         QStringLiteral("Everything the engine knows of the rule with this id: state, severity, origin,\n"
                        "technique, tags, author, file and the overrides that changed it."),
         runRulesShow},
        {{QStringLiteral("rules"), QStringLiteral("test")}, QStringLiteral("FILE"), QStringLiteral("check a rule file"),
         QStringLiteral("Reads FILE as the engine would (the product's rule format or Sigma) and lists\n"
                        "its rules, overrides, the rules that cannot be judged and why, and each error\n"
                        "with its line. Fails when the file has errors."),
         runRulesTest},
        {{QStringLiteral("rules"), QStringLiteral("reload")}, {}, QStringLiteral("make the engine read its rules again"),
         QStringLiteral("Signals the engine that holds this data folder (SIGHUP) and waits until it has\n"
                        "published its new rules list. An engine of another user needs root."),
         runRulesReload},
    };
}

} // namespace tarnwick::cli
