// SPDX-License-Identifier: MIT
#pragma once

#include "output/SyslogTarget.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace tarnwick::engine {

// How the process sentinel learns of new programs.
enum class ProcSource { automatic, netlink, poll };

// The engine's own command line. None of it lives in the panel's
// configuration file: these are knobs for operators and tests.
struct EngineOptions {
    enum class Command { run, help, version };
    Command command = Command::run;

    std::optional<QString> dataDir;     // the data folder itself
    bool detach = false;                // fork into the background once the folder is locked
    ProcSource procSource = ProcSource::automatic;
    bool bpf = true;                    // the kernel event programs; off: netlink and /proc only
    int procPollMs = 500;               // /proc polling when netlink is unavailable
    int sweepMs = 5000;                 // re-check of running programs (deleted files, stdio)
    int netMs = 2000;                   // connection table scan
    int statsMs = 2000;                 // stats and connections files
    int configMs = 1000;                // configuration file check
    bool reportLocalPeers = false;      // loopback and private peers are findings too
    QString rootPrefix;                 // system paths watched below this folder ("" for /)
    QStringList secretFiles;            // more secret files than the built-in list
    bool fileEventsInotify = false;     // skip fanotify (writers of files stay unknown)
    std::optional<qint64> onlyDescendantsOf; // watch only this process's descendants
    qint64 logMaxBytes = 8 * 1024 * 1024;
    int logKeep = 3;
    int pushPerWindow = 3;              // phone pushes per window...
    int pushWindowSecs = 60;            // ...of this many seconds
    QList<SyslogTarget> syslogTargets;  // every finding goes to each of these too
    int syslogQueue = 1000;             // findings kept per target while it is away
    QString metricsFile;                // Prometheus text file ("" for none)
    // Rule folders, in load order: the product's rules, then the machine's
    // own rules and overrides.
    QStringList rulesDirs = defaultRulesDirs();

    static QStringList defaultRulesDirs();

    static QString usage();
};

// Parses argv without the program name. On a usage error returns nullopt and
// sets `error` to one line.
std::optional<EngineOptions> parseOptions(const QStringList& args, QString* error);

// Started through pkexec (PKEXEC_UID set), the engine runs as root on
// behalf of a user and takes nothing but "run" and "--detach" from them: no
// folder, no test switch. The refusal's one-line message, or nullopt when
// the arguments are acceptable.
std::optional<QString> refusedUnderPkexec(const QStringList& args);

} // namespace tarnwick::engine
