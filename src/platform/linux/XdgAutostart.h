// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QString>

namespace tarnwick::xdg {

// The folder the desktop reads autostart entries from:
// $XDG_CONFIG_HOME/autostart, or ~/.config/autostart when that variable is
// unset, empty or not an absolute path.
QString autostartDir();
// The product's entry in that folder.
QString autostartFile();

// `program` as the program part of an Exec= value: in double quotes with
// " ` $ \ escaped, % doubled, then the file's own string escapes applied.
QString execQuoted(const QString& program);
// A whole desktop entry that starts `program` without arguments at login.
QByteArray autostartEntry(const QString& program);

// Whether the entry exists, names the product and is not hidden (a hidden
// entry is one the user switched off).
bool isEnabled();
// Writes the entry whole (replacing any old one); false when it could not.
bool enable(const QString& program);
// Removes the entry; false when there was none or it could not be removed.
bool disable();

} // namespace tarnwick::xdg
