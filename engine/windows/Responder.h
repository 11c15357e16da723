// SPDX-License-Identifier: MIT
#pragma once

#include "EngineData.h"
#include "GuardConfig.h"
#include "WinFinding.h"
#include "WinSystem.h"

#include <QList>
#include <QString>

namespace tarnwick::win {

// Acts on findings as the configuration says: suspends (every thread) or
// terminates the process, through a handle opened and then checked against
// the start time the finding recorded, so a reused pid is never hit; moves a
// file to the quarantine. Never quarantines a file under the Windows folder,
// and never acts on the engine, the panel or tarnwickctl (told by path and
// by file identity, so a link to them is spared too and a copy elsewhere is
// not).
class Responder {
public:
    Responder(EngineData data, QString ownExe);

    // The actions taken, as "Action:" texts (empty: none). Counts only real
    // actions.
    QStringList act(const WinFinding& f, const GuardConfig& config);

    enum class ProcessAction { suspend, terminate };
    // Acts on the process `pid` if it still is the one started at
    // `startTime`. False when it has gone, was replaced, or refuses.
    static bool actOnProcess(qint64 pid, quint64 startTime, ProcessAction action);

    // Copies the file through one open handle into the quarantine with its
    // SHA-256, then deletes the original only if the name still leads to
    // the same file. The action text on success.
    bool quarantine(const QString& path, const QString& reason, QString* action);

    // Whether the file must never be quarantined: anything under the
    // Windows folder, and Tarnwick's own programs.
    bool isProtected(const QString& path) const;
    // Whether the program is the engine, the panel or tarnwickctl, by path
    // or by file identity (a hard link or the same file under another name).
    bool isOwnProgram(const QString& path) const;

private:
    bool isOwnIdentity(const FileIdentity& id) const;

    EngineData m_data;
    QString m_windows;                  // normalised Windows folder
    QStringList m_protectedPaths;       // normalised
    QList<FileIdentity> m_protectedIds;
};

} // namespace tarnwick::win
