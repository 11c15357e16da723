// SPDX-License-Identifier: MIT
#pragma once

#include "GuardConfig.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

#include <sys/types.h>

namespace tarnwick::engine {

class ExeCatalog;
class FanotifyHub;
class ProcessTable;
class Responder;
struct Finding;
struct ProcessInfo;

// What the persistence, files and DNS sentinels share with the engine. They
// read the configuration through `config` whenever they need it, so a change
// of the file applies without a restart.
struct SentinelContext {
    // System paths are watched below this folder ("" for the machine).
    QString rootPrefix;
    // Home folders to watch; empty means every user's below the prefix.
    QStringList homes;
    std::function<GuardConfig()> config;
    // Carries out suspensions and moves files into the quarantine; the
    // sentinels only report when it is null.
    Responder* responder = nullptr;
    // Whether the package manager's work excuses a change made by `writer`
    // (a process id and its start time, when the event told them; nullopt
    // when it did not): a genuine package manager is at work and the writer
    // is it or descends from it. Its changes are not findings. Nothing is
    // excused when unset.
    std::function<bool(std::optional<qint64> writer, quint64 writerStart)> packageManagerExcuses;
    // Executables by what they are (resolver daemons, …); none known when
    // null.
    std::shared_ptr<ExeCatalog> catalog;
    // File events of whole file systems with their writers; the sentinels
    // fall back to inotify (writers unknown) when null.
    std::shared_ptr<FanotifyHub> fileEvents;
    // The engine's picture of the processes (lineage of a writer that has
    // already exited); none when null.
    std::shared_ptr<ProcessTable> processes;
    // Applies the rule files to a finding before the sentinel acts on it:
    // false when its rule is off or an exception holds (nothing is done
    // then), else the finding carries the severity they give. Every
    // finding passes when unset.
    std::function<bool(Finding&)> ruleVerdict;
    // Reads the process events waiting now, so the table knows a writer
    // whose start was queued behind its write.
    std::function<void()> drainProcessEvents;
    // Called with a path right before a removal step opens it; a seam for
    // tests that change the file system between detection and removal.
    std::function<void(const QString& path)> beforeRemoval;
    // Whether a process is watched at all (the engine's own helpers are
    // not); every process when unset.
    std::function<bool(const ProcessInfo&)> watchedProcess;
    // Loopback and private peers count too (tests on loopback).
    bool reportLocalPeers = false;
    // The quarantine folder, to tell a restored entry from a re-added one.
    QString quarantineDir;
    qint64 selfPid = 0;
    // Who reads the findings (the data folder's owner): what a file says
    // goes into a finding only when they could read that file themselves.
    // Root reads everything.
    uid_t readerUid = 0;
    gid_t readerGid = 0;

    GuardConfig currentConfig() const { return config ? config() : GuardConfig{}; }
};

} // namespace tarnwick::engine
