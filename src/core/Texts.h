// SPDX-License-Identifier: MIT
#pragma once

#include "OsKind.h"

#include <QString>
#include <QStringList>

namespace tarnwick::texts {

// The panel's English and Turkish texts. `turkish` picks the table; a key
// missing there falls back to English, then to the key itself. Keys are
// case-sensitive. "phone_alerts" ends in the push server's host name in
// parentheses, taken from `pushServer` (a base URL). Where a text names
// Windows, `os` Posix gives the wording that holds on Linux; the build's own
// system is the default.
QString lookup(const QString& key, bool turkish, const QString& pushServer = {}, OsKind os = hostOs());

// Every key, in table order (the same for both languages).
QStringList keys();

} // namespace tarnwick::texts
