// SPDX-License-Identifier: MIT
#pragma once

#include "CliContext.h"

#include <QStringList>

namespace tarnwick::cli {

// The commands that act on the operating system rather than on the data
// folder: the engine process, start at login and the phone test push. They
// go through the same backend as the panel, with tarnwickctl's own folder in
// place of the panel's.
int runStart(CliContext& ctx, const QStringList& args);
int runStop(CliContext& ctx, const QStringList& args);
int runAutostart(CliContext& ctx, const QStringList& args);
int runTestPush(CliContext& ctx, const QStringList& args);

// Whether an engine runs on the data folder now (holds its lock).
bool engineRunningNow(const EngineData& data);

} // namespace tarnwick::cli
