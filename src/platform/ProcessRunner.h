// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <chrono>
#include <utility>

namespace tarnwick {

struct ProcessResult {
    bool started = false;   // false: the program could not be started at all
    int exitCode = -1;      // -1 when it crashed or timed out
    QByteArray stdOut;
    QByteArray stdErr;      // only from runCollectingErrors
};

// Runs programs with an argument list, never through a shell. The seam at
// which tests put a fake; the real one is QProcessRunner.
class ProcessRunner {
public:
    virtual ~ProcessRunner() = default;
    // Runs to completion (or until `timeout`, then kills it), capturing
    // standard output. Never throws.
    virtual QCoro::Task<ProcessResult> run(QString program, QStringList args,
                                           std::chrono::milliseconds timeout = std::chrono::seconds(30)) = 0;
    // Starts a program that outlives the caller; false when it cannot start.
    virtual bool startDetached(const QString& program, const QStringList& args) = 0;
    // Runs to completion (or until `timeout`) with every standard stream on
    // the null device, so a process it leaves behind holds no pipe of the
    // caller's. For a program that must see its caller alive while it runs
    // (pkexec refuses an orphaned caller) yet starts something lasting.
    // The default forwards to run(), so fakes need not tell them apart.
    virtual QCoro::Task<ProcessResult> runUncaptured(QString program, QStringList args,
                                                     std::chrono::milliseconds timeout = std::chrono::seconds(30))
    {
        return run(std::move(program), std::move(args), timeout);
    }
    // Like run(), with `input` written to the program's standard input, which
    // is then closed. For what must not stand on a command line, where every
    // local user can read it. The default forwards to run() (fakes only).
    virtual QCoro::Task<ProcessResult> runWithInput(QString program, QStringList args, QByteArray input,
                                                    std::chrono::milliseconds timeout = std::chrono::seconds(30))
    {
        Q_UNUSED(input);
        return run(std::move(program), std::move(args), timeout);
    }
    // Like runUncaptured(), but standard error is collected (into
    // `stdErr`) through a file rather than a pipe: a program that forks a
    // lasting child may leave that child holding the stream, and a pipe would
    // tie it to the caller. The default forwards to runUncaptured().
    virtual QCoro::Task<ProcessResult> runCollectingErrors(QString program, QStringList args,
                                                           std::chrono::milliseconds timeout = std::chrono::seconds(30))
    {
        return runUncaptured(std::move(program), std::move(args), timeout);
    }
};

} // namespace tarnwick
