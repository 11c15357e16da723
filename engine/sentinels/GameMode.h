// SPDX-License-Identifier: MIT
#pragma once

#include "sentinels/SentinelContext.h"

#include <QObject>
#include <QTimer>

#include <functional>

namespace tarnwick::engine {

// The game among the running programs' names, or empty: a name from
// `games` compared without letter case with each program's command name
// and executable file name (".exe" ignored, for games run through Wine).
QString runningGame(const QStringList& games, const QList<std::pair<QString, QString>>& programs);

// Game mode: while `game_mode_enabled` is on and a program of
// `game_processes` runs, the engine lowers its own CPU and I/O priority and
// its periodic scans slow down by `slowdown()`. Event-driven detection goes
// on as before, so no finding is dropped, critical or not. A full-screen
// window cannot be seen from a system service without a display connection,
// so only the list counts here.
class GameMode : public QObject {
    Q_OBJECT
public:
    // Each program as (command name, executable file name).
    using ListFn = std::function<QList<std::pair<QString, QString>>()>;
    // Changes the engine's priority; true when it worked.
    using NiceFn = std::function<bool(bool lowered)>;

    explicit GameMode(SentinelContext ctx, int checkMs = 5000, ListFn list = {}, NiceFn nice = {},
                      QObject* parent = nullptr);

    void start();
    // Looks now (a timer also does it).
    void check();
    bool active() const { return !m_game.isEmpty(); }
    QString game() const { return m_game; }
    // How many times slower periodic scans run now.
    int slowdown() const { return active() ? 4 : 1; }

    // The default lister and priority switch, on /proc and setpriority.
    static QList<std::pair<QString, QString>> listPrograms();
    static bool setLowPriority(bool lowered);

Q_SIGNALS:
    void activeChanged(bool active, const QString& game);

private:
    SentinelContext m_ctx;
    ListFn m_list;
    NiceFn m_nice;
    QTimer m_timer;
    QString m_game;
};

} // namespace tarnwick::engine
