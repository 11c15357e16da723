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
};

} // namespace tarnwick
