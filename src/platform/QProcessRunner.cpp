// SPDX-License-Identifier: MIT
#include "QProcessRunner.h"

#include "PlatformLog.h"

#include <QProcess>

#include <QCoroSignal>

namespace tarnwick {

namespace {

// A killed child is reaped within this time; it only bounds a wait that
// should never be long.
constexpr std::chrono::seconds kReapLimit{5};
constexpr std::chrono::seconds kStartLimit{30};

} // namespace

QCoro::Task<ProcessResult> QProcessRunner::run(QString program, QStringList args,
                                               std::chrono::milliseconds timeout)
{
    return execute(std::move(program), std::move(args), timeout, true);
}

QCoro::Task<ProcessResult> QProcessRunner::runUncaptured(QString program, QStringList args,
                                                         std::chrono::milliseconds timeout)
{
    return execute(std::move(program), std::move(args), timeout, false);
}

QCoro::Task<ProcessResult> QProcessRunner::execute(QString program, QStringList args,
                                                   std::chrono::milliseconds timeout, bool captureOutput)
{
    ProcessResult result;
    QProcess process;
    process.setProgram(program);
    process.setArguments(args);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    if (!captureOutput)
        process.setStandardOutputFile(QProcess::nullDevice());

    // Qt learns through the event loop whether the exec worked; a program
    // that cannot run ends the Starting state with FailedToStart.
    process.start(QIODevice::ReadOnly);
    if (process.state() == QProcess::Starting)
        co_await qCoro(&process, &QProcess::stateChanged, kStartLimit);
    if (process.error() == QProcess::FailedToStart || process.state() == QProcess::Starting) {
        qCDebug(lcPlatform) << "cannot start" << program;
        co_return result;
    }
    result.started = true;

    if (process.state() != QProcess::NotRunning
        && !co_await qCoro(&process, &QProcess::finished, timeout)) {
        qCDebug(lcPlatform) << program << "ran out of time; killing it";
        process.kill();
        if (process.state() != QProcess::NotRunning)
            co_await qCoro(&process, &QProcess::finished, kReapLimit);
        if (captureOutput)
            result.stdOut = process.readAllStandardOutput();
        co_return result;
    }

    if (captureOutput)
        result.stdOut = process.readAllStandardOutput();
    if (process.exitStatus() == QProcess::NormalExit)
        result.exitCode = process.exitCode();
    co_return result;
}

bool QProcessRunner::startDetached(const QString& program, const QStringList& args)
{
    // The child gets the null device for every stream: an inherited pipe
    // would tie the caller's reader (a terminal, a test runner) to a program
    // that may run for days.
    QProcess process;
    process.setProgram(program);
    process.setArguments(args);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    const bool started = process.startDetached();
    if (!started)
        qCDebug(lcPlatform) << "cannot start detached" << program;
    return started;
}

} // namespace tarnwick
