// SPDX-License-Identifier: MIT
#pragma once

#include <QHash>
#include <QList>

#include <optional>

namespace tarnwick::engine {

// Which process holds the master side of a pseudo-terminal: the program
// that types into a shell whose standard input is /dev/pts/N (a terminal
// emulator, sshd, tmux, or a relay). Found through /proc/<pid>/fdinfo
// ("tty-index"), and remembered while the holder lives.
class PtyMasters {
public:
    struct Holder {
        qint64 pid = 0;
        quint64 startTime = 0;
    };

    // The holder of the master of /dev/pts/`index`.
    std::optional<Holder> holderOf(int index);
    // The indexes of the pseudo-terminals whose master `pid` holds.
    static QList<int> mastersHeldBy(qint64 pid);

private:
    void scan();
    QHash<int, Holder> m_holders;
};

} // namespace tarnwick::engine
