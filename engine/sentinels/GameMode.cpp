// SPDX-License-Identifier: MIT
#include "sentinels/GameMode.h"

#include "model/ProcessInfo.h"

#include <QFile>
#include <QSet>

#include <unistd.h>

namespace tarnwick::engine {

namespace {

// Brings a name to the form compared on both sides: trimmed, lower-case, with a trailing ".exe"
// dropped, so " Game.EXE " becomes "game".
QString bare(QString name)
{
    name = name.trimmed().toLower();
    if (name.endsWith(QLatin1String(".exe")))
        name.chop(4);
    return name;
}

} // namespace

QString runningGame(const QStringList& games, const QList<std::pair<QString, QString>>& programs)
{
    // The names once, then one look-up per game: the list is the user's
    // to make as long as the file allows.
    QSet<QString> names;
    QStringList cut; // command names the kernel cut at 15 characters
    for (const auto& [comm, exe] : programs) {
        names.insert(bare(exe));
        names.insert(bare(comm));
        // The kernel keeps at most 15 characters of a command name, so a name of exactly 15 may be
        // cut and is also tried as a prefix: "witcher3launche" matches a game listed as
        // "Witcher3Launcher.exe".
        if (comm.size() == 15)
            cut << bare(comm);
    }
    cut.removeDuplicates();
    for (const QString& g : games) {
        const QString want = bare(g);
        // A blank entry is skipped: a program whose executable link could not be read adds an
        // empty name, which it would otherwise match.
        if (want.isEmpty())
            continue;
        if (names.contains(want))
            return g;
        for (const QString& c : std::as_const(cut)) {
            if (want.startsWith(c))
                return g;
        }
    }
    return {};
}

GameMode::GameMode(SentinelContext ctx, int checkMs, ListFn list, QObject* parent)
    : QObject(parent), m_ctx(std::move(ctx)), m_list(std::move(list))
{
    if (!m_list)
        m_list = &GameMode::listPrograms;
    m_timer.setInterval(checkMs);
    connect(&m_timer, &QTimer::timeout, this, &GameMode::check);
}

void GameMode::start()
{
    check();
    m_timer.start();
}

void GameMode::check()
{
    const GuardConfig cfg = m_ctx.currentConfig();
    QString game;
    if (cfg.gameModeEnabled && !cfg.gameProcesses.isEmpty())
        game = runningGame(cfg.gameProcesses, m_list());
    // Only a change is signalled. Going straight from one game to another counts as a change, and
    // turning game mode off clears the game at the next look.
    if (game == m_game)
        return;
    m_game = game;
    Q_EMIT activeChanged(active(), m_game);
}

QList<std::pair<QString, QString>> GameMode::listPrograms()
{
    QList<std::pair<QString, QString>> out;
    for (qint64 pid : listPids()) {
        const auto p = readProcessStat(pid);
        if (!p || p->kernelThread)
            continue;
        char buf[4096];
        const QByteArray link = "/proc/" + QByteArray::number(pid) + "/exe";
        // readlink writes no terminating zero, so its length is used. On failure the file name
        // stays empty and only the command name is listed.
        const ssize_t n = ::readlink(link.constData(), buf, sizeof buf - 1);
        QString exe;
        if (n > 0) {
            exe = QFile::decodeName(QByteArray(buf, int(n)));
            // With no slash, lastIndexOf gives -1 and the whole string is kept.
            exe = exe.mid(exe.lastIndexOf(QLatin1Char('/')) + 1);
        }
        out.append({p->comm, exe});
    }
    return out;
}

} // namespace tarnwick::engine
