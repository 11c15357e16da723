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
// `game_processes` runs, the engine's periodic scans slow down by
// `slowdown()`. Its own CPU and I/O priority never change: a program's name
// is anyone's to choose, and a lowered engine is late with every finding.
// Event-driven detection goes on as before, so no finding is dropped,
// critical or not. A full-screen
// window cannot be seen from a system service without a display connection,
// so only the list counts here.
class GameMode : public QObject {
    Q_OBJECT
public:
    // Each program as (command name, executable file name).
    using ListFn = std::function<QList<std::pair<QString, QString>>()>;

    explicit GameMode(SentinelContext ctx, int checkMs = 5000, ListFn list = {}, QObject* parent = nullptr);

    void start();
    // Looks now (a timer also does it).
    void check();
    bool active() const { return !m_game.isEmpty(); }
    QString game() const { return m_game; }
    // How many times slower periodic scans run now.
    int slowdown() const { return active() ? 4 : 1; }

    // The default lister, on /proc.
    static QList<std::pair<QString, QString>> listPrograms();

Q_SIGNALS:
    void activeChanged(bool active, const QString& game);

private:
    SentinelContext m_ctx;
    ListFn m_list;
    QTimer m_timer;
    QString m_game;
};

} // namespace tarnwick::engine
