// SPDX-License-Identifier: MIT
#include "QProcessRunner.h"

#include "PlatformLog.h"

#include <QProcess>
#include <QTemporaryFile>

#include <QCoroSignal>

#include <array>
#include <coroutine>
#include <memory>

namespace tarnwick {

namespace {

// A killed child is reaped within this time; it only bounds a wait that
// should never be long.
constexpr std::chrono::seconds kReapLimit{5};

// Resumes the awaiting coroutine once `process` has left the Starting state,
// started or not. Awaiting QProcess::stateChanged itself trips QCoro 0.8 on
// the signal's private tag argument (a null reference; UBSan reports it).
// The resumption is queued: resuming inside the emission could destroy the
// process while it is still emitting.
class LeftStarting {
public:
    explicit LeftStarting(QProcess* process)
        : m_process(process)
    {
    }
    bool await_ready() const noexcept { return m_process->state() != QProcess::Starting; }
    void await_suspend(std::coroutine_handle<> waiter)
    {
        auto links = std::make_shared<std::array<QMetaObject::Connection, 2>>();
        QProcess* process = m_process;
        auto resume = [process, waiter, links] {
            QObject::disconnect((*links)[0]);
            QObject::disconnect((*links)[1]);
            QMetaObject::invokeMethod(process, [waiter] { waiter.resume(); }, Qt::QueuedConnection);
        };
        (*links)[0] = QObject::connect(process, &QProcess::started, process, resume);
        (*links)[1] = QObject::connect(process, &QProcess::errorOccurred, process, resume);
    }
    void await_resume() const noexcept {}

private:
    QProcess* m_process;
};

} // namespace

QCoro::Task<ProcessResult> QProcessRunner::run(QString program, QStringList args,
                                               std::chrono::milliseconds timeout)
{
    return execute(std::move(program), std::move(args), timeout, Streams{});
}

QCoro::Task<ProcessResult> QProcessRunner::runUncaptured(QString program, QStringList args,
                                                         std::chrono::milliseconds timeout)
{
    return execute(std::move(program), std::move(args), timeout, Streams{false, std::nullopt, {}});
}

QCoro::Task<ProcessResult> QProcessRunner::runWithInput(QString program, QStringList args, QByteArray input,
                                                        std::chrono::milliseconds timeout)
{
    return execute(std::move(program), std::move(args), timeout, Streams{true, std::move(input), {}});
}

QCoro::Task<ProcessResult> QProcessRunner::runCollectingErrors(QString program, QStringList args,
                                                               std::chrono::milliseconds timeout)
{
    // The file is unlinked when this returns; a child still holding it
    // writes into nothing anyone reads, and is never blocked by it.
    QTemporaryFile errors;
    if (!errors.open())
        co_return ProcessResult{};
    errors.close();
    // g++ 12 destroys temporaries of a co_await operand twice: await a local.
    Streams streams{false, std::nullopt, errors.fileName()};
    auto work = execute(std::move(program), std::move(args), timeout, std::move(streams));
    ProcessResult result = co_await work;
    if (errors.open())
        result.stdErr = errors.read(64 * 1024);
    co_return result;
}

QCoro::Task<ProcessResult> QProcessRunner::execute(QString program, QStringList args,
                                                   std::chrono::milliseconds timeout, Streams streams)
{
    ProcessResult result;
    QProcess process;
    process.setProgram(program);
    process.setArguments(args);
    if (!streams.input)
        process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardErrorFile(streams.errorFile.isEmpty() ? QProcess::nullDevice() : streams.errorFile);
    const bool captureOutput = streams.captureOutput;
    if (!captureOutput)
        process.setStandardOutputFile(QProcess::nullDevice());

    // Qt learns through the event loop whether the exec worked; a program
    // that cannot run ends the Starting state with FailedToStart.
    process.start(streams.input ? QIODevice::ReadWrite : QIODevice::ReadOnly);
    co_await LeftStarting(&process);
    if (process.error() == QProcess::FailedToStart) {
        qCDebug(lcPlatform) << "cannot start" << program;
        co_return result;
    }
    result.started = true;
    if (streams.input) {
        process.write(*streams.input);
        process.closeWriteChannel();
    }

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
