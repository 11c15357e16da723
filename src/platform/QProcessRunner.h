// SPDX-License-Identifier: MIT
#pragma once

#include "ProcessRunner.h"

#include <optional>

namespace tarnwick {

// The real process runner: QProcess awaited through QCoro, so waiting for a
// child never blocks the event loop. Standard input is the null device and
// standard error is discarded; a program that cannot be started answers
// `started == false` and nothing throws.
class QProcessRunner final : public ProcessRunner {
public:
    QCoro::Task<ProcessResult> run(QString program, QStringList args,
                                   std::chrono::milliseconds timeout = std::chrono::seconds(30)) override;
    bool startDetached(const QString& program, const QStringList& args) override;
    QCoro::Task<ProcessResult> runUncaptured(QString program, QStringList args,
                                             std::chrono::milliseconds timeout = std::chrono::seconds(30)) override;
    QCoro::Task<ProcessResult> runWithInput(QString program, QStringList args, QByteArray input,
                                            std::chrono::milliseconds timeout = std::chrono::seconds(30)) override;
    QCoro::Task<ProcessResult> runCollectingErrors(QString program, QStringList args,
                                                   std::chrono::milliseconds timeout = std::chrono::seconds(30)) override;

private:
    struct Streams {
        bool captureOutput = true;
        std::optional<QByteArray> input;   // else the null device
        QString errorFile;                 // else the null device
    };
    static QCoro::Task<ProcessResult> execute(QString program, QStringList args,
                                              std::chrono::milliseconds timeout, Streams streams);
};

} // namespace tarnwick
