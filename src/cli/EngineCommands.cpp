// SPDX-License-Identifier: MIT
#include "EngineCommands.h"

#include "CommandTable.h"
#include "OsBackend.h"
#include "QProcessRunner.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <QCoroTask>

namespace tarnwick::cli {

namespace {

// A backend with its runner, looking at the given data folder; the runner
// must outlive the backend.
struct Os {
    // runner is declared first, so it is built before backend and destroyed after it. The
    // constructor body runs once both exist.
    explicit Os(const EngineData& data) { backend->setDataFolder(data.dataDir()); }
    QProcessRunner runner;
    std::unique_ptr<OsBackend> backend = makeOsBackend(runner);
};

// The panel's file name depends on the host OS, and it is looked for only in this program's own
// folder.
QString panelBesideUs()
{
    const QString name = hostOs() == OsKind::Windows ? QStringLiteral("tarnwick.exe") : QStringLiteral("tarnwick");
    return QCoreApplication::applicationDirPath() + QLatin1Char('/') + name;
}

// Holds a value only when something is wrong, namely the exit code to return. nullopt means the
// command may go on.
std::optional<int> noArgumentsAllowed(CliContext& ctx, const QStringList& args)
{
    const auto parsed = parseArgs(ctx, args, {});
    if (!parsed)
        return CliContext::kUsage;
    if (!parsed->positionals.isEmpty())
        return ctx.usage(QStringLiteral("unexpected argument '%1'").arg(parsed->positionals.front()));
    return std::nullopt;
}

// Gives each outcome a snake_case name for the JSON "outcome" field. failed, and any value not
// listed, falls through to "failed".
std::string outcomeName(EngineCommandResult::Outcome outcome)
{
    using Outcome = EngineCommandResult::Outcome;
    switch (outcome) {
    case Outcome::started: return "started";
    case Outcome::launched: return "launched";
    case Outcome::alreadyRunning: return "already_running";
    case Outcome::stopped: return "stopped";
    case Outcome::notRunning: return "not_running";
    case Outcome::notInstalled: return "not_installed";
    case Outcome::consentRefused: return "consent_refused";
    case Outcome::consentDismissed: return "consent_dismissed";
    case Outcome::exitedAtOnce: return "exited_at_once";
    case Outcome::failed: break;
    }
    return "failed";
}

// On failure the message goes to standard error, and in JSON mode the document is still printed
// with "ok": false, so a script always gets one document. The success text is printed only on
// success. The document is taken by value so "ok" can be added to it.
int answer(CliContext& ctx, bool ok, Json document, const QString& text, const QString& failure)
{
    if (!ok) {
        ctx.error(failure);
        if (ctx.json) {
            document["ok"] = false;
            ctx.printJson(document);
        }
        return CliContext::kFailed;
    }
    if (ctx.json) {
        document["ok"] = true;
        ctx.printJson(document);
    } else {
        ctx.print(text + QLatin1Char('\n'));
    }
    return CliContext::kDone;
}

} // namespace

bool engineRunningNow(const EngineData& data)
{
    Os os(data);
    // waitFor blocks until the backend's task has finished.
    return QCoro::waitFor(os.backend->engineRunning());
}

int runStart(CliContext& ctx, const QStringList& args)
{
    if (const auto bad = noArgumentsAllowed(ctx, args))
        return *bad;
    Os os(ctx.data);
    const EngineCommandResult result = QCoro::waitFor(os.backend->startEngineChecked());
    Json document = Json::object();
    document["outcome"] = outcomeName(result.outcome);
    // already_running repeats one outcome as a boolean, so a script can check it without matching
    // names.
    document["already_running"] = result.outcome == EngineCommandResult::Outcome::alreadyRunning;
    // The engine's path is included only when the backend has one cached.
    if (const auto engine = os.backend->cachedEnginePath())
        document["engine"] = engine->toStdString();
    // result.message() serves as both the success line and the failure text.
    return answer(ctx, result.ok(), document, result.message(), result.message());
}

// Stops the engine that holds this data folder's lock, and nothing else.
// No engine there is not a failure.
int runStop(CliContext& ctx, const QStringList& args)
{
    if (const auto bad = noArgumentsAllowed(ctx, args))
        return *bad;
    Os os(ctx.data);
    const EngineCommandResult result = QCoro::waitFor(os.backend->stopEngineChecked());
    Json document = Json::object();
    document["outcome"] = outcomeName(result.outcome);
    return answer(ctx, result.ok(), document, result.message(), result.message());
}

int runAutostart(CliContext& ctx, const QStringList& args)
{
    const auto parsed = parseArgs(ctx, args, {});
    if (!parsed)
        return CliContext::kUsage;
    static const QStringList modes{QStringLiteral("on"), QStringLiteral("off"), QStringLiteral("status")};
    // Exactly one word is needed, and it must be on, off or status.
    if (parsed->positionals.size() != 1 || !modes.contains(parsed->positionals.front()))
        return ctx.usage(QStringLiteral("needs one of on, off, status"));
    const QString mode = parsed->positionals.front();

    Os os(ctx.data);
    if (mode == QLatin1String("on")) {
        // What starts at login is the panel, not this tool.
        const QString panel = panelBesideUs();
        // Nothing is registered when the panel binary is missing beside this tool.
        if (!QFileInfo::exists(panel))
            return answer(ctx, false, Json::object(), {}, QStringLiteral("no panel found at %1").arg(panel));
        os.backend->setAutoStartProgram(panel);
        QCoro::waitFor(os.backend->setAutoStart(true));
    } else if (mode == QLatin1String("off")) {
        QCoro::waitFor(os.backend->setAutoStart(false));
    }
    // Like the panel's switch, report what the system holds now.
    const bool enabled = QCoro::waitFor(os.backend->isAutoStartEnabled());
    // status always succeeds. on or off succeeds only when the system now reports the requested
    // state: "on" that still reads disabled fails with "start at login is still off".
    const bool ok = mode == QLatin1String("status") || enabled == (mode == QLatin1String("on"));
    Json document = Json::object();
    document["autostart"] = enabled;
    const QString state = enabled ? QStringLiteral("on") : QStringLiteral("off");
    return answer(ctx, ok, document, QStringLiteral("Start at login: %1").arg(state),
                  QStringLiteral("start at login is still %1").arg(state));
}

int runTestPush(CliContext& ctx, const QStringList& args)
{
    if (const auto bad = noArgumentsAllowed(ctx, args))
        return *bad;
    const GuardConfig config = ctx.data.readConfig();
    // A topic that is empty or only spaces fails before any backend is created or any request is
    // sent.
    if (config.ntfyTopic.trimmed().isEmpty())
        return answer(ctx, false, Json::object(), {},
                      QStringLiteral("no phone topic is set (tarnwickctl config set ntfy_topic NAME)"));
    Os os(ctx.data);
    const bool ok = QCoro::waitFor(os.backend->sendTestPush(config));
    // The topic is a secret of sorts: it is not printed.
    return answer(ctx, ok, Json::object(), QStringLiteral("Test push accepted by %1").arg(config.ntfyServer),
                  QStringLiteral("the test push failed (server %1)").arg(config.ntfyServer));
}

} // namespace tarnwick::cli
