// SPDX-License-Identifier: MIT
#pragma once

#include "CliContext.h"

#include <QString>

#include <optional>

namespace tarnwick::cli {

// One finding as `findings` prints it: a line with time, severity, sentinel,
// title and pid, then the first line of the detail indented.
QString findingText(const Alert& alert);

// `findings --follow`: the current tail (the newest `limit` findings when
// limit >= 0), oldest first, then every finding the engine appends, as it
// comes, until SIGINT or SIGTERM or until the reader of the output goes away
// (all three exit 0). With --json one JSON object per line.
int followFindings(CliContext& ctx, std::optional<Source> source, qsizetype limit);

} // namespace tarnwick::cli
