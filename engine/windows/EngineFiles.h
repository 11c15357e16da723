// SPDX-License-Identifier: MIT
#pragma once

#include "EngineData.h"
#include "EngineRecords.h"

#include <QString>

namespace tarnwick::win {

// The engine's side of the data folder: the one-engine lock, the alert log
// appended line by line, and the stats and connections files replaced whole.
class EngineFiles {
public:
    explicit EngineFiles(EngineData data);
    ~EngineFiles();
    EngineFiles(const EngineFiles&) = delete;
    EngineFiles& operator=(const EngineFiles&) = delete;

    // Takes the lock file of the data folder, held without write sharing for
    // the engine's life; the system lets it go when the engine ends, however
    // it ends. The data folder is created first when missing. False, and
    // why in `error`, when another engine holds it or it cannot be made.
    bool lock(QString* error = nullptr);

    // Appends one line in a single write to a handle opened for appending
    // only, so the line is in the system's hands (and survives a forced
    // kill) when this returns, and the panel can empty the log meanwhile.
    bool appendAlert(const Alert& alert);
    bool writeStats(const EngineCounters& counters);
    bool writeConns(const QList<WatchedConn>& conns);

    const EngineData& data() const { return m_data; }

private:
    EngineData m_data;
    void* m_lock = nullptr;
    QByteArray m_lastConns;
};

} // namespace tarnwick::win
