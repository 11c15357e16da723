// SPDX-License-Identifier: MIT
#pragma once

#include "CliContext.h"

#include <QList>
#include <QString>

#include <functional>

namespace tarnwick::cli {

// Everything `status` reports, read once.
struct StatusInputs {
    bool engineRunning = false;
    bool filesPresent = false;
    QList<Alert> alerts;
    GuardStats stats;
    QList<Conn> conns;
    qsizetype quarantineCount = 0;
    QDateTime now;

    static StatusInputs read(const EngineData& data);
};

// One line of `status`: its JSON key, its label for people, its value.
struct StatusField {
    const char* key;
    const char* label;
    std::function<Json(const StatusInputs&)> value;
};

// The fields of `status`, in output order. Add a row to report more.
const QList<StatusField>& statusFields();

int runStatus(CliContext& ctx, const QStringList& args);

} // namespace tarnwick::cli
