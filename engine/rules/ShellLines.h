// SPDX-License-Identifier: MIT
#pragma once

#include "Alert.h"

#include <QString>
#include <QStringList>

namespace tarnwick::engine {

// How a line added to a shell start-up file is rated, by what it does: an
// alias, a prompt, a PATH entry or a plain setting is low; a line that
// fetches, decodes or relays, opens a network connection, sets a loader
// variable, or runs a program from a hidden or world-writable place is high;
// anything else medium.
Severity rateShellLine(const QString& line);
// The highest rating among the lines.
Severity rateShellLines(const QStringList& lines);

} // namespace tarnwick::engine
