// SPDX-License-Identifier: MIT
#pragma once

#include <QStringList>

namespace tarnwick::cli {

// tarnwickctl's front: global options, dispatch through the command table,
// help on every level. Answers the exit code.
class Cli {
public:
    // `args` without the program name.
    static int run(const QStringList& args);
};

} // namespace tarnwick::cli
