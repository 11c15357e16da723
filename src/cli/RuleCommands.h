// SPDX-License-Identifier: MIT
#pragma once

#include "CommandTable.h"

namespace tarnwick::cli {

// `rules list`, `rules show ID`, `rules test FILE` and `rules reload`: the
// rules of the Linux engine (none on systems whose engine has no rule
// files).
QList<Command> ruleCommands();

} // namespace tarnwick::cli
