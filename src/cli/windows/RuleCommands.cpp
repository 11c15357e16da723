// SPDX-License-Identifier: MIT
#include "RuleCommands.h"

namespace tarnwick::cli {

// The Windows engine keeps its rules in code: no rule commands.
QList<Command> ruleCommands()
{
    return {};
}

} // namespace tarnwick::cli
